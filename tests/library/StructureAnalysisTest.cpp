/*
 * Checks the structure found in synthetic dance music: downbeat, phrase start, kick region and
 * sections. One test sends a complete track through ql::analyzeTrack, which has to find the tempo
 * as well. The others pass a known tempo and first beat straight to ql::detectStructure, so a
 * failure there points to the structure stage alone. The last test covers ql::getPercentile by
 * itself.
 */
#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/StructureAnalysis.h"
#include "library/TrackAnalysis.h"

namespace
{
    using ql::test::getChannel;
    using ql::test::TrackMaker;

    constexpr double rate = 11025.0;
    constexpr double bpm = 128.0;
    // 0.46875 s, so a bar of four beats lasts 1.875 s.
    constexpr double period = 60.0 / bpm;

    TEST (StructureAnalysis, findsDownbeatPhraseKickRegionAndSectionsOfADanceTrack)
    {
        const ql::test::StructuredTrack made (44100.0);
        const auto result = ql::analyzeTrack (made.track.buffer, made.track.sampleRate, nullptr);

        ASSERT_TRUE (result.ok);
        EXPECT_EQ (result.bpm, bpm);
        EXPECT_NEAR (result.firstBeat, made.downbeat, 0.008);
        EXPECT_NEAR (result.phraseStart, made.getBarTime (4), 0.008);
        EXPECT_NEAR (result.kickStart, made.getBarTime (12), 0.008);
        // The single region from bar 12 to bar 36 also covers the breakdown section from 20 to 28.
        EXPECT_NEAR (result.kickEnd, made.getBarTime (36), 0.008);

        const std::vector<std::pair<int, int>> expected { { 0, ql::intro }, { 12, ql::main }, { 20, ql::breakdown },
                                                          { 28, ql::drop }, { 36, ql::outro } };
        // The loop below indexes result.sections by the expected count, so a different size has to
        // stop the test.
        ASSERT_EQ (result.sections.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_NEAR (result.sections[i].time, made.getBarTime (expected[i].first), 0.008) << i;
            EXPECT_EQ (result.sections[i].type, expected[i].second) << i;
        }
    }

    struct KickBarsCase
    {
        const char* bars;     // one character a bar: K = kick on every beat, . = hats only
        int kickStartBar;     // -1 = no kick region
        // The first bar after the region: kicks up to bar 11 give 12.
        int kickEndBar;
    };

    class KickRegion : public testing::TestWithParam<KickBarsCase> {};

    TEST_P (KickRegion, followsRunsOfAtLeastFourKickBars)
    {
        const auto c = GetParam();
        const juce::String bars (c.bars);
        const auto firstBeat = 0.25;

        // The extra 0.5 s leaves room for the whole last beat. Sixteen bars take 0.25 + 30 + 0.5 =
        // 30.75 s.
        TrackMaker track (rate, firstBeat + bars.length() * 4 * period + 0.5, 1);
        for (int bar = 0; bar < bars.length(); ++bar)
        {
            for (int beat = 0; beat < 4; ++beat)
            {
                const auto t = firstBeat + (4 * bar + beat) * period;
                // Hats play in every bar, on and between the beats, so a bar without a kick is not
                // silent and the kick is the only difference.
                track.addHat (t);
                track.addHat (t + 0.5 * period);
                if (bars[bar] == 'K')
                    track.addKick (t);
            }
        }

        const auto result = ql::detectStructure (getChannel (track.buffer), rate, bpm, firstBeat);

        // The bar times expected below count from this beat, so it must not move to another
        // downbeat.
        EXPECT_DOUBLE_EQ (result.firstBeat, firstBeat);
        if (c.kickStartBar < 0)
        {
            EXPECT_EQ (result.kickStart, -1.0);
            EXPECT_EQ (result.kickEnd, -1.0);
            return;
        }

        // The tolerance is this small because the region has to lie exactly on bar lines of the
        // given grid, not where a kick was measured.
        EXPECT_NEAR (result.kickStart, firstBeat + c.kickStartBar * 4 * period, 1e-9);
        EXPECT_NEAR (result.kickEnd, firstBeat + c.kickEndBar * 4 * period, 1e-9);
    }

