/*
 * Builds audio files byte by byte, or with JUCE's writers, and checks what the tag reader makes of
 * them. The helpers nest: integers become size fields, sizes and bodies become frames, and frames
 * become a whole tag. The fixture puts the bytes into a temporary folder and ql::readTrackTags
 * runs on the path, because the file name counts too: it gives the extension and the fallback
 * artist and title. The tests without the fixture call the lower-level decoding functions directly
 * on bytes in memory.
 */
#include <gtest/gtest.h>

#include "library/TagReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
    using Bytes = std::string;

    // Shifting fixes the byte order whatever the host's is: be32 (6) gives 00 00 00 06, le32 (6)
    // gives 06 00 00 00.
    Bytes be32 (uint32_t v) { return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; }
    Bytes be24 (uint32_t v) { return { (char) (v >> 16), (char) (v >> 8), (char) v }; }
    Bytes le32 (uint32_t v) { return { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; }
    // Seven bits go into each byte and the top bit stays clear, so 200 (1 * 128 + 72) becomes 00
    // 00 01 48. Four bytes hold 28 bits; higher bits of the value are lost.
    Bytes sevenBit (uint32_t v) { return { (char) ((v >> 21) & 0x7f), (char) ((v >> 14) & 0x7f), (char) ((v >> 7) & 0x7f), (char) (v & 0x7f) }; }

    // The v2.2 header is six bytes: a three-letter id and a 24-bit size that counts the body
    // alone.
    Bytes frame22 (const char* id, const Bytes& body) { return id + be24 ((uint32_t) body.size()) + body; }
    // The v2.3 header is ten bytes: a four-letter id, a plain 32-bit size and two flag bytes, left
    // zero here. The size leaves out those ten bytes.
    Bytes frame23 (const char* id, const Bytes& body) { return id + be32 ((uint32_t) body.size()) + Bytes (2, '\0') + body; }
    // Differs from v2.3 only in the seven-bit size. The two encodings agree below 128, so bodies
    // that short cannot tell them apart.
    Bytes frame24 (const char* id, const Bytes& body) { return id + sevenBit ((uint32_t) body.size()) + Bytes (2, '\0') + body; }

    // The tag size is seven-bit in each version and leaves out the ten-byte header itself. The
    // version number does not alter the body, so callers must pick the matching frame helper.
    Bytes id3v2 (int version, const Bytes& body, uint8_t flags = 0)
    {
        return Bytes ("ID3") + (char) version + '\0' + (char) flags + sevenBit ((uint32_t) body.size()) + body;
    }

    // Text frames start with an encoding byte: 0 for Latin-1, 3 for UTF-8. The UTF-16 cases put 1
    // or 2 in front by hand.
    Bytes latin1 (const Bytes& s) { return '\0' + s; }
    Bytes utf8 (const Bytes& s)   { return '\3' + s; }

    // Writes the code units as they come, so surrogates may be unpaired. No byte-order mark is
    // added; a caller that wants one puts it in front.
    Bytes utf16 (const std::u16string& s, bool bigEndian)
    {
        Bytes out;

        for (auto unit : s)
        {
            const char hi = (char) (unit >> 8), lo = (char) (unit & 0xff);
            out += bigEndian ? Bytes { hi, lo } : Bytes { lo, hi };
        }

        return out;
    }

    // Gives the fixed 128 bytes of an ID3v1 tag: 3 + 3 * 30 + 4 + 30 + 1. Fields are padded with
    // NULs or cut to 30 bytes, since a reader finds them by offset from the end of the file. The
    // final byte is the genre number.
    Bytes id3v1 (const Bytes& title, const Bytes& artist, const Bytes& album)
    {
        const auto field = [] (Bytes s) { s.resize (30, '\0'); return s; };
        return "TAG" + field (title) + field (artist) + field (album) + Bytes (4, '1') + field ("comment") + '\x11';
    }

    // juce::String's constructor from a plain char pointer expects ASCII, so expected values with
    // accents or symbols must go through the UTF-8 pointer type.
    juce::String text (const char* utf8Text) { return juce::String (juce::CharPointer_UTF8 (utf8Text)); }

    // One file to write and the four texts expected from it. The expected texts are UTF-8, and an
    // empty one means the field must stay empty.
    struct TagCase
    {
        const char* name;
        const char* fileName;
        Bytes content;
        const char* title;
        const char* artist;
        const char* album;
        const char* genre;
    };

    // GoogleTest makes a new fixture object for each test, so each gets its own folder name.
    // createTempFile only picks an unused name; SetUp has to create the directory.
    class TagReaderFiles : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        // The name may contain a folder, as in "dir.mp3/Artist - Name", so the parent is created
        // first.
        juce::File write (const juce::String& name, const Bytes& content)
        {
            const auto file = folder.getChildFile (name);
            file.getParentDirectory().createDirectory();
            file.replaceWithData (content.data(), content.size());
            return file;
        }

        juce::File folder = juce::File::createTempFile ("sorn-tags");
    };
}

