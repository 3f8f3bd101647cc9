/*
 * Builds chord progressions and single tones with TrackMaker and checks the key number that
 * ql::detectKey finds in them. The parameterized test plays each progression twice and compares
 * the result with the key of its tonic chord. The other tests cover input whose mode is open and
 * input that has no key, for which -1 is expected.
 */
#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/KeyAnalysis.h"
#include "library/MusicalKey.h"

namespace
{
    using ql::test::getChannel;
    using ql::test::TrackMaker;

    constexpr double rate = 11025.0;

    struct KeyCase
    {
        // 0 to 11 are the major keys from C upwards and 12 to 23 the minor ones: A minor is 12 + 9
        // = 21.
        int expectedKey;
        std::vector<std::vector<int>> chords;   // MIDI notes, two seconds each, played twice
    };

    class KeyOfChordProgression : public testing::TestWithParam<KeyCase> {};

    TEST_P (KeyOfChordProgression, isItsTonicAndMode)
    {
        const auto& c = GetParam();
        TrackMaker track (rate, 4.0 * (double) c.chords.size(), 1);

        for (int pass = 0; pass < 2; ++pass)
        {
            for (size_t i = 0; i < c.chords.size(); ++i)
            {
                const auto from = 2.0 * (double) (pass * (int) c.chords.size() + (int) i);
                const auto& notes = c.chords[i];
                for (auto note : notes)
                    track.addTone (from, from + 2.0, TrackMaker::getNoteFrequency (note), 0.08f);
                // The bass doubles the first note an octave lower (60 gives 48), so each chord
                // must be listed with its root first.
                track.addTone (from, from + 2.0, TrackMaker::getNoteFrequency (notes.front() - 12), 0.08f);
            }
        }

        const auto key = ql::detectKey (getChannel (track.buffer), rate);
        EXPECT_EQ (key, c.expectedKey) << ql::getKeyName (key);
    }

    // The minor cases include the major chord on the fifth step, whose third lies outside the
    // natural minor scale: 68, a G sharp, in A minor. Names of gtest cases may not contain #,
    // hence the replacement.
    INSTANTIATE_TEST_SUITE_P (MajorAndMinor, KeyOfChordProgression, testing::Values (
        KeyCase { 0, { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 }, { 60, 64, 67 } } },   // C F G C
        KeyCase { 3, { { 63, 67, 70 }, { 68, 72, 75 }, { 70, 74, 77 }, { 63, 67, 70 } } },   // Eb Ab Bb Eb
        KeyCase { 21, { { 57, 60, 64 }, { 62, 65, 69 }, { 64, 68, 71 }, { 57, 60, 64 } } },  // Am Dm E Am
        KeyCase { 18, { { 54, 57, 61 }, { 59, 62, 66 }, { 61, 65, 68 }, { 54, 57, 61 } } },  // F#m Bm C# F#m
        KeyCase { 16, { { 64, 67, 71 }, { 69, 72, 76 }, { 71, 75, 78 }, { 64, 67, 71 } } }), // Em Am B Em
        [] (const auto& info) { return ql::getKeyName (info.param.expectedKey).replace ("#", "sharp").toStdString(); });

    // A single pitch has no third to tell major from minor, so both modes of A are accepted.
    TEST (KeyAnalysis, pureAToneGivesAnAKey)
    {
        TrackMaker track (rate, 6.0, 1);
        track.addTone (0.0, 6.0, 440.0, 0.3f);
        const auto key = ql::detectKey (getChannel (track.buffer), rate);
        EXPECT_TRUE (key == 9 || key == 21) << key;
    }

    TEST (KeyAnalysis, silenceAndSignalsShorterThanOneFrameHaveNoKey)
    {
        EXPECT_EQ (ql::detectKey (std::vector<float> (11025 * 20, 0.0f), rate), -1);
        EXPECT_EQ (ql::detectKey (std::vector<float> (8191, 0.3f), rate), -1);

        // Same pitch and level as in the test above, which finds a key in 6 s, so only the length
        // can lead to -1.
        TrackMaker tone (rate, 0.74, 1);   // 8158 samples: under one frame
        tone.addTone (0.0, 0.74, 440.0, 0.3f);
        EXPECT_EQ (ql::detectKey (getChannel (tone.buffer), rate), -1);
    }
}
