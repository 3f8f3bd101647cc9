/*
 * Filters a stereo block in place through processSample, both channels sharing one set of smoothed
 * gains. prepare sets up the filter sections and the smoothers and arms snapGains, which the next
 * process call uses up. prepare has to run again when the sample rate changes, since the filter
 * coefficients and the smoothing both depend on it.
 */
#include "engine/ThreeBandEq.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace ql
{
    ThreeBandEq::ThreeBandEq()
    {
        // Until setCutoff runs, a1, a2 and a3 are 0 and the low-pass outputs stay silent, so a new
        // object gets working coefficients here.
        prepare (44100.0);
    }

    void ThreeBandEq::prepare (double sampleRate)
    {
        const auto lowerCrossover = std::min (250.0, 0.45 * sampleRate);
        const auto upperCrossover = std::min (2500.0, 0.45 * sampleRate);
        const auto butterworthQ = 1.0 / std::sqrt (2.0);

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < sectionsPerChannel; ++i)
            {
                auto& section = filters[(size_t) (channel * sectionsPerChannel + i)];
                // Sections 0-3 take the lower crossover and 4-8 the upper one, the all-pass
                // included. Two Butterworth sections in series make each fourth-order slope.
                section.setCutoff (i < 4 ? lowerCrossover : upperCrossover, butterworthQ, sampleRate);
                section.clearState();
            }
        }

        const auto coefficient = OnePoleSmoother::makeCoefficient (0.01, sampleRate);

        for (auto* smoother : { &lowGain, &midGain, &highGain })
            smoother->coefficient = coefficient;

        snapGains = true;
    }

    void ThreeBandEq::process (float* left, float* right, int numSamples,
                               float lowTarget, float midTarget, float highTarget) noexcept SORN_NONBLOCKING
    {
        // The filters ring down towards zero after the music stops; without this
        // their states would crawl through the denormal range at a hundred times
        // the cost of normal arithmetic.
        juce::ScopedNoDenormals noDenormals;

        if (snapGains)
        {
            lowGain.value = lowTarget;
            midGain.value = midTarget;
            highGain.value = highTarget;
            snapGains = false;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            const auto gl = lowGain.step (lowTarget);
            const auto gm = midGain.step (midTarget);
            const auto gh = highGain.step (highTarget);

            left[i] = processSample (0, left[i], gl, gm, gh);
            right[i] = processSample (1, right[i], gl, gm, gh);
        }
    }
}
