/*
 * Holds the parameter id lists, the EQ knob's curve and the text shown for parameter values. The
 * processor builds its layout and its cached parameter pointers from the same ids, and it reads
 * those pointers by position, so the order of the lists matters as much as their spelling.
 */
#include "engine/ParameterLayout.h"

#include <cmath>

namespace ql
{
    const juce::StringArray& getDeckParamBaseIds()
    {
        // This order must match the processor's `DeckParam` enum; swapping two names here would
        // make it read one control as another.
        static const juce::StringArray ids { "gain", "eqHigh", "eqMid", "eqLow", "killHigh", "killMid",
                                             "killLow", "filter", "fader", "cue", "tempo", "tempoRange",
                                             "keylock", "fxOn", "fxType", "fxParam", "fxAmount" };
        return ids;
    }

    const juce::StringArray& getGlobalParamIds()
    {
        static const juce::StringArray ids { "xfader", "xfCurve", "master", "cueMix", "cueVol", "quantize" };
        return ids;
    }

    juce::String makeDeckParamId (const juce::String& baseId, int deck)
    {
        return baseId + (deck == 0 ? "_a" : "_b");
    }

    juce::String getDeckLetter (int deck)
    {
        return deck == 0 ? "A" : "B";
    }

    juce::StringArray getFxTypeNames()
    {
        return { "Echo", "Reverb", "Roll", "Gate", "Flanger", "Crush" };
    }

    namespace
    {
        constexpr float eqMinDb = -40.0f;
        constexpr float eqMaxDb = 6.0f;
    }

    float eqDbToNormalised (float db)
    {
        if (db >= 0.0f)
            return 0.5f + 0.5f * db / eqMaxDb;

        // t runs from 0 at -40 dB to 1 at 0 dB. For -20 dB it is 0.5, which gives 0.5 x 0.25 =
        // 0.125; both halves meet at 0.5.
        const auto t = (db - eqMinDb) / (0.0f - eqMinDb);
        return 0.5f * t * t;
    }

    float eqNormalisedToDb (float normalised)
    {
        if (normalised >= 0.5f)
            return (normalised - 0.5f) * 2.0f * eqMaxDb;

        // Undoes the quadratic half: 0.125 gives a root of 0.5, so -40 + 20 = -20 dB. The input
        // must not be negative, or the root is not a number.
        return eqMinDb - std::sqrt (2.0f * normalised) * eqMinDb;
    }

    // The two lambdas ignore the range ends passed to them and use the fixed limits, so they must
    // remain exact inverses of each other.
    juce::NormalisableRange<float> makeEqRange()
    {
        // Snapping is left at none: the mapping is continuous and a step would
        // fight the quadratic lower half.
        return { eqMinDb, eqMaxDb,
                 [] (float, float, float normalised) { return eqNormalisedToDb (normalised); },
                 [] (float, float, float db) { return eqDbToNormalised (db); } };
    }

    juce::String formatDecibels (float db)
    {
        // The lower end of the EQ and volume ranges is -40 dB, so a control turned fully down
        // reads as silence.
        if (db <= -39.99f)
            return "-inf";

        return (db > 0.0f ? "+" : "") + juce::String (db, 1);
    }

    juce::AudioParameterFloatAttributes makeDecibelAttributes()
    {
        return juce::AudioParameterFloatAttributes()
            .withLabel ("dB")
            .withStringFromValueFunction ([] (float value, int) { return formatDecibels (value); });
    }

    juce::String formatPercent (float value)
    {
        return juce::String (juce::roundToInt (value * 100.0f)) + "%";
    }

    juce::AudioParameterFloatAttributes makePercentAttributes()
    {
        return juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float value, int) { return formatPercent (value); });
    }

    juce::String formatFilterValue (float value)
    {
        // Smaller values would round to 0 percent, so they show as off. Beyond that the sign picks
        // the side: -0.5 reads "LP 50".
        if (std::abs (value) < 0.005f)
            return "Off";

        return juce::String (value < 0.0f ? "LP " : "HP ") + juce::String (juce::roundToInt (std::abs (value) * 100.0f));
    }

    juce::String formatCueMix (float value)
    {
        if (value < 0.01f)
            return "Cue";

        if (value > 0.99f)
            return "Master";

        return juce::String (juce::roundToInt ((1.0f - value) * 100.0f)) + "/" + juce::String (juce::roundToInt (value * 100.0f));
    }
}
