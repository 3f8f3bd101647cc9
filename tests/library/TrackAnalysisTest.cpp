/*
 * Runs ql::analyzeTrack on signals whose tempo, key and first beat are known beforehand and
 * compares the result with them. The signals are built in memory, and two tests send them through
 * a WAV or FLAC file on disk first. A result gives two separate answers: ok says whether the
 * analysis ran to its end, and the other fields hold 0 or -1 where nothing was found. The tests
 * depend on that split, because a cancelled run and a track with nothing in it must not look
 * alike.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "library/AnalysisSignals.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

namespace
{
    using ql::test::makeKickTrack;
    using ql::test::TrackMaker;

    // A missing position or key is -1, as 0 can be a real one. firstBeat falls back to 0.0
    // instead, so it says something only beside a bpm other than 0.
    void expectNothingFound (const ql::AnalysisResult& result)
    {
        EXPECT_TRUE (result.ok);
        EXPECT_EQ (result.bpm, 0.0);
        EXPECT_EQ (result.firstBeat, 0.0);
        EXPECT_EQ (result.phraseStart, -1.0);
        EXPECT_EQ (result.kickStart, -1.0);
        EXPECT_EQ (result.kickEnd, -1.0);
        EXPECT_TRUE (result.sections.empty());
        EXPECT_EQ (result.key, -1);
        EXPECT_EQ (result.energy, 0);
        EXPECT_EQ (result.gain, 0.0f);
    }

    TEST (TrackAnalysis, trackShorterThanASecondCountsAsAnalysedWithNothingFound)
    {
        const auto track = makeKickTrack (44100.0, 128.0, 0.0, 0.9);
        expectNothingFound (ql::analyzeTrack (track.buffer, 44100.0, nullptr));
    }

    TEST (TrackAnalysis, silenceHasNoTempoKeyEnergyOrGain)
    {
        // Twelve seconds is well past the one-second minimum, so here the empty result comes from
        // the content and not from the length.
        TrackMaker silence (44100.0, 12.0);
        expectNothingFound (ql::analyzeTrack (silence.buffer, 44100.0, nullptr));
    }

    TEST (TrackAnalysis, cancelFlagSetBeforehandGivesAResultToDiscard)
    {
        const auto track = makeKickTrack (44100.0, 128.0, 0.1, 10.0);
        const std::atomic<bool> cancel { true };
        EXPECT_FALSE (ql::analyzeTrack (track.buffer, 44100.0, &cancel).ok);

        // The same track with a cleared flag must pass, which shows that the flag's value counts
        // and not the mere presence of a pointer.
        const std::atomic<bool> notCancelled { false };
        EXPECT_TRUE (ql::analyzeTrack (track.buffer, 44100.0, &notCancelled).ok);
    }

    TEST (TrackAnalysis, monoAndStereoWithIdenticalChannelsAgree)
    {
        auto stereo = makeKickTrack (44100.0, 125.0, 0.2, 20.0, 2);
        stereo.addChord (0.0, 20.0, { 57, 60, 64 });
        auto mono = makeKickTrack (44100.0, 125.0, 0.2, 20.0, 1);
        mono.addChord (0.0, 20.0, { 57, 60, 64 });

        const auto a = ql::analyzeTrack (stereo.buffer, 44100.0, nullptr);
        const auto b = ql::analyzeTrack (mono.buffer, 44100.0, nullptr);

        ASSERT_TRUE (a.ok && b.ok);
        EXPECT_EQ (a.bpm, 125.0);
        // Keys count semitones from C, with 12 added for minor: note 57 is A, 57 mod 12 = 9, and 9
        // + 12 = 21.
        EXPECT_EQ (a.key, 21);   // A minor
        // Energy and gain must differ from their empty values, or the comparisons below could pass
        // on two results that found nothing.
        EXPECT_GT (a.energy, 0);
        EXPECT_NE (a.gain, 0.0f);

        EXPECT_EQ (a.bpm, b.bpm);
        EXPECT_EQ (a.firstBeat, b.firstBeat);
        EXPECT_EQ (a.phraseStart, b.phraseStart);
        EXPECT_EQ (a.kickStart, b.kickStart);
        EXPECT_EQ (a.kickEnd, b.kickEnd);
        EXPECT_EQ (a.sections.size(), b.sections.size());
        EXPECT_EQ (a.key, b.key);
        EXPECT_EQ (a.energy, b.energy);
        EXPECT_EQ (a.gain, b.gain);
    }

    TEST (TrackAnalysis, fileAtAFewHertzIsAnalysedWithoutATempo)
    {
        // A crafted file whose rate makes the tempo band lie far beyond the
        // tempo spectrum; it must be analysed, not crash the worker.
        const auto dir = juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("analysis");
        ASSERT_TRUE (dir.createDirectory());

        // 5000 frames last 5000 s, 625 s and 12.5 s at these rates, so none of the files falls
        // under the one-second minimum.
        for (const auto rate : { 1, 8, 400 })
        {
            const auto file = dir.getChildFile ("rate" + juce::String (rate) + ".wav");
            // JUCE's file output stream appends to an existing file, so one left by an earlier run
            // has to go first.
            file.deleteFile();

            juce::Random random (rate);
            juce::AudioBuffer<float> noise (2, 5000);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < noise.getNumSamples(); ++i)
                    noise.setSample (c, i, random.nextFloat() - 0.5f);

            {
                // The writer owns the stream and completes the header when it is destroyed, so
                // this scope must close before the file is read.
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));
                ASSERT_NE (writer, nullptr);
                ASSERT_TRUE (writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples()));
            }

            juce::WavAudioFormat wav;
            // Read with JUCE directly, since ql::loadTrackAudio refuses rates below 8000 Hz.
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (file.createInputStream().release(), true));
            ASSERT_NE (reader, nullptr);
            ASSERT_EQ (reader->sampleRate, (double) rate);

            juce::AudioBuffer<float> decoded (2, (int) reader->lengthInSamples);
            reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);

            const auto result = ql::analyzeTrack (decoded, reader->sampleRate, nullptr);
            EXPECT_TRUE (result.ok) << rate;
            EXPECT_EQ (result.bpm, 0.0) << rate;
            EXPECT_TRUE (result.sections.empty()) << rate;
        }
    }

    TEST (TrackAnalysis, decodedFlacFileGivesTheTempoKeyAndGainItWasMadeWith)
    {
        const auto file = juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("analysis").getChildFile ("made.flac");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        file.deleteFile();

        auto made = makeKickTrack (48000.0, 132.0, 0.05, 40.0);
        made.addChord (0.0, 40.0, { 62, 66, 69 });   // D major
        {
            juce::FlacAudioFormat flac;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                flac.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (made.buffer, 0, made.buffer.getNumSamples()));
        }

        const auto audio = ql::loadTrackAudio (file);
        ASSERT_NE (audio, nullptr);
        const auto fromFile = ql::analyzeTrack (audio->samples, audio->sampleRate, nullptr);
        const auto fromMemory = ql::analyzeTrack (made.buffer, 48000.0, nullptr);

        ASSERT_TRUE (fromFile.ok);
        EXPECT_EQ (fromFile.bpm, 132.0);
        // D major is 62 mod 12 = 2, with nothing added for major.
        EXPECT_EQ (fromFile.key, 2);
        // The downbeat of a track without any change in it is anyone's guess; the
        // beat itself is not.
        const auto period = 60.0 / 132.0;
        // std::remainder gives the signed distance to the nearest beat. With a period of 0.4545 s,
        // a firstBeat of 0.503 leaves 0.453, which becomes -0.0015 and passes; a plain modulo
        // would keep 0.453 and fail.
        EXPECT_NEAR (std::remainder (fromFile.firstBeat - 0.05, period), 0.0, 0.004);
        EXPECT_NEAR (std::remainder (fromMemory.firstBeat - 0.05, period), 0.0, 0.004);
        EXPECT_NEAR (fromFile.gain, fromMemory.gain, 0.01);
        EXPECT_EQ (fromFile.energy, fromMemory.energy);
    }
}
