// MP3 files are decoded by FFmpeg, which removes the encoder's delay that LAME
// records in the file: a beat grid found in an MP3 must sit where it sits in the
// same audio as WAV, not some 25 ms later.

#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/FFmpegAudioFormat.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"
#include "support/AudioFiles.h"

namespace
{
    // Looks at the first channel only and returns -1 if nothing passes 0.25. In the click written
    // below, 0.9 * sin(pi * 3 / 32) = 0.26 is the first value above that, so the source signal
    // gives 22050 + 3.
    int findFirstClick (const juce::AudioBuffer<float>& audio)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (std::abs (audio.getSample (0, i)) > 0.25f)
                return i;

        return -1;
    }
}

TEST (Mp3Decode, anMp3IsReadByFFmpegAndItsClicksSitWhereTheyDoInTheWav)
{
    // createTempFile only picks an unused name, so the folder still has to be created.
    const auto folder = juce::File::createTempFile ("sorn-mp3");
    folder.createDirectory();

    constexpr double sampleRate = 44100.0;
    constexpr int clickAt = 22050;
    juce::AudioBuffer<float> signal (2, (int) sampleRate * 3);
    // A new juce::AudioBuffer is not zeroed, and leftover values could pass for a click.
    signal.clear();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 32; ++i)
            signal.setSample (ch, clickAt + i, 0.9f * (float) std::sin (M_PI * i / 32.0));

    const auto wav = folder.getChildFile ("clicks.wav");
    const auto mp3 = folder.getChildFile ("clicks.mp3");
    ASSERT_TRUE (ql::test::writeAudioFile (wav, signal, sampleRate, 16));
    ASSERT_TRUE (ql::test::encodeWithFFmpeg (wav, mp3, { "-c:a", "libmp3lame", "-b:a", "192k" }));

    const auto reader = ql::createAudioReader (mp3);
    ASSERT_NE (reader, nullptr);
    // Another decoder might leave the delay in or take it out by itself, so the test makes sure
    // which one was chosen.
    EXPECT_EQ (reader->getFormatName(), ql::FFmpegAudioFormat::formatName);

    const auto audio = ql::loadTrackAudio (mp3);
    ASSERT_NE (audio, nullptr);
    // 1152 samples are one MP3 frame.
    EXPECT_NEAR (audio->samples.getNumSamples(), signal.getNumSamples(), 1152) << "the padding is dropped too";

    const auto found = findFirstClick (audio->samples);
    // 16 samples are 0.36 ms, while a delay of 25 ms would move the click by about 1100 samples.
    EXPECT_NEAR (found, findFirstClick (signal), 16) << "the encoder's delay is removed";

    folder.deleteRecursively();
}

TEST (Mp3Decode, theBeatGridOfAnMp3IsTheGridOfTheSameAudioAsWav)
{
    const auto folder = juce::File::createTempFile ("sorn-mp3-grid");
    folder.createDirectory();

    auto track = ql::test::makeKickTrack (44100.0, 128.0, 0.21, 40.0);

    const auto wav = folder.getChildFile ("grid.wav");
    const auto mp3 = folder.getChildFile ("grid.mp3");
    ASSERT_TRUE (ql::test::writeAudioFile (wav, track.buffer, 44100.0, 16));
    ASSERT_TRUE (ql::test::encodeWithFFmpeg (wav, mp3, { "-c:a", "libmp3lame", "-b:a", "256k" }));

    const auto fromWav = ql::loadTrackAudio (wav);
    const auto fromMp3 = ql::loadTrackAudio (mp3);
    ASSERT_NE (fromWav, nullptr);
    ASSERT_NE (fromMp3, nullptr);

    const auto a = ql::analyzeTrack (fromWav->samples, fromWav->sampleRate, nullptr);
    const auto b = ql::analyzeTrack (fromMp3->samples, fromMp3->sampleRate, nullptr);
    ASSERT_TRUE (a.ok && b.ok);
    // The period below is built from 128 BPM, so any other tempo for the WAV ends the test here.
    ASSERT_EQ (a.bpm, 128.0);
    EXPECT_EQ (b.bpm, 128.0);

    // The same beat, or the grid's phase within a beat: the structure stage may
    // pick another downbeat for lossy audio.
    const auto period = 60.0 / 128.0;
    // fmod keeps the sign of the difference, and the two steps after it fold the result to within
    // half a beat either way. If the MP3's first beat comes one beat less 1 ms later, the
    // remainder 0.46775 is above 0.234 and becomes -0.001.
    auto offset = std::fmod (b.firstBeat - a.firstBeat, period);
    if (offset > 0.5 * period)
        offset -= period;
    if (offset < -0.5 * period)
        offset += period;
    // 2 ms leaves room for lossy coding but not for a delay of 25 ms.
    EXPECT_NEAR (offset, 0.0, 0.002) << "an MP3's grid must not sit later than the WAV's";

    folder.deleteRecursively();
}
