// A header's length is only a claim: a damaged file can say 27 hours in a few
// bytes. Once the track has been decoded, the record must hold what was really
// there, wherever an analysis is copied into it.

#include <gtest/gtest.h>

#include "library/Collection.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"
#include "CollectionTestSupport.h"

using ql::test::TempFolder;

namespace
{
    constexpr double realSeconds = 2.0;
    constexpr double claimedSeconds = 27.0 * 3600.0;

    /** A real two-second FLAC whose stream header claims 27 hours. */
    void writeLyingFlac (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();

        {
            juce::AudioBuffer<float> buffer (2, (int) (realSeconds * 44100.0));
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.05 * i));

            juce::FlacAudioFormat flac;
            std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (file), 44100.0,
                                                                                   2, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        // STREAMINFO follows "fLaC" and its 4-byte block header; its total sample
        // count is the low 36 bits of the 8 bytes at offset 18.
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        auto* bytes = static_cast<uint8_t*> (data.getData());
        ASSERT_EQ (std::memcmp (bytes, "fLaC", 4), 0);

        uint64_t field = 0;
        for (int i = 0; i < 8; ++i)
            field = (field << 8) | bytes[18 + i];

        const auto claimed = (uint64_t) (claimedSeconds * 44100.0);
        field = (field & ~((uint64_t (1) << 36) - 1)) | claimed;

        for (int i = 7; i >= 0; --i, field >>= 8)
            bytes[18 + i] = (uint8_t) (field & 0xff);

        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }
}

TEST (DecodedLength, anAnalysedRecordTakesTheDecodedLengthAndACappedOneKeepsItsOwn)
{
    auto audio = juce::AudioBuffer<float> (2, (int) (realSeconds * 48000.0));
    audio.clear();
    const auto result = ql::analyzeTrack (audio, 48000.0, nullptr);
    ASSERT_TRUE (result.ok);
    EXPECT_DOUBLE_EQ (result.duration, realSeconds);

    ql::Track record;
    record.duration = claimedSeconds;
    ql::copyAnalysisInto (record, result);
    EXPECT_DOUBLE_EQ (record.duration, realSeconds);

    // A track shorter than a second is still decoded, and takes its length.
    juce::AudioBuffer<float> blip (2, 100);
    blip.clear();
    ql::Track shortRecord;
    shortRecord.duration = claimedSeconds;
    ql::copyAnalysisInto (shortRecord, ql::analyzeTrack (blip, 44100.0, nullptr));
    EXPECT_NEAR (shortRecord.duration, 100.0 / 44100.0, 1e-12);

    // Only the first 30 minutes of a file are decoded: that says nothing of the
    // file's real length, which the header may give.
    ql::AnalysisResult capped;
    capped.ok = true;
    capped.duration = 0.0;
    ql::Track longMix;
    longMix.duration = 7200.0;
    ql::copyAnalysisInto (longMix, capped);
    EXPECT_EQ (longMix.duration, 7200.0);
}

TEST (DecodedLength, aLyingHeaderIsCorrectedOnceTheWorkerHasDecodedTheTrack)
{
    TempFolder temp;
    const auto file = temp / "music/damaged.flac";
    writeLyingFlac (file);

    ql::Collection c (temp / "collection.xml");
    c.addFiles ({ file.getFullPathName() });
    ASSERT_TRUE (ql::test::waitUntilIdle (c, 60000));

    const auto* t = c.getTrack (file.getFullPathName());
    ASSERT_NE (t, nullptr);
    ASSERT_TRUE (t->analyzed);
    EXPECT_NEAR (t->duration, realSeconds, 0.05) << "the header claimed " << claimedSeconds << " s";
}
