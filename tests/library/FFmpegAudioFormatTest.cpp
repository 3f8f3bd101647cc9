/*
 * Encodes a short tone into several containers with ffmpeg and checks what the library reads back.
 * The first two tests write tags into each entry of taggedContainers, then read them directly with
 * readTrackTags and through the scan of a Collection. The third hands files of different codecs to
 * FFmpegAudioFormat and loadTrackAudio and expects both to accept or refuse the same ones. Each
 * test works in its own TempFolder, where writeSource makes the WAV sources on demand.
 */
#include <gtest/gtest.h>

#include "library/FFmpegAudioFormat.h"
#include "library/TagReader.h"
#include "library/TrackAudioLoader.h"

#include "../support/AudioFiles.h"
#include "CollectionTestSupport.h"

using ql::test::TempFolder;

namespace
{
    // Names the encoding, since a juce::String built from a plain const char* expects ASCII and
    // would not decode the accented letters.
    juce::String text (const char* utf8Text) { return juce::String (juce::CharPointer_UTF8 (utf8Text)); }

    // Half a second of a quiet tone as the source that ffmpeg turns into each container.
    juce::File writeSource (const TempFolder& temp, double sampleRate)
    {
        // The rate is part of the name, so containers of equal rate share one source: 44100 Hz
        // gives source-44100.wav with 22050 samples.
        const auto source = temp / ("source-" + juce::String ((int) sampleRate) + ".wav");

        if (! source.existsAsFile())
            ql::test::writeAudioFile (source, ql::test::makeSines (2, (int) (sampleRate / 2), sampleRate, { 440.0 }, 0.25f), sampleRate);

        return source;
    }

    struct TaggedContainer
    {
        const char* fileName;
        std::vector<const char*> codec;
        double sampleRate;
    };

    // Opus has no 44.1 kHz mode, so its source is at 48 kHz. A raw ADTS stream has no place for
    // tags, so -write_id3v2 puts an ID3v2 tag in front of the audio.
    const std::vector<TaggedContainer> taggedContainers {
        { "aac.m4a",   { "-c:a", "aac", "-b:a", "64k" }, 44100.0 },
        { "alac.m4a",  { "-c:a", "alac" },               44100.0 },
        { "aac.mp4",   { "-c:a", "aac", "-b:a", "64k" }, 44100.0 },
        { "adts.aac",  { "-c:a", "aac", "-b:a", "64k", "-f", "adts", "-write_id3v2", "1" }, 44100.0 },
        { "opus.ogg",  { "-c:a", "libopus" },            48000.0 },
        { "pcm.caf",   { "-c:a", "pcm_s16le" },          44100.0 },
        { "alac.caf",  { "-c:a", "alac" },               44100.0 },
    };

    juce::StringArray tagArguments (const char* title)
    {
        return { "-metadata", juce::String ("title=") + text (title),
                 "-metadata", "artist=" + text (u8"Sigur Rós"),
                 "-metadata", "album=" + text (u8"Ágætis byrjun"),
                 "-metadata", "genre=Post-Rock" };
    }

    // The source goes into temp and the result into folder, a subfolder, so a scan of folder meets
    // encoded files only. A failed encode is reported with EXPECT_TRUE because gtest's ASSERT
    // macros can't be used in a function that returns a value.
    juce::File encodeTagged (const TempFolder& temp, const TaggedContainer& c, const juce::File& folder, const char* title)
    {
        const auto destination = folder.getChildFile (c.fileName);
        folder.createDirectory();
        juce::StringArray arguments;

        for (const auto* a : c.codec)
            arguments.add (a);

        arguments.addArray (tagArguments (title));
        EXPECT_TRUE (ql::test::encodeWithFFmpeg (writeSource (temp, c.sampleRate), destination, arguments)) << c.fileName;
        return destination;
    }
}

