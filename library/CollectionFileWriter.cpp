/*
 * Builds the whole collection document by appending to one string, from the XML header to the
 * closing root tag. ElementWriter emits an element's opening tag and attributes but leaves the tag
 * unclosed, so the code that created it must append either "/>" or ">" followed by children and an
 * end tag. writeList does this for the three top-level lists and calls back once per child. Line
 * breaks are written before a child or list, so the helpers finish without one.
 */
#include "library/CollectionFileWriter.h"

#include "library/AttributeText.h"
#include "library/SafeText.h"
#include "library/Section.h"

#include <charconv>
#include <cmath>

namespace ql
{
    namespace
    {
        // Written on every track, including those whose "analyzed" is 0.
        constexpr int analysisVersion = 7;
        constexpr int lineWrapLength = 60;
        constexpr const char* newLine = "\r\n";

        // The characters JUCE's writer keeps as they are; it writes every other
        // one as an entity or a character reference.
        constexpr bool isPlainXmlChar (uint32_t c) noexcept
        {
            // Besides the four characters with named entities, this leaves out control characters,
            // '^', the backtick and everything from 0x7F up. A '^' therefore becomes "&#94;".
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == ' ' || c == '.' || c == ',' || c == ';' || c == ':' || c == '-' || c == '(' || c == ')'
                || c == '_' || c == '+' || c == '=' || c == '?' || c == '!' || c == '$' || c == '#' || c == '@'
                || c == '[' || c == ']' || c == '/' || c == '|' || c == '*' || c == '%' || c == '~' || c == '{'
                || c == '}' || c == '\'' || c == '\\';
        }

        void appendEscaped (std::string& out, uint32_t c)
        {
            switch (c)
            {
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                case '>': out += "&gt;"; break;
                case '<': out += "&lt;"; break;
                default:
                    out += "&#";
                    // The reference is decimal: a line feed becomes "&#10;", which a parser gives
                    // back as a line feed, where a raw one in an attribute would be read as a
                    // space.
                    out += std::to_string ((int) c);
                    out += ';';
                    break;
            }
        }

        void appendEscaped (std::string& out, const char* text)
        {
            // Stops at the first zero byte, so an empty text adds nothing.
            for (const auto* p = text; *p != 0;)
            {
                const auto byte = (uint8_t) *p;

                if (byte < 0x80)
                {
                    if (isPlainXmlChar (byte))
                        out += (char) byte;
                    else
                        appendEscaped (out, byte);

                    ++p;
                    continue;
                }

                // Decoded exactly as JUCE decodes its own strings.
                juce::CharPointer_UTF8 utf8 (p);
                // Reads one whole character and moves past all its bytes. The two bytes C3 A9 give
                // 233, written as "&#233;", and the loop goes on at the byte after them.
                appendEscaped (out, (uint32_t) utf8.getAndAdvance());
                p = utf8.getAddress();
            }
        }

        // One element's start: its attributes wrap onto a new line, under the
        // first one, once a line has grown past the wrap length.
        class ElementWriter
        {
        public:
            // The indent covers the leading spaces, '<' and the tag; the space that begin() puts
            // before each name completes the alignment. For "Track" at 4 that is 4 + 5 + 1 = 10
            // spaces, so a wrapped name starts under "path".
            ElementWriter (std::string& o, const char* tag, size_t indentation)
                : out (o), attributeIndent (indentation + std::strlen (tag) + 1)
            {
                out.append (indentation, ' ');
                out += '<';
                out += tag;
            }

            void attribute (const char* name, const char* escapedValueSource)
            {
                begin (name);
                appendEscaped (out, escapedValueSource);
                end();
            }

            void attribute (const char* name, const juce::String& text)
            {
                // The safe text is a temporary that lives until this call returns, so its raw
                // pointer must not be kept any longer.
                attribute (name, makeSafeText (text).toRawUTF8());
            }

            /** A value known to hold only plain characters (numbers). */
            void plainAttribute (const char* name, const char* value, size_t length)
            {
                begin (name);
                out.append (value, length);
                end();
            }

            void plainAttribute (const char* name, const std::string& value) { plainAttribute (name, value.data(), value.size()); }

        private:
            void begin (const char* name)
            {
                // The length is tested before an attribute is added, so a line may run past the
                // limit but an attribute is never split. Two attributes of 30 characters make 60
                // and a third still joins them; with 30 and 31 the third wraps.
                if (lineLength > lineWrapLength)
                {
                    out += newLine;
                    out.append (attributeIndent, ' ');
                    lineLength = 0;
                }

                // Taken after any wrap, so the line break and indent are not counted. The length
                // covers only attributes as written: leading space, name, quotes and escaped
                // value, in bytes.
                start = out.size();
                out += ' ';
                out += name;
                out += "=\"";
            }

            void end()
            {
                out += '"';
                lineLength += (int) (out.size() - start);
            }

            std::string& out;
            size_t attributeIndent;
            size_t start = 0;
            int lineLength = 0;
        };

