#pragma once

#include <juce_core/juce_core.h>

#include "library/TrackTags.h"

namespace ql
{
    /** Reads title, artist, album, genre and duration of one audio file: ID3v2
        and ID3v1 of ".mp3" files and the Vorbis comments of ".flac" files by its
        own parsers, then the metadata and length that JUCE's reader gives, then
        the file name ("Artist - Title"). The first source that gives a field wins.

        Never fails: what cannot be read stays empty (duration 0). Reads at most
        10 bytes + 4 MiB of an ID3v2 tag, a 128-byte ID3v1 tag and the FLAC block
        headers; decodes no audio. Every text is made safe to store (SafeText.h).
        Thread-safe: yes (pure function of the file). Realtime-safe: no. */
    TrackTags readTrackTags (const juce::File& file);

    /** Files one key/value pair into the record: the key, lower-cased, is looked
        up among the aliases of the four fields; the field is set only while it is
        still empty, and only by a non-empty value. Thread-safe: yes. */
    void applyTagField (TrackTags& tags, const juce::String& key, const juce::String& value);

    /** Walks one ID3v2 tag (v2.2, v2.3 or v2.4, header included) held in memory
        and files its text frames. Every size is checked against the bytes held.
        Returns whether any of the four text fields changed. Thread-safe: yes. */
    bool parseId3v2Tag (const uint8_t* bytes, size_t numBytes, TrackTags& tags);

    /** The text of one ID3 text frame's body: encoding byte, then ISO-8859-1,
        UTF-16 with or without a byte-order mark, UTF-16BE or UTF-8, up to the
        first terminator, trimmed at the end. Thread-safe: yes. */
    juce::String decodeId3Text (const uint8_t* bytes, size_t numBytes);

    /** Reads the Vorbis comments of a FLAC stream positioned at its start and
        files them. True when a comment block was found and read. Thread-safe:
        one stream per call. */
    bool readFlacVorbisComments (juce::InputStream& stream, TrackTags& tags);

    /** One 30-byte field of a 128-byte ID3v1 tag, cut at its first NUL and
        trimmed. Thread-safe: yes. */
    juce::String readId3v1Field (const uint8_t* tag, int offset);

    /** Little-endian 32-bit value at offset, or -1 when fewer than 4 bytes remain.
        A value with the top bit set reads as negative. Thread-safe: yes. */
    int32_t readLE32 (const uint8_t* bytes, size_t numBytes, int64_t offset);
}
