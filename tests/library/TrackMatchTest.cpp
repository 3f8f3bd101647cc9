/*
 * Checks how well one track can follow another, from key and tempo up to picking the next entry in
 * a list. A table of pairs feeds the same input to the key, tempo, combined and text functions, so
 * the combined score is held to the two parts it is built from. Plain tests then take tempo
 * difference, energy, picking and transposing on their own. Keys are plain integers throughout,
 * and an unknown key or tempo scores a neutral 0.5 instead of ruling the pair out.
 */
#include <gtest/gtest.h>

#include "library/TrackMatch.h"

namespace
{
    // Majors take 0 to 11 in semitones above C and minors 12 to 23 in the same order, so A minor
    // is 12 + 9 = 21.
    constexpr int cMajor = 0, dMajor = 2, eMajor = 4, gMajor = 7, bbMajor = 10;
    constexpr int cMinor = 12, eMinor = 16, aMinor = 21;

    struct PairCase
    {
        int keyA;
        double bpmA;
        int keyB;
        double bpmB;
        int relation;
        double keyScore;
        double tempoScore;
        const char* text;
    };

    class MatchOfPair : public testing::TestWithParam<PairCase> {};

    TEST_P (MatchOfPair, scoresKeyAndTempo)
    {
        const auto c = GetParam();
        EXPECT_EQ (ql::getKeyRelation (c.keyA, c.keyB), c.relation);
        EXPECT_DOUBLE_EQ (ql::scoreKeyMatch (c.keyA, c.keyB), c.keyScore);
        EXPECT_NEAR (ql::scoreTempoMatch (c.bpmA, c.bpmB), c.tempoScore, 1e-9);
        // For 125 against 130 bpm with a key score of 0.5 this expects 0.55 x 0.5 + 0.45 x 4/7,
        // about 0.532.
        EXPECT_NEAR (ql::scoreTrackMatch (c.keyA, c.bpmA, c.keyB, c.bpmB), 0.55 * c.keyScore + 0.45 * c.tempoScore,
                     1e-9);
        EXPECT_EQ (ql::getMatchText (c.keyA, c.bpmA, c.keyB, c.bpmB), juce::String (c.text));
    }

    // The tempo score is full at 1 % difference and zero at 8 %; 4/7 at 4 % fits a straight fall
    // between them, (8 - 4) / (8 - 1). In the text a key of -1 drops the key part, while 24 keeps
    // the arrow with nothing after it. Relations repeat in the table, so the index keeps the
    // generated test names unique.
    INSTANTIATE_TEST_SUITE_P (KeyAndTempoPairs, MatchOfPair, testing::Values (
        PairCase { cMajor, 128.0, cMajor, 128.0, 1, 1.0, 1.0, "1d->1d +0.0%" },
        PairCase { cMajor, 128.0, aMinor, 64.0, 2, 0.9, 1.0, "1d->1m +0.0%" },      // half tempo is the same tempo
        PairCase { cMajor, 128.0, gMajor, 256.0, 3, 0.9, 1.0, "1d->2d +0.0%" },
        PairCase { cMajor, 128.0, eMinor, 129.28, 4, 0.6, 1.0, "1d->2m +1.0%" },
        PairCase { cMajor, 125.0, dMajor, 130.0, 5, 0.5, 4.0 / 7.0, "1d->3d +4.0%" },
        PairCase { cMajor, 100.0, bbMajor, 92.0, 6, 0.15, 0.0, "1d->11d -8.0%" },  // two steps counter-clockwise
        PairCase { cMajor, 100.0, eMajor, 91.0, 6, 0.0, 0.0, "1d->5d -9.0%" },
        PairCase { cMinor, 128.0, -1, 128.0, 0, 0.5, 1.0, "+0.0%" },
        PairCase { cMajor, 0.0, 24, 128.0, 0, 0.5, 0.5, "1d->" },
        PairCase { -1, 0.0, cMajor, -5.0, 0, 0.5, 0.5, "" }),
        [] (const auto& info) { return "pair" + std::to_string (info.index) + "Relation" + std::to_string (info.param.relation); });

