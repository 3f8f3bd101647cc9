/*
 * Drives a deck player with scripted commands and rendering, then compares the state it publishes
 * and the samples it puts out with values worked out by hand. Most tests build a fresh rig, load a
 * synthetic track, post steps and render, since a posted command or a newly set track takes effect
 * in a later render call. Ramp tracks turn an output sample back into a track position, while sine
 * tracks expose clicks as oversized steps between samples. The groups cover commands, smooth
 * transitions, track hand-over and ownership, queue and end-of-track limits, position estimation,
 * and tempo and phase sync.
 */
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
using ql::test::RateAndBlock;

namespace
{
    constexpr double trackRate = 44100.0;
    constexpr double trackSeconds = 20.0;

    // Shared by the three suites that vary the device rate. Block size 1 gives each sample its own
    // render call, and 333 divides neither a beat nor a fade evenly. The command cases expect the
    // same positions for all four pairs, so a result that depends on where block borders fall
    // fails here.
    const auto ratesAndBlocks = testing::Values (RateAndBlock { 44100.0, 512 },
                                                 RateAndBlock { 48000.0, 64 },
                                                 RateAndBlock { 96000.0, 1 },
                                                 RateAndBlock { 44100.0, 333 });

    /** One step of a scenario: a command, or (type -1) rendering for a while. */
    struct Step
    {
        // Held as a plain int so that negative markers and an unknown command number such as 99
        // fit beside the real command types.
        int type;
        // Seconds for a wait, a seek or a cue point; beats for beat loops, loop lengths and beat
        // jumps.
        double value = 0.0;
        // On a seek this asks for the exact target even when quantize is on. With a seek to 5.0
        // from a deck playing at 1.2 s, false lands at 4.8 s and true at 5.0 s.
        bool flag = false;
    };

    // The parameter type keeps ordinary scenario steps to real commands; the unknown-command case
    // has to build its Step by hand.
    Step cmd (DeckCommandType type, double value = 0.0, bool flag = false) { return { (int) type, value, flag }; }
    Step renderFor (double seconds) { return { -1, seconds }; }

    /** Loads a track onto a rig and takes it, stopped at a start position. */
    void load (DeckRig& rig, std::shared_ptr<ql::TrackAudio> audio, double bpm, double firstBeat, double startSeconds)
    {
        rig.deck.setBeatGrid (bpm, firstBeat);
        rig.deck.setTrack (std::move (audio), startSeconds);
        // A render of no samples is enough for a stopped deck to take the track. A playing deck
        // would first have to fade out, and a retired track that has not been collected yet would
        // hold the swap back.
        rig.renderSamples (0);
    }

    // Commands that follow each other without a wait are queued together and reach the deck in the
    // same render, in the order posted. The loop-in and loop-out pairs rely on that: no time
    // passes between them, so both see the same position.
    void run (DeckRig& rig, const std::vector<Step>& steps)
    {
        for (auto& step : steps)
        {
            if (step.type < 0)
                rig.renderSeconds (step.value);
            else
                rig.deck.postCommand (step.type, step.value, step.flag);
        }

        // Applies commands posted after the last wait. Without it a scenario that ends in a
        // command, such as setting the cue point to -3.0 on a stopped deck, would be checked
        // before the deck had seen it.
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
        // Decides whether positions snap to the grid. A cue pressed at 0.9 s snaps to the nearest
        // beat, 0.7, as it is 0.2 s away against 0.4 s for 1.3. A beat loop instead takes the beat
        // at or below the position: from 1.2 s it starts at 0.7, although 1.3 is nearer.
        bool quantize;
        // With 0 there is no beat length: beat loops and loop length changes do nothing, while
        // beat jumps and a loop out placed right on the loop in fall back to half a second per
        // beat. So a jump of -1 from 1.2 s lands on 0.7 s.
        double bpm;
        std::vector<Step> steps;
        bool playing;
        // State expected after the last step, in track seconds; -1 marks a loop point that is not
        // set. A lone loop in thus leaves 1.2 and -1.
        double position, cue, loopIn, loopOut;
        // Separate from the loop points, because switching a loop off keeps them for a later
        // reloop: the points stay at 1.2 and 1.8 while this is false.
        bool loopActive;
    };

    // Any comparison with this value is false, so clamping to a range would not reliably catch it
    // as a seek target. The case expects 0.9 + 0.3 + 0.2 = 1.4 s, as if the seek had not been
    // sent.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    // Expected positions are the start plus the waits, corrected for jumps and wraps. A quantized
    // seek from 1.2 s to 5.0 keeps the beat phase: 1.2 lies 0.5 s past beat 0.7, and the spot
    // nearest 5.0 that lies 0.5 s past a beat is 4.8, so 0.2 s later the deck is at 5.0. A
    // four-beat loop from 0.7 to 3.1 brings 1.2 + 2.5 = 3.7 back by 2.4 to 1.3. Near the end such
    // a loop is cut to 19.3 to 20.0, so 20.5 wraps by 0.7 to 19.8.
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
        { "beatLoopWithSameLengthSwitchesOffALoopCutShortByTheEnd", true, 100,
          { cmd (DeckCommandType::seek, 19.5), cmd (DeckCommandType::beatLoop, 4), cmd (DeckCommandType::play), renderFor (0.3),
            cmd (DeckCommandType::beatLoop, 4), renderFor (0.1) }, true, 19.9, 0.9, 19.3, trackSeconds, false },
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

