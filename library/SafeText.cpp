/*
 * Converts outside bytes and strings into text that holds only storable code points. The byte
 * decoders take one code point at a time from a strict UTF-8 reader or straight from Latin-1
 * bytes, and pass it to a builder that swaps unstorable values for U+FFFD and encodes the rest as
 * UTF-8. The builder's buffer is therefore well-formed UTF-8 at every step, which its final
 * conversion to a JUCE string relies on.
 */
#include "library/SafeText.h"

namespace ql
{
    namespace
    {
        constexpr uint32_t replacementCharacter = 0xfffd;

        bool isStorable (uint32_t c) noexcept
        {
            if (c < 0x20)
                return c == '\t' || c == '\n' || c == '\r';

            // The gaps leave out the surrogates and U+FFFE/U+FFFF. Only those two noncharacters
            // are refused: U+1FFFE, for example, passes.
            return c < 0xd800 || (c > 0xdfff && c < 0xfffe) || (c >= 0x10000 && c <= 0x10ffff);
        }

        // Reads one code point strictly. Returns the number of bytes taken (at
        // least 1) and sets ok to false for an invalid sequence, in which case the
        // bytes taken are its maximal invalid prefix (the Unicode recommendation).
        size_t readUtf8 (const uint8_t* p, size_t remaining, uint32_t& codePoint, bool& ok) noexcept
        {
            const auto lead = p[0];
            ok = true;

            if (lead < 0x80)
            {
                codePoint = lead;
                return 1;
            }

            size_t length = 0;
            // Bounds for the second byte only; later bytes take the full 0x80..0xbf. A lead of e0
            // or f0 raises the lower bound to refuse overlong forms, ed lowers the upper one to
            // refuse surrogates, and f4 lowers it to stop at U+10FFFF.
            uint8_t low = 0x80, high = 0xbf;

            // Leads c0 and c1 are left out because they could only start overlong forms of ASCII.
            if (lead >= 0xc2 && lead <= 0xdf)      { length = 2; codePoint = lead & 0x1fu; }
            else if (lead >= 0xe0 && lead <= 0xef) { length = 3; codePoint = lead & 0x0fu;
                                                     if (lead == 0xe0) low = 0xa0;
                                                     if (lead == 0xed) high = 0x9f; }
            else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; codePoint = lead & 0x07u;
                                                     if (lead == 0xf0) low = 0x90;
                                                     if (lead == 0xf4) high = 0x8f; }
            else
            {
                ok = false;
                return 1;
            }

            for (size_t i = 1; i < length; ++i)
            {
                // The length test has to come first, as p[i] may lie past the end of the buffer.
                if (i >= remaining || p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xbf))
                {
                    ok = false;
                    // The offending byte is not consumed, so the caller reads it again as a lead:
                    // e2 82 41 gives one U+FFFD and then "A".
                    return i;
                }

                codePoint = (codePoint << 6) | (p[i] & 0x3fu);
            }

            return length;
        }
    }

    void SafeTextBuilder::append (uint32_t c)
    {
        if (! isStorable (c))
            c = replacementCharacter;

        if (c < 0x80)
        {
            utf8 += (char) c;
        }
        else if (c < 0x800)
        {
            utf8 += (char) (0xc0 | (c >> 6));
            utf8 += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            // Twelve low bits go into two continuation bytes, the top four into the lead: U+20AC
            // becomes e2 82 ac.
            utf8 += (char) (0xe0 | (c >> 12));
            utf8 += (char) (0x80 | ((c >> 6) & 0x3f));
            utf8 += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            utf8 += (char) (0xf0 | (c >> 18));
            utf8 += (char) (0x80 | ((c >> 12) & 0x3f));
            utf8 += (char) (0x80 | ((c >> 6) & 0x3f));
            utf8 += (char) (0x80 | (c & 0x3f));
        }
    }

    juce::String SafeTextBuilder::toString() const
    {
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    juce::String decodeUtf8 (const void* data, size_t numBytes)
    {
        const auto* p = static_cast<const uint8_t*> (data);
        SafeTextBuilder builder;

        for (size_t pos = 0; pos < numBytes;)
        {
            uint32_t c = 0;
            bool ok = true;
            pos += readUtf8 (p + pos, numBytes - pos, c, ok);
            // A validly encoded control such as 0x01 comes back with ok set and is still replaced,
            // inside append.
            builder.append (ok ? c : replacementCharacter);
        }

        return builder.toString();
    }

    juce::String decodeLatin1 (const void* data, size_t numBytes)
    {
        const auto* p = static_cast<const uint8_t*> (data);
        SafeTextBuilder builder;

        for (size_t i = 0; i < numBytes; ++i)
            builder.append (p[i]);

        return builder.toString();
    }

    // Tests the encoding alone: bytes that decode to a control character count as valid here
    // although the builder would replace them.
    bool isValidUtf8 (const void* data, size_t numBytes)
    {
        const auto* p = static_cast<const uint8_t*> (data);

        for (size_t pos = 0; pos < numBytes;)
        {
            uint32_t c = 0;
            bool ok = true;
            pos += readUtf8 (p + pos, numBytes - pos, c, ok);

            if (! ok)
                return false;
        }

        return true;
    }

    juce::String makeSafeText (const juce::String& text)
    {
        // A juce::String always holds code points that JUCE encoded itself, but
        // JUCE's lenient decoder lets surrogates, controls and values past
        // U+10FFFF into them: each such code point becomes one U+FFFD.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            if (! isStorable ((uint32_t) p.getAndAdvance()))
            {
                // The copy starts again from the first character, because the outer pass kept
                // nothing of the good text before the bad code point.
                SafeTextBuilder builder;

                for (auto q = text.getCharPointer(); ! q.isEmpty();)
                    builder.append ((uint32_t) q.getAndAdvance());

                return builder.toString();
            }
        }

        return text;
    }
}