    // The last pattern has runs at bars 2 to 5 and 10 to 14. Both are long enough, so one region
    // reaches from 2 to 15 despite the four bars between them. Names of gtest cases may not
    // contain dots, so these become the letter o.
    INSTANTIATE_TEST_SUITE_P (BarPatterns, KickRegion, testing::Values (
        KickBarsCase { "KKKKKKKKKKKKKKKK", 0, 16 },
        KickBarsCase { "....KKK.KKKK....", 4, 12 },    // one bar without a kick does not split the run
        KickBarsCase { "....KKK..KKK....", -1, -1 },   // two bars do, leaving two runs of 3
        KickBarsCase { "....KKK.........", -1, -1 },
        KickBarsCase { "..KKKK....KKKKK.", 2, 15 }),
        [] (const auto& info) { return juce::String (info.param.bars).replaceCharacter ('.', 'o').toStdString(); });

    TEST (StructureAnalysis, kickFromTheVeryStartIsFoundWhenTheFirstBeatIsWithin70Ms)
    {
        // The windows around the first beats reach before the start of the track.
        for (const auto firstBeat : { 0.0, 0.004, 0.02, 0.069 })
        {
            TrackMaker track (rate, firstBeat + 64 * period + 0.3, 1);
            for (int beat = 0; beat < 64; ++beat)
                track.addKick (firstBeat + beat * period);

            const auto result = ql::detectStructure (getChannel (track.buffer), rate, bpm, firstBeat);
            EXPECT_NEAR (result.kickStart, firstBeat, 1e-9) << firstBeat;
            // The region ends where the last beat ends, 30 s after the first beat, and not at the
            // last kick, which is beat 63.
            EXPECT_NEAR (result.kickEnd, firstBeat + 64 * period, 1e-9) << firstBeat;
        }
    }

    TEST (StructureAnalysis, fewerThanSixteenBeatsLeaveTheGridAlone)
    {
        const auto firstBeat = 0.1;
        // Half a beat beyond the 15 kicks keeps the track short of a sixteenth beat.
        TrackMaker track (rate, firstBeat + 15.5 * period, 1);
        for (int beat = 0; beat < 15; ++beat)
            track.addKick (firstBeat + beat * period);

        const auto result = ql::detectStructure (getChannel (track.buffer), rate, bpm, firstBeat);
        // The first beat comes back exactly as given, while -1 and an empty list mark what was not
        // found.
        EXPECT_EQ (result.firstBeat, firstBeat);
        EXPECT_EQ (result.phraseStart, -1.0);
        EXPECT_EQ (result.kickStart, -1.0);
        EXPECT_EQ (result.kickEnd, -1.0);
        EXPECT_TRUE (result.sections.empty());
    }

    TEST (StructureAnalysis, percentileIsTheValueAtTheTruncatedRank)
    {
        // Unsorted on purpose; in sorted order each value equals its rank, so the results read as
        // ranks.
        const std::vector<double> values { 5, 1, 4, 2, 3, 9, 7, 8, 6, 0 };
        EXPECT_EQ (ql::getPercentile (values, 0.5), 4.0);    // rank 4 of 0..9
        // The rank is the fraction times the count less one: 0.9 * 9 = 8.1 gives 8, and 0.75 * 9 =
        // 6.75 gives 6.
        EXPECT_EQ (ql::getPercentile (values, 0.9), 8.0);
        EXPECT_EQ (ql::getPercentile (values, 0.75), 6.0);
        // A fraction above 1 is held at the last rank, and an empty list gives 0.
        EXPECT_EQ (ql::getPercentile (values, 2.0), 9.0);
        EXPECT_EQ (ql::getPercentile ({}, 0.5), 0.0);
    }
}