    // Carries no state of its own; the rate and block size come through GetParam, and each case in
    // the table builds its own rig.
    class DeckPlayerCommands : public testing::TestWithParam<RateAndBlock> {};
}

TEST_P (DeckPlayerCommands, eachCommandLeavesTheDeckWhereADjExpects)
{
    const auto [deviceRate, blockSize] = GetParam();
    // Made once and shared by all cases, as building 20 s of audio per case would cost time for
    // nothing; load takes its own shared reference.
    const auto ramp = ql::test::makeRampTrack (trackSeconds, trackRate);

    // The whole table runs inside one parameterised test, so the trace is what names the failing
    // case in the report.
    for (auto& c : commandCases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (deviceRate, blockSize);
        // Set before load, so that no render of the case sees another quantize setting.
        rig.context.quantize = c.quantize;
        load (rig, ramp, c.bpm, 0.1, 0.9);
        run (rig, c.steps);

        auto& deck = rig.deck;
        EXPECT_EQ (deck.playingPublished.load(), c.playing);
        // A tenth of a millisecond is about 4 samples at 44.1 kHz, which leaves room for waits
        // that do not come to a whole number of samples. Cue and loop points come from the grid or
        // from given values and are held to a tighter limit.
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

// The flag has to drop in each way a held cue can end: by release, by turning into normal
// playback, by a cue press on a playing deck, and by running off the end of the track.
TEST (DeckPlayer, theHeldCueIsPublishedWhoeverHoldsIt)
{
    DeckRig rig (44100.0, 512);
    load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 100, 0.1, 0.9);

    struct Case { std::vector<Step> steps; bool held; };
    // The cases build on each other, because one rig runs them all in this order. The fourth cue
    // press meets a deck the third case left playing, so it stops instead of holding. Its result,
    // a stopped deck, is what lets the fifth press hold again before the seek to 19.95 runs past
    // 20 s. Reordering or removing a case changes what the later ones test.
    const Case cases[] = {
        { { cmd (DeckCommandType::cuePressed), renderFor (0.2) }, true },
        { { cmd (DeckCommandType::cueReleased), renderFor (0.1) }, false },
        { { cmd (DeckCommandType::cuePressed), renderFor (0.2), cmd (DeckCommandType::play) }, false },  // held cue became play
        { { cmd (DeckCommandType::cuePressed), renderFor (0.1) }, false },  // on a playing deck: back to the cue, stopped
        { { cmd (DeckCommandType::cuePressed), renderFor (0.1), cmd (DeckCommandType::seek, 19.95, true), renderFor (0.2) }, false },  // ran out
    };

    for (const auto& c : cases)
    {
        // The zero-length render at the end of run matters for the third case, which ends on a
        // play command with no wait after it.
        run (rig, c.steps);
        // The message gives the step count and position, since these cases have no names.
        EXPECT_EQ (rig.deck.cueHeldPublished.load(), c.held) << "after " << c.steps.size() << " steps, at " << rig.deck.positionSeconds.load();
    }

    rig.expectRealtimeSafe();
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DeckPlayerCommands, ratesAndBlocks, ql::test::nameOfRateAndBlock);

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

    // The waits of 0.0015 s are about 66 samples at 44.1 kHz, so the next jump arrives while the
    // 128-sample fade of the last one is still running. A loop of 0.37 beat lasts about 0.1805 s,
    // or 180.5 cycles, so each wrap meets the sine nearly upside down, the worst case for a click.
    // It wraps several times in the second that follows.
    const std::vector<TransitionCase> transitionCases {
        { "start", { cmd (DeckCommandType::play), renderFor (0.3) } },
        { "stop", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::pause), renderFor (0.2) } },
        { "cuePreviewAndRelease", { cmd (DeckCommandType::cuePressed), renderFor (0.3), cmd (DeckCommandType::cueReleased), renderFor (0.2) } },
        { "cueWhilePlaying", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::cuePressed), renderFor (0.2) } },
        { "seek", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 5.01234), renderFor (0.2) } },
        { "beatJump", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatJump, -1), renderFor (0.2) } },
        { "beatJumpsInQuickSuccession", { cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::beatJump, 1), renderFor (0.0015),
                                          cmd (DeckCommandType::beatJump, 1), renderFor (0.0015), cmd (DeckCommandType::beatJump, 1), renderFor (0.2) } },
        { "keylockSeeksInQuickSuccession", { keylock (true), cmd (DeckCommandType::play), renderFor (0.3), cmd (DeckCommandType::seek, 3.3), renderFor (0.0015),
                                             cmd (DeckCommandType::seek, 5.5), renderFor (0.2) } },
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

    // Runs at several rates because the allowed step shrinks as the device rate rises, while the
    // fade is counted in samples.
    class DeckPlayerDeclicking : public testing::TestWithParam<RateAndBlock> {};
}

