/*
 * Filters a stereo block in place, with the sign of one knob choosing low-pass or high-pass. The
 * smoothed knob sets cut-off, resonance and dry/wet mix once per sub-block. That knob value and
 * both filter sections carry over between calls, so consecutive blocks join without a jump.
 */
#include "engine/DjFilter.h"

#include "engine/OnePoleSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace ql
{
    DjFilter::DjFilter()
    {
        prepare (44100.0);
    }

    void DjFilter::prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        coefficient = OnePoleSmoother::makeCoefficient (0.03, sampleRate);
        reset = true;
        left.clearState();
        right.clearState();
    }

    void DjFilter::process (float* leftSamples, float* rightSamples, int numSamples, float knob) noexcept SORN_NONBLOCKING
    {
        juce::ScopedNoDenormals noDenormals;

        const auto target = std::clamp (knob, -1.0f, 1.0f);

        if (reset)
        {
            smoothed = target;
            reset = false;
        }

        // Both values must be near zero: when the knob snaps back to the centre, smoothed is still
        // travelling and the filter has to fade out first.
        if (std::abs (target) < 0.0001f && std::abs (smoothed) < 0.0001f)
        {
            // At the centre the filter is out of the path entirely; clearing it
            // means the next turn starts from silence rather than a stale state.
            smoothed = 0.0f;
            left.clearState();
            right.clearState();
            return;
        }

        for (int start = 0; start < numSamples; start += subBlockSize)
        {
            const auto count = std::min (subBlockSize, numSamples - start);

            // Stepping once per sample keeps the glide time independent of the block size, even
            // when the last sub-block is short.
            for (int i = 0; i < count; ++i)
                smoothed = (smoothed - target) * coefficient + target;

            const auto s = smoothed;
            const auto amount = std::abs (s);
            // The side follows the smoothed value, not the target, so a jump from -0.5 to 0.5
            // changes type near the centre, where wet is almost 0.
            const auto highPass = s > 0.0f;
            // Exponential sweep: at half travel the high-pass sits near 447 Hz and the low-pass
            // near 1095 Hz.
            const auto cutoff = highPass ? 20.0 * std::pow (500.0, (double) amount)
                                         : 20000.0 * std::pow (0.003, (double) amount);
            const auto q = std::max (0.05, 0.8 + 0.6 * (double) amount);

            left.setCutoff (cutoff, q, sampleRate);
            right.setCutoff (cutoff, q, sampleRate);

            // The first 5 % of travel blends the filter in, so leaving the centre
            // is as smooth as the knob itself.
            const auto wet = std::clamp (amount / 0.05f, 0.0f, 1.0f);

            auto* l = leftSamples + start;
            auto* r = rightSamples + start;

            for (int i = 0; i < count; ++i)
            {
                left.process (l[i]);
                right.process (r[i]);

                const auto fl = highPass ? left.high : left.low;
                const auto fr = highPass ? right.high : right.low;

                l[i] += (fl - l[i]) * wet;
                r[i] += (fr - r[i]) * wet;
            }
        }
    }
}
