/*
 * Checks the keylock stretcher twice over: through a whole deck, by what is heard and where the
 * position stands, and directly, by where its grains are placed. The deck tests set ratio and
 * keylock on the rig, load a track, post play, render, and then examine the collected left
 * channel. The direct tests prepare a stretcher for a device rate, make frames at given track
 * positions and read back the grain start or the samples. Positions given to the stretcher are in
 * track samples, while its frame length is in device samples.
 */
#include <gtest/gtest.h>

#include "engine/DeckPlayer.h"
#include "engine/KeylockStretcher.h"
#include "support/DeckRig.h"
#include "support/TrackSignals.h"

#include <cmath>
#include <string>

using ql::DeckCommandType;
using ql::test::DeckRig;
using ql::test::RateAndBlock;

namespace
{
    constexpr double trackRate = 44100.0;

    class KeylockStretcherAtRates : public testing::TestWithParam<RateAndBlock> {};
}

TEST_P (KeylockStretcherAtRates, keylockKeepsThePitchWhileThePositionAdvancesAtTheTempo)
{
    const auto [deviceRate, blockSize] = GetParam();
    const auto sine = ql::test::makeSineTrack (6.0, trackRate, 440.0, 0.5f);
    constexpr int fftOrder = 16;
    const auto settle = (int) (0.1 * deviceRate);
    // The pitch measurement needs 65536 samples after the settling time, so both are rendered
    // together.
    const auto total = settle + (1 << fftOrder);

    for (auto ratio : { 0.92, 1.0, 1.08, 1.16 })
    {
        for (auto keylock : { true, false })
        {
            SCOPED_TRACE (std::to_string (ratio) + (keylock ? " with keylock" : " without keylock"));
            DeckRig rig (deviceRate, blockSize);
            rig.context.pitchRatio = ratio;
            rig.context.keylock = keylock;
            rig.deck.setTrack (sine, 1.0);
            rig.deck.postCommand (DeckCommandType::play);
            rig.renderSamples (total);

            // Without keylock the speed shifts the pitch: 1.08 gives 475.2 Hz, about 133 cents up
            // and far outside the 3-cent tolerance, so the two modes can't be confused.
            const auto expectedHz = keylock ? 440.0 : 440.0 * ratio;
            const auto hz = ql::test::measurePitchHz (rig.left, (size_t) settle, deviceRate, fftOrder);
            EXPECT_NEAR (ql::test::centsBetween (hz, expectedHz), 0.0, 3.0) << hz;
            EXPECT_NEAR (rig.deck.positionSeconds.load(), 1.0 + total / deviceRate * ratio, 1.0e-6);
            rig.expectRealtimeSafe();
        }
    }
}

TEST_P (KeylockStretcherAtRates, clicksStayWhereThePositionSaysOverHalfAMinuteWithKeylock)
{
    const auto deviceRate = GetParam().deviceRate;
    const auto blockSize = GetParam().blockSize;
    constexpr double bpm = 120.0, firstBeat = 0.25, ratio = 1.08, startSeconds = 1.0;
    const auto clicks = ql::test::makeClickTrack (36.0, trackRate, bpm, firstBeat);

    DeckRig rig (deviceRate, blockSize);
    rig.context.pitchRatio = ratio;
    rig.context.keylock = true;
    rig.deck.setBeatGrid (bpm, firstBeat);
    rig.deck.setTrack (clicks, startSeconds);
    rig.deck.postCommand (DeckCommandType::play);
    rig.renderSeconds (30.0);

    // With no loop and a fixed tempo the position is a straight line in time.
    const auto positionAt = [&] (size_t sample) { return startSeconds + (double) sample / deviceRate * ratio; };
    // Every click time below is derived from this straight line, so the test stops here if the
    // deck strays from it. After 30 s it stands near 1 + 30 * 1.08 = 33.4 s.
    ASSERT_NEAR (rig.deck.positionSeconds.load(), positionAt (rig.left.size()), 1.0e-6);

    // Onsets: above the threshold after at least 0.1 s below it.
    std::vector<double> errors;
    const auto quiet = (size_t) (0.1 * deviceRate);
    size_t lastLoud = 0;
    bool seenLoud = false;

    for (size_t i = 0; i < rig.left.size(); ++i)
    {
        if (std::abs (rig.left[i]) < 0.2f)
            continue;

        // The flag lets the first click count even within the first 0.1 s, when lastLoud is still
        // only its initial 0.
        if (! seenLoud || i - lastLoud > quiet)
        {
            // The error is the distance to the nearest beat: a click heard at 1.251 s rounds to
            // beat 2, which lies at 1.25 s, so it is 0.001 s late.
            const auto heardAt = positionAt (i);
            const auto beat = std::round ((heardAt - firstBeat) * bpm / 60.0);
            errors.push_back (heardAt - (firstBeat + beat * 60.0 / bpm));
        }

        // Updated on every loud sample, not just the onset, so the quiet time is counted from the
        // end of a click.
        seenLoud = true;
        lastLoud = i;
    }

    // Every beat of the played stretch is heard once, none doubled or lost.
    const auto firstHeard = std::ceil ((startSeconds - firstBeat) * bpm / 60.0);
    // Playing from 1 s to about 33.4 s covers beats 2 to 66, so 65 clicks are expected.
    const auto lastHeard = std::floor ((positionAt (rig.left.size()) - firstBeat) * bpm / 60.0);
    EXPECT_EQ ((double) errors.size(), lastHeard - firstHeard + 1.0);
    // With at least 20 errors, the first ten and last ten averaged below don't overlap.
    ASSERT_GE (errors.size(), 20u);

    double worst = 0.0, early = 0.0, late = 0.0;
    for (size_t k = 0; k < errors.size(); ++k)
    {
        worst = std::max (worst, std::abs (errors[k]));
        if (k < 10) early += errors[k] / 10.0;
        if (k >= errors.size() - 10) late += errors[k] / 10.0;
    }

    EXPECT_LT (worst, 0.002);                  // each click within 2 ms of its place
    EXPECT_NEAR (late - early, 0.0, 0.001);    // and no drift over the half minute
    rig.expectRealtimeSafe();
}