namespace
{
    /** Plays one transition scenario on a deck loaded with the 1 kHz sine. */
    void playTransition (DeckRig& rig, const TransitionCase& c,
                         const std::shared_ptr<ql::TrackAudio>& sine, const std::shared_ptr<ql::TrackAudio>& other)
    {
        // Set before the track is loaded, so the whole scenario plays at this tempo, apart from
        // the sync case, where the source sets it to 130 / 123, about 1.057.
        rig.context.pitchRatio = sinePitch;
        load (rig, sine, sineBpm, 0.05, 1.0);

        for (auto& step : c.steps)
        {
            // Keylock and sync are part of the context the rig hands to the deck, not queued
            // commands, so they are changed directly and count from the next render on.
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
    }

    // A cosine at 700 Hz differs from the first track in pitch and phase, so mixing up the two
    // tracks during a hand-over would not pass unnoticed as a continuous tone.
    std::shared_ptr<ql::TrackAudio> makeOtherTrack()
    {
        return ql::test::makeTrack (trackSeconds, trackRate, [] (int i, int)
        {
            return sineAmplitude * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 700.0 * i / trackRate);
        });
    }
}

TEST_P (DeckPlayerDeclicking, everyTransitionStaysAsSmoothAsTheSignal)
{
    const auto [deviceRate, blockSize] = GetParam();
    const auto sine = ql::test::makeSineTrack (trackSeconds, trackRate, sineHz, sineAmplitude);
    const auto other = makeOtherTrack();

    // The steepest the signal itself gets at the fastest tempo in these cases.
    const auto ownStep = 2.0 * sineAmplitude * std::sin (juce::MathConstants<double>::pi * sineHz * sinePitch / deviceRate);

    for (auto& c : transitionCases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (deviceRate, blockSize);
        playTransition (rig, c, sine, other);

        // The half on top leaves room for the slope that fading and mixing add. At 44.1 kHz the
        // limit is about 0.113, while a hard cut at a peak of the sine would step by up to 0.5.
        // Both channels are checked, as a fade missing on one side would be heard too.
        EXPECT_LT (ql::test::largestStep (rig.left), 1.5 * ownStep);
        EXPECT_LT (ql::test::largestStep (rig.right), 1.5 * ownStep);
        rig.expectRealtimeSafe();
    }
}

