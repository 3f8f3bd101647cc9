#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** Musical key index: 0..11 major by pitch class (0 = C), 12..23 minor with pitch
        class key - 12; -1 (and anything else outside 0..23) means not known. */

    /** True for 0..23. */
    bool isValidKey (int key) noexcept;

    /** Note name with "m" for minor ("Am", "Eb"); empty when not known. */
    juce::String getKeyName (int key);

    /** Circle-of-fifths number 1..12 with "d" (major) or "m" (minor); empty when not known. */
    juce::String getKeyWheelName (int key);

    /** Position on the circle of fifths, 0..11; a minor key shares its relative
        major's position. Callers pass 0..23. */
    int getCirclePosition (int key) noexcept;
}