TEST_P (KeylockStretcherAtRates, soundStartsAtFullLevelAfterTheDecksOwnFadeIn)
{
    const auto [deviceRate, blockSize] = GetParam();
    const auto sine = ql::test::makeSineTrack (10.0, trackRate, 1000.0, 0.5f);

    for (auto seek : { false, true })
    {
        SCOPED_TRACE (seek ? "after a seek" : "after a start");
        DeckRig rig (deviceRate, blockSize);
        rig.context.keylock = true;
        rig.context.pitchRatio = 1.08;
        rig.deck.setTrack (sine, 1.0);
        rig.deck.postCommand (DeckCommandType::play);

        if (seek)
        {
            rig.renderSeconds (0.3);
            rig.deck.postCommand (DeckCommandType::seek, 4.321, true);
        }

        // Marks where the sound under test begins: 0 after a start, the end of the first 0.3 s
        // after a seek.
        const auto from = rig.left.size();
        rig.renderSeconds (0.1);

        // A grain fading in on its own would still be near half level here.
        const auto frame = (size_t) std::lround (0.02 * deviceRate);
        float peak = 0.0f;
        for (size_t i = from + 2 * (size_t) ql::DeckPlayer::fadeLength; i < from + frame / 2; ++i)
            peak = std::max (peak, std::abs (rig.left[i]));

        EXPECT_GT (peak, 0.48f);
        rig.expectRealtimeSafe();
    }
}

TEST_P (KeylockStretcherAtRates, playingOffTheEndOfTheTrackFadesIntoSilenceNotGarbage)
{
    const auto [deviceRate, blockSize] = GetParam();
    DeckRig rig (deviceRate, blockSize);
    rig.context.keylock = true;
    rig.context.pitchRatio = 0.92;
    // Only 0.05 s of track is left, which lasts about 0.054 s at this ratio, so most of the 0.2 s
    // rendered lies past the end.
    rig.deck.setTrack (ql::test::makeSineTrack (1.0, trackRate, 440.0, 0.5f), 0.95);
    rig.deck.postCommand (DeckCommandType::play);
    rig.renderSeconds (0.2);

    EXPECT_TRUE (rig.deck.trackEnded.load());
    for (auto x : rig.left)
        ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 0.51f) << x;
    EXPECT_EQ (rig.left.back(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, KeylockStretcherAtRates,
                          testing::Values (RateAndBlock { 44100.0, 512 }, RateAndBlock { 48000.0, 333 }, RateAndBlock { 96000.0, 64 }),
                          ql::test::nameOfRateAndBlock);

//==============================================================================
TEST (KeylockStretcher, theFirstGrainIsPlacedWhereTheFrameWillEndUp)
{
    const auto sine = ql::test::makeSineTrack (2.0, trackRate, 440.0, 0.5f);
    struct Case { double deviceRate, ratio; };

    for (auto c : { Case { 44100.0, 1.0 }, Case { 44100.0, 1.1 }, Case { 48000.0, 0.92 }, Case { 96000.0, 1.16 } })
    {
        ql::KeylockStretcher stretcher;
        stretcher.prepare (c.deviceRate);
        stretcher.makeFrame (*sine, 20000.0, c.ratio, false, -1.0, -1.0);

        const auto frameInTrack = stretcher.getFrameLength() * trackRate / c.deviceRate;
        // The grain plays at the original speed while the position moves at the ratio, so it
        // starts offset for both to meet at the frame's end. With ratio 1.1 at 44.1 kHz a frame is
        // 882 samples: the grain starts at 20088.2 and ends at 20970.2, just where the position
        // arrives.
        EXPECT_NEAR (stretcher.getLastGrainStart(), 20000.0 + (c.ratio - 1.0) * frameInTrack, 1.0e-9) << c.ratio;
        EXPECT_EQ (stretcher.getFrameLength(), (int) std::lround (0.02 * c.deviceRate));
    }
}

TEST (KeylockStretcher, atTheOriginalTempoEachGrainContinuesThePreviousOneExactly)
{
    const auto sine = ql::test::makeSineTrack (2.0, trackRate, 440.0, 0.5f);
    ql::KeylockStretcher stretcher;
    stretcher.prepare (trackRate);

    auto position = 10000.0;
    for (int frame = 0; frame < 8; ++frame)
    {
        stretcher.makeFrame (*sine, position, 1.0, false, -1.0, -1.0);
        EXPECT_NEAR (stretcher.getLastGrainStart(), position, 1.0e-9) << frame;
        // A frame length can be added to a track position directly only because the device rate
        // equals the track rate here.
        position += stretcher.getFrameLength();
    }

    // So the output is the track itself, untouched.
    float l, r;
    for (int i = 0; i < stretcher.getFrameLength(); ++i)
    {
        stretcher.next (l, r);
        // The position has already moved past the eighth frame, so one frame is taken off: 17056 -
        // 882 = 16174 is the track sample expected first.
        ASSERT_NEAR (l, sine->samples.getSample (0, (int) position - stretcher.getFrameLength() + i), 1.0e-5f) << i;
    }
}
