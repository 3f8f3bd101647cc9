#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace ql
{
    /** Builds text from code points that came from outside (tags, file names),
        replacing everything that is not a Unicode scalar value or that XML 1.0
        cannot hold (unpaired surrogates, code points past U+10FFFF, C0 controls
        other than tab, line feed and return, U+FFFE, U+FFFF) with U+FFFD, so that
        whatever the library stores always parses back from "collection.xml".

        Thread-safe: one builder per thread. Realtime-safe: no. */
    class SafeTextBuilder
    {
    public:
        void append (uint32_t codePoint);
        juce::String toString() const;

    private:
        std::string utf8;
    };

    /** Decodes UTF-8 strictly (no overlong forms, no encoded surrogates); every
        maximal invalid sequence becomes one U+FFFD. */
    juce::String decodeUtf8 (const void* data, size_t numBytes);

    /** Decodes ISO-8859-1, one code point a byte. */
    juce::String decodeLatin1 (const void* data, size_t numBytes);

    /** True when the bytes are valid UTF-8 (strict, as decodeUtf8 reads it). */
    bool isValidUtf8 (const void* data, size_t numBytes);

    /** The text unchanged when it is already safe to store (the usual case costs
        one pass and no allocation), otherwise a cleaned copy. */
    juce::String makeSafeText (const juce::String& text);
}
