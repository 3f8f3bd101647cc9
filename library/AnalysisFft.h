#pragma once

#include <vector>

namespace ql
{
    /** Forward transform of real frames of one power-of-two size, through FFTW in
        single precision, for the offline analysis. It gives the magnitudes the
        analysis was made with (each |X[k]| taken in double and rounded to float,
        as JUCE's frequency-only transform gives them), and only of the bins a
        stage asks for.

        FFTW's planner is not reentrant, so plans are made and destroyed under one
        process-wide lock; transforms then run unlocked. Plans are chosen by
        estimate, never by measuring, so that the same input gives the same output
        bit for bit on every run.

        Thread-safe: each object belongs to one thread; objects may be made on
        several threads at once. Realtime-safe: no (allocates). */
    class AnalysisFft
    {
    public:
        explicit AnalysisFft (int order);
        ~AnalysisFft();

        AnalysisFft (const AnalysisFft&) = delete;
        AnalysisFft& operator= (const AnalysisFft&) = delete;

        int getSize() const noexcept  { return size; }

        /** The frame to fill before transform(): getSize() floats (SIMD aligned). */
        float* getInput() noexcept  { return data; }

        /** Transforms the frame (it is overwritten) and writes |X[k]| for k in
            first..last (0..getSize() / 2) to magnitudes[k - first]. */
        void transform (float* magnitudes, int first, int last) noexcept;

    private:
        int size;
        float* data = nullptr;    // in place: the frame, then (size / 2 + 1) complex bins
        void* plan = nullptr;
    };
}
