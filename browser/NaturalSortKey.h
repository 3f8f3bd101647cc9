#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace ql
{
    /** Appends the UTF-8 bytes of text.toLowerCase() to out, without making a
        juce::String: the browser lower-cases every title, artist, album, genre
        and file name of the collection, and the allocations cost more than the
        lower-casing. Same characters as juce::String::toLowerCase, whatever
        the locale (the same character functions decide).

        Thread-safe: yes. Realtime-safe: no (allocates). */
    void appendLowerCase (std::string& out, const juce::String& text);

    /** A byte string whose order (unsigned bytes, a prefix before any longer
        text) is exactly the order juce::String::compareNatural gives the text
        (case-insensitive): equal keys for texts it calls equal. Sorting by
        these keys needs neither decoding nor character classification in the
        comparisons, which is what made sorting by title slow when titles share
        their first words.

        The text is read as compareNatural reads it: leading white space is
        ignored; a run of white space is one element, after the end of the text
        and before everything else; then punctuation and other non-alphanumeric
        characters by their upper-case code; then runs of digits (a run starting
        with "0" compared digit by digit, before every other run, which compare
        as numbers); then letters by their upper-case code.

        Thread-safe: yes. Realtime-safe: no (allocates). */
    std::string makeNaturalSortKey (const char* utf8Text);

    /** The same for a text given as a juce::String. */
    inline std::string makeNaturalSortKey (const juce::String& text) { return makeNaturalSortKey (text.toRawUTF8()); }

    /** Orders two keys of makeNaturalSortKey: negative, zero or positive, as
        compareNatural orders their texts. */
    int compareNaturalSortKeys (const std::string& a, const std::string& b) noexcept;
}
