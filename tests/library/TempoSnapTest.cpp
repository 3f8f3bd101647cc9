#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/TempoAnalysis.h"
#include "library/TrackAnalysis.h"

namespace
{
    using ql::test::makeKickTrack;
    using ql::test::TrackMaker;

    double detectBpm (const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        double analysisRate = 0.0;
        const auto signal = ql::decimateToMono (buffer, sampleRate, analysisRate);
        return ql::detectTempo (signal, analysisRate, nullptr).bpm;
    }

    /** Hi-hats over a low rumble: no kick to line the beats up by (the rumble's
        rises fall anywhere in the beat), so the fine search cannot be trusted. */
    TrackMaker makeHatTrack (double bpm, double seconds)
    {
        TrackMaker track (44100.0, seconds);
        for (int beat = 0; 0.1 + beat * 60.0 / bpm < seconds - 0.1; ++beat)
            track.addHat (0.1 + beat * 60.0 / bpm, 0.5f);

        juce::Random random (7);
        const auto a = std::exp (-2.0 * juce::MathConstants<double>::pi * 80.0 / track.sampleRate);
        double y1 = 0.0, y2 = 0.0;

        for (int i = 0; i < track.buffer.getNumSamples(); ++i)
        {
            y1 = a * y1 + (1.0 - a) * (random.nextDouble() * 2.0 - 1.0);
            y2 = a * y2 + (1.0 - a) * y1;

            for (int ch = 0; ch < track.buffer.getNumChannels(); ++ch)
                track.buffer.addSample (ch, i, (float) (4.0 * y2));
        }

        return track;
    }

    struct SnapCase
    {
        const char* name;
        bool kicks;
        double bpm, expected;
    };

    class TempoSnap : public testing::TestWithParam<SnapCase> {};

    // A tempo within 0.1 of an integer becomes the integer unless clear kicks line
    // up noticeably better at the tempo found than at the integer.
    TEST_P (TempoSnap, roundsToTheIntegerOnlyWhenTheKicksDoNotSayOtherwise)
    {
        const auto c = GetParam();
        const auto track = c.kicks ? makeKickTrack (44100.0, c.bpm, 0.1, 60.0) : makeHatTrack (c.bpm, 60.0);
        EXPECT_DOUBLE_EQ (detectBpm (track.buffer, track.sampleRate), c.expected);
    }

    INSTANTIATE_TEST_SUITE_P (NearIntegers, TempoSnap, testing::Values (
        // Over a minute the kicks at the integer line up a quarter (127.95) to
        // 0.84 (127.99) as well as at the tempo found: not well enough.
        SnapCase { "kicksJustOffAnInteger", true, 127.95, 127.95 },
        SnapCase { "kicksJustAboveAnInteger", true, 124.06, 124.06 },
        SnapCase { "kicksOnAnInteger", true, 126.0, 126.0 },
        SnapCase { "hatsJustOffAnInteger", false, 127.95, 128.0 },
        SnapCase { "hatsFarFromAnInteger", false, 127.8, 127.8 },
        SnapCase { "kicksAHundredthOffAnInteger", true, 127.99, 127.99 }),
        [] (const auto& info) { return std::string (info.param.name); });
}
