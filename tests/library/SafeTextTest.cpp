/*
 * Checks how ql::decodeUtf8 turns raw bytes into text and how ql::makeSafeText cleans strings that
 * JUCE has already decoded. Both must put U+FFFD in place of what is invalid and leave good text
 * alone. The first test also links the two: text from decodeUtf8 has to pass through makeSafeText
 * unchanged.
 */
#include <gtest/gtest.h>

#include "library/SafeText.h"

#include <cstring>
#include <string>

namespace
{
    struct Utf8Case
    {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };

    std::u32string toCodePoints (const juce::String& text)
    {
        std::u32string out;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            out += (char32_t) p.getAndAdvance();

        return out;
    }
}

TEST (SafeText, decodeUtf8ReplacesEachInvalidSequenceOnce)
{
    // A sequence that starts well but breaks off counts as one error: e2 82 gives one U+FFFD.
    // Bytes that can't belong together count singly: a0 may not follow ed, so the encoded
    // surrogate gives three. Tab is kept while the controls 01 and 1f are replaced.
    const Utf8Case cases[] = {
        { "plain", "abc", U"abc" },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", U"\u00e9\u20ac\U0001F3B5" },
        { "lone continuation", "a\x80z", U"a\uFFFDz" },
        { "truncated at the end", "a\xe2\x82", U"a\uFFFD" },
        { "truncated before ascii", "\xe2\x82z", U"\uFFFDz" },
        { "overlong slash", "\xc0\xaf", U"\uFFFD\uFFFD" },
        { "encoded surrogate", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "latin-1 byte", "Bj\xf6rk", U"Bj\uFFFDrk" },
        { "control characters", std::string ("a\x01\tb\x1f", 5), U"a\uFFFD\tb\uFFFD" },
        { "non-characters", "\xef\xbf\xbe\xef\xbf\xbf", U"\uFFFD\uFFFD" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = ql::decodeUtf8 (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (toCodePoints (text), c.expected);
        EXPECT_TRUE (ql::makeSafeText (text) == text) << "decoded text must already be safe";
    }
}

TEST (SafeText, makeSafeTextKeepsGoodTextAndCleansWhatJuceDecodedLeniently)
{
    const juce::String good (juce::CharPointer_UTF8 ("Caf\xc3\xa9 del Mar \xe2\x80\x93 Energy 52"));
    EXPECT_EQ (ql::makeSafeText (good), good);

    // JUCE's own decoder turns these into surrogates and controls.
    for (const char* bad : { "x\xed\xa0\x80y", "Caf\x81.mp3", "\xff\xfe" })
    {
        const auto lenient = juce::String (juce::CharPointer_UTF8 (bad));
        const auto safe = ql::makeSafeText (lenient);
        // raw points into safe, which has to outlive it.
        const auto* raw = safe.toRawUTF8();
        EXPECT_TRUE (ql::isValidUtf8 (raw, std::strlen (raw))) << bad;
        // Dropping the bad characters would also give valid UTF-8, so the replacement mark itself
        // has to be there.
        EXPECT_TRUE (safe.containsChar ((juce::juce_wchar) 0xfffd)) << bad;
    }
}
