/*
 * Reads a collection file with pugixml into plain folder, track and playlist lists, and hands back
 * to JUCE's parser whatever the two might read differently. readCollectionFileQuickly first tests
 * the raw bytes, then parses them in place, then checks the node tree and copies the values out. A
 * doubt about the structure ends the read at once, while a value that cannot be decoded only
 * clears the shared Reader's plain flag, which is tested after each track with a path and again at
 * the end. So a result of read means that every value taken passed its checks.
 */
#include "library/CollectionFileReader.h"

#include "library/AttributeText.h"
#include "library/SafeText.h"
#include "library/Section.h"

#include <pugixml.hpp>

#include <array>
#include <cstring>
#include <string>

namespace ql
{
    namespace
    {
        // The lowest analysis version still accepted: readTrack loads a record with a smaller
        // number as not analysed.
        constexpr int analysisVersion = 7;

        bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

        // The characters JUCE's parser takes in a tag or attribute name (it also
        // takes non-ASCII letters, which are left to it).
        bool isNameChar (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
        }

        // An empty name is refused as well.
        bool isPlainName (const char* name) noexcept
        {
            if (*name == 0)
                return false;

            for (; *name != 0; ++name)
                if (! isNameChar (*name))
                    return false;

            return true;
        }

        // Folds ASCII letters only. Once the two characters are known to be equal, a zero in one
        // is the end of both, so a mere prefix does not match.
        bool equalsIgnoringCase (const char* a, const char* b) noexcept
        {
            for (;; ++a, ++b)
            {
                const auto ca = (char) ((*a >= 'A' && *a <= 'Z') ? *a + 32 : *a);
                const auto cb = (char) ((*b >= 'A' && *b <= 'Z') ? *b + 32 : *b);

                if (ca != cb)
                    return false;

                if (ca == 0)
                    return true;
            }
        }

        // Valid UTF-8 throughout: JUCE's parser walks the text by code point, so
        // a broken sequence can swallow a quote that pugixml sees.
        bool isValidUtf8Text (const char* data, size_t size)
        {
            const auto* p = reinterpret_cast<const uint8_t*> (data);
            const auto* const end = p + size;

            while (p < end)
            {
                // Skips eight ASCII bytes at a time: a byte of a multi-byte sequence has its top
                // bit set, which the mask finds wherever it lies in the word. memcpy is used
                // because p need not be aligned for a 64-bit read.
                if (end - p >= 8)
                {
                    uint64_t word;
                    std::memcpy (&word, p, 8);

                    if ((word & 0x8080808080808080ull) == 0)
                    {
                        p += 8;
                        continue;
                    }
                }

                if (*p < 0x80)
                {
                    ++p;
                    continue;
                }

                // The length is taken from the lead byte alone. A stray continuation byte such as
                // 0x85 also gets 2 here and is left to isValidUtf8 to judge.
                const size_t length = *p >= 0xf0 ? 4 : *p >= 0xe0 ? 3 : 2;

                // The remaining size is compared first, so that a sequence cut off by the end of
                // the data is refused without reading past it.
                if ((size_t) (end - p) < length || ! isValidUtf8 (p, length))
                    return false;

                p += length;
            }

            return true;
        }

        // Before the root only what JUCE skips the same way: a byte-order mark,
        // white space and the XML declaration.
        bool hasPlainProlog (const char* p, const char* end)
        {
            // The byte-order mark is not handled here; the caller has stepped over it already.
            while (p < end && isSpace (*p))
                ++p;

            if (end - p >= 5 && std::memcmp (p, "<?xml", 5) == 0)
            {
                const auto* close = static_cast<const char*> (memmem (p, (size_t) (end - p), "?>", 2));

                if (close == nullptr)
                    return false;

                p = close + 2;

                while (p < end && isSpace (*p))
                    ++p;
            }

            // A comment or DOCTYPE before the root begins with "<!", and '!' is no name character,
            // so such a file goes to JUCE.
            return end - p >= 2 && p[0] == '<' && isNameChar (p[1]);
        }

