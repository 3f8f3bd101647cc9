/*
 * Feeds computed signals to ql::computeEnergy and checks the loudness, brightness, onset rate and
 * rating it returns. Low sines from makeSine serve as calm music and bursts of random full-scale
 * samples as busy music, so the levels can be worked out beforehand. The later tests vary the
 * region, the tempo and the length. The random generators have fixed seeds, so a run repeats the
 * same samples.
 */
#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/EnergyAnalysis.h"

namespace
{
    using ql::test::getChannel;
    using ql::test::TrackMaker;

    constexpr double rate = 11025.0;

    std::vector<float> makeSine (double seconds, double frequency, float level)
    {
        std::vector<float> out ((size_t) (seconds * rate));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate);
        return out;
    }

    TEST (EnergyAnalysis, quietSlowDullSparseTrackRatesOneAndLoudFastBrightBusyTrackTen)
    {
        // A sine with a peak of 0.1 has a mean square of 0.005, which is -23 dB. The two -1.0
        // arguments give no region, so the whole signal counts.
        const auto calm = ql::computeEnergy (makeSine (8.0, 100.0, 0.1f), rate, 100.0, -1.0, -1.0);
        EXPECT_NEAR (calm.loudnessDb, -23.0, 0.1);
        EXPECT_LT (calm.brightnessDb, -60.0);
        EXPECT_EQ (calm.onsetsPerBeat, 0.0);
        EXPECT_EQ (calm.energy, 1);

        // Full-scale noise bursts, 30 ms on and 30 ms off: over 7 onsets a beat at 140 BPM.
        juce::Random random (3);
        std::vector<float> bursts ((size_t) (8.0 * rate));
        for (size_t i = 0; i < bursts.size(); ++i)
            bursts[i] = (i % 662) < 331 ? (random.nextBool() ? 1.0f : -1.0f) : 0.0f;

        const auto wild = ql::computeEnergy (bursts, rate, 140.0, -1.0, -1.0);
        // Half the samples are 1 or -1 and the rest 0, so the mean square is about 0.5, or -3 dB.
        EXPECT_GT (wild.loudnessDb, -8.0);
        EXPECT_GT (wild.brightnessDb, -10.0);
        EXPECT_GT (wild.onsetsPerBeat, 6.0);
        EXPECT_EQ (wild.energy, 10);
    }

    TEST (EnergyAnalysis, isMeasuredOverTheKickRegionOnly)
    {
        // A loud, busy middle between quiet ends.
        auto signal = makeSine (30.0, 100.0, 0.01f);
        juce::Random random (5);
        for (auto i = (size_t) (10.0 * rate); i < (size_t) (20.0 * rate); ++i)
            signal[i] = (i % 662) < 331 ? (random.nextBool() ? 1.0f : -1.0f) : 0.0f;

        EXPECT_EQ (ql::computeEnergy (signal, rate, 140.0, 10.0, 20.0).energy, 10);
        EXPECT_LT (ql::computeEnergy (signal, rate, 140.0, -1.0, -1.0).energy, 10);
    }

    TEST (EnergyAnalysis, noTempoShortRegionOrSilenceGivesNoEnergy)
    {
        const auto sine = makeSine (10.0, 100.0, 0.5f);
        // Ratings start at 1, so 0 means that there is none.
        EXPECT_EQ (ql::computeEnergy (sine, rate, 0.0, -1.0, -1.0).energy, 0);
        EXPECT_EQ (ql::computeEnergy (sine, rate, 128.0, 1.0, 4.9).energy, 0);   // 3.9 s
        EXPECT_GT (ql::computeEnergy (sine, rate, 128.0, 1.0, 5.0).energy, 0);   // 4 s
        EXPECT_EQ (ql::computeEnergy (makeSine (3.9, 100.0, 0.5f), rate, 128.0, -1.0, -1.0).energy, 0);
        // Ten seconds are long enough and the tempo is given, so only the silence can account for
        // the 0.
        EXPECT_EQ (ql::computeEnergy (std::vector<float> (11025 * 10, 0.0f), rate, 128.0, -1.0, -1.0).energy, 0);
    }
}