// Named for the sanitizer build, which runs the Realtime tests with render
// marked nonblocking: any allocation, lock or blocking call inside aborts.
TEST (DeckPlayerRealtime, everyTransitionRendersWithoutAllocatingLockingOrFreeing)
{
    const auto sine = ql::test::makeSineTrack (trackSeconds, trackRate, sineHz, sineAmplitude);
    const auto other = makeOtherTrack();

    // Smoothness is not checked again here, so one rate and block size will do; what counts is
    // that each kind of transition passes through render.
    for (auto& c : transitionCases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (48000.0, 64);
        playTransition (rig, c, sine, other);
        rig.expectRealtimeSafe();
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DeckPlayerDeclicking, ratesAndBlocks, ql::test::nameOfRateAndBlock);

//==============================================================================
namespace
{
    // The parameter is the block size alone; the device rate stays at 44.1 kHz, the rate of the
    // tracks.
    class DeckPlayerBlocks : public testing::TestWithParam<int> {};
}

TEST_P (DeckPlayerBlocks, aTrackSetWhilePlayingFadesOutAndTheNewOneStartsStoppedWithoutALoop)
{
    DeckRig rig (44100.0, GetParam());
    // Weak pointers watch the tracks without keeping them alive, so expired() tells exactly when
    // the last owner let go.
    std::weak_ptr<ql::TrackAudio> first, second;

    {
        // The inner scope and the move leave the deck as the owner; a copy kept here would make
        // the expiry checks below fail whatever the deck did.
        auto a = ql::test::makeSineTrack (trackSeconds, trackRate, 1000.0, 0.5f);
        first = a;
        load (rig, std::move (a), 120.0, 0.0, 1.0);
    }

    // The loop is set so that the test can show it does not carry over to the next track.
    run (rig, { cmd (DeckCommandType::play), cmd (DeckCommandType::beatLoop, 2), renderFor (0.3) });
    ASSERT_TRUE (rig.deck.loopActivePublished.load());

    {
        auto b = ql::test::makeRampTrack (trackSeconds, trackRate);
        second = b;
        rig.deck.setTrack (std::move (b), 2.5);
    }

    // Marks where the hand-over starts in the recorded output, because the rig appends each render
    // to the same buffers.
    const auto before = rig.left.size();
    rig.renderSeconds (0.1);

    // The old track faded out over 128 samples, then silence: the new one waits stopped.
    const auto fadeEnd = before + (size_t) ql::DeckPlayer::fadeLength;
    // Ten samples in, the old track must still be audible; cutting straight to silence would
    // satisfy the loop below but would click.
    EXPECT_GT (std::abs (rig.left[before + 10]), 0.0f);
    for (size_t i = fadeEnd; i < rig.left.size(); ++i)
        ASSERT_EQ (rig.left[i], 0.0f) << i;

    EXPECT_FALSE (rig.deck.playingPublished.load());
    // The new track brings its own start as both position and cue point, with nothing left of the
    // old values.
    EXPECT_NEAR (rig.deck.positionSeconds.load(), 2.5, 1.0e-9);
    EXPECT_NEAR (rig.deck.cueSeconds.load(), 2.5, 1.0e-9);
    EXPECT_FALSE (rig.deck.loopActivePublished.load());
    EXPECT_EQ (rig.deck.loopInSeconds.load(), -1.0);
    EXPECT_EQ (rig.deck.loopOutSeconds.load(), -1.0);
    EXPECT_TRUE (rig.deck.hasTrack.load());

    // The old track is parked, not freed, until the message thread collects it.
    rig.expectRealtimeSafe();
    // Dropping the last reference inside render would free memory on the audio thread, so the deck
    // keeps the old track until releaseRetiredTrack is called from outside.
    EXPECT_FALSE (first.expired());
    rig.deck.releaseRetiredTrack();
    EXPECT_TRUE (first.expired());

    run (rig, { cmd (DeckCommandType::play), renderFor (0.1) });
    // Hearing 2.5 + 0.1 = 2.6 s shows that the samples, not just the published numbers, now come
    // from the second track.
    EXPECT_NEAR (heardSeconds (rig), 2.6, 1.0e-3);
    EXPECT_FALSE (second.expired());
}

// There is room for one retired track. While it is occupied, taking the next track would leave
// render with nowhere to put the current one except to free it, so the swap has to wait.
TEST_P (DeckPlayerBlocks, aSwapWaitsUntilTheRetiredTrackIsCollected)
{
    DeckRig rig (44100.0, GetParam());
    std::weak_ptr<ql::TrackAudio> first, third;

    {
        auto a = ql::test::makeRampTrack (2.0, trackRate);
        first = a;
        load (rig, std::move (a), 0.0, 0.0, 0.0);
    }

    // The second load succeeds at once, because the deck is stopped and no track has been retired
    // before.
    load (rig, ql::test::makeRampTrack (4.0, trackRate), 0.0, 0.0, 0.0);   // first is now retired

    {
        auto c = ql::test::makeRampTrack (6.0, trackRate);
        third = c;
        // The start of 5.0 s tells the third track apart from the second, which sits at 0.0, so
        // the position alone shows which one is in use.
        rig.deck.setTrack (std::move (c), 5.0);
    }

    rig.renderSeconds (0.05);
    EXPECT_NEAR (rig.deck.positionSeconds.load(), 0.0, 1.0e-9);  // still the second track

    rig.deck.releaseRetiredTrack();
    EXPECT_TRUE (first.expired());
    // Collecting the retired track does not swap by itself; the waiting track is taken in the next
    // render.
    rig.renderSamples (0);
    EXPECT_NEAR (rig.deck.positionSeconds.load(), 5.0, 1.0e-9);
    EXPECT_FALSE (third.expired());
    rig.expectRealtimeSafe();
}

// A reader that compares this pointer with the track it expects can tell whether the published
// values belong to it, which matters while a new track has been set but not taken.
TEST_P (DeckPlayerBlocks, theRenderedTrackNamesTheTrackWhoseValuesArePublished)
{
    DeckRig rig (44100.0, GetParam());
    // Both tracks stay owned here for the whole test, so the raw pointers compared below remain
    // valid and cannot be reused for another track.
    auto first = ql::test::makeRampTrack (trackSeconds, trackRate);
    auto second = ql::test::makeRampTrack (trackSeconds, trackRate);

    rig.deck.setTrack (first, 1.0);
    EXPECT_EQ (rig.deck.renderedTrack.load(), nullptr);  // handed over, not yet taken
    rig.renderSamples (0);
    EXPECT_EQ (rig.deck.renderedTrack.load(), first.get());

    run (rig, { cmd (DeckCommandType::play), renderFor (0.05) });
    rig.deck.setTrack (second, 2.5);

    // Through the old track's fade-out the values stay the old track's, and so
    // does the name; from the first block of the new track both change together.
    bool sawSecond = false;

    // With a block size of 1 the 128-sample fade takes at least 128 blocks; 600 leaves room and
    // still ends the loop if the swap does not happen.
    for (int block = 0; block < 600 && ! sawSecond; ++block)
    {
        // One block at a time, so that name and values are compared at each point where they could
        // disagree. Rendering the fade in one go would skip the blocks in between.
        rig.renderBlock (rig.blockSize);
        const auto* rendered = rig.deck.renderedTrack.load();
        sawSecond = rendered == second.get();

        if (sawSecond)
        {
            EXPECT_DOUBLE_EQ (rig.deck.cueSeconds.load(), 2.5);
            EXPECT_FALSE (rig.deck.playingPublished.load());
        }
        else
        {
            ASSERT_EQ (rendered, first.get());
            EXPECT_DOUBLE_EQ (rig.deck.cueSeconds.load(), 1.0);
        }
    }

    EXPECT_TRUE (sawSecond);

    // The first track still occupies the retired place. Unless it is collected here, the deck
    // would hold back the change to no track and the pointer below would not become null.
    rig.deck.releaseRetiredTrack();
    rig.deck.setTrack (nullptr, 0.0);
    rig.renderSamples (0);
    EXPECT_EQ (rig.deck.renderedTrack.load(), nullptr);
    rig.expectRealtimeSafe();
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, DeckPlayerBlocks, testing::Values (1, 64, 512, 333));

// No render runs here, so the first track is still pending when the second replaces it. It can be
// freed at once by the thread calling setTrack and does not have to pass through the retired
// place.
TEST (DeckPlayer, aPendingTrackReplacedBeforeItIsTakenIsFreedByTheCaller)
{
    ql::DeckPlayer deck;
    std::weak_ptr<ql::TrackAudio> replaced;

    {
        auto a = ql::test::makeRampTrack (1.0, trackRate);
        replaced = a;
        deck.setTrack (std::move (a), 0.0);
    }

    deck.setTrack (ql::test::makeRampTrack (1.0, trackRate), 0.0);
    EXPECT_TRUE (replaced.expired());
}

TEST (DeckPlayer, aTrackStartBeyondItsEndOrBelowZeroIsClamped)
{
    struct Case { double start, expected; };

    // On a 3 s track, -4.0 becomes 0.0 and 50.0 becomes 3.0, while 1.5 stays. The cue point
    // follows the clamped start, not the requested one.
    for (auto c : { Case { -4.0, 0.0 }, Case { 50.0, 3.0 }, Case { 1.5, 1.5 } })
    {
        DeckRig rig (48000.0, 512);
        load (rig, ql::test::makeRampTrack (3.0, trackRate), 120.0, 0.0, c.start);
        EXPECT_NEAR (rig.deck.positionSeconds.load(), c.expected, 1.0e-9) << c.start;
        EXPECT_NEAR (rig.deck.cueSeconds.load(), c.expected, 1.0e-9) << c.start;
    }
}

TEST (DeckPlayer, commandsWaitingForATrackApplyToItButCommandsForNoTrackAreDropped)
{
    {
        DeckRig rig (44100.0, 512);
        rig.deck.postCommand (DeckCommandType::play);
        // This render uses up the play command while there is no track. Without it the command
        // would still be queued when the track arrives and would start it, as in the second half.
        rig.renderSamples (0);
        load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 120.0, 0.0, 1.0);
        rig.renderSeconds (0.1);
        EXPECT_FALSE (rig.deck.playingPublished.load());
        EXPECT_EQ (rig.left.back(), 0.0f);
        EXPECT_EQ (rig.deck.positionSeconds.load(), 1.0);
    }
    {
        DeckRig rig (44100.0, 512);
        rig.deck.setTrack (ql::test::makeRampTrack (trackSeconds, trackRate), 1.0);
        rig.deck.postCommand (DeckCommandType::play);
        // Track and command are both waiting when this render begins. The deck takes the track
        // first and then applies the command, so 1.0 s becomes 1.1 s.
        rig.renderSeconds (0.1);
        EXPECT_TRUE (rig.deck.playingPublished.load());
        EXPECT_NEAR (heardSeconds (rig), 1.1, 1.0e-3);
        rig.expectRealtimeSafe();
    }
}