        /** An attribute value as JUCE's parser decodes it, or false when it holds
            a reference this reader does not decode exactly as JUCE does. */
        bool decodeValue (const char* value, juce::String& out)
        {
            const auto* amp = std::strchr (value, '&');

            // The common case: a value without a reference is taken as it stands, with no
            // intermediate copy.
            if (amp == nullptr)
            {
                out = juce::String (juce::CharPointer_UTF8 (value), juce::CharPointer_UTF8 (value + std::strlen (value)));
                return true;
            }

            std::string text (value, amp);

            for (const auto* p = amp; *p != 0;)
            {
                if (*p != '&')
                {
                    // Copying byte by byte keeps multi-byte characters whole, since '&' never
                    // occurs inside a UTF-8 sequence.
                    text += *p++;
                    continue;
                }

                const auto* semicolon = std::strchr (p, ';');

                if (semicolon == nullptr)
                    return false;

                // The name is everything up to the next semicolon, however far away. In "a & b; c"
                // it is " b", which matches nothing below, so the value is left to JUCE. Names are
                // matched exactly, so "&AMP;" is left to it too.
                const std::string name (p + 1, semicolon);
                juce::juce_wchar c = 0;

                if (name == "amp")       c = '&';
                else if (name == "lt")   c = '<';
                else if (name == "gt")   c = '>';
                else if (name == "quot") c = '"';
                else if (name == "apos") c = '\'';
                else if (name.size() >= 2 && name[0] == '#')
                {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const auto digits = name.substr (hex ? 2 : 1);

                    // The largest code point, 0x10ffff, has six hex digits or seven decimal ones
                    // (1114111). The limit also keeps the sum below from overflowing: at most
                    // 0xffffff or 9999999. Longer forms padded with zeros go to JUCE.
                    if (digits.empty() || digits.size() > (hex ? 6u : 7u))
                        return false;

                    uint32_t code = 0;

                    for (auto d : digits)
                    {
                        const auto v = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) d);

                        if (v < 0 || (! hex && v > 9))
                            return false;

                        // For "&#x41;" the digits give 4, then 4 * 16 + 1 = 65, the letter A.
                        code = code * (hex ? 16u : 10u) + (uint32_t) v;
                    }

                    // Characters JUCE would store as they are, but no others.
                    if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code < 0xe000))
                        return false;

