// The results of the analysis are stored in every user's collection, so a faster
// transform or a leaner stage must not move them: the same decoded audio gives the
// same tempo, key and energy, a first beat within a millisecond and a gain within
// 0.01 dB of what the program found before. The reference rows were recorded from
// the analysis as it stood before its transforms were replaced; when a row fails,
// the whole table of actual results is printed beside it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "library/AnalysisSignals.h"
#include "library/TrackAnalysis.h"

namespace
{
    using ql::test::TrackMaker;

    /** One generated track: a drum pattern (or none) with a held chord. */
    struct TrackCase
    {
        const char* name;
        double sampleRate;
        double bpm;            // 0 = no drums, only the chord
        bool kicks;            // false = hats only (the tempo comes from the phasor)
        int root;              // MIDI note of the chord's root
        bool minor;
        float level;           // scale of the whole track: quiet 0.03, loud 2
    };

    struct Reference
    {
        double bpm;
        double firstBeat;
        int key;
        int energy;
        float gain;
    };

    constexpr double trackSeconds = 40.0;

    const TrackCase cases[] = {
        { "slow 62 BPM, C major",          44100.0,  62.0,   true,  60, false, 1.0f },
        { "88 BPM, A minor",               44100.0,  88.0,   true,  57, true,  1.0f },
        { "120 BPM, F# major, quiet",      44100.0, 120.0,   true,  66, false, 0.03f },
        { "126.5 BPM, E minor",            48000.0, 126.5,   true,  64, true,  1.0f },
        { "128 BPM, Bb major, loud",       44100.0, 128.0,   true,  58, false, 2.0f },
        { "133.33 BPM, D minor",           96000.0, 133.33,  true,  62, true,  1.0f },
        { "140 BPM, G major, 96 kHz loud", 96000.0, 140.0,   true,  67, false, 2.0f },
        { "150 BPM, C# minor, quiet",      48000.0, 150.0,   true,  61, true,  0.03f },
        { "174 BPM, Eb major",             44100.0, 174.0,   true,  63, false, 1.0f },
        { "195 BPM, F minor",              48000.0, 195.0,   true,  65, true,  1.0f },
        { "hats only 124 BPM, B minor",    44100.0, 124.0,   false, 59, true,  1.0f },
        { "no drums, Ab major",            48000.0,   0.0,   false, 56, false, 1.0f },
    };

    // Recorded from the analysis before its transforms were replaced.
    const Reference references[] = {
        { 124, 0.13655500003027449, 0, 4, 2.00987959f },
        { 176, 0.13672662980540937, 21, 5, 1.37746096f },
        { 120, 0.13651287936334869, 6, 2, 12.0f },
        { 126.5, 0.13648889249825247, 16, 4, 0.779169261f },
        { 128, 0.13671471221071141, 10, 6, -5.19746542f },
        { 133.33, 0.13647116484896624, 14, 5, 0.692931831f },
        { 140, 0.13643578874314036, 7, 6, -5.50546932f },
        { 150, 0.53642511132057669, 13, 4, 12.0f },
        { 174, 0.13652268279805546, 3, 5, 0.0826525241f },
        { 97.5, 1.3673002413528546, 17, 4, -0.209795937f },
        { 124, 1.0375518517619304, 23, 3, 3.63025641f },
        { 134.19, 0.021325938277466594, 8, 4, 3.76686215f },
    };

    juce::AudioBuffer<float> makeTrack (const TrackCase& c)
    {
        TrackMaker track (c.sampleRate, trackSeconds);

        if (c.bpm > 0.0)
        {
            const auto period = 60.0 / c.bpm;
            for (int beat = 0; 0.137 + beat * period < trackSeconds; ++beat)
            {
                const auto t = 0.137 + beat * period;
                if (c.kicks)
                    track.addKick (t);
                track.addHat (t + 0.5 * period);
            }
        }

        const auto third = c.minor ? 3 : 4;
        track.addChord (0.0, trackSeconds, { c.root, c.root + third, c.root + 7 });

        track.buffer.applyGain (c.level);
        return std::move (track.buffer);
    }

    std::string formatRow (const ql::AnalysisResult& r)
    {
        char text[160];
        std::snprintf (text, sizeof (text), "        { %.17g, %.17g, %d, %d, %.9gf },", r.bpm, r.firstBeat, r.key,
                       r.energy, (double) r.gain);
        return text;
    }

    TEST (AnalysisStability, generatedTracksGiveTheRecordedTempoBeatKeyEnergyAndGain)
    {
        constexpr auto numCases = sizeof (cases) / sizeof (cases[0]);
        constexpr auto numReferences = sizeof (references) / sizeof (references[0]);

        std::string table;
        auto failed = false;

        for (size_t i = 0; i < numCases; ++i)
        {
            const auto& c = cases[i];
            const auto buffer = makeTrack (c);
            const auto result = ql::analyzeTrack (buffer, c.sampleRate, nullptr);
            table += formatRow (result) + "   // " + c.name + "\n";

            ASSERT_TRUE (result.ok) << c.name;

            if (i >= numReferences)
            {
                failed = true;
                continue;
            }

            const auto& expected = references[i];
            SCOPED_TRACE (c.name);
            const auto before = ::testing::Test::HasFailure();

            EXPECT_EQ (result.bpm, expected.bpm);
            EXPECT_NEAR (result.firstBeat, expected.firstBeat, 0.001);
            EXPECT_EQ (result.key, expected.key);
            EXPECT_EQ (result.energy, expected.energy);
            EXPECT_NEAR (result.gain, expected.gain, 0.01);

            failed = failed || (::testing::Test::HasFailure() && ! before);
        }

        EXPECT_FALSE (failed) << "actual results:\n" << table;
    }
}
