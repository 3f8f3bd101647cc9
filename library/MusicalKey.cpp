/*
 * Turns a key index into a note name or a circle-of-fifths label; an index outside 0..23 gives
 * empty text.
 */
#include "library/MusicalKey.h"

namespace ql
{
    bool isValidKey (int key) noexcept
    {
        return key >= 0 && key < 24;
    }

    juce::String getKeyName (int key)
    {
        static const char* const names[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

        if (! isValidKey (key))
            return {};

        return juce::String (names[key % 12]) + (key >= 12 ? "m" : "");
    }

    int getCirclePosition (int key) noexcept
    {
        const auto pc = ((key % 12) + 12) % 12;
        // Seven semitones make a fifth, so multiplying by 7 modulo 12 orders pitch classes by
        // fifths. Am (21) has pc 9, shifted to 0: position 0, like C.
        return key >= 12 ? ((pc + 3) % 12) * 7 % 12 : (pc * 7) % 12;
    }

    juce::String getKeyWheelName (int key)
    {
        if (! isValidKey (key))
            return {};

        return juce::String (getCirclePosition (key) + 1) + (key >= 12 ? "m" : "d");
    }
}