TEST (FFmpegTags, containersDecodedByFFmpegGiveTheirTagsToTheTagReader)
{
    TempFolder temp;

    for (const auto& c : taggedContainers)
    {
        SCOPED_TRACE (c.fileName);
        // A control character in a tag is cleaned like every other tag text.
        const auto file = encodeTagged (temp, c, temp / "files", u8"Svefn-g-englar\u0001");
        const auto tags = ql::readTrackTags (file);

        EXPECT_EQ (tags.title, text (u8"Svefn-g-englar\uFFFD"));
        EXPECT_EQ (tags.artist, text (u8"Sigur Rós"));
        EXPECT_EQ (tags.album, text (u8"Ágætis byrjun"));
        EXPECT_EQ (tags.genre, "Post-Rock");
        // 22050 samples fill 5.4 ALAC packets of 4096, so a container that counts 6 whole packets
        // claims 0.557 s, which the tolerance of 0.1 s still admits.
        EXPECT_NEAR (tags.duration, 0.5, 0.1) << "the container's own claim: ALAC in CAF rounds up to whole packets";
    }
}

TEST (FFmpegTags, aFolderScanFillsTheRecordsFromTheseTags)
{
    TempFolder temp;
    const auto music = temp / "music";

    for (const auto& c : taggedContainers)
        encodeTagged (temp, c, music, "Olsen Olsen");

    ql::Collection collection (temp / "collection.xml");
    collection.addFolder (music.getFullPathName());
    // The tracks may be counted and read only once the scan has finished.
    ASSERT_TRUE (ql::test::waitUntilIdle (collection, 60000));

    ASSERT_EQ (collection.getTracks().size(), taggedContainers.size());

    for (const auto& t : collection.getTracks())
    {
        SCOPED_TRACE (t.path);
        EXPECT_EQ (t.title, "Olsen Olsen");
        EXPECT_EQ (t.artist, text (u8"Sigur Rós"));
        EXPECT_EQ (t.album, text (u8"Ágætis byrjun"));
        EXPECT_EQ (t.genre, "Post-Rock");
    }
}

TEST (FFmpegDecoders, onlyTheCodecsOfTheListedFormatsAreDecoded)
{
    TempFolder temp;
    const auto source = writeSource (temp, 48000.0);

    struct Case { const char* fileName; std::vector<const char*> codec; bool decodes; };

    // The flag says whether the library must open the file; flac.ogg, last in the list, is one of
    // the accepted ones. Speex does not encode at 48 kHz, so -ar resamples the shared source for
    // it.
    const std::vector<Case> cases {
        // Audio that these containers carry in a DJ's library.
        { "aac.m4a",  { "-c:a", "aac" },       true },
        { "mp3.mp4",  { "-c:a", "libmp3lame" }, true },
        { "flac.mp4", { "-c:a", "flac", "-strict", "-2" }, true },
        { "opus.ogg", { "-c:a", "libopus" },   true },
        // Codecs of no listed format, in containers that are allowed: refused
        // before any of their decoders runs.
        { "ac3.m4a",  { "-c:a", "ac3" },       false },
        { "eac3.mp4", { "-c:a", "eac3" },      false },
        { "ima.caf",  { "-c:a", "adpcm_ima_qt" }, false },
        { "speex.ogg", { "-c:a", "libspeex", "-ar", "16000" }, false },
        { "flac.ogg", { "-c:a", "flac" },      true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        juce::StringArray arguments;

        for (const auto* a : c.codec)
            arguments.add (a);

        const auto file = temp / c.fileName;

        // A file that was never written must not pass for a refused codec, so this fails the test;
        // the remaining cases still run.
        if (! ql::test::encodeWithFFmpeg (source, file, arguments))
        {
            ADD_FAILURE() << "ffmpeg could not write the case";
            continue;
        }

        ql::FFmpegAudioFormat format;
        // With true, the stream is deleted if no reader can be made; otherwise the reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        EXPECT_EQ (reader != nullptr, c.decodes);

        const std::atomic<bool> cancel { false };
        const auto audio = ql::loadTrackAudio (file, &cancel);
        // The loader must agree with the format, so that a refused codec does not get in through
        // another reader.
        EXPECT_EQ (audio != nullptr, c.decodes);

        if (audio != nullptr)
            EXPECT_NEAR (audio->samples.getNumSamples() / audio->sampleRate, 0.5, 0.05);
    }
}
