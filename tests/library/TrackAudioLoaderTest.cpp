#include <gtest/gtest.h>

#include "library/ChunkSizeCheck.h"
#include "library/TrackAudioLoader.h"
#include "library/WaveformSummary.h"
#include "support/AudioFiles.h"

#include <cmath>
#include <limits>
#include <random>

namespace
{
    struct TempFolder
    {
        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }

        juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

        juce::File folder = juce::File::createTempFile ("sorn-audio");
    };

    struct FormatCase
    {
        const char* name;
        const char* extension;
        juce::StringArray ffmpegArguments; // empty: written by JUCE's writer
        int bits;
        bool lossless;
        int maxLengthError;  // frames the decoded length may differ by (what the encoder's container records)
    };

    void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

    const FormatCase formatCases[] = {
        { "wav16", ".wav", {}, 16, true, 0 },
        { "wave24", ".wave", {}, 24, true, 0 },
        { "wavFloat", ".wav", {}, 32, true, 0 },
        { "aiff", ".aiff", {}, 16, true, 0 },
        { "aif24", ".aif", {}, 24, true, 0 },
        { "flac", ".flac", {}, 16, true, 0 },
        { "oggVorbis", ".ogg", {}, 16, false, 0 },
        { "mp3", ".mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, 16, false, 2400 },
        { "m4a", ".m4a", { "-c:a", "aac", "-b:a", "192k" }, 16, false, 1024 },
        { "mp4", ".mp4", { "-c:a", "aac", "-b:a", "192k" }, 16, false, 1024 },
        { "adts", ".aac", { "-c:a", "aac", "-b:a", "192k", "-f", "adts" }, 16, false, 2048 },
        { "cafPcm", ".caf", { "-c:a", "pcm_s16le" }, 16, true, 0 },
        { "cafAlac", ".caf", { "-c:a", "alac" }, 16, true, 0 },
        { "m4aAlac", ".m4a", { "-c:a", "alac" }, 16, true, 0 },
        { "opus", ".ogg", { "-c:a", "libopus", "-b:a", "128k" }, 16, false, 0 },
    };

    /** Writes the signal in the case's format: directly, or as a WAV that ffmpeg encodes. */
    juce::File writeInFormat (const TempFolder& temp, const FormatCase& c, const juce::AudioBuffer<float>& signal, double sampleRate)
    {
        const auto file = temp / (juce::String ("signal-") + c.name + c.extension);

        if (c.ffmpegArguments.isEmpty())
        {
            EXPECT_TRUE (ql::test::writeAudioFile (file, signal, sampleRate, c.bits));
            return file;
        }

        const auto source = temp / (juce::String ("source-") + c.name + ".wav");
        EXPECT_TRUE (ql::test::writeAudioFile (source, signal, sampleRate, 16));
        EXPECT_TRUE (ql::test::encodeWithFFmpeg (source, file, c.ffmpegArguments));
        return file;
    }

    class TrackAudioFormats : public ::testing::TestWithParam<std::tuple<FormatCase, double>> {};
}

TEST_P (TrackAudioFormats, decodeIntoTwoChannelsThatMatchWhatWasWritten)
{
    const auto& [c, sampleRate] = GetParam();
    TempFolder temp;

    // Opus runs at 48 kHz whatever it was given; compare at its rate.
    const auto expectedRate = juce::String (c.name) == "opus" ? 48000.0 : sampleRate;
    const auto numFrames = (int) sampleRate * 2 + 123;
    const auto signal = ql::test::makeSines (2, numFrames, sampleRate, { 440.0, 1234.5 }, 0.5f);
    const auto file = writeInFormat (temp, c, signal, sampleRate);

    const auto audio = ql::loadTrackAudio (file);
    ASSERT_NE (audio, nullptr);

    EXPECT_EQ (audio->file, file.getFullPathName());
    EXPECT_EQ (audio->samples.getNumChannels(), 2);
    EXPECT_EQ (audio->sampleRate, expectedRate);

    const auto expectedFrames = (int) std::llround (numFrames * expectedRate / sampleRate);
    EXPECT_NEAR (audio->samples.getNumSamples(), expectedFrames, std::max (c.maxLengthError, expectedRate == sampleRate ? 0 : 2));

    const auto spp = (int) std::nearbyint (expectedRate / 150.0);
    EXPECT_EQ (audio->samplesPerPoint, spp);
    EXPECT_EQ ((int) audio->full.size(), (audio->samples.getNumSamples() + spp - 1) / spp);

    if (expectedRate != sampleRate)
        return; // resampled by the encoder: the sample comparison below does not apply

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* written = signal.getReadPointer (ch);
        const auto* decoded = audio->samples.getReadPointer (ch);

        if (c.lossless)
        {
            const auto tolerance = c.bits >= 24 ? 1.0e-6f : 1.0f / 32768.0f;
            float worst = 0;

            for (int i = 0; i < numFrames; ++i)
                worst = std::max (worst, std::abs (written[i] - decoded[i]));

            EXPECT_LE (worst, tolerance) << "channel " << ch;
        }
        else
        {
            // Lossy codecs may delay the signal a little; compare a stretch from the middle.
            const auto start = numFrames / 2, span = 4096;
            int lag = 0;
            const auto best = ql::test::bestCorrelation (written + start, span, decoded, audio->samples.getNumSamples(),
                                                         start - 2500, start + 2500, &lag);
            EXPECT_GT (best, 0.99) << "channel " << ch << " at lag " << lag - start;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryFormat, TrackAudioFormats,
                          ::testing::Combine (::testing::ValuesIn (formatCases), ::testing::Values (44100.0, 48000.0)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + "_"
                                   + std::to_string ((int) std::get<1> (info.param));
                          });