TEST_F (TagReaderFiles, readsEachSourceByItsPrecedence)
{
    const Bytes audio (300, '\x55'); // not an MP3 stream: only the tags are read
    // One frame per encoding: Latin-1, UTF-8, and UTF-16 with either byte-order mark. The title's
    // \xe9 must come out as the two bytes c3 a9, and the album's surrogate pair as a single
    // four-byte character. The genre loses its "(4)" because text follows it, whereas a bare
    // "(17)" in the v2.2 case is kept.
    const auto v23Text = frame23 ("TIT2", latin1 ("Latin One \xe9")) + frame23 ("TPE1", utf8 ("\xc3\x85ngstr\xc3\xb6m"))
                       + frame23 ("TALB", '\1' + Bytes ("\xff\xfe") + utf16 (u"LE \xD83C\xDFB5", false))
                       + frame23 ("TCON", '\1' + Bytes ("\xfe\xff") + utf16 (u"(4)Disco", true));
    // The size of a v2.3 extended header leaves out its own four bytes, so 6 means ten bytes to
    // skip before the first frame.
    const auto extended = be32 (6) + Bytes (6, '\0');

    // Where no title is found, the expected one comes from the file name, as with "h" and "i".
    // Both wrapping sizes reach exactly 2^32: 0xfffffff6 plus a ten-byte frame header, and
    // 0xfffffffc plus the four size bytes. A 32-bit sum would give 0 and seem to fit. In the v2.4
    // case the 20 zero bytes are padding, which ends the walk before the artist frame.
    const TagCase cases[] = {
        { "v2.2 three-letter frames", "a.mp3",
          id3v2 (2, frame22 ("TT2", latin1 ("Two")) + frame22 ("TP1", latin1 ("Artist")) + frame22 ("TAL", latin1 ("Album"))
                      + frame22 ("TCO", latin1 ("(17)"))) + audio,
          "Two", "Artist", "Album", "(17)" },
        { "v2.3 in every encoding", "b.mp3", id3v2 (3, v23Text) + audio,
          "Latin One \xc3\xa9", "\xc3\x85ngstr\xc3\xb6m", "LE \xf0\x9f\x8e\xb5", "Disco" },
        { "v2.3 with an extended header", "c.mp3",
          id3v2 (3, extended + frame23 ("TIT2", latin1 ("After Extended")), 0x40) + audio,
          "After Extended", "", "", "" },
        { "v2.4 seven-bit sizes and big-endian UTF-16", "d.mp3",
          id3v2 (4, frame24 ("TIT2", '\2' + utf16 (u"Big End", true)) + frame24 ("TCON", latin1 ("(12) ")) + Bytes (20, '\0')
                      + frame24 ("TPE1", latin1 ("after padding"))) + audio,
          "Big End", "", "", "(12)" },
        { "ID3v2 title wins and ID3v1 is not read", "e.mp3",
          id3v2 (3, frame23 ("TIT2", latin1 ("V2 Title"))) + audio + id3v1 ("V1 Title", "V1 Artist", "V1 Album"),
          "V2 Title", "", "", "" },
        { "ID3v1 fills only what ID3v2 left empty", "f.mp3",
          id3v2 (3, frame23 ("TPE1", latin1 ("V2 Artist"))) + audio + id3v1 ("V1 Title", "V1 Artist", "Bj\xf6rk Album"),
          "V1 Title", "V2 Artist", "Bj\xc3\xb6rk Album", "" },
        { "frames after a bad one are not read", "g.mp3",
          id3v2 (3, frame23 ("TIT2", latin1 ("First")) + "TPE1" + be32 (0x7fffffff) + Bytes (2, '\0') + latin1 ("x")
                      + frame23 ("TALB", latin1 ("Never"))) + audio,
          "First", "", "", "" },
        { "frame size that wraps in 32 bits ends the walk", "h.mp3",
          id3v2 (3, "TPE1" + be32 (0xfffffff6u) + Bytes (2, '\0') + latin1 ("x") + frame23 ("TALB", latin1 ("Never"))) + audio,
          "h", "", "", "" },
        { "extended header size that wraps ends the walk", "i.mp3",
          id3v2 (3, be32 (0xfffffffcu) + frame23 ("TIT2", latin1 ("Never")), 0x40) + audio,
          "i", "", "", "" },
        { "untagged name gives artist and title", "Artist Name - Track - Remix.mp3", audio,
          "Track - Remix", "Artist Name", "", "" },
        { "tagged artist keeps the whole name as title", "X - Y.mp3", id3v2 (3, frame23 ("TPE1", latin1 ("Tagged"))) + audio,
          "X - Y", "Tagged", "", "" },
        { "only dot in a folder name: no extension", "dir.mp3/Artist - Name", id3v2 (3, frame23 ("TIT2", latin1 ("Hidden"))),
          "Name", "Artist", "", "" },
        { "upper-case extension is an MP3", "UP.MP3", id3v2 (3, frame23 ("TIT2", latin1 ("Upper"))) + audio,
          "Upper", "", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The rows share one folder, so their file names must differ.
        const auto tags = ql::readTrackTags (write (c.fileName, c.content));
        EXPECT_EQ (tags.title, text (c.title));
        EXPECT_EQ (tags.artist, text (c.artist));
        EXPECT_EQ (tags.album, text (c.album));
        EXPECT_EQ (tags.genre, text (c.genre));
    }
}

TEST_F (TagReaderFiles, readsAtMostFourMebibytesOfAnId3v2Tag)
{
    const size_t cap = 4 * 1024 * 1024;
    const auto early = frame23 ("TIT2", latin1 ("Early"));
    // The early frame takes 16 bytes (10 + 1 + 5). Subtracting the filler's own ten-byte header
    // and 20 more makes the next frame start 20 bytes before the cap.
    const auto filler = frame23 ("PRIV", Bytes (cap - early.size() - 10 - 20, 'p'));
    // This frame is 51 bytes long (10 + 41), so its header lies before the cap and its text runs
    // past it.
    const auto straddling = frame23 ("TPE1", latin1 (Bytes (40, 'a')));
    // Zero padding brings the body to 10 MiB, so the tag size in the header is honest and only the
    // cap can cut the walk short.
    const auto body = early + filler + straddling + Bytes (10 * 1024 * 1024 - early.size() - filler.size() - straddling.size(), '\0');

    const auto tags = ql::readTrackTags (write ("big.mp3", id3v2 (3, body)));
    EXPECT_EQ (tags.title, "Early");
    EXPECT_EQ (tags.artist, "") << "a frame crossing the 4 MiB cap ends the walk";
}

TEST_F (TagReaderFiles, readsFlacCommentsAfterAPictureBlockAndTheLength)
{
    // A real FLAC file from JUCE's writer, with a picture block and the comment
    // block spliced in after its stream info.
    const auto source = folder.getChildFile ("plain.flac");
    {
        // The inner scope destroys the writer, which finishes the file and closes the stream it
        // took over. Reading the file back before that could give incomplete data.
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (source), 44100, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, 22050);
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::MemoryBlock data;
    ASSERT_TRUE (source.loadFileAsData (data));
    const Bytes flac (static_cast<const char*> (data.getData()), data.getSize());
    ASSERT_EQ (flac.substr (0, 4), "fLaC");

    // Byte 4 holds the block's last flag and type, bytes 5 to 7 its 24-bit big-endian length. The
    // casts to uint8_t keep bytes from 0x80 up from turning negative where char is signed.
    const auto streamInfoLength = (size_t) (((uint8_t) flac[5] << 16) | ((uint8_t) flac[6] << 8) | (uint8_t) flac[7]);
    const auto afterStreamInfo = 8 + streamInfoLength;
    size_t audioStart = afterStreamInfo;

    // Skips whatever metadata blocks the writer put after the stream info, to find the first audio
    // frame. The flag must be read before audioStart moves on, as it belongs to the block being
    // skipped. If stream info is already the last block, nothing is skipped.
    for (bool last = ((uint8_t) flac[4] & 0x80) != 0; ! last;)
    {
        last = ((uint8_t) flac[audioStart] & 0x80) != 0;
        audioStart += 4 + (size_t) (((uint8_t) flac[audioStart + 1] << 16) | ((uint8_t) flac[audioStart + 2] << 8) | (uint8_t) flac[audioStart + 3]);
    }

    const auto comment = [] (const Bytes& s) { return le32 ((uint32_t) s.size()) + s; };
    // Vorbis comment lengths are little-endian, unlike the block lengths around them. The substr
    // keeps the whole vendor entry, 4 length bytes and 6 letters. "NOEQUALS" counts towards the 4
    // entries but names no field, and reading must go on after it. The mixed-case key and the
    // spaces around the title check case folding and trimming.
    const auto comments = comment ("vendor").substr (0, 4 + 6) + le32 (4) + comment ("ARTIST=Flac Artist") + comment ("NOEQUALS")
                        + comment ("Title= Flac Title ") + comment ("GENRE=House");
    const Bytes picture (200, 'j');

    // The stream info header byte is rewritten as 0 to clear its last flag; otherwise a decoder
    // would take the picture block for audio. The flag moves to the comment block (0x80 | 4),
    // directly before the audio frames.
    const auto spliced = Bytes ("fLaC") + (char) 0 + flac.substr (5, 3 + streamInfoLength)
                       + (char) 6 + be24 ((uint32_t) picture.size()) + picture
                       + (char) (0x80 | 4) + be24 ((uint32_t) comments.size()) + comments
                       + flac.substr (audioStart);

    // The file name alone would give artist "Name" and title "Other", so the results below show
    // that the comments win.
    const auto tags = ql::readTrackTags (write ("Name - Other.flac", spliced));
    EXPECT_EQ (tags.artist, "Flac Artist");
    EXPECT_EQ (tags.title, "Flac Title");
    EXPECT_EQ (tags.genre, "House");
    // 22050 samples at 44100 Hz last 0.5 s.
    EXPECT_NEAR (tags.duration, 0.5, 1e-9);
}

TEST_F (TagReaderFiles, readsWavInfoMetadataAndDuration)
{
    const auto file = folder.getChildFile ("Ignored - Name.wav");
    {
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::riffInfoTitle, "  Wav Title ");
        metadata.set (juce::WavAudioFormat::riffInfoArtist, "Wav Artist");
        metadata.set (juce::WavAudioFormat::riffInfoGenre, "Deep House");
        juce::WavAudioFormat wav;
        // The writer owns the stream and must be gone before the file is read, hence the scope.
        // 72000 frames at 48000 Hz last 1.5 s.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000, 2, 16, metadata, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (2, 72000);
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    const auto tags = ql::readTrackTags (file);
    EXPECT_EQ (tags.title, "Wav Title");
    EXPECT_EQ (tags.artist, "Wav Artist");
    EXPECT_EQ (tags.genre, "Deep House") << "JUCE's reader keeps the genre chunk under its RIFF id";
    EXPECT_NEAR (tags.duration, 1.5, 1e-9);

    const auto wave = folder.getChildFile ("Other - Name.WAVE");
    ASSERT_TRUE (file.copyFileTo (wave));
    EXPECT_NEAR (ql::readTrackTags (wave).duration, 1.5, 1e-9) << "the library accepts .wave, so its length is read too";

    // A path with no file behind it still yields the names from the file name, with a duration of
    // 0.
    const auto missing = ql::readTrackTags (folder.getChildFile ("gone - away.flac"));
    EXPECT_EQ (missing.title, "away");
    EXPECT_EQ (missing.artist, "gone");
    EXPECT_EQ (missing.duration, 0.0);
}

//==============================================================================
TEST (TagReader, decodeId3TextHandlesEveryEncodingAndBadSurrogates)
{
    struct Case { const char* name; Bytes frame; const char* expected; };

    // The Latin-1 row passes its length, 12, because its embedded NULs would otherwise end the
    // literal. Split literals such as "\xbd" "A" stop the hex escape from swallowing the letter.
    // Unpaired surrogates and invalid UTF-8 become U+FFFD (ef bf bd), and the letter after a lone
    // high surrogate survives. A leftover odd byte is dropped.
    const Case cases[] = {
        { "empty and encoding only", "", "" },
        { "encoding byte only", "\3", "" },
        { "latin-1 stops at NUL and trims the end", Bytes ("\0Caf\xe9  \0rest", 12), "Caf\xc3\xa9" },
        { "utf-8", "\3\xe2\x82\xac 5", "\xe2\x82\xac 5" },
        { "utf-16 without a mark is little-endian", '\1' + utf16 (u"le", false), "le" },
        { "utf-16 mark FE FF", "\1\xfe\xff" + utf16 (u"be", true), "be" },
        { "encoding 2 is big-endian", '\2' + utf16 (u"BE", true), "BE" },
        { "unknown encoding is little-endian", '\7' + utf16 (u"odd", false), "odd" },
        { "surrogate pair joins", '\2' + utf16 (u"\xD834\xDD1E", true), "\xf0\x9d\x84\x9e" },
        { "high surrogate before a letter", '\2' + utf16 (u"\xD834" u"A", true), "\xef\xbf\xbd" "A" },
        { "lone low surrogate", '\2' + utf16 (u"\xDD1E", true), "\xef\xbf\xbd" },
        { "high surrogate at the end", '\2' + utf16 (u"x\xD834", true), "x\xef\xbf\xbd" },
        { "odd byte count", '\2' + utf16 (u"ab", true) + 'c', "ab" },
        { "invalid utf-8", "\3ok\xff", "ok\xef\xbf\xbd" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ql::decodeId3Text (reinterpret_cast<const uint8_t*> (c.frame.data()), c.frame.size()), text (c.expected));
    }
}

TEST (TagReader, applyTagFieldKeepsTheFirstNonEmptyValueOfEachAlias)
{
    // An empty value does not claim the field, so "First" still gets in after the empty "TITLE",
    // and "Second" then comes too late. Keys match in mixed case, and an unknown key changes
    // nothing.
    ql::TrackTags tags;
    ql::applyTagField (tags, "TITLE", "");
    ql::applyTagField (tags, "INam", "First");
    ql::applyTagField (tags, "tit2", "Second");
    ql::applyTagField (tags, "id3artist", "Artist");
    ql::applyTagField (tags, "IPRD", "Album");
    ql::applyTagField (tags, "tco", "Genre");
    ql::applyTagField (tags, "comment", "ignored");

    EXPECT_EQ (tags.title, "First");
    EXPECT_EQ (tags.artist, "Artist");
    EXPECT_EQ (tags.album, "Album");
    EXPECT_EQ (tags.genre, "Genre");
}

TEST (TagReader, readLE32AndFlacCommentsStayInsideTheirBuffers)
{
    const uint8_t bytes[] = { 1, 2, 3, 4, 0xff };
    EXPECT_EQ (ql::readLE32 (bytes, 5, 0), 0x04030201);
    // Four bytes from offset 2 would need index 5, one past the end, so the answer is -1.
    EXPECT_EQ (ql::readLE32 (bytes, 5, 2), -1);
    EXPECT_EQ (ql::readLE32 (bytes, 5, -1), -1);
    // Cut to 32 bits, this offset would be 0 and the read would succeed; it has to be compared at
    // full width.
    EXPECT_EQ (ql::readLE32 (bytes, 5, 1LL << 40), -1);

    struct Case { const char* name; Bytes block; bool found; const char* artist; };
    const auto comment = [] (const Bytes& s) { return le32 ((uint32_t) s.size()) + s; };

    // The found flag and the artist are checked apart: a block may count as found though its
    // lengths lead nowhere. 0x80000000 is negative as a signed 32-bit value and is refused, while
    // 0x7ffffff0 is merely too long. With the huge count, reading must end with the data, not
    // after two billion rounds.
    const Case cases[] = {
        { "comment length past the block", le32 (0) + le32 (2) + le32 (0x7ffffff0) + "ARTIST=x", true, "" },
        { "vendor length past the block", le32 (0x7ffffff0) + le32 (1), true, "" },
        { "negative vendor length", le32 (0x80000000u) + le32 (1), false, "" },
        { "huge count, one comment", le32 (0) + le32 (0x7fffffff) + comment ("ARTIST=one"), true, "one" },
        { "no comments", le32 (0) + le32 (0), true, "" },
        { "block too short", Bytes ("ab"), false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stream = Bytes ("fLaC") + (char) (0x80 | 4) + be24 ((uint32_t) c.block.size()) + c.block;
        // The false argument makes the stream refer to the bytes without copying them, so the
        // string must outlive it.
        juce::MemoryInputStream in (stream.data(), stream.size(), false);
        ql::TrackTags tags;
        EXPECT_EQ (ql::readFlacVorbisComments (in, tags), c.found);
        EXPECT_EQ (tags.artist, c.artist);
    }

    juce::MemoryInputStream notFlac ("OggS....", 8, false);
    ql::TrackTags tags;
    EXPECT_FALSE (ql::readFlacVorbisComments (notFlac, tags));
}

#if ! SORN_NO_MALLOC_HOOK // AddressSanitizer reserves more address space than any limit here allows
TEST_F (TagReaderFiles, aWavWhoseChunkClaimsGigabytesIsNotHandedToTheReader)
{
    // 655 bytes: a format chunk, 400 bytes of samples and a broadcast-extension
    // chunk claiming 3.6 GB, which JUCE's reader would try to allocate.
    Bytes wav = "RIFF" + le32 (647) + "WAVE" + "fmt " + le32 (16) + Bytes ("\x01\x00\x02\x00", 4) + le32 (44100)
              + le32 (44100 * 4) + Bytes ("\x04\x00\x10\x00", 4) + "data" + le32 (400) + Bytes (400, '\x07')
              + "bext" + le32 (3600000000u);
    // The chunks above take 452 bytes; zeros fill the rest up to 655, which matches the RIFF size
    // of 647 plus its 8-byte header.
    wav.resize (655, '\0');
    const auto file = write ("Crafted - Chunk.wav", wav);

    // With the address space capped, such an allocation fails (and crashes the
    // reader) instead of quietly reserving gigabytes.
    juce::int64 usedKb = 0;
    juce::StringArray status;
    status.addLines (juce::File ("/proc/self/status").loadFileAsString());

    // The line looks like "VmSize: 123456 kB"; the number is parsed up to the unit, so the result
    // is in kilobytes.
    for (const auto& line : status)
        if (line.startsWith ("VmSize:"))
            usedKb = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    // Without a reading, the cap below would not be relative to what the process already uses, so
    // the test stops before touching the limit.
    ASSERT_GT (usedKb, 0);
    struct rlimit old {};
    ::getrlimit (RLIMIT_AS, &old);
    struct rlimit capped = old;
    // Allows 1 GiB (1024 * 1024 kB) beyond current use, then converts to bytes. That is enough for
    // normal work but not for 3.6 GB. Only the soft limit is lowered, so the old one can be put
    // back without privileges.
    capped.rlim_cur = (rlim_t) (usedKb + 1024 * 1024) * 1024;
    ::setrlimit (RLIMIT_AS, &capped);
    // The limit holds for the whole process, so it is restored right after this call and before
    // the checks.
    const auto tags = ql::readTrackTags (file);
    ::setrlimit (RLIMIT_AS, &old);

    EXPECT_EQ (tags.title, "Chunk");
    EXPECT_EQ (tags.artist, "Crafted");
    EXPECT_EQ (tags.duration, 0.0);
}
#endif
