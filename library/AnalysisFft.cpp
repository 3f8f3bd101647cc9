/*
 * Wraps an in-place FFTW real transform and turns the chosen bins into magnitudes. The constructor
 * allocates the buffer and plans on it, so the plan stays tied to that memory until the destructor
 * releases both. Each transform overwrites the frame, which must be filled again before the next
 * one.
 */
#include "library/AnalysisFft.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

namespace ql
{
    namespace
    {
        std::mutex& getPlannerLock()
        {
            static std::mutex lock;
            return lock;
        }
    }

    AnalysisFft::AnalysisFft (int order)
        : size (1 << order)
    {
        // Order 10 gives 1024 samples in and 513 complex bins out, so the buffer needs 1026
        // floats, two more than the frame.
        const auto floats = 2 * ((size_t) size / 2 + 1);
        data = static_cast<float*> (fftwf_malloc (floats * sizeof (float)));

        if (data == nullptr)
            throw std::bad_alloc();

        std::lock_guard<std::mutex> guard (getPlannerLock());
        plan = fftwf_plan_dft_r2c_1d (size, data, reinterpret_cast<fftwf_complex*> (data), FFTW_ESTIMATE);

        if (plan == nullptr)
        {
            // The destructor does not run when a constructor throws, so the buffer is freed by
            // hand.
            fftwf_free (data);
            throw std::bad_alloc();
        }
    }

    AnalysisFft::~AnalysisFft()
    {
        {
            std::lock_guard<std::mutex> guard (getPlannerLock());
            fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
        }

        fftwf_free (data);
    }

    void AnalysisFft::transform (float* magnitudes, int first, int last) noexcept
    {
        fftwf_execute (static_cast<fftwf_plan> (plan));

        // Stored analyses were made with magnitudes rounded from double (what
        // std::abs of a complex float gives): the same rounding keeps ties and
        // thresholds where they were.
        const auto* bins = data;
        for (int k = first; k <= last; ++k)
        {
            // Bins are interleaved: bin 3 sits in floats 6 and 7.
            const auto re = (double) bins[2 * k], im = (double) bins[2 * k + 1];
            magnitudes[k - first] = (float) std::sqrt (re * re + im * im);
        }
    }
}
