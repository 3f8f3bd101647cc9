#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace ql
{
    /** How a bound control drives its target. Widgets register knobs and faders
        as absolute, toggle buttons as toggle, choice items as setValue (with the
        item's value), hold buttons as momentary and press-only buttons as trigger. */
    struct MidiBindingMode
    {
        enum : int
        {
            absolute = 0, // a controller's value 0..127 becomes the parameter's 0..1
            toggle = 1,   // each press flips the parameter
            setValue = 2, // each press sets the binding's value
            momentary = 3,// press 1, release 0; actions also get their release
            trigger = 4   // press only; a parameter is left alone
        };
    };

    /** One user binding of a MIDI note or controller to a parameter id or to an
        action target ("action:" + name, plus "_a"/"_b" for deck actions). */
    struct MidiBinding
    {
        bool isNote = false;     // true: note on/off; false: control change
        int channel = 1;         // 1..16
        int number = 0;          // note or controller number 0..127
        juce::String target;
        int mode = MidiBindingMode::absolute;
        float value = 0.0f;      // setValue only: the parameter value in its own units

        /** The same target, mode and (within 1e-4) value. */
        bool hasTarget (const juce::String& otherTarget, int otherMode, float otherValue) const
        {
            return target == otherTarget && mode == otherMode && std::abs (value - otherValue) < 1.0e-4f;
        }

        /** A learned binding replaces every binding it matches: the one on the same
            control, and the one for the same target, mode and value. */
        bool matches (const MidiBinding& other) const
        {
            return (isNote == other.isNote && channel == other.channel && number == other.number)
                || hasTarget (other.target, other.mode, other.value);
        }
    };
}