    TEST (TrackMatch, tempoDifferenceTakesTheClosestOfHalfSameAndDouble)
    {
        EXPECT_DOUBLE_EQ (ql::getTempoDifference (128.0, 64.0), 0.0);
        EXPECT_DOUBLE_EQ (ql::getTempoDifference (128.0, 256.0), 0.0);
        // The result is a signed percentage of the first tempo: 246 counts as 123, which is 2.5 %
        // above 120.
        EXPECT_NEAR (ql::getTempoDifference (120.0, 246.0), 2.5, 1e-9);
        EXPECT_NEAR (ql::getTempoDifference (120.0, 58.5), -2.5, 1e-9);
        EXPECT_EQ (ql::getTempoDifference (0.0, 120.0), 0.0);
    }

    TEST (TrackMatch, energyScoreAndTargetCurves)
    {
        EXPECT_DOUBLE_EQ (ql::scoreEnergyMatch (7, 7.0), 1.0);
        // Three levels away from the target costs half the score, and eight levels stop at 0
        // instead of going negative. An energy or target of 0 means unknown and gives 0.5.
        EXPECT_DOUBLE_EQ (ql::scoreEnergyMatch (4, 7.0), 0.5);
        EXPECT_DOUBLE_EQ (ql::scoreEnergyMatch (1, 9.0), 0.0);
        EXPECT_DOUBLE_EQ (ql::scoreEnergyMatch (0, 5.0), 0.5);
        EXPECT_DOUBLE_EQ (ql::scoreEnergyMatch (5, 0.0), 0.5);

        // With energies from 4 to 8, the peak curve climbs until progress 0.7 and is halfway back
        // down, at 6, by the end. Progress beyond 1 is held at the end value, and an unknown curve
        // number gives 0, the same as no curve.
        struct { int curve; double progress, expected; } cases[] {
            { ql::energyCurveRising, 0.5, 6.0 }, { ql::energyCurveRising, 2.0, 8.0 },
            { ql::energyCurvePeak, 0.35, 6.0 }, { ql::energyCurvePeak, 0.7, 8.0 }, { ql::energyCurvePeak, 1.0, 6.0 },
            { ql::energyCurveTop, 0.1, 8.0 }, { ql::energyCurveNone, 0.5, 0.0 }, { 9, 0.5, 0.0 } };

        for (const auto& c : cases)
            EXPECT_NEAR (ql::getTargetEnergy (c.curve, c.progress, 4.0, 8.0), c.expected, 1e-9)
                << c.curve << " " << c.progress;
    }

    TEST (TrackMatch, bestMatchScansFromAfterTheCurrentEntryAndSkipsUnusable)
    {
        const ql::MatchCandidate good { gMajor, 128.0, true, 6 };
        const ql::MatchCandidate poor { eMajor, 140.0, true, 2 };
        const ql::MatchCandidate off { gMajor, 128.0, false, 6 };

        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, {}, 0, 0.0), -1);
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { off, off }, 0, 0.0), -1);
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { poor, good, poor }, 0, 0.0), 1);
        // The current entry is still a candidate, but it is reached last.
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { good, off }, 0, 0.0), 0);   // only the current one is usable

        // Equal scores: the first reached after the current entry wins, wrapping round.
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { good, good, good }, 1, 0.0), 2);
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { good, good, good }, 2, 0.0), 0);
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { good, good, good }, -1, 0.0), 0);

        // A target energy can outweigh a slightly worse key.
        const ql::MatchCandidate calmSameKey { cMajor, 128.0, true, 1 };
        const ql::MatchCandidate energeticFifth { gMajor, 128.0, true, 8 };
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { calmSameKey, energeticFifth }, 1, 0.0), 0);
        // The energetic entry is reached second and loses 0.55 x 0.1 = 0.055 on key, so its energy
        // score must more than make up for that.
        EXPECT_EQ (ql::pickBestMatch (cMajor, 128.0, { calmSameKey, energeticFifth }, 1, 8.0), 1);
    }

    TEST (TrackMatch, transpositionKeepsTheModeAndLeavesUnknownKeysAlone)
    {
        EXPECT_EQ (ql::transposeKey (aMinor, -12), aMinor);
        EXPECT_EQ (ql::transposeKey (aMinor, 3), cMinor);
        EXPECT_EQ (ql::transposeKey (cMajor, -1), 11);
        // Only the root wraps, within its own block of twelve: 7 + 29 = 36 lands on 0.
        EXPECT_EQ (ql::transposeKey (gMajor, 29), 0);
        EXPECT_EQ (ql::transposeKey (30, 5), 30);
        EXPECT_EQ (ql::transposeKey (-1, 5), -1);
    }
}
