#include <gtest/gtest.h>

#include "engine/DeckPlayer.h"
#include "support/DeckRig.h"
#include "support/RealtimeGuard.h"
#include "support/TrackSignals.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using ql::DeckCommandType;
using ql::test::DeckRig;

namespace
{
    constexpr double trackRate = 44100.0;
    constexpr double trackSeconds = 20.0;

    struct RateAndBlock
    {
        double deviceRate;
        int blockSize;
    };

    std::string nameOf (const testing::TestParamInfo<RateAndBlock>& info)
    {
        return std::to_string ((int) info.param.deviceRate) + "Hz_block" + std::to_string (info.param.blockSize);
    }

    const auto ratesAndBlocks = testing::Values (RateAndBlock { 44100.0, 512 },
                                                 RateAndBlock { 48000.0, 64 },
                                                 RateAndBlock { 96000.0, 1 },
                                                 RateAndBlock { 44100.0, 333 });

    /** One step of a scenario: a command, or (type -1) rendering for a while. */
    struct Step
    {
        int type;
        double value = 0.0;
        bool flag = false;
    };

    Step cmd (DeckCommandType type, double value = 0.0, bool flag = false) { return { (int) type, value, flag }; }
    Step renderFor (double seconds) { return { -1, seconds }; }

    /** Loads a track onto a rig and takes it, stopped at a start position. */
    void load (DeckRig& rig, std::shared_ptr<ql::TrackAudio> audio, double bpm, double firstBeat, double startSeconds)
    {
        rig.deck.setBeatGrid (bpm, firstBeat);
        rig.deck.setTrack (std::move (audio), startSeconds);
        rig.renderSamples (0);
    }

    void run (DeckRig& rig, const std::vector<Step>& steps)
    {
        for (auto& step : steps)
        {
            if (step.type < 0)
                rig.renderSeconds (step.value);
            else
                rig.deck.postCommand (step.type, step.value, step.flag);
        }

        rig.renderSamples (0);
    }

    /** The position the last output sample says was playing (ramp track). */
    double heardSeconds (const DeckRig& rig)
    {
        return rig.left.back() * trackSeconds;
    }