TEST (DeckPlayer, aFullQueueDropsFurtherCommands)
{
    DeckRig rig (44100.0, 512);
    load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 120.0, 0.0, 0.0);

    // Seeks to 0.01 s, 0.02 s, ...: only the first 255 fit.
    for (int k = 1; k <= 300; ++k)
        rig.deck.postCommand (DeckCommandType::seek, k * 0.01, true);

    rig.renderSamples (0);
    EXPECT_NEAR (rig.deck.positionSeconds.load(), 2.55, 1.0e-9);

    // Shows that the render emptied the queue and that an overflow does not block later commands.
    rig.deck.postCommand (DeckCommandType::seek, 7.0, true);
    rig.renderSamples (0);
    EXPECT_NEAR (rig.deck.positionSeconds.load(), 7.0, 1.0e-9);
    rig.expectRealtimeSafe();
}

TEST (DeckPlayer, withoutATrackTheOutputIsSilencedAndNothingIsPublishedAsPlaying)
{
    ql::DeckPlayer deck;
    // Filled with 1.0 so that silence has to be written; a render that returned early and left the
    // buffers alone would fail.
    std::vector<float> left (256, 1.0f), right (256, 1.0f);
    deck.postCommand (DeckCommandType::play);

    {
        // Starts after the vectors and the deck exist, so that their allocations are not counted
        // against render. The counts mean something just where the guard is available, hence the
        // condition.
        ql::test::RealtimeGuard guard;
        deck.render (left.data(), right.data(), 256, {}, nullptr);
        if (ql::test::RealtimeGuard::isAvailable())
            EXPECT_EQ (guard.allocations() + guard.deallocations() + guard.mutexLocks(), 0);
    }

    EXPECT_FALSE (deck.hasTrack.load());
    EXPECT_FALSE (deck.playingPublished.load());
    EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f);
    EXPECT_EQ (*std::max_element (right.begin(), right.end()), 0.0f);
}

