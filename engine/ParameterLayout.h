#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ql
{
    /** Base ids of the 17 per-deck parameters, in layout order (index k is also the
        order of the processor's cached pointers). */
    const juce::StringArray& getDeckParamBaseIds();

    /** Ids of the six global parameters, in layout order. */
    const juce::StringArray& getGlobalParamIds();

    /** Number of per-deck parameters. */
    constexpr int numDeckParams = 17;

    /** Number of global parameters. */
    constexpr int numGlobalParams = 6;

    /** Base id + "_a" for deck 0, "_b" for deck 1. */
    juce::String makeDeckParamId (const juce::String& baseId, int deck);

    /** "A" for 0, "B" for everything else. */
    juce::String getDeckLetter (int deck);

    /** "Echo", "Reverb", "Roll", "Gate", "Flanger", "Crush": the fxType choices. */
    juce::StringArray getFxTypeNames();

    /** The EQ knob mapping: 0 dB sits at the middle, the lower half is quadratic
        in dB down to -40 dB, the upper half linear up to +6 dB. */
    float eqDbToNormalised (float db);
    float eqNormalisedToDb (float normalised);
    juce::NormalisableRange<float> makeEqRange();

    /** "-inf" at -39.99 dB or less, else one decimal with "+" above 0. */
    juce::String formatDecibels (float db);
    juce::AudioParameterFloatAttributes makeDecibelAttributes();

    /** value x 100, rounded, followed by "%". */
    juce::String formatPercent (float value);
    juce::AudioParameterFloatAttributes makePercentAttributes();

    /** "Off" near the centre, else "LP n" or "HP n". */
    juce::String formatFilterValue (float value);

    /** "Cue", "Master", or the cue and master shares as "70/30". */
    juce::String formatCueMix (float value);
}
