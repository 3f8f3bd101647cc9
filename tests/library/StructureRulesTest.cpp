#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/StructureAnalysis.h"

namespace
{
    using ql::test::getChannel;
    using ql::test::TrackMaker;

    constexpr double rate = 11025.0;
    constexpr double bpm = 128.0;
    constexpr double period = 60.0 / bpm;

    struct BuildCase
    {
        double changeDb; // rise of the break's level from its first two bars to its last two
        int type;
    };

    class BreakBetweenKicks : public testing::TestWithParam<BuildCase> {};

    // Four 8-bar phrases: kick, a phrase without kick whose level rises, kick, kick.
    // A rise of 4 dB or more makes the phrase between the kicks a build, less a break.
    TEST_P (BreakBetweenKicks, isABuildWhenItRisesByFourDecibelsOrMore)
    {
        const auto c = GetParam();
        constexpr int barCount = 32;
        ql::BarEnergies bars;

        for (int b = 0; b < barCount; ++b)
        {
            const bool inBreak = b >= 8 && b < 16;
            const auto total = inBreak ? (b >= 14 ? 0.1 * std::pow (10.0, c.changeDb / 10.0) : 0.1) : 1.0;
            bars.low.push_back (total * 0.5);
            bars.mid.push_back (total * 0.3);
            bars.high.push_back (total * 0.2);
            bars.kick.push_back (! inBreak);
        }

        ql::StructureResult structure;
        structure.firstBeat = 0.5;
        structure.phraseStart = 0.5;

        const auto sections = ql::labelSections (bars, structure, barCount, 4.0 * period);

        ASSERT_GE (sections.size(), 3u);
        EXPECT_NEAR (sections[1].time, 0.5 + 8 * 4.0 * period, 1e-9);
        EXPECT_EQ (sections[1].type, c.type);
    }

    INSTANTIATE_TEST_SUITE_P (Rises, BreakBetweenKicks, testing::Values (
        BuildCase { 0.0, ql::breakdown }, BuildCase { 3.5, ql::breakdown }, BuildCase { 4.5, ql::buildUp },
        BuildCase { 12.0, ql::buildUp }));

    /** Hats on every beat (a little louder or softer each time) and a mid tone
        switched on or off at the given beats: a switch is a clear change there. */
    std::vector<float> makeSwitchedTone (std::vector<int> switches, int beats)
    {
        TrackMaker track (rate, beats * period, 1);
        juce::Random random (11);

        for (int b = 0; b < beats; ++b)
            track.addHat (b * period, 0.24f + 0.02f * random.nextFloat());

        switches.push_back (beats);

        for (size_t i = 0; i + 1 < switches.size(); i += 2)
            track.addTone (switches[i] * period, switches[i + 1] * period, 800.0, 0.4f);

        return getChannel (track.buffer);
    }

    struct PhaseCase
    {
        std::vector<int> switchBeats;
        int downbeat; // beat index the first beat moves to
    };

    class DownbeatChoice : public testing::TestWithParam<PhaseCase> {};

    // Changes on beats 1 mod 4 against fewer on 3 mod 4: the downbeat follows them
    // only when their scores add up to 1.5 times the next class's; otherwise the
    // first beat stays where the music starts (beat 0).
    TEST_P (DownbeatChoice, movesToTheClassOfChangesOnlyWhenItStandsOut)
    {
        const auto c = GetParam();
        const auto result = ql::detectStructure (makeSwitchedTone (c.switchBeats, 64), rate, bpm, 0.0);
        EXPECT_NEAR (result.firstBeat, c.downbeat * period, 1e-9);
    }

    INSTANTIATE_TEST_SUITE_P (Switches, DownbeatChoice, testing::Values (
        PhaseCase { { 5, 13, 21, 29, 39, 47 }, 1 },           // four on 1 mod 4 against two: 1.8 times
        PhaseCase { { 9, 13, 17, 21, 25, 31, 39, 47, 55 }, 0 }, // five against four: 1.24 times
        PhaseCase { { 5, 13, 23, 31 }, 0 }));                 // two against two: 1.13 times
}