TEST (DeckPlayer, reachingTheEndStopsTheDeckAndHoldsThePositionThere)
{
    DeckRig rig (44100.0, 512);
    load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 120.0, 0.0, trackSeconds - 0.1);
    // From 19.9 s the deck has 0.1 s left but is asked for 0.3 s, so the end falls inside the wait
    // and the rest must be silence.
    run (rig, { cmd (DeckCommandType::play), renderFor (0.3) });

    EXPECT_TRUE (rig.deck.trackEnded.load());
    EXPECT_FALSE (rig.deck.playingPublished.load());
    // An exact comparison: the position must be set to the end itself, not left a fraction of a
    // sample before or past it.
    EXPECT_EQ (rig.deck.positionSeconds.load(), trackSeconds);
    EXPECT_EQ (rig.left.back(), 0.0f);

    // Moving back into the track clears the ended flag, although the deck stays stopped.
    run (rig, { cmd (DeckCommandType::seek, 3.0), renderFor (0.01) });
    EXPECT_FALSE (rig.deck.trackEnded.load());
}

//==============================================================================
namespace
{
    // A global, because the rig takes the clock as a plain function, which has no other way to
    // reach a test's variables. Each case resets it before it builds its rig.
    double fakeNowMs = 0.0;
    double fakeClock() { return fakeNowMs; }
}

TEST (DeckPlayer, estimatePositionExtrapolatesByAtMostATenthOfASecondAndWrapsIntoTheLoop)
{
    struct Case { const char* name; bool play; bool loop; double elapsedMs, expected; };

    // Published at 1.0 s, playing at a ratio of 1.25; the loop (when set) is 0.6-1.1 s.
    const Case cases[] {
        { "playing", true, false, 40.0, 1.05 },
        { "playingLongAgo", true, false, 900.0, 1.125 },
        { "clockBehind", true, false, -50.0, 1.0 },
        { "stopped", false, false, 40.0, 1.0 },
        { "loopWrap", true, true, 100.0, 1.125 - 0.5 },
        { "loopNotYetReached", true, true, 40.0, 1.05 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fakeNowMs = 1000.0;
        // A block of 441 samples is exactly 0.01 s at 44.1 kHz, so the wait of that length below
        // is one whole block.
        DeckRig rig (44100.0, 441, &fakeClock);
        rig.context.pitchRatio = 1.25;
        // A looped case starts at 0.6 s because that is where the loop in will be set.
        load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 120.0, 0.0, c.loop ? 0.6 : 0.0);

        if (c.loop)
            run (rig, { cmd (DeckCommandType::loopIn), cmd (DeckCommandType::loopOut) });  // one beat: 0.6-1.1 s

        // Land exactly on 1.0 s.
        if (c.play)
            run (rig, { cmd (DeckCommandType::seek, 1.0 - 0.01 * 1.25, true), cmd (DeckCommandType::play), renderFor (0.01) });
        else
            run (rig, { cmd (DeckCommandType::seek, 1.0, true) });

        ASSERT_NEAR (rig.deck.positionSeconds.load(), 1.0, 1.0e-9);
        // The fake clock stands still while rendering, so the publish time is known exactly and
        // the elapsed time is what the next line adds.
        ASSERT_EQ (rig.deck.publishTimeMs.load(), 1000.0);
        fakeNowMs += c.elapsedMs;
        EXPECT_NEAR (rig.deck.estimatePosition(), c.expected, 1.0e-9);
    }
}

//==============================================================================
namespace
{
    // Converts the published position to beats on the grid: at 120 BPM with the first beat at 0,
    // 2.5 s is beat 5.
    double beatsOf (const ql::DeckPlayer& deck, double bpm, double firstBeat)
    {
        return (deck.positionSeconds.load() - firstBeat) * bpm / 60.0;
    }

    // Brings a difference in beats or bars into the range from -0.5 up to but not including 0.5. A
    // deck at phase 0.95 and a source at 0.05 differ by -0.9, which becomes 0.1, the short way
    // round.
    double wrapToHalf (double x) { return x - std::floor (x + 0.5); }

    class DeckPlayerTempo : public testing::TestWithParam<RateAndBlock> {};
}

