/*
 * Reduces audio to four rows of level bytes, about 150 points per second, for drawing a waveform.
 * One pass over the frames takes the peak of the raw channels and runs their mono mean through two
 * filters, which split it into low, mid and high bands. The filters carry their state from one
 * point to the next, so frames must be processed in order and without gaps. Peaks become bytes on
 * a square-root scale.
 */
#include "library/WaveformSummary.h"

#include <cmath>
#include <cstring>

namespace ql
{
    namespace
    {
        /** Trapezoidal (zero-delay-feedback) state-variable filter in float. */
        struct StateVariableFilter
        {
            StateVariableFilter (double cutoffHz, double sampleRate, float damping) noexcept
                : k (damping)
            {
                // The tangent makes the cutoff land on the requested frequency despite the
                // discrete steps. It grows without bound towards half the sample rate, so cutoffs
                // must stay below that.
                const auto g = (float) std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
                a1 = 1.0f / (1.0f + g * (g + k));
                a2 = g * a1;
                a3 = g * a2;
            }

            /** Advances one sample; leaves the band-pass state in w1 and the low-pass output in w2. */
            inline void process (float x) noexcept
            {
                const auto w3 = x - ic2;
                w1 = a1 * ic1 + a2 * w3;
                w2 = ic2 + a2 * ic1 + a3 * w3;
                ic1 = 2.0f * w1 - ic1;
                ic2 = 2.0f * w2 - ic2;
            }

            inline float lowPass() const noexcept            { return w2; }
            // Uses w1 and w2 from the latest step, so x must be the sample just given to process.
            inline float highPass (float x) const noexcept   { return x - k * w1 - w2; }

            float k, a1 = 0, a2 = 0, a3 = 0;
            // ic1 and ic2 are the memory carried between samples; w1 and w2 are the current
            // outputs. Starting at zero means the filter begins from silence.
            float ic1 = 0, ic2 = 0, w1 = 0, w2 = 0;
        };

        /** The filters' damping: this exact float, which is close to but not the float
            nearest sqrt 2, so that summaries come out the same byte for byte wherever
            they are built. */
        float getDamping() noexcept
        {
            const uint32_t bits = 0x3FB50565u;
            float k;
            std::memcpy (&k, &bits, sizeof (k));
            return k;
        }
    }

    uint8_t toLevelByte (float value) noexcept
    {
        // Negative and NaN inputs are not levels; they read as silence.
        if (! (value > 0.0f))
            return 0;

        // The square root lifts quiet levels: 0.04 becomes 51 instead of 10. Values above 1 are
        // capped first and give 255.
        const auto scaled = std::nearbyint (std::sqrt (std::min (value, 1.0f)) * 255.0f);
        return (uint8_t) juce::jlimit (0.0f, 255.0f, scaled);
    }

    WaveformSummary buildWaveformSummary (const juce::AudioBuffer<float>& samples, int numFrames, double sampleRate)
    {
        WaveformSummary summary;

        if (! (sampleRate > 0.0))
            return summary;

        numFrames = juce::jlimit (0, samples.getNumSamples(), numFrames);

        // 44100 Hz gives 294 frames per point. The minimum of 1 keeps the division below valid at
        // very low rates.
        summary.samplesPerPoint = std::max (1, (int) std::nearbyint (sampleRate / 150.0));
        const auto spp = summary.samplesPerPoint;
        // Rounds up so that a partial last point is kept: 1000 frames at 294 give 4 points. The
        // 64-bit sum cannot overflow near the int limit.
        const auto numPoints = (size_t) ((numFrames + (int64_t) spp - 1) / spp);

        summary.full.assign (numPoints, 0);
        summary.low.assign (numPoints, 0);
        summary.mid.assign (numPoints, 0);
        summary.high.assign (numPoints, 0);

        if (numFrames == 0 || samples.getNumChannels() == 0)
            return summary;

        const auto k = getDamping();
        // The cap keeps the cutoff under half the sample rate: at 4000 Hz the 2500 Hz filter drops
        // to 1800 Hz.
        StateVariableFilter lowFilter (std::min (200.0, 0.45 * sampleRate), sampleRate, k);
        StateVariableFilter highFilter (std::min (2500.0, 0.45 * sampleRate), sampleRate, k);

        const auto* left = samples.getReadPointer (0);
        const auto* right = samples.getNumChannels() > 1 ? samples.getReadPointer (1) : left;

        for (size_t point = 0; point < numPoints; ++point)
        {
            const auto start = (int) point * spp;
            const auto end = std::min (numFrames, start + spp);

            float full = 0, low = 0, mid = 0, high = 0;

            for (int i = start; i < end; ++i)
            {
                const auto l = left[i];
                const auto r = right[i];
                // Takes the louder channel before mixing, so sound in opposite phase, such as 0.5
                // and -0.5, shows here though its mono mean is 0.
                full = std::max (full, std::max (std::abs (l), std::abs (r)));

                const auto m = (l + r) * 0.5f;
                lowFilter.process (m);
                highFilter.process (m);

                const auto lp = lowFilter.lowPass();
                const auto hp = highFilter.highPass (m);

                low = std::max (low, std::abs (lp));
                // The mid band is what remains after both filters' outputs are taken away, so the
                // three bands add up to the mono sample.
                mid = std::max (mid, std::abs (m - lp - hp));
                high = std::max (high, std::abs (hp));
            }

            summary.full[point] = toLevelByte (full);
            summary.low[point] = toLevelByte (low);
            summary.mid[point] = toLevelByte (mid);
            // Highs are raised before conversion: a peak of 0.1 counts as 0.16 and gives 102, and
            // peaks from 0.625 up reach 255.
            summary.high[point] = toLevelByte (high * 1.6f);
        }

        return summary;
    }
}