    //==============================================================================
    // Commands against a time-encoded ramp with a 100 BPM grid whose first beat
    // is at 0.1 s: beats fall on 0.1, 0.7, 1.3, 1.9, 2.5, 3.1, 3.7 ... s and a beat
    // lasts 0.6 s. Every case starts stopped at 0.9 s.
    struct CommandCase
    {
        const char* name;
        bool quantize;
        double bpm;
        std::vector<Step> steps;
        bool playing;
        double position, cue, loopIn, loopOut;
        bool loopActive;
    };

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    const std::vector<CommandCase> commandCases {
        { "cuePressedOnAStoppedDeckPlaysFromTheNearestBeatWhileHeld", true, 100,
          { cmd (DeckCommandType::cuePressed), renderFor (0.5) }, true, 1.2, 0.7, -1, -1, false },
        { "cueReleasedReturnsToTheCuePoint", true, 100,
          { cmd (DeckCommandType::cuePressed), renderFor (0.5), cmd (DeckCommandType::cueReleased), renderFor (0.1) }, false, 0.7, 0.7, -1, -1, false },
        { "playDuringAHeldCueKeepsPlayingAfterRelease", true, 100,
          { cmd (DeckCommandType::cuePressed), renderFor (0.5), cmd (DeckCommandType::play), renderFor (0.25),
            cmd (DeckCommandType::cueReleased), renderFor (0.25) }, true, 1.7, 0.7, -1, -1, false },
        { "togglePlayDuringAHeldCueKeepsPlayingAfterRelease", true, 100,
          { cmd (DeckCommandType::cuePressed), renderFor (0.5), cmd (DeckCommandType::togglePlay), renderFor (0.25),
            cmd (DeckCommandType::cueReleased), renderFor (0.25) }, true, 1.7, 0.7, -1, -1, false },
        { "cuePressedWhilePlayingStopsAtTheCuePoint", false, 100,
          { cmd (DeckCommandType::setCuePoint, 0.5), cmd (DeckCommandType::play), renderFor (1.0),
            cmd (DeckCommandType::cuePressed), renderFor (0.1) }, false, 0.5, 0.5, -1, -1, false },
        { "togglePlayStartsAndStops", false, 100,
          { cmd (DeckCommandType::togglePlay), renderFor (1.0), cmd (DeckCommandType::togglePlay), renderFor (0.1) }, false, 1.9, 0.9, -1, -1, false },
        { "pauseStops", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.5), cmd (DeckCommandType::pause), renderFor (0.1) }, false, 1.4, 0.9, -1, -1, false },
        { "seekWithoutQuantizeLandsExactly", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 5.0), renderFor (0.2) }, true, 5.2, 0.9, -1, -1, false },
        { "quantizedSeekKeepsTheBeatPhase", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 5.0), renderFor (0.2) }, true, 5.0, 0.9, -1, -1, false },
        { "quantizedSeekWithTheExactFlagLandsExactly", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 5.0, true), renderFor (0.2) }, true, 5.2, 0.9, -1, -1, false },
        { "quantizedSeekOnAStoppedDeckLandsExactly", true, 100,
          { cmd (DeckCommandType::seek, 5.0), renderFor (0.1) }, false, 5.0, 0.9, -1, -1, false },
        { "seekBeforeTheStartWhilePlayingMovesOnByWholeBeats", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, -0.25), renderFor (0.2) }, true, 0.55, 0.9, -1, -1, false },
        { "seekPastTheEndIsClampedAndEndsTheTrack", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.1), cmd (DeckCommandType::seek, 100.0), renderFor (0.1) }, false, trackSeconds, 0.9, -1, -1, false },
        { "setCuePointBelowZeroIsClamped", false, 100,
          { cmd (DeckCommandType::setCuePoint, -3.0) }, false, 0.9, 0.0, -1, -1, false },
        { "setCuePointPastTheEndIsClamped", false, 100,
          { cmd (DeckCommandType::setCuePoint, 50.0) }, false, 0.9, trackSeconds, -1, -1, false },
        { "quantizedBeatLoopStartsOnTheBeatBelowAndWraps", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 4), renderFor (2.5) }, true, 1.3, 0.9, 0.7, 3.1, true },
        { "beatLoopWithSameLengthSwitchesLoopOff", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 4), renderFor (0.5),
            cmd (DeckCommandType::beatLoop, 4), renderFor (0.2) }, true, 1.9, 0.9, 0.7, 3.1, false },
        { "beatLoopWithAnotherLengthReplacesTheLoop", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 4), renderFor (0.5),
            cmd (DeckCommandType::beatLoop, 1), renderFor (0.5) }, true, 1.6, 0.9, 1.3, 1.9, true },
        { "beatLoopWithoutQuantizeStartsAtThePosition", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 1), renderFor (0.8) }, true, 1.4, 0.9, 1.2, 1.8, true },
        { "quantizedBeatLoopBeforeTheFirstBeatStartsOnTheFirstBeat", true, 100,
          { cmd (DeckCommandType::seek, 0.05), cmd (DeckCommandType::beatLoop, 4) }, false, 0.1, 0.9, 0.1, 2.5, true },
        { "beatLoopNearTheEndEndsAtTheLastSampleAndStillWraps", true, 100,
          { cmd (DeckCommandType::seek, 19.5), cmd (DeckCommandType::beatLoop, 4), cmd (DeckCommandType::play), renderFor (1.0) },
          true, 19.8, 0.9, 19.3, trackSeconds, true },
        { "loopInAloneSetsNoLoop", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), renderFor (0.2) }, true, 1.4, 0.9, 1.2, -1, false },
        { "loopOutAtThePlayheadJumpsBackToLoopIn", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), renderFor (0.5),
            cmd (DeckCommandType::loopOut), renderFor (0.2) }, true, 1.4, 0.9, 1.2, 1.7, true },
        { "quantizedLoopInAndOutSnapToTheNearestBeats", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), renderFor (0.6),
            cmd (DeckCommandType::loopOut), renderFor (0.3) }, true, 1.5, 0.9, 1.3, 1.9, true },
        { "loopOutRightAfterLoopInMakesAOneBeatLoop", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), cmd (DeckCommandType::loopOut), renderFor (0.2) },
          true, 1.4, 0.9, 1.2, 1.8, true },
        { "loopOutRightAfterLoopInWithoutTempoMakesAHalfSecondLoop", false, 0,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), cmd (DeckCommandType::loopOut), renderFor (0.2) },
          true, 1.4, 0.9, 1.2, 1.7, true },
        { "loopOutWithoutLoopInDoesNothing", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopOut), renderFor (0.2) }, true, 1.4, 0.9, -1, -1, false },
        { "reloopAfterLoopOffJumpsBackIntoTheLoop", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), cmd (DeckCommandType::loopOut), renderFor (0.2),
            cmd (DeckCommandType::loopOff), renderFor (0.6), cmd (DeckCommandType::reloop), renderFor (0.1) }, true, 1.3, 0.9, 1.2, 1.8, true },
        { "reloopOnAnActiveLoopSwitchesItOff", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), cmd (DeckCommandType::loopOut), renderFor (0.2),
            cmd (DeckCommandType::reloop), renderFor (0.6) }, true, 2.0, 0.9, 1.2, 1.8, false },
        { "halvingTheLoopLengthWrapsAPositionBeyondTheNewEnd", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 4), renderFor (1.5),
            cmd (DeckCommandType::setLoopLength, 2), renderFor (0.1) }, true, 1.6, 0.9, 0.7, 1.9, true },
        { "doublingTheLoopLengthLetsThePositionRunOn", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 1), renderFor (0.2),
            cmd (DeckCommandType::setLoopLength, 2), renderFor (0.5) }, true, 1.3, 0.9, 0.7, 1.9, true },
        { "setLoopLengthWithoutTempoDoesNothing", false, 0,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), cmd (DeckCommandType::loopOut),
            cmd (DeckCommandType::setLoopLength, 2), renderFor (0.2) }, true, 1.4, 0.9, 1.2, 1.7, true },
        { "beatJumpForwardMovesByBeats", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatJump, 4), renderFor (0.1) }, true, 3.7, 0.9, -1, -1, false },
        { "beatJumpBackPastTheStartLandsOnTheSameBeatPhase", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.4), cmd (DeckCommandType::beatJump, -4), renderFor (0.1) }, true, 0.2, 0.9, -1, -1, false },
        { "beatJumpWithoutTempoMovesByHalfSeconds", false, 0,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatJump, -1), renderFor (0.1) }, true, 0.8, 0.9, -1, -1, false },
        { "beatJumpWithoutTempoPastTheStartLandsAtZero", false, 0,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatJump, -10), renderFor (0.1) }, true, 0.1, 0.9, -1, -1, false },
        { "beatJumpCarriesAnActiveLoopAlong", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 1), cmd (DeckCommandType::beatJump, 4), renderFor (0.05) },
          true, 3.65, 0.9, 3.1, 3.7, true },
        { "beatJumpMovingALoopBelowZeroKeepsItsLengthFromZero", true, 100,
          { cmd (DeckCommandType::play), renderFor (0.35), cmd (DeckCommandType::beatLoop, 1), cmd (DeckCommandType::beatJump, -2), renderFor (0.1) },
          true, 0.15, 0.9, 0.0, 0.6, true },
        { "beatLoopWithoutTempoDoesNothing", true, 0,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 4), renderFor (0.2) }, true, 1.4, 0.9, -1, -1, false },
        { "aSeekToNotANumberIsIgnored", false, 100,
          { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, nan), renderFor (0.2) }, true, 1.4, 0.9, -1, -1, false },
        { "anInfiniteCuePointIsIgnored", false, 100,
          { cmd (DeckCommandType::setCuePoint, std::numeric_limits<double>::infinity()) }, false, 0.9, 0.9, -1, -1, false },
        { "anUnknownCommandIsIgnored", false, 100,
          { { 99, 3.0, true }, cmd (DeckCommandType::play), renderFor (0.1) }, true, 1.0, 0.9, -1, -1, false },
    };

    class DeckPlayerCommands : public testing::TestWithParam<RateAndBlock> {};
}

