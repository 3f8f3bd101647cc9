/*
 * Turns a list of track paths into one text for a drag, and such a text back into the list.
 * Writing picks a form for each path: most stand as they are, while one that would break the line
 * format or look like a file URL is percent-encoded. Reading checks the prefix, splits the lines
 * and decodes only those that begin with the URL scheme, so the two directions must agree on that
 * scheme and on what gets encoded.
 */
#include "browser/TrackDragDescription.h"

namespace ql
{
    namespace
    {
        const juce::String fileUrlScheme { "file://" };

        // A plain path beginning with "file:" has to be encoded too, otherwise decodeLine could
        // take it for a URL and change it.
        bool needsEncoding (const juce::String& path)
        {
            return path.containsAnyOf ("\r\n") || path.startsWithIgnoreCase ("file:");
        }

        /** Every byte outside the unreserved set and "/" as %XX, so that the
            line holds no control character or space and decodes back exactly. */
        juce::String encodePath (const juce::String& path)
        {
            juce::String encoded = fileUrlScheme;
            const auto* bytes = path.toRawUTF8();

            for (auto* p = bytes; *p != 0; ++p)
            {
                // Works on UTF-8 bytes, not characters, so a line feed (0x0a) becomes "%0A" and a
                // two-byte letter becomes two escapes. The padding keeps two digits for each byte,
                // as decodeLine expects.
                const auto c = (unsigned char) *p;

                if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
                    encoded << (char) c;
                else if (c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
                    encoded << (char) c;
                else
                    encoded << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
            }

            return encoded;
        }

        juce::String decodeLine (const juce::String& line)
        {
            if (! line.startsWithIgnoreCase (fileUrlScheme))
                return line;

            // Bytes are gathered first and decoded as UTF-8 together at the end, because one
            // character may be spread over several escapes.
            juce::MemoryBlock bytes;
            const auto text = line.substring (fileUrlScheme.length());
            const auto* p = text.toRawUTF8();

            for (; *p != 0; ++p)
            {
                // The tests run left to right, so a "%" at the very end stops at the terminator in
                // p[1] and p[2] is not read. A "%" without two hex digits is kept literally.
                if (*p == '%' && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[1]) >= 0
                    && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[2]) >= 0)
                {
                    const auto value = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[1]) * 16
                                     + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) p[2]);
                    const auto byte = (char) value;
                    bytes.append (&byte, 1);
                    p += 2;
                }
                else
                {
                    bytes.append (p, 1);
                }
            }

            return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
        }
    }

    juce::var makeTrackDragDescription (const juce::StringArray& paths)
    {
        juce::StringArray lines;

        for (const auto& path : paths)
            lines.add (needsEncoding (path) ? encodePath (path) : path);

        return trackDragPrefix + lines.joinIntoString ("\n");
    }

    juce::StringArray parseTrackDragDescription (const juce::var& description)
    {
        if (! description.isString())
            return {};

        const auto text = description.toString();

        if (! text.startsWith (trackDragPrefix))
            return {};

        juce::StringArray lines;
        lines.addLines (text.substring (trackDragPrefix.length()));

        juce::StringArray paths;

        // Trimming only decides whether the line is blank; the untrimmed line is decoded, so
        // spaces at either end of a path survive.
        for (const auto& line : lines)
            if (line.trim().isNotEmpty())
                paths.add (decodeLine (line));

        return paths;
    }
}