TEST_P (DeckPlayerTempo, theRateFollowsTheTempoFaderTheNudgeAndTheSyncSource)
{
    const auto [deviceRate, blockSize] = GetParam();

    struct Case { const char* name; double pitch; float nudge; double sourceTempo; bool sync; double rate, baseRatio; float range = 0.0f; };
    // With a 120 BPM track, a 126 BPM source gives 126 / 120 = 1.05. A source at 60 is read as 120
    // and one at 250 as 125. The range is a percentage around 1.0, where 0 sets no limit: 16
    // allows 0.84 to 1.16, so 90 / 120 = 0.75 is held at 0.84. At 480, even half time would be a
    // ratio of 2, above the 1.5 that a range of 50 allows.
    const Case cases[] {
        { "tempoFader", 1.08, 0.0f, 0.0, false, 1.08, 1.08 },
        { "nudgeUp", 1.0, 0.04f, 0.0, false, 1.04, 1.0 },
        { "nudgeDownOnAFasterTempo", 1.08, -0.04f, 0.0, false, 1.08 * 0.96, 1.08 },
        { "syncIgnoresFaderAndNudge", 0.9, 0.04f, 126.0, true, 1.05, 1.05 },
        { "syncToAnInvalidSourceFallsBackToTheFader", 0.9, 0.0f, -1.0, true, 0.9, 0.9 },
        { "aSyncedRatioWithinTheRangeIsKept", 0.9, 0.0f, 126.0, true, 1.05, 1.05, 8.0f },
        { "aSyncedRatioIsHeldAtTheTopOfTheRange", 1.0, 0.0f, 480.0, true, 1.5, 1.5, 50.0f },
        { "andAtTheBottom", 1.0, 0.0f, 90.0, true, 0.84, 0.84, 16.0f },
        { "aSourceAtHalfTheTempoIsFollowedInDoubleTime", 1.0, 0.0f, 60.0, true, 1.0, 1.0, 16.0f },
        { "aSourceAtTwiceTheTempoIsFollowedInHalfTime", 1.0, 0.0f, 250.0, true, 125.0 / 120.0, 125.0 / 120.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (deviceRate, blockSize);
        rig.context.pitchRatio = c.pitch;
        rig.context.nudge = c.nudge;
        rig.context.sync = c.sync;
        rig.context.syncRangePercent = c.range;
        load (rig, ql::test::makeRampTrack (trackSeconds, 48000.0), 120.0, 0.0, 1.0);

        // In the table, 0 means no source at all, and a negative tempo means a source that is
        // present but not valid; its sign is dropped before the rig gets it.
        if (c.sourceTempo != 0.0)
        {
            // In phase from the start, so no correction is due.
            rig.followFakeSource (std::abs (c.sourceTempo), 2.0, false);
            rig.source.valid = c.sourceTempo > 0.0;
        }

        run (rig, { cmd (DeckCommandType::play), renderFor (2.0) });
        EXPECT_NEAR (rig.deck.ratePublished.load(), c.rate, 1.0e-9);
        // The nudge changes the rate but not this ratio: a nudge of -0.04 on 1.08 plays at 1.0368
        // while the ratio stays 1.08.
        EXPECT_NEAR (rig.deck.tempoRatio.load(), c.baseRatio, 1.0e-9);
        // After 2 s the position has moved by twice the rate, so a phase correction or a rate that
        // was briefly different would show up here, even if the rate is right at the end.
        EXPECT_NEAR (rig.deck.positionSeconds.load(), 1.0 + 2.0 * c.rate, 1.0e-6);
        rig.expectRealtimeSafe();
    }
}

TEST_P (DeckPlayerTempo, aSyncedDeckLocksToTheOtherDeckAtAnotherTempoWithinAFewBeats)
{
    const auto [deviceRate, blockSize] = GetParam();
    DeckRig leader (deviceRate, blockSize), follower (deviceRate, blockSize);
    load (leader, ql::test::makeRampTrack (30.0, trackRate), 128.0, 0.05, 1.0);
    // Tempo, first beat and sample rate all differ from the leader. The follower starts at beat
    // 6.26 and the leader at about 2.03, so there is a phase gap to close as well as a tempo to
    // match.
    load (follower, ql::test::makeRampTrack (30.0, 48000.0), 120.0, 0.2, 3.33);
    follower.context.sync = true;
    leader.deck.postCommand (DeckCommandType::play);
    follower.deck.postCommand (DeckCommandType::play);

    double worstAfterLock = 0.0, seconds = 0.0;
    // Four beats of the leader, 1.875 s, are allowed for locking before errors count.
    const auto lockSeconds = 4 * 60.0 / 128.0;

    // At 128 / 120 the follower moves about 21.3 s on from 3.33, so neither 30 s track ends during
    // the test.
    while (seconds < 20.0)
    {
        // As the mixer does: both sources are taken at the start of the block.
        ql::SyncSource fromLeader, fromFollower;
        // Taken before either deck renders. If the leader rendered first, its phase would be a
        // block ahead and the follower would lock to the wrong point by an amount that depends on
        // the block size.
        leader.deck.getBeatPhase (fromLeader);
        follower.deck.getBeatPhase (fromFollower);

        if (seconds > lockSeconds)
            worstAfterLock = std::max (worstAfterLock, std::abs (wrapToHalf (fromLeader.beatPhase - fromFollower.beatPhase)));

        leader.renderSamples (blockSize);
        // The source is a local of this pass of the loop, so the pointer has to be set again each
        // time and is used just for the render that follows.
        follower.externalSource = &fromLeader;
        follower.renderSamples (blockSize);
        seconds += blockSize / deviceRate;
    }

    // At 128 BPM, 0.002 beat is just under a millisecond.
    EXPECT_LT (worstAfterLock, 0.002);
    EXPECT_NEAR (follower.deck.tempoRatio.load(), 128.0 / 120.0, 1.0e-9);
    // Looser than the tempo ratio, because the played rate also contains the small corrections
    // that keep the phase locked.
    EXPECT_NEAR (follower.deck.ratePublished.load(), 128.0 / 120.0, 0.002);
    leader.expectRealtimeSafe();
    follower.expectRealtimeSafe();
}

TEST_P (DeckPlayerTempo, aSmallPhaseErrorIsCorrectedBySpeedAndALargeOneByOneJump)
{
    const auto [deviceRate, blockSize] = GetParam();

    struct Case { double sourceLead; bool jumps; double beatsToLock; };
    // A lead of 0.05 beat is 0.025 s at 120 BPM. At one percent extra speed that takes at least
    // 2.5 s, or 5 beats, so 12 beats leave room for a gentler finish. Errors of 0.2 and 0.3 beat
    // are jumped and have to be gone within a quarter of a beat.
    const Case cases[] { { 0.05, false, 12.0 }, { -0.05, false, 12.0 }, { 0.2, true, 0.25 }, { -0.3, true, 0.25 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.sourceLead);
        DeckRig rig (deviceRate, blockSize);
        rig.context.sync = true;
        load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 120.0, 0.0, 1.0);   // beat 2
        rig.followFakeSource (120.0, 2.0 + c.sourceLead, false);
        rig.deck.postCommand (DeckCommandType::play);

        // play on a synced deck asks for a full alignment: let that first block
        // pass unsynced so the error meets the continuous lock.
        rig.context.sync = false;
        rig.source.playing = false;
        rig.renderSamples (0);
        rig.context.sync = true;
        rig.source.playing = true;

        auto lastPosition = rig.deck.positionSeconds.load();
        // The slowest rate starts at 2.0 and the fastest at 0.0, so that the first measured rate
        // replaces both.
        double largestJump = 0.0, worstAfterLock = 0.0, fastest = 0.0, slowest = 2.0;

        for (double seconds = 0.0; seconds < 10.0; seconds += blockSize / deviceRate)
        {
            rig.renderSamples (blockSize);
            const auto position = rig.deck.positionSeconds.load();
            // Compares the distance covered in one block with what normal speed would cover, so
            // steady playback gives about 0 and a jump shows up at its full size.
            largestJump = std::max (largestJump, std::abs (position - lastPosition - blockSize / deviceRate));
            lastPosition = position;
            fastest = std::max (fastest, rig.deck.ratePublished.load());
            slowest = std::min (slowest, rig.deck.ratePublished.load());

            // At 120 BPM a second holds two beats, hence the factor.
            if (seconds * 2.0 > c.beatsToLock)
                worstAfterLock = std::max (worstAfterLock, std::abs (wrapToHalf (rig.sourceBeat - beatsOf (rig.deck, 120.0, 0.0))));
        }

        EXPECT_LT (worstAfterLock, 0.002);

        if (c.jumps)
        {
            // Half a second per beat: a lead of 0.2 beat must show as one jump of about 0.1 s, and
            // -0.3 as one of 0.15 s. A correction spread over several smaller jumps would fall
            // short.
            EXPECT_NEAR (largestJump, std::abs (c.sourceLead) * 0.5, 0.01);
        }
        else
        {
            // By speed: never faster or slower than 1 %, never a jump.
            EXPECT_LT (largestJump, 0.0101 * blockSize / deviceRate + 1.0e-9);
            // A source that is ahead needs a faster deck and one behind a slower deck. The full
            // one percent must be reached, while the next two checks make sure it is not exceeded
            // either way.
            EXPECT_NEAR (c.sourceLead > 0 ? fastest : slowest, c.sourceLead > 0 ? 1.01 : 0.99, 1.0e-9);
            EXPECT_GE (slowest, 0.99 - 1.0e-9);
            EXPECT_LE (fastest, 1.01 + 1.0e-9);
        }

        rig.expectRealtimeSafe();
    }
}

