/*
 * High-passes both sides, averages the power of the blocks loud enough to count, and turns that
 * average into a clamped gain in dB.
 */
#include "library/GainAnalysis.h"

#include <cmath>

#include "library/AnalysisSupport.h"

namespace ql
{
    float computeAutoGain (const juce::AudioBuffer<float>& samples, double sampleRate)
    {
        const auto channels = samples.getNumChannels();
        const auto frames = samples.getNumSamples();
        if (channels == 0 || frames == 0 || ! (sampleRate > 0.0))
            return 0.0f;

        const auto* left = samples.getReadPointer (0);
        const auto* right = samples.getReadPointer (channels > 1 ? 1 : 0);

        SvfFilter leftFilter, rightFilter;
        // Keeps the cutoff below half the sample rate when the rate is very low.
        const auto cutoff = std::min (80.0, 0.45 * sampleRate);
        leftFilter.setCutoff (cutoff, analysisFilterQ, sampleRate);
        rightFilter.setCutoff (cutoff, analysisFilterQ, sampleRate);

        const auto blockSize = std::max (1, (int) (sampleRate * 0.4));
        double sumOfMeans = 0.0;
        int counted = 0;

        // The filters run on across blocks, so no block starts with a fresh transient. A short
        // last block is divided by its own length and weighs as much as a full one.
        for (int start = 0; start < frames; start += blockSize)
        {
            const auto end = std::min (frames, start + blockSize);
            double sum = 0.0;

            for (int i = start; i < end; ++i)
            {
                leftFilter.process (left[i]);
                rightFilter.process (right[i]);
                sum += (double) leftFilter.high * leftFilter.high + (double) rightFilter.high * rightFilter.high;
            }

            const auto meanSquare = sum / (end - start);
            if (meanSquare > 1e-5)
            {
                sumOfMeans += meanSquare;
                ++counted;
            }
        }

        if (counted == 0)
            return 0.0f;

        // An average of 0.1 gives -11 + 10 = -1 dB; 0.001 gives 19, clamped to 12.
        const auto gain = -11.0 - 10.0 * std::log10 (sumOfMeans / counted);
        return (float) std::clamp (gain, -12.0, 12.0);
    }
}