        // The shortest text that reads back as exactly the same double, with ".0"
        // on whole numbers. JUCE 7.0.5's double attributes stop at 15-16 digits,
        // so a stored value could come back a little different from the one kept.
        std::string formatDouble (double value)
        {
            char buffer[64];
            // Without a format argument to_chars picks the shorter of fixed and scientific
            // notation: 120.0 gives "120", but 100000.0 gives "1e+05". The longest result for a
            // double is 24 characters, well within the buffer.
            const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
            std::string text (buffer, result.ptr);

            // Turns "120" into "120.0" and leaves "1e+05" alone. Infinity and NaN are excluded
            // because their text may hold neither '.' nor 'e' and would become "inf.0".
            if (std::isfinite (value) && text.find_first_of (".e") == std::string::npos)
                text += ".0";

            return text;
        }

        std::string formatHotcues (const std::array<double, 8>& hotcues)
        {
            std::string text;

            for (auto seconds : hotcues)
            {
                if (! text.empty())
                    text += ',';

                // An unset cue still takes its place, so the position in the list identifies the
                // slot. With no cue set the text is eight times "-1", separated by commas.
                if (seconds < 0.0)
                    text += "-1";
                else
                    appendFixedText (text, seconds, 4);
            }

            return text;
        }

        void writeTrack (std::string& out, const Track& t)
        {
            // Attribute order is part of the file's format.
            ElementWriter e (out, "Track", 4);
            e.attribute ("path", t.path);
            e.attribute ("title", t.title);
            e.attribute ("artist", t.artist);
            e.attribute ("album", t.album);
            e.attribute ("genre", t.genre);
            e.plainAttribute ("duration", formatDouble (t.duration));
            e.plainAttribute ("analyzed", t.analyzed ? "1" : "0", 1);
            e.plainAttribute ("analysisVersion", std::to_string (analysisVersion));
            e.plainAttribute ("bpm", formatDouble (t.bpm));
            e.plainAttribute ("firstBeat", formatDouble (t.firstBeat));
            e.plainAttribute ("phraseStart", formatDouble (t.phraseStart));
            e.plainAttribute ("kickStart", formatDouble (t.kickStart));
            e.plainAttribute ("kickEnd", formatDouble (t.kickEnd));

            // The attribute is left out when there are no sections, rather than written empty.
            if (! t.sections.empty())
                e.attribute ("sections", formatSections (t.sections).toRawUTF8());

            e.plainAttribute ("key", std::to_string ((int) t.key));
            // The float is widened first, so the digits are those of the double: 0.1f is written
            // as 0.10000000149011612.
            e.attribute ("gain", formatDouble ((double) t.gain).c_str());

            // Values below 1 mean there is no rating to store; computed ratings run from 1 to 10.
            if (t.energy >= 1)
                e.plainAttribute ("energy", std::to_string ((int) t.energy));

            e.attribute ("cue", formatDouble (t.cue).c_str());
            e.attribute ("hotcues", formatHotcues (t.hotcues).c_str());
            e.plainAttribute ("playCount", std::to_string ((int) t.playCount));
            e.plainAttribute ("added", std::to_string ((long long) t.added));
            out += "/>";
        }

        void writeList (std::string& out, const char* tag, size_t count, const std::function<void (size_t)>& writeChild)
        {
            // The constructor alone writes the opening tag, so this temporary is enough for an
            // element without attributes.
            ElementWriter (out, tag, 2);

            if (count == 0)
            {
                out += "/>";
                return;
            }

            out += '>';

            for (size_t i = 0; i < count; ++i)
            {
                out += newLine;
                // The callback must close its own element and add no line break after it, or blank
                // lines would appear between children.
                writeChild (i);
            }

            out += newLine;
            out += "  </";
            out += tag;
            out += '>';
        }
    }

    std::string writeCollectionDocument (const juce::StringArray& folders, const std::vector<Track>& tracks,
                                         const std::vector<Playlist>& playlists)
    {
        std::string out;
        // An estimate that avoids repeated regrowth with many tracks; a longer document still
        // fits, as the string grows when needed.
        out.reserve (tracks.size() * 900 + 4096);
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        out += newLine;
        // The second break leaves the blank line between the header and the root element.
        out += newLine;

        {
            ElementWriter root (out, "SornCollection", 0);
            root.plainAttribute ("version", "1", 1);
        }

        out += '>';
        out += newLine;

        writeList (out, "Folders", (size_t) folders.size(), [&] (size_t i)
        {
            ElementWriter (out, "Folder", 4).attribute ("path", folders[(int) i]);
            out += "/>";
        });

        out += newLine;
        writeList (out, "Tracks", tracks.size(), [&] (size_t i) { writeTrack (out, tracks[i]); });

        out += newLine;
        writeList (out, "Playlists", playlists.size(), [&] (size_t i)
        {
            const auto& playlist = playlists[i];

            {
                ElementWriter e (out, "Playlist", 4);
                e.attribute ("name", playlist.name);
            }

            if (playlist.entries.isEmpty())
            {
                // Leaves only this callback, so the next playlist still follows.
                out += "/>";
                return;
            }

            out += '>';

            for (const auto& entry : playlist.entries)
            {
                out += newLine;
                ElementWriter (out, "Entry", 6).attribute ("path", entry);
                out += "/>";
            }

            out += newLine;
            // The spaces must match the indentation of 4 given to the playlist's ElementWriter
            // above.
            out += "    </Playlist>";
        });

        out += newLine;
        out += "</SornCollection>";
        out += newLine;
        return out;
    }
}
