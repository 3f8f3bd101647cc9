#include "browser/NaturalSortKey.h"

#include <gtest/gtest.h>

namespace
{
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    int sign (int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

    /** Texts that make natural ordering awkward: white space of every kind and
        length, digits with and without leading zeros, punctuation around and
        between words, accents and other non-ASCII letters and symbols, shared
        starts and ends. */
    std::vector<juce::String> makeAwkwardTexts()
    {
        std::vector<juce::String> texts {
            "", " ", "  ", "\t", "a", " a", "a ", "a  ", "a b", "a  b", "a\tb", "ab", "a-b", "a_b", "a.b", "a(b", "a{b",
            "0", "00", "000", "01", "1", "001", "010", "10", "2", "09", "9", "99", "100", "1a", "1 a", "a1", "a01", "a001",
            "a1b", "a12", "a1 2", "a 1", "track 2", "track 02", "track 10", "track 1b", "track 1", "9 to 5",
            "the love", "the love ", "the love (original mix)", "the love (extended mix)", "the love - original mix",
            "the  love", "thelove", "love", "love me do", "love me", "loveme", "love, vol. 2", "love, vol. 10",
            "remixes, vol. 1", "remixes, vol. 12", "remixes vol 1", "[intro]", "(intro)", "'intro'", "intro!", "!intro",
            "~", "zebra", "zebra!", "zz", "z9", "Z", "A", "Abc 10", "aBC 2",
            utf8 ("caf\xc3\xa9"), utf8 ("cafe"), utf8 ("caf\xc3\xa9 del mar"), utf8 ("\xc3\xa9t\xc3\xa9"), utf8 ("ete"),
            utf8 ("\xc3\x89t\xc3\xa9"), utf8 ("\xc3\xbc" "ber"), utf8 ("uber"), utf8 ("stra\xc3\x9f" "e"), utf8 ("strasse"),
            utf8 ("se\xc3\xb1orita"), utf8 ("senorita"), utf8 ("\xc2\xb5" "s"), utf8 ("\xce\xbc" "s"), utf8 ("\xc2\xa0" "a"),
            utf8 ("a\xc2\xa0" "b"), utf8 ("\xe2\x80\x94" "dash"), utf8 ("\xe2\x82\xac" "5"), utf8 ("\xef\xbc\xa1"),
            utf8 ("\xe6\x9d\xb1\xe4\xba\xac"), utf8 ("\xf0\x9f\x8e\xb5 note"), utf8 ("\xc3\xa0 la mode"), utf8 ("a la mode"),
        };

        // And a few hundred made of those awkward pieces at random.
        const char* pieces[] { " ", "  ", "\t", "a", "b", "Z", "0", "1", "9", "00", "10", "-", "(", ")", ".", ",", "_",
                               "the ", "mix", "\xc3\xa9", "\xc3\x89", "\xc3\x9f", "\xc2\xa0", "\xce\xbc", "'" };
        juce::Random random (20261231);

        for (int i = 0; i < 400; ++i)
        {
            juce::String text;

            for (int n = random.nextInt (6); --n >= 0;)
                text << utf8 (pieces[random.nextInt ((int) std::size (pieces))]);

            texts.push_back (text);
        }

        return texts;
    }

    // The table sorts texts by these keys instead of calling compareNatural in
    // every comparison: the two must agree on every pair, equal texts included,
    // or the order of the rows changes.
    TEST (NaturalSortKey, keysOrderAwkwardTextsExactlyAsCompareNaturalDoes)
    {
        const auto texts = makeAwkwardTexts();
        std::vector<std::string> keys;

        for (const auto& text : texts)
            keys.push_back (ql::makeNaturalSortKey (text));

        int mismatches = 0;

        for (size_t i = 0; i < texts.size(); ++i)
        {
            for (size_t j = 0; j < texts.size(); ++j)
            {
                const auto expected = sign (texts[i].compareNatural (texts[j]));
                const auto actual = sign (ql::compareNaturalSortKeys (keys[i], keys[j]));

                if (expected != actual && ++mismatches <= 20)
                    ADD_FAILURE() << "\"" << texts[i] << "\" vs \"" << texts[j] << "\": compareNatural " << expected
                                  << ", keys " << actual;
            }
        }

        EXPECT_EQ (mismatches, 0);
    }

    TEST (NaturalSortKey, lowerCasingGivesTheBytesOfJuceStringLowerCase)
    {
        for (const auto& text : makeAwkwardTexts())
        {
            const auto upper = text.toUpperCase();

            for (const auto& t : { text, upper })
            {
                std::string lower;
                ql::appendLowerCase (lower, t);
                EXPECT_EQ (lower, std::string (t.toLowerCase().toRawUTF8())) << t;
            }
        }
    }
}
