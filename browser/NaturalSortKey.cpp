#include "browser/NaturalSortKey.h"

#include <array>
#include <cstring>

namespace ql
{
    namespace
    {
        /** The lower case of every ASCII character, asked of the same function
            juce::String uses, so that a locale with its own rules still agrees. */
        const std::array<juce::juce_wchar, 128>& getLowerAscii()
        {
            static const auto table = []
            {
                std::array<juce::juce_wchar, 128> t {};

                for (int c = 0; c < 128; ++c)
                    t[(size_t) c] = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c);

                return t;
            }();

            return table;
        }

        /** What compareNatural's character functions say of each ASCII
            character, asked once: white space, upper case, and whether that
            upper case is a letter or digit. */
        struct AsciiClasses
        {
            std::array<bool, 128> space {}, upperIsAlphaNumeric {};
            std::array<juce::juce_wchar, 128> upper {};
        };

        const AsciiClasses& getAsciiClasses()
        {
            static const auto classes = []
            {
                AsciiClasses c;

                for (int i = 0; i < 128; ++i)
                {
                    c.space[(size_t) i] = juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) i);
                    c.upper[(size_t) i] = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) i);
                    c.upperIsAlphaNumeric[(size_t) i] = juce::CharacterFunctions::isLetterOrDigit (c.upper[(size_t) i]);
                }

                return c;
            }();

            return classes;
        }

        bool isSpaceAt (juce::CharPointer_UTF8 p) noexcept
        {
            const auto b = (juce::uint8) *p.getAddress();
            return b < 0x80 ? getAsciiClasses().space[b] : p.isWhitespace();
        }

        juce::CharPointer_UTF8 skipSpaces (juce::CharPointer_UTF8 p) noexcept
        {
            while (isSpaceAt (p))
                ++p;

            return p;
        }

        void appendCharacter (std::string& out, juce::juce_wchar c)
        {
            if (c > 0 && c < 0x80)
            {
                out += (char) c;
                return;
            }

            char buffer[8] = {};
            juce::CharPointer_UTF8 writer (buffer);
            writer.write (c);
            out.append (buffer, (size_t) (writer.getAddress() - buffer));
        }

        void appendCode (std::string& key, unsigned char marker, juce::juce_wchar c)
        {
            const auto u = (juce::uint32) c;
            key += (char) marker;
            key += (char) (u >> 24);
            key += (char) (u >> 16);
            key += (char) (u >> 8);
            key += (char) u;
        }

        // Element markers, in the order compareNatural puts the elements. The end
        // of the text is the end of the key, before all of them.
        constexpr unsigned char whiteSpaceRun = 0x01;
        constexpr unsigned char asciiSymbolBase = 0x02;   // + the code, 0x02..0x81
        constexpr unsigned char otherSymbol = 0x82;       // then the code in 4 bytes
        constexpr unsigned char zeroLedDigits = 0x83;     // digits as 1..10, then 0
        constexpr unsigned char numberDigits = 0x84;      // run length in 4 bytes, then digits
        constexpr unsigned char asciiLetterBase = 0x85;   // + (code - 'A'), up to 0xbe for 'z'
        constexpr unsigned char otherLetter = 0xbf;       // then the code in 4 bytes
    }

    void appendLowerCase (std::string& out, const juce::String& text)
    {
        const auto& lowerAscii = getLowerAscii();
        const auto* raw = text.toRawUTF8();

        while (*raw != 0)
        {
            const auto byte = (unsigned char) *raw;

            if (byte < 0x80)
            {
                appendCharacter (out, lowerAscii[byte]);
                ++raw;
                continue;
            }

            juce::CharPointer_UTF8 p (raw);
            const auto c = p.getAndAdvance();
            appendCharacter (out, juce::CharacterFunctions::toLowerCase (c));
            raw = p.getAddress();
        }
    }

    std::string makeNaturalSortKey (const char* utf8Text)
    {
        std::string key;
        key.reserve (std::strlen (utf8Text) + 4);

        // Every step below reads the text with the calls compareNatural makes,
        // so white space, digits, letters and case are told apart exactly as it
        // tells them apart.
        auto s = skipSpaces (juce::CharPointer_UTF8 (utf8Text));
        const auto& ascii = getAsciiClasses();

        for (;;)
        {
            if (isSpaceAt (s))
            {
                key += (char) whiteSpaceRun;
                s = skipSpaces (s);
                continue;
            }

            if (s.isEmpty())
                break;

            if (s.isDigit())
            {
                std::string digits;
                const bool zeroLed = *s == '0';

                for (auto d = s; juce::CharacterFunctions::isDigit (*d); ++d)
                    digits += (char) (1 + juce::jlimit (0, 9, (int) (*d - '0')));

                for (size_t i = 0; i < digits.size(); ++i)
                    ++s;

                if (zeroLed)
                {
                    key += (char) zeroLedDigits;
                    key += digits;
                    key += '\0';
                }
                else
                {
                    appendCode (key, numberDigits, (juce::juce_wchar) digits.size());
                    key += digits;
                }

                continue;
            }

            const auto byte = (juce::uint8) *s.getAddress();
            juce::juce_wchar upper;
            bool alphaNumeric;

            if (byte < 0x80)
            {
                upper = ascii.upper[byte];
                alphaNumeric = ascii.upperIsAlphaNumeric[byte];
                ++s;
            }
            else
            {
                upper = juce::CharacterFunctions::toUpperCase (s.getAndAdvance());
                alphaNumeric = juce::CharacterFunctions::isLetterOrDigit (upper);
            }

            const auto u = (juce::uint32) upper;

            if (! alphaNumeric)
            {
                if (u < 0x80)
                    key += (char) (asciiSymbolBase + u);
                else
                    appendCode (key, otherSymbol, upper);
            }
            else if (u >= 'A' && u <= 'z')
            {
                key += (char) (asciiLetterBase + (u - 'A'));
            }
            else
            {
                appendCode (key, otherLetter, upper);
            }
        }

        return key;
    }

    int compareNaturalSortKeys (const std::string& a, const std::string& b) noexcept
    {
        const auto n = std::min (a.size(), b.size());
        const auto c = std::memcmp (a.data(), b.data(), n);

        if (c != 0)
            return c;

        return a.size() < b.size() ? -1 : (b.size() < a.size() ? 1 : 0);
    }
}
