#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/TempoAnalysis.h"
#include "library/TrackAnalysis.h"

namespace
{
    using ql::test::TrackMaker;

    double detectBpm (const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        double analysisRate = 0.0;
        const auto signal = ql::decimateToMono (buffer, sampleRate, analysisRate);
        return ql::detectTempo (signal, analysisRate, nullptr).bpm;
    }

    TrackMaker makeTwoPulses (double bpmA, float levelA, double bpmB, float levelB, double seconds)
    {
        TrackMaker track (44100.0, seconds);
        for (int i = 0; 0.05 + i * 60.0 / bpmA < seconds - 0.5; ++i)
            track.addKick (0.05 + i * 60.0 / bpmA, levelA);
        for (int i = 0; 0.13 + i * 60.0 / bpmB < seconds - 0.5; ++i)
            track.addClick (0.13 + i * 60.0 / bpmB, levelB);
        return track;
    }

    struct PriorCase
    {
        float clickLevel;
        double expected;
    };

    class TempoPrior : public testing::TestWithParam<PriorCase> {};

    // Kicks at 120 BPM against clicks at 200 (folded to 100): the log-normal prior,
    // 1.2 octaves wide around 120, holds 200 at 0.83 of 120's weight, so the clicks
    // win from a level between 0.022 and 0.023 on. A prior 1.1 octaves wide moves
    // that level above 0.023, one 1.3 octaves wide below 0.022.
    TEST_P (TempoPrior, weighsTempiFarFrom120AsALogNormalOf1Point2Octaves)
    {
        const auto c = GetParam();
        const auto track = makeTwoPulses (120.0, 0.5f, 200.0, c.clickLevel, 40.0);
        EXPECT_EQ (detectBpm (track.buffer, track.sampleRate), c.expected);
    }

    INSTANTIATE_TEST_SUITE_P (KicksAgainstClicks, TempoPrior, testing::Values (
        PriorCase { 0.01f, 120.0 }, PriorCase { 0.022f, 120.0 }, PriorCase { 0.023f, 100.0 }, PriorCase { 0.05f, 100.0 }));
}