TEST_P (DeckPlayerCommands, eachCommandLeavesTheDeckWhereADjExpects)
{
    const auto [deviceRate, blockSize] = GetParam();
    const auto ramp = ql::test::makeRampTrack (trackSeconds, trackRate);

    for (auto& c : commandCases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (deviceRate, blockSize);
        rig.context.quantize = c.quantize;
        load (rig, ramp, c.bpm, 0.1, 0.9);
        run (rig, c.steps);

        auto& deck = rig.deck;
        EXPECT_EQ (deck.playingPublished.load(), c.playing);
        EXPECT_NEAR (deck.positionSeconds.load(), c.position, 1.0e-4);
        EXPECT_NEAR (deck.cueSeconds.load(), c.cue, 1.0e-6);
        EXPECT_NEAR (deck.loopInSeconds.load(), c.loopIn, 1.0e-6);
        EXPECT_NEAR (deck.loopOutSeconds.load(), c.loopOut, 1.0e-6);
        EXPECT_EQ (deck.loopActivePublished.load(), c.loopActive);

        // What is heard agrees with the published position; a stopped deck is silent.
        if (c.playing)
            EXPECT_NEAR (heardSeconds (rig), c.position, 1.0e-3);
        else if (! rig.left.empty())
            EXPECT_EQ (rig.left.back(), 0.0f);

        rig.expectRealtimeSafe();
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DeckPlayerCommands, ratesAndBlocks, nameOf);

//==============================================================================
namespace
{
    // Scenario steps beyond commands and rendering.
    constexpr int keylockStep = -2;   // value: 1 on, 0 off
    constexpr int handOverStep = -3;  // value: start seconds of a new track
    constexpr int followStep = -4;    // value: source tempo; the source leads by 0.3 beat

    Step keylock (bool on) { return { keylockStep, on ? 1.0 : 0.0 }; }
    Step handOver (double startSeconds) { return { handOverStep, startSeconds }; }
    Step followSource (double tempo) { return { followStep, tempo }; }

    struct TransitionCase
    {
        const char* name;
        std::vector<Step> steps;
    };

    // A 1 kHz sine on a 123 BPM grid (a beat is not a whole number of cycles, so
    // an undeclicked jump lands on another phase), played at a tempo of 1.06.
    constexpr double sineHz = 1000.0, sineBpm = 123.0, sinePitch = 1.06;
    constexpr float sineAmplitude = 0.5f;

    const std::vector<TransitionCase> transitionCases {
        { "start", { cmd (DeckCommandType::play), renderFor (0.3) } },
        { "stop", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::pause), renderFor (0.2) } },
        { "cuePreviewAndRelease", { cmd (DeckCommandType::cuePressed), renderFor (0.3), cmd (DeckCommandType::cueReleased), renderFor (0.2) } },
        { "cueWhilePlaying", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::cuePressed), renderFor (0.2) } },
        { "seek", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 5.01234), renderFor (0.2) } },
        { "beatJump", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatJump, -1), renderFor (0.2) } },
        { "beatLoopWrapping", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 0.37), renderFor (1.0) } },
        { "loopOutJumpingBack", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::loopIn), renderFor (0.1234),
                                  cmd (DeckCommandType::loopOut), renderFor (0.5) } },
        { "keylockSwitches", { cmd (DeckCommandType::play), renderFor (0.3), keylock (true), renderFor (0.3), keylock (false), renderFor (0.3) } },
        { "keylockStart", { keylock (true), cmd (DeckCommandType::play), renderFor (0.3) } },
        { "keylockSeek", { keylock (true), cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 3.3), renderFor (0.3) } },
        { "keylockLoopWrapping", { keylock (true), cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatLoop, 0.37), renderFor (1.0) } },
        { "trackHandOver", { cmd (DeckCommandType::play), renderFor (0.3), handOver (2.0), renderFor (0.3) } },
        { "phaseSyncJump", { followSource (130.0), cmd (DeckCommandType::play), renderFor (0.5) } },
    };

    class DeckPlayerDeclicking : public testing::TestWithParam<RateAndBlock> {};
}

