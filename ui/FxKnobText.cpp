/*
 * Turns an effect type and a knob value of 0..1 into the short text shown for that knob. Stepped
 * effects look the value up in a beat table and format the entry as a beat length, while
 * continuous ones show a percentage or a computed rate or bit depth.
 */
#include "ui/FxKnobText.h"

#include <array>
#include <cmath>

namespace ql
{
    namespace
    {
        // Splits 0..1 into N equal steps. With five entries, 0.5 gives floor (2.5) = 2, the third
        // entry; 1.0 would give 5, so the clamp keeps it on the last one.
        template <size_t N>
        float pick (const std::array<float, N>& table, float value)
        {
            const auto index = juce::jlimit (0, (int) N - 1, (int) std::floor (value * (float) N));
            return table[(size_t) index];
        }

        juce::String percent (float value)
        {
            return juce::String (juce::roundToInt (value * 100.0f)) + "%";
        }

        constexpr std::array<float, 5> echoBeats { 0.25f, 0.5f, 0.75f, 1.0f, 2.0f };
        constexpr std::array<float, 4> rollBeats { 0.125f, 0.25f, 0.5f, 1.0f };
        constexpr std::array<float, 4> gateBeats { 1.0f, 0.5f, 0.25f, 0.125f };
        constexpr std::array<float, 4> flangerBeats { 1.0f, 2.0f, 4.0f, 8.0f };
    }

    juce::String formatBeatLength (float beats)
    {
        if (beats >= 1.0f)
            return juce::String (juce::roundToInt (beats));

        if (beats <= 0.0f)
            return "0";

        // 0.125 gives n = 8 and matches exactly, hence "1/8". 0.75 gives n = 1, which is 0.25 off,
        // so it falls through to "3/4".
        const auto n = juce::roundToInt (1.0f / beats);

        if (n > 0 && std::abs (1.0f / (float) n - beats) < 0.0001f)
            return "1/" + juce::String (n);

        return juce::String (juce::roundToInt (4.0f * beats)) + "/4";
    }

    juce::String getFxParamText (int effectType, float value)
    {
        switch (effectType)
        {
            case 0: return formatBeatLength (pick (echoBeats, value)) + " beat";
            case 1: return "Size " + percent (value);
            case 2: return formatBeatLength (pick (rollBeats, value)) + " beat";
            case 3: return formatBeatLength (pick (gateBeats, value)) + " beat";
            case 4: return "Sweep " + formatBeatLength (pick (flangerBeats, value)) + " beat";
            case 5:
            {
                const auto v = juce::jlimit (0.0f, 1.0f, value);
                // The rate falls exponentially, so equal knob travel divides it equally: 0.5 gives
                // 4.5 kHz and 1.0 gives 0.9 kHz.
                return "Rate " + juce::String (22050.0 * std::pow (1.0 / 24.0, (double) v) / 1000.0, 1) + " kHz";
            }
            default: return {};
        }
    }

    juce::String getFxAmountText (int effectType, float value)
    {
        switch (effectType)
        {
            case 0: return "Level / Feedback " + percent (value);
            case 1: return "Send " + percent (value);
            case 3: return "Depth " + percent (value);
            case 4: return "Depth / Feedback " + percent (value);
            // Runs from 16 bits at 0 down to 3 bits at 1.
            case 5: return juce::String (juce::roundToInt (16.0f - 13.0f * juce::jlimit (0.0f, 1.0f, value))) + " bits";
            default: return {};
        }
    }
}
