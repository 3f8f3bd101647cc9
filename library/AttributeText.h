#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace ql
{
    /** Numbers in the collection file's attribute text, read and written exactly
        as juce::String reads and writes them, without building a juce::String
        per number (the file holds millions of them).

        Each reader takes the UTF-8 text [begin, end) of one attribute value and
        gives what juce::String::getDoubleValue, getIntValue or getLargeIntValue
        would give for it: plain numbers are read directly, anything else goes
        through juce::String itself.

        Thread-safe: yes. Realtime-safe: no. */
    double readDoubleText (const char* begin, const char* end);
    int readIntText (const char* begin, const char* end);
    juce::int64 readInt64Text (const char* begin, const char* end);

    /** Appends the text juce::String (value, decimals) makes (fixed notation). */
    void appendFixedText (std::string& out, double value, int decimals);
}
