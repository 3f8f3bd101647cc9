/*
 * Converts numbers to and from text, with quick paths that must agree with JUCE's own conversions.
 * Each reader first checks the text with isPlainDecimal, then parses it with std::from_chars, and
 * hands over to juce::String whenever either step declines. appendFixedText works the same way
 * around snprintf. A quick path may therefore refuse any text, but must not accept one that JUCE
 * would read differently.
 */
#include "library/AttributeText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ql
{
    namespace
    {
        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        // "-123.456e-7" and the like, wholly: the only texts the quick paths take.
        // JUCE keeps 18 significant digits before it rounds, so only texts with at
        // most 17 are certain to read the same both ways.
        bool isPlainDecimal (const char* p, const char* end, bool allowFraction)
        {
            if (p != end && *p == '-')
                ++p;

            int digits = 0, significant = 0;

            // Leading zeros count as digits but not as significant ones: "0.00120" has six digits,
            // three of them significant.
            for (; p != end && isDigit (*p); ++p, ++digits)
                if (significant > 0 || *p != '0')
                    ++significant;

            if (allowFraction && p != end && *p == '.')
                for (++p; p != end && isDigit (*p); ++p, ++digits)
                    if (significant > 0 || *p != '0')
                        ++significant;

            if (digits == 0 || significant > 17)
                return false;

            if (allowFraction && p != end && (*p == 'e' || *p == 'E'))
            {
                ++p;

                if (p != end && (*p == '+' || *p == '-'))
                    ++p;

                int exponentDigits = 0;

                for (; p != end && isDigit (*p); ++p)
                    ++exponentDigits;

                if (exponentDigits == 0 || exponentDigits > 3)
                    return false;
            }

            // Leftover characters reject the text, such as a trailing space, or the point in "1.5"
            // when fractions are not allowed.
            return p == end;
        }

        juce::String toJuceString (const char* begin, const char* end)
        {
            return juce::String (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (end));
        }
    }

    double readDoubleText (const char* begin, const char* end)
    {
        if (isPlainDecimal (begin, end, true))
        {
            double value = 0.0;
            const auto result = std::from_chars (begin, end, value);

            // The shape test does not bound the value: "1e999" passes it but is out of range for a
            // double, so from_chars reports an error and JUCE reads the text.
            if (result.ec == std::errc() && result.ptr == end)
                return value;
        }

        return toJuceString (begin, end).getDoubleValue();
    }

    int readIntText (const char* begin, const char* end)
    {
        int value = 0;

        // Ten characters hold any nine-digit number with its sign, but also "9999999999", which is
        // too large for an int; from_chars then fails and the text goes to JUCE.
        if (end - begin <= 10 && isPlainDecimal (begin, end, false))
        {
            const auto result = std::from_chars (begin, end, value);

            if (result.ec == std::errc() && result.ptr == end)
                return value;
        }

        return toJuceString (begin, end).getIntValue();
    }

    juce::int64 readInt64Text (const char* begin, const char* end)
    {
        long long value = 0;

        // At most 18 characters always fit 64 bits. An 18-digit number without leading zeros still
        // goes to JUCE, because isPlainDecimal stops at 17 significant digits.
        if (end - begin <= 18 && isPlainDecimal (begin, end, false))
        {
            const auto result = std::from_chars (begin, end, value);

            if (result.ec == std::errc() && result.ptr == end)
                return (juce::int64) value;
        }

        return toJuceString (begin, end).getLargeIntValue();
    }

    void appendFixedText (std::string& out, double value, int decimals)
    {
        // juce::String formats through a std::ostream in fixed notation, which
        // prints what printf's "%.*f" prints. Its buffer holds 48 characters, so
        // huge values and non-numbers are left to it.
        if (std::isfinite (value) && std::abs (value) < 1.0e15)
        {
            char buffer[64];
            const auto length = std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);

            // snprintf returns the length the full text needs, even when it cuts it short. A
            // result of 64 or more means a truncated buffer, so nothing is appended here and JUCE
            // formats the value instead.
            if (length > 0 && length < (int) sizeof (buffer))
            {
                out.append (buffer, (size_t) length);
                return;
            }
        }

        out += juce::String (value, decimals).toStdString();
    }
}
