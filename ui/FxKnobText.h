#pragma once

#include <juce_core/juce_core.h>

/** The texts under a deck's two effect knobs, naming what the effect does at
    the knob's value. The beat tables match the effect engine's. Pure functions,
    any thread. */
namespace ql
{
    /** "1", "2", "8" for whole beats; "1/2", "1/4", "1/8" for unit fractions;
        else quarters ("3/4"). */
    juce::String formatBeatLength (float beats);

    /** Text of the effect's first knob for effect type 0..5 (Echo, Reverb, Roll,
        Gate, Flanger, Crush) at value 0..1; empty for other types. */
    juce::String getFxParamText (int effectType, float value);

    /** Text of the effect's second knob; empty for Roll and other types. */
    juce::String getFxAmountText (int effectType, float value);
}