TEST_P (DeckPlayerDeclicking, everyTransitionStaysAsSmoothAsTheSignal)
{
    const auto [deviceRate, blockSize] = GetParam();
    const auto sine = ql::test::makeSineTrack (trackSeconds, trackRate, sineHz, sineAmplitude);
    const auto other = ql::test::makeTrack (trackSeconds, trackRate, [] (int i, int)
    {
        return sineAmplitude * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 700.0 * i / trackRate);
    });

    // The steepest the signal itself gets at the fastest tempo in these cases.
    const auto ownStep = 2.0 * sineAmplitude * std::sin (juce::MathConstants<double>::pi * sineHz * sinePitch / deviceRate);

    for (auto& c : transitionCases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (deviceRate, blockSize);
        rig.context.pitchRatio = sinePitch;
        load (rig, sine, sineBpm, 0.05, 1.0);

        for (auto& step : c.steps)
        {
            if (step.type == keylockStep)
                rig.context.keylock = step.value > 0.5;
            else if (step.type == handOverStep)
                rig.deck.setTrack (other, step.value);
            else if (step.type == followStep)
            {
                rig.context.sync = true;
                rig.followFakeSource (step.value, 0.3, false);
            }
            else
                run (rig, { step });
        }

        EXPECT_LT (ql::test::largestStep (rig.left), 1.5 * ownStep);
        EXPECT_LT (ql::test::largestStep (rig.right), 1.5 * ownStep);
        rig.expectRealtimeSafe();
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DeckPlayerDeclicking, ratesAndBlocks, nameOf);
