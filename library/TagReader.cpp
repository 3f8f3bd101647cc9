/*
 * Collects title, artist, album, genre and duration for an audio file from several sources in
 * order of preference. ID3v2 and then ID3v1 are parsed here for MP3, Vorbis comments for FLAC; the
 * audio reader's metadata and at last the file name fill what is still missing. The sources share
 * one TrackTags object, and the field setter writes only to empty fields, so the order of the
 * calls is the order of priority. The parsers work on untrusted bytes and check each length
 * against what remains before using it.
 */
#include "library/TagReader.h"

#include "library/SafeText.h"

#include "library/ChunkSizeCheck.h"
#include "library/TrackAudioLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>

namespace ql
{
    namespace
    {
        constexpr size_t id3v2HeaderSize = 10;
        constexpr uint64_t maxId3v2BodyBytes = 4 * 1024 * 1024;
        constexpr int id3v1Size = 128;

        // Tag sizes: seven bits a byte, each byte shifted in whole (a bad top bit
        // makes the size larger, never wraps: the result is 64-bit).
        uint64_t readSevenBitSize (const uint8_t* p) noexcept
        {
            // The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
            return ((uint64_t) p[0] << 21) | ((uint64_t) p[1] << 14) | ((uint64_t) p[2] << 7) | (uint64_t) p[3];
        }

        uint64_t readBigEndian32 (const uint8_t* p) noexcept
        {
            return ((uint64_t) p[0] << 24) | ((uint64_t) p[1] << 16) | ((uint64_t) p[2] << 8) | (uint64_t) p[3];
        }

        uint64_t readBigEndian24 (const uint8_t* p) noexcept
        {
            return ((uint64_t) p[0] << 16) | ((uint64_t) p[1] << 8) | (uint64_t) p[2];
        }

        // Stops at the first zero unit or when fewer than two bytes are left, so an odd last byte
        // is ignored.
        juce::String decodeUtf16 (const uint8_t* p, size_t numBytes, bool bigEndian)
        {
            const auto unitAt = [p, bigEndian] (size_t pos) -> uint32_t
            {
                return bigEndian ? (uint32_t) ((p[pos] << 8) | p[pos + 1])
                                 : (uint32_t) ((p[pos + 1] << 8) | p[pos]);
            };

            SafeTextBuilder text;
            size_t pos = 0;

            while (pos + 2 <= numBytes)
            {
                const auto unit = unitAt (pos);
                pos += 2;

                if (unit == 0)
                    break;

                if (unit >= 0xd800 && unit <= 0xdbff && pos + 2 <= numBytes)
                {
                    const auto next = unitAt (pos);

                    // Joined only with a real low surrogate; anything else leaves the
                    // high one unpaired (stored as U+FFFD) and is read on its own.
                    if (next >= 0xdc00 && next <= 0xdfff)
                    {
                        // Each half carries ten bits: d83d de00 gives 0xf400 + 0x200 + 0x10000 =
                        // U+1F600.
                        text.append (((unit - 0xd800) << 10) + (next - 0xdc00) + 0x10000);
                        pos += 2;
                        continue;
                    }
                }

                text.append (unit); // a lone surrogate comes out as U+FFFD
            }

            return text.toString();
        }

        size_t findTerminator (const uint8_t* p, size_t numBytes) noexcept
        {
            for (size_t i = 0; i < numBytes; ++i)
                if (p[i] == 0)
                    return i;

            return numBytes;
        }

        juce::String getGenreValue (const juce::String& text)
        {
            // "(17)Rock" gives "Rock"; "(17)" alone stays as it is.
            if (! text.containsChar (')'))
                return text;

            // The last bracket counts, so "(4)(17)Rock" also gives "Rock". Text ending in a
            // bracket, such as "Rock (Live)", leaves nothing after it and is returned whole.
            const auto name = text.fromLastOccurrenceOf (")", false, false).trim();
            return name.isNotEmpty() ? name : text;
        }