TEST_P (DeckPlayerTempo, aRequestedSyncAlignsTheBarWhenTheSourceKnowsIt)
{
    const auto [deviceRate, blockSize] = GetParam();

    struct Case { const char* name; std::vector<Step> request; bool alignsBar; };
    const std::vector<Case> cases {
        { "syncPhase", { cmd (DeckCommandType::syncPhase) }, true },
        { "exactSeekWhileSynced", { cmd (DeckCommandType::seek, 2.6, true) }, true },
        { "noRequestKeepsTheBeatOnly", {}, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (deviceRate, blockSize);
        load (rig, ql::test::makeRampTrack (trackSeconds, trackRate), 120.0, 0.0, 2.5);   // beat 5: a quarter into a bar
        rig.followFakeSource (120.0, 6.0, true);                                          // half-way through its bar
        run (rig, { cmd (DeckCommandType::play), renderFor (0.1) });

        // Sync is off until here, so the two run side by side one beat apart and the request meets
        // a known offset.
        rig.context.sync = true;
        run (rig, c.request);
        rig.renderSeconds (0.2);

        const auto deckBeats = beatsOf (rig.deck, 120.0, 0.0);
        EXPECT_NEAR (wrapToHalf (rig.sourceBeat - deckBeats), 0.0, 0.002);
        // Divided by 4 to count in bars. The source is one beat further into its bar, so without a
        // request the gap stays at a quarter of a bar although the beats match; with one it closes
        // to 0.
        EXPECT_NEAR (wrapToHalf ((rig.sourceBeat - deckBeats) / 4.0), c.alignsBar ? 0.0 : 0.25, 0.001);
        rig.expectRealtimeSafe();
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DeckPlayerTempo, ratesAndBlocks, ql::test::nameOfRateAndBlock);