                    c = (juce::juce_wchar) code;
                }
                else
                {
                    return false;
                }

                // UTF-8 needs at most four bytes for a character, so the zeroed buffer always
                // stays terminated for the append.
                char utf8[8] = {};
                juce::CharPointer_UTF8 (utf8).write (c);
                text += utf8;
                // Going on behind the semicolon means that decoded text is not decoded again:
                // "&amp;lt;" becomes "&lt;", not "<".
                p = semicolon + 1;
            }

            out = juce::String::fromUTF8 (text.data(), (int) text.size());
            return true;
        }

        // The names of a record's attributes, in the order the program writes
        // them, so that each is usually found at the first try.
        enum Field
        {
            // These values index fieldNames and readTrack's array of attributes, so a new field
            // must go in the same place in both lists, before numFields.
            fPath, fTitle, fArtist, fAlbum, fGenre, fDuration, fAnalyzed, fAnalysisVersion, fBpm, fFirstBeat,
            fPhraseStart, fKickStart, fKickEnd, fSections, fKey, fGain, fEnergy, fCue, fHotcues, fPlayCount, fAdded,
            numFields
        };

        constexpr std::array<const char*, numFields> fieldNames {
            "path", "title", "artist", "album", "genre", "duration", "analyzed", "analysisVersion", "bpm", "firstBeat",
            "phraseStart", "kickStart", "kickEnd", "sections", "key", "gain", "energy", "cue", "hotcues", "playCount", "added"
        };

        struct Reader
        {
            bool plain = true;   // false once something is found that JUCE must read

            // Everything below the root must be elements with plain names whose
            // children are elements too: JUCE turns text into child elements.
            static bool hasPlainNames (const pugi::xml_node& node)
            {
                // Comments, CDATA, processing instructions and text are nodes of other types, so
                // the type test is what turns them away.
                if (node.type() != pugi::node_element || ! isPlainName (node.name()))
                    return false;

                for (auto a = node.first_attribute(); a; a = a.next_attribute())
                    if (! isPlainName (a.name()))
                        return false;

                return true;
            }

            // Checks the node and everything below it. It has to pass before values are taken from
            // that part of the tree.
            bool checkNode (const pugi::xml_node& node)
            {
                if (! hasPlainNames (node))
                    return false;

                for (auto child = node.first_child(); child; child = child.next_sibling())
                    if (! checkNode (child))
                        return false;

                return true;
            }

            // An absent attribute gives an empty string and is no reason to fall back. One that
            // cannot be decoded also gives an empty string but clears plain, so the caller can
            // carry on and the result is refused later.
            juce::String text (const pugi::xml_attribute& a)
            {
                juce::String s;

                if (a && ! decodeValue (a.value(), s))
                    plain = false;

                return s;
            }

            // The fallback stands for an absent attribute only; one that is present but empty goes
            // to readDoubleText as empty text.
            double number (const char* value, double fallback)
            {
                return value != nullptr ? readDoubleText (value, value + std::strlen (value)) : fallback;
            }

            int integer (const char* value, int fallback)
            {
                return value != nullptr ? readIntText (value, value + std::strlen (value)) : fallback;
            }

            static bool isTrue (const char* value)
            {
                // JUCE skips any white space first, and looks at one character.
                while (isSpace (*value))
                    ++value;

                // The value may begin with white space outside ASCII, such as a no-break space,
                // which isSpace does not know. Here JUCE's own character functions find the first
                // character that counts.
                if ((uint8_t) *value >= 0x80)
                {
                    const auto s = juce::String::fromUTF8 (value);
                    const auto first = *(s.getCharPointer().findEndOfWhitespace());
                    return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
                }

                return *value == '1' || *value == 't' || *value == 'y' || *value == 'T' || *value == 'Y';
            }

            // False means that JUCE must read the whole file. True with an empty path means a
            // record to leave out, which the caller tests for.
            bool readTrack (const pugi::xml_node& element, Track& t)
            {
                if (! checkNode (element))
                    return false;

                std::array<pugi::xml_attribute, numFields> fields {};
                int next = 0;

                for (auto a = element.first_attribute(); a; a = a.next_attribute())
                {
                    int field = -1;

                    // Tries the field after the last one found. If "album" is absent, "genre"
                    // fails this test against index 3, the loop finds it at 4, and next becomes 5,
                    // so the following attributes match at the first try again.
                    if (next < numFields && std::strcmp (a.name(), fieldNames[(size_t) next]) == 0)
                        field = next;
                    else
                        for (int i = 0; i < numFields && field < 0; ++i)
                            if (std::strcmp (a.name(), fieldNames[(size_t) i]) == 0)
                                field = i;

                    // An unknown attribute is passed over and leaves next where it was.
                    if (field < 0)
                        continue;

                    next = field + 1;

                    // The first of two attributes with one name counts, as in JUCE.
                    if (! fields[(size_t) field])
                        fields[(size_t) field] = a;
                }

                // Numbers are read from the text as written: one that holds a
                // character reference is left to JUCE.
                const auto raw = [this, &fields] (Field f) -> const char*
                {
                    // Null tells number and integer to use their fallback.
                    if (! fields[(size_t) f])
                        return nullptr;

                    const auto* value = fields[(size_t) f].value();

                    if (std::strchr (value, '&') != nullptr)
                        plain = false;

                    return value;
                };

                t.path = text (fields[fPath]);

                // The path can also be empty because it failed to decode. plain is then already
                // false, and the final test in readCollectionFileQuickly refuses the file even
                // though this returns true.
                if (t.path.isEmpty())
                    return true;

                t.title = text (fields[fTitle]);
                t.artist = text (fields[fArtist]);
                t.album = text (fields[fAlbum]);
                t.genre = text (fields[fGenre]);
                t.duration = number (raw (fDuration), 0.0);
                // A record without a version counts as version 1, which is below analysisVersion,
                // so it loads as not analysed whatever "analyzed" says.
                t.analyzed = raw (fAnalyzed) != nullptr && isTrue (raw (fAnalyzed))
                          && integer (raw (fAnalysisVersion), 1) >= analysisVersion;
                t.bpm = number (raw (fBpm), 0.0);
                t.firstBeat = number (raw (fFirstBeat), 0.0);
                // These positions, like the key below, fall back to -1, because 0 is a value they
                // could really hold.
                t.phraseStart = number (raw (fPhraseStart), -1.0);
                t.kickStart = number (raw (fKickStart), -1.0);
                t.kickEnd = number (raw (fKickEnd), -1.0);
                t.sections = parseSections (text (fields[fSections]));
                t.key = integer (raw (fKey), -1);
                t.gain = (float) number (raw (fGain), 0.0);
                t.energy = integer (raw (fEnergy), 0);
                t.cue = number (raw (fCue), 0.0);

                // As juce::StringArray::addTokens splits it: at every comma.
                if (const auto* hotcues = raw (fHotcues); hotcues != nullptr && *hotcues != 0)
                {
                    const auto decoded = text (fields[fHotcues]);
                    const auto* p = decoded.toRawUTF8();
                    const auto* const end = p + std::strlen (p);

                    // "1.5,,30" puts 1.5 in slot 0, hands empty text to the number reader for slot
                    // 1 and puts 30 in slot 2. Slots after the last token keep the value Track
                    // gave them, and tokens after the eighth are ignored.
                    for (size_t slot = 0; slot < 8; ++slot)
                    {
                        const auto* comma = static_cast<const char*> (std::memchr (p, ',', (size_t) (end - p)));
                        const auto* tokenEnd = comma != nullptr ? comma : end;
                        t.hotcues[slot] = readDoubleText (p, tokenEnd);

                        if (comma == nullptr)
                            break;

                        p = comma + 1;
                    }
                }

                t.playCount = integer (raw (fPlayCount), 0);

                // Without the attribute, t.added keeps the value Track gave it.
                if (const auto* added = raw (fAdded))
                    t.added = readInt64Text (added, added + std::strlen (added));

                // The flag belongs to the Reader, not to this track, so a folder path that failed
                // to decode earlier also ends the read here.
                return plain;
            }
        };

        // Returns the first match. When there is none, the empty node tests false and the caller
        // leaves that list empty.
        pugi::xml_node findChild (const pugi::xml_node& parent, const char* tag)
        {
            for (auto child = parent.first_child(); child; child = child.next_sibling())
                if (equalsIgnoringCase (child.name(), tag))
                    return child;

            return {};
        }
    }

    // The parser works inside data and changes it. After useJuceParser the bytes may be altered
    // and contents partly filled, so a second attempt needs a fresh copy of the file and empty
    // contents.
    CollectionFileRead readCollectionFileQuickly (juce::MemoryBlock& data, CollectionFileContents& contents)
    {
        auto* bytes = static_cast<char*> (data.getData());
        auto size = data.getSize();

        // UTF-16 and embedded zero bytes are read differently by JUCE.
        if (size < 2 || (uint8_t) bytes[0] == 0xff || (uint8_t) bytes[0] == 0xfe || std::memchr (bytes, 0, size) != nullptr)
            return CollectionFileRead::useJuceParser;

        if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
        {
            bytes += 3;
            size -= 3;
        }

        // Both tests need only the raw bytes, so they run before the parser starts writing into
        // them.
        if (! hasPlainProlog (bytes, bytes + size) || ! isValidUtf8Text (bytes, size))
            return CollectionFileRead::useJuceParser;

        // No entity decoding, end-of-line or white-space conversion: values are
        // taken as written and decoded here the way JUCE decodes them. Comments,
        // CDATA and processing instructions are kept as nodes so they are seen.
        pugi::xml_document document;
        // Text consisting of white space alone is dropped by pugixml under these options, so
        // indentation does not disqualify a file. Other text between elements becomes a node that
        // hasPlainNames refuses.
        const auto options = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi;

        // The nodes point into bytes instead of owning their text, so data has to stay in place as
        // long as document is in use.
        if (! document.load_buffer_inplace (bytes, size, options, pugi::encoding_utf8))
            return CollectionFileRead::useJuceParser;

        const auto root = document.document_element();

        if (! Reader::hasPlainNames (root))
            return CollectionFileRead::useJuceParser;

        // A sound file with another root gets a definite answer; the fallback parser is not asked.
        if (! equalsIgnoringCase (root.name(), "SornCollection") && ! equalsIgnoringCase (root.name(), "QuillmarCollection"))
            return CollectionFileRead::notACollection;

        Reader reader;

        // Looks at the sections themselves, not below them. The contents of the three sections
        // used are checked when each is read, and those of other sections are not looked at.
        for (auto child = root.first_child(); child; child = child.next_sibling())
            if (! Reader::hasPlainNames (child))
                return CollectionFileRead::useJuceParser;

        if (const auto list = findChild (root, "Folders"))
        {
            if (! reader.checkNode (list))
                return CollectionFileRead::useJuceParser;

            for (auto folder = list.first_child(); folder; folder = folder.next_sibling())
                contents.folders.add (reader.text (folder.attribute ("path")));
        }

        if (const auto list = findChild (root, "Tracks"))
        {
            // Counting first lets the vector be allocated once, so no tracks are moved while it
            // grows.
            size_t count = 0;

            for (auto element = list.first_child(); element; element = element.next_sibling())
                ++count;

            contents.tracks.reserve (count);

            for (auto element = list.first_child(); element; element = element.next_sibling())
            {
                Track track;

                if (! reader.readTrack (element, track))
                    return CollectionFileRead::useJuceParser;

                if (track.path.isNotEmpty())
                    contents.tracks.push_back (std::move (track));
            }
        }

        if (const auto list = findChild (root, "Playlists"))
        {
            if (! reader.checkNode (list))
                return CollectionFileRead::useJuceParser;

            for (auto element = list.first_child(); element; element = element.next_sibling())
            {
                Playlist playlist;
                playlist.name = reader.text (element.attribute ("name"));

                // Entries are taken in file order, repeated paths included, and are not compared
                // with the tracks read above.
                for (auto entry = element.first_child(); entry; entry = entry.next_sibling())
                    playlist.entries.add (reader.text (entry.attribute ("path")));

                contents.playlists.push_back (std::move (playlist));
            }
        }

        // Values that failed to decode in the playlists, or in the folders of a file without
        // tracks, come to light only here.
        return reader.plain ? CollectionFileRead::read : CollectionFileRead::useJuceParser;
    }
}
