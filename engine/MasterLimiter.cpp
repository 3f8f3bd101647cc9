/*
 * Turns loud peaks down ahead of time: each input sample goes into a ring together with the gain
 * it needs, and comes out `lookAhead` samples later multiplied by a smoothed gain that has already
 * had time to fall. `prepare` derives the delay and ring size from the sample rate and resets the
 * rings, and `process` carries `writeIndex` and `gain` from block to block. The three rings share
 * one index, so a sample and its required gain sit in the same slot.
 */
#include "engine/MasterLimiter.h"

#include "engine/Decibels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace ql
{
    MasterLimiter::MasterLimiter()
    {
        allocateRings();
    }

    void MasterLimiter::prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        // At 48000 Hz this gives 72 samples; the ring must then hold at least 74, so the loop
        // below stops at 128. A power of two lets `process` wrap indices with a mask.
        lookAhead = std::max (1, (int) std::lround (0.0015 * sampleRate));

        ringSize = 1;
        while (ringSize < lookAhead + 2)
            ringSize *= 2;

        allocateRings();
    }

    void MasterLimiter::allocateRings()
    {
        ringLeft.assign ((size_t) ringSize, 0.0f);
        ringRight.assign ((size_t) ringSize, 0.0f);
        // Ones mean "no reduction needed", so the empty history does not pull the first samples
        // down.
        gainRing.assign ((size_t) ringSize, 1.0f);
        writeIndex = 0;
        gain = 1.0;
        gainReductionDb.store (0.0f);
    }

    void MasterLimiter::process (float* left, float* right, int numSamples, const Settings& settings) noexcept SORN_NONBLOCKING
    {
        juce::ScopedNoDenormals noDenormals;

        const auto inputGain = settings.enabled ? dbToGain (settings.inputGainDb) : 1.0f;
        const auto ceiling = dbToGain (settings.ceilingDb);
        // Reaching the target within the look-ahead: four time constants fit in it.
        const auto attack = std::exp (-1.0 / (lookAhead * 0.25));
        const auto release = std::exp (-1.0 / (std::max (settings.releaseMs, 1.0f) * 0.001 * sampleRate));
        const auto mask = ringSize - 1;

        auto* ringL = ringLeft.data();
        auto* ringR = ringRight.data();
        auto* gains = gainRing.data();

        auto smallestGain = 1.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto inL = left[i] * inputGain;
            const auto inR = right[i] * inputGain;

            ringL[writeIndex] = inL;
            ringR[writeIndex] = inR;

            const auto peak = std::max (std::abs (inL), std::abs (inR));
            // With a ceiling of 0.5, a peak of 2.0 stores 0.25. Both channels share the louder
            // one's gain, which keeps the stereo image in place.
            gains[writeIndex] = peak > ceiling ? ceiling / peak : 1.0f;

            // The gain every sample still in the delay needs, the one leaving
            // now included.
            auto target = 1.0f;
            for (int back = 0; back <= lookAhead; ++back)
                target = std::min (target, gains[(writeIndex - back) & mask]);

            // A falling gain uses the fast attack, a rising one the slow release. The attack
            // covers 1 - e^-4, about 98 percent, of the distance within the look-ahead; the clamp
            // below takes the rest.
            gain = (gain - target) * (target < gain ? attack : release) + target;
            const auto g = (float) gain;

            const auto readIndex = (writeIndex - lookAhead) & mask;

            if (settings.enabled)
            {
                left[i] = std::clamp (ringL[readIndex] * g, -ceiling, ceiling);
                right[i] = std::clamp (ringR[readIndex] * g, -ceiling, ceiling);
                smallestGain = std::min (smallestGain, g);
            }
            else
            {
                left[i] = ringL[readIndex];
                right[i] = ringR[readIndex];
            }

            writeIndex = (writeIndex + 1) & mask;
        }

        gainReductionDb.store (settings.enabled ? std::max (0.0f, -20.0f * std::log10 (std::max (smallestGain, 0.000001f)))
                                                : 0.0f);
    }
}
