#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/RealtimeGuard.h"

/** Signal makers and measurements for DSP tests. The measurements are written
    out plainly here (a naive DFT, peak and step searches) so that they share no
    code with the units under test. */
namespace ql::test
{
    constexpr double pi = 3.14159265358979323846;

    /** Amplitude of the component with exactly `cycles` periods in the n samples
        from x: a plain single-bin DFT. Tones whose period divides n are measured
        without leakage from each other. */
    inline double measureToneAmplitude (const float* x, int n, int cycles)
    {
        // Rotating phasor in double: accurate to ~1e-12 over a million samples.
        const double w = 2.0 * pi * cycles / n;
        const double cw = std::cos (w), sw = std::sin (w);
        double c = 1.0, s = 0.0, re = 0.0, im = 0.0;

        for (int i = 0; i < n; ++i)
        {
            re += x[i] * c;
            im -= x[i] * s;
            const double nc = c * cw - s * sw;
            s = s * cw + c * sw;
            c = nc;
        }

        return 2.0 * std::sqrt (re * re + im * im) / n;
    }

    inline double toDb (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-30)); }

    /** A sum of sines, each with a whole number of periods in `period` samples, so
        the signal repeats every `period` samples and any window of that length
        measures each tone exactly. */
    struct MultiTone
    {
        int period = 65536;
        std::vector<int> cycles;
        std::vector<double> phases;
        double amplitude = 0.05;

        /** Tones at the whole-cycle frequencies nearest to the given ones. */
        static MultiTone near (const std::vector<double>& hz, double sampleRate, int period, double amplitude)
        {
            MultiTone t;
            t.period = period;
            t.amplitude = amplitude;
            std::mt19937 rng (7);
            std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);

            for (auto f : hz)
            {
                t.cycles.push_back (std::max (1, (int) std::lround (f * period / sampleRate)));
                t.phases.push_back (phase (rng));
            }

            return t;
        }

        double frequency (size_t tone, double sampleRate) const { return cycles[tone] * sampleRate / period; }

        std::vector<float> render (int numSamples) const
        {
            std::vector<float> x ((size_t) numSamples, 0.0f);
            for (size_t t = 0; t < cycles.size(); ++t)
            {
                const double w = 2.0 * pi * cycles[t] / period;
                for (int i = 0; i < numSamples; ++i)
                    x[(size_t) i] += (float) (amplitude * std::sin (w * (i % period) + phases[t]));
            }
            return x;
        }
    };

    /** Log-spaced frequencies from lo to hi. */
    inline std::vector<double> logSpaced (double lo, double hi, int count)
    {
        std::vector<double> f;
        for (int i = 0; i < count; ++i)
            f.push_back (lo * std::pow (hi / lo, i / (double) (count - 1)));
        return f;
    }

    inline std::vector<float> makeNoise (int numSamples, float amplitude, unsigned seed = 1)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> u (-amplitude, amplitude);
        std::vector<float> x ((size_t) numSamples);
        for (auto& v : x)
            v = u (rng);
        return x;
    }

    inline std::vector<float> makeSine (int numSamples, double hz, double sampleRate, float amplitude)
    {
        std::vector<float> x ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
            x[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * hz * i / sampleRate);
        return x;
    }

    /** Largest |x[i] - x[i - 1]| in [from, to). */
    inline float largestStep (const std::vector<float>& x, size_t from = 1, size_t to = SIZE_MAX)
    {
        float step = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    }

    inline float peakOf (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
    {
        float peak = 0.0f;
        for (size_t i = from; i < std::min (to, x.size()); ++i)
            peak = std::max (peak, std::abs (x[i]));
        return peak;
    }

    /** Every sample finite, not subnormal and within the bound. */
    inline ::testing::AssertionResult isWellFormed (const std::vector<float>& x, float bound)
    {
        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto v = x[i];
            if (! std::isfinite (v))
                return ::testing::AssertionFailure() << "sample " << i << " is " << v;
            if (std::fpclassify (v) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "sample " << i << " is subnormal (" << v << ")";
            if (std::abs (v) > bound)
                return ::testing::AssertionFailure() << "sample " << i << " is " << v << ", beyond " << bound;
        }
        return ::testing::AssertionSuccess();
    }

    /** Runs `process (left, right, count, offset)` over the whole signal in blocks
        of `blockSize`, each call inside a RealtimeGuard, and expects that no call
        allocated, freed or locked. */
    template <typename Process>
    void renderInBlocks (std::vector<float>& left, std::vector<float>& right, int blockSize, Process&& process)
    {
        int64_t allocations = 0, frees = 0, locks = 0;
        const auto total = (int) left.size();

        for (int start = 0; start < total; start += blockSize)
        {
            const auto count = std::min (blockSize, total - start);
            RealtimeGuard guard;
            process (left.data() + start, right.data() + start, count, start);
            allocations += guard.allocations();
            frees += guard.deallocations();
            locks += guard.mutexLocks();
        }

        if (RealtimeGuard::isAvailable())
        {
            EXPECT_EQ (allocations, 0) << "allocations on the audio path";
            EXPECT_EQ (frees, 0) << "frees on the audio path";
            EXPECT_EQ (locks, 0) << "mutex locks on the audio path";
        }
    }

    /** The audio rates and block sizes a DSP unit must hold up under. */
    struct RateAndBlock
    {
        double sampleRate;
        int blockSize;
    };

    inline void PrintTo (const RateAndBlock& p, std::ostream* os)
    {
        *os << p.sampleRate << " Hz, blocks of " << p.blockSize;
    }

    inline std::vector<RateAndBlock> allRatesAndBlocks()
    {
        std::vector<RateAndBlock> v;
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 1, 64, 512, 333 })
                v.push_back ({ rate, block });
        return v;
    }

    inline std::string nameOf (const ::testing::TestParamInfo<RateAndBlock>& info)
    {
        return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize);
    }
}