        // Every scanned file gets here, so a crafted one must not reach JUCE's WAV
        // and AIFF readers, which allocate whatever their chunk headers claim.
        std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file)
        {
            if (! chunkSizesFitFile (file))
                return nullptr;

            return createAudioReader (file);
        }
    }

    //==============================================================================
    void applyTagField (TrackTags& tags, const juce::String& key, const juce::String& value)
    {
        // An empty value must not count as found, or the caller's lower-priority sources would
        // have nothing left to do.
        if (value.isEmpty())
            return;

        const auto k = key.toLowerCase();
        juce::String* field = nullptr;

        if (k == "title" || k == "inam" || k == "id3title" || k == "tit2" || k == "tt2")
            field = &tags.title;
        else if (k == "artist" || k == "iart" || k == "id3artist" || k == "tpe1" || k == "tp1")
            field = &tags.artist;
        else if (k == "album" || k == "iprd" || k == "id3album" || k == "talb" || k == "tal")
            field = &tags.album;
        else if (k == "genre" || k == "ignr" || k == "genr" || k == "id3genre" || k == "tcon" || k == "tco")
            field = &tags.genre;

        // The first non-empty value wins and later ones are dropped. Unknown keys leave field
        // null, so callers may pass every key they meet.
        if (field != nullptr && field->isEmpty())
            *field = makeSafeText (value);
    }

    int32_t readLE32 (const uint8_t* bytes, size_t numBytes, int64_t offset)
    {
        // Offset is compared with numBytes before the subtraction, which would otherwise wrap. A
        // stored value with its top bit set also comes out negative, so callers treat anything
        // below 0 as unusable.
        if (offset < 0 || (uint64_t) offset > numBytes || numBytes - (size_t) offset < 4)
            return -1;

        const auto* p = bytes + offset;
        return (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24));
    }

    juce::String decodeId3Text (const uint8_t* bytes, size_t numBytes)
    {
        // The first byte names the encoding, so a single byte holds no text.
        if (numBytes <= 1)
            return {};

        const auto encoding = bytes[0];
        const auto* text = bytes + 1;
        auto length = numBytes - 1;

        switch (encoding)
        {
            case 0:
                // Cutting at the first zero also means that only the first of several
                // zero-separated values is kept.
                return decodeLatin1 (text, findTerminator (text, length)).trimEnd();

            case 3:
                return decodeUtf8 (text, findTerminator (text, length)).trimEnd();

            case 1:
                // A byte order mark decides the order and is skipped; without one the text is read
                // as little-endian.
                if (length >= 2 && text[0] == 0xfe && text[1] == 0xff)
                    return decodeUtf16 (text + 2, length - 2, true).trimEnd();

                if (length >= 2 && text[0] == 0xff && text[1] == 0xfe)
                    return decodeUtf16 (text + 2, length - 2, false).trimEnd();

                return decodeUtf16 (text, length, false).trimEnd();

            case 2:
                return decodeUtf16 (text, length, true).trimEnd();

            // An unknown encoding byte is dropped and the rest read as little-endian UTF-16.
            default:
                return decodeUtf16 (text, length, false).trimEnd();
        }
    }

    bool parseId3v2Tag (const uint8_t* bytes, size_t numBytes, TrackTags& tags)
    {
        if (bytes == nullptr || numBytes < id3v2HeaderSize || std::memcmp (bytes, "ID3", 3) != 0)
            return false;

        // Kept for the return value, which reports whether the tag added anything rather than
        // whether it was well formed.
        const auto before = tags;
        const int version = bytes[3];
        // The declared size is capped at the bytes at hand, so a truncated tag still yields its
        // complete frames.
        const uint64_t end = std::min<uint64_t> (id3v2HeaderSize + readSevenBitSize (bytes + 6), numBytes);
        uint64_t pos = id3v2HeaderSize;

        // Skips the extended header. The version 4 size already includes its own four bytes; the
        // other form does not, so a size of 6 leads to 10 + 6 + 4 = 20. Requiring end >= 14
        // ensures the size field can be read, and a position past end just keeps the loop from
        // running.
        if ((bytes[5] & 0x40) != 0 && version >= 3 && end >= 14)
            pos = id3v2HeaderSize + (version == 4 ? readSevenBitSize (bytes + 10) : readBigEndian32 (bytes + 10) + 4);

        // Version 2 frames have a three-byte id and a three-byte size; later ones have four of
        // each plus two flag bytes.
        const uint64_t frameHeaderSize = version == 2 ? 6 : 10;
        const size_t idLength = version == 2 ? 3 : 4;

        // Every comparison below is of 64-bit counts that cannot wrap: pos <= end
        // holds inside the loop, so end - pos is what is left.
        while (pos <= end && frameHeaderSize <= end - pos)
        {
            const auto* frame = bytes + pos;

            if (frame[0] == 0)
                break; // padding

            const auto size = version == 2 ? readBigEndian24 (frame + 3)
                                           : (version == 4 ? readSevenBitSize (frame + 4) : readBigEndian32 (frame + 4));

            // Without a usable size the next frame cannot be located, so parsing stops here and
            // the fields already found are kept.
            if (size < 1 || size > end - pos - frameHeaderSize)
                break;

            // Text frames start with 'T'. Those with an id that applyTagField does not know are
            // decoded and then ignored.
            if (frame[0] == 'T')
            {
                const auto id = decodeLatin1 (frame, idLength);
                auto text = decodeId3Text (frame + frameHeaderSize, (size_t) size);

                if (id == "TCON" || id == "TCO")
                    text = getGenreValue (text);

                applyTagField (tags, id, text);
            }

            pos += frameHeaderSize + size;
        }

        return tags.title != before.title || tags.artist != before.artist
            || tags.album != before.album || tags.genre != before.genre;
    }

    bool readFlacVorbisComments (juce::InputStream& stream, TrackTags& tags)
    {
        char magic[4] = {};

        if (stream.read (magic, 4) != 4 || std::memcmp (magic, "fLaC", 4) != 0)
            return false;

        // Limits the walk through the metadata blocks when no block is ever marked as last.
        for (int block = 0; block < 64; ++block)
        {
            uint8_t header[4] = {};

            if (stream.read (header, 4) != 4)
                return false;

            const bool isLast = (header[0] & 0x80) != 0;
            const int type = header[0] & 0x7f;
            const auto length = (int) readBigEndian24 (header + 1);

            if (type == 4)
            {
                juce::HeapBlock<uint8_t> block ((size_t) length + 1);
                const auto* body = block.get();

                // A short read ends the attempt before any byte of the block is interpreted; four
                // bytes are the least that can hold the vendor length.
                if (stream.read (block.get(), length) != length || length < 4)
                    return false;

                const auto size = (size_t) length;
                const auto vendorLength = readLE32 (body, size, 0);

                if (vendorLength < 0)
                    return false;

                // The count follows the vendor text and its own length field: a vendor text of 10
                // bytes puts the count at 14 and the first comment at 18. An unreadable count is
                // -1, so the loop does not run.
                const auto count = readLE32 (body, size, (int64_t) vendorLength + 4);
                int64_t pos = (int64_t) vendorLength + 8;

                for (int32_t i = 0; i < count; ++i)
                {
                    const auto commentLength = readLE32 (body, size, pos);

                    // A non-negative length proves that pos + 4 lies within the block, so the
                    // subtraction cannot wrap. The order of the two tests matters for that.
                    if (commentLength < 0 || (uint64_t) commentLength > size - (size_t) pos - 4)
                        break;

                    const auto comment = decodeUtf8 (body + pos + 4, (size_t) commentLength);
                    const auto equals = comment.indexOfChar ('=');

                    if (equals < 0)
                        applyTagField (tags, comment, {});
                    else
                        applyTagField (tags, comment.substring (0, equals), comment.substring (equals + 1).trim());

                    pos += 4 + (int64_t) commentLength;
                }

                // True means that a comment block was reached, even if none of its entries filled
                // a field or a bad length cut the list short.
                return true;
            }

            // Other block types are skipped unread by seeking past their body.
            if (isLast || ! stream.setPosition (stream.getPosition() + length))
                return false;
        }

        return false;
    }

    juce::String readId3v1Field (const uint8_t* tag, int offset)
    {
        const auto* field = tag + offset;
        // A field that fills all 30 bytes has no terminator, so the search is bounded by the field
        // width.
        const auto length = findTerminator (field, 30);

        // The format's own encoding is ISO-8859-1; many writers put UTF-8 there.
        // Valid UTF-8 is read as such, anything else as ISO-8859-1, so "Björk"
        // written either way reads back.
        const auto text = isValidUtf8 (field, length) ? decodeUtf8 (field, length) : decodeLatin1 (field, length);
        return text.trim();
    }

    //==============================================================================
    TrackTags readTrackTags (const juce::File& file)
    {
        TrackTags tags;
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".mp3")
        {
            juce::FileInputStream stream (file);

            if (stream.openedOk())
            {
                juce::MemoryBlock buffer (id3v2HeaderSize);

                if (stream.read (buffer.getData(), (int) id3v2HeaderSize) == (int) id3v2HeaderSize
                    && std::memcmp (buffer.getData(), "ID3", 3) == 0)
                {
                    const auto* header = static_cast<const uint8_t*> (buffer.getData());
                    // Worked out before setSize, which may move the buffer and leave header
                    // dangling. The cap bounds the allocation to 4 MiB whatever the header claims.
                    const auto bodySize = (size_t) std::min (readSevenBitSize (header + 6), maxId3v2BodyBytes);
                    buffer.setSize (id3v2HeaderSize + bodySize);
                    const auto got = stream.read (static_cast<char*> (buffer.getData()) + id3v2HeaderSize, (int) bodySize);
                    // Only the bytes that really arrived are offered to the parser, since the rest
                    // of the enlarged buffer was never filled; a negative read result counts as
                    // none.
                    parseId3v2Tag (static_cast<const uint8_t*> (buffer.getData()), id3v2HeaderSize + (size_t) juce::jmax (0, got), tags);
                }

                const auto totalLength = stream.getTotalLength();

                // ID3v1 sits in the last 128 bytes and is consulted only when no title was found.
                // Artist and album from ID3v2 still win, because filled fields are not
                // overwritten.
                if (tags.title.isEmpty() && totalLength > id3v1Size && stream.setPosition (totalLength - id3v1Size))
                {
                    uint8_t tag[id3v1Size] = {};

                    if (stream.read (tag, id3v1Size) == id3v1Size && std::memcmp (tag, "TAG", 3) == 0)
                    {
                        applyTagField (tags, "title", readId3v1Field (tag, 3));
                        applyTagField (tags, "artist", readId3v1Field (tag, 33));
                        applyTagField (tags, "album", readId3v1Field (tag, 63));
                    }
                }
            }
        }
        else if (extension == ".flac")
        {
            juce::FileInputStream stream (file);

            if (stream.openedOk())
                readFlacVorbisComments (stream, tags);
        }

        // Runs for every file type, as it also supplies the duration. If no reader can be made,
        // the tags found so far are kept and the duration is left as it was.
        if (auto reader = createReader (file))
        {
            // Guards the division against a reader that reports no sample rate.
            if (reader->sampleRate > 0)
                tags.duration = (double) reader->lengthInSamples / reader->sampleRate;

            const auto& metadata = reader->metadataValues;

            for (int i = 0; i < metadata.size(); ++i)
                applyTagField (tags, metadata.getAllKeys()[i], metadata.getAllValues()[i].trim());
        }

        if (tags.title.isEmpty())
        {
            // Cleaned here because the name is assigned directly and does not pass through
            // applyTagField.
            const auto name = makeSafeText (file.getFileNameWithoutExtension());
            const auto separator = name.indexOf (" - ");

            // A known artist means the name is not split, so "A - B" becomes the title as a whole.
            if (tags.artist.isNotEmpty() || separator < 0)
            {
                tags.title = name;
            }
            else
            {
                // The split is at the first separator: "A - B - C" gives artist "A" and title "B -
                // C". The 3 below is the length of " - ".
                tags.artist = name.substring (0, separator).trim();
                tags.title = name.substring (separator + 3).trim();
            }
        }

        return tags;
    }
}
