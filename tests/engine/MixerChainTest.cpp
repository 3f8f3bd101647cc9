/*
 * Plays known tracks through the whole mixer and compares the levels at its outputs with formulas
 * worked out here. A typical test builds a rig, starts tracks, sets parameters, renders until the
 * smoothers have settled, forgets that output and then measures a short steady stretch. With four
 * outputs, 0 and 1 carry the master and 2 and 3 the headphones. Other tests look at timing: the
 * cue against the master, the cue's fade, and the Link beat against the clock. The last one runs
 * many features together to check real-time behaviour.
 */
#include <gtest/gtest.h>

#include "engine/SoftClip.h"
#include "link/TempoLink.h"
#include "support/MixerRig.h"
#include "support/NetworkNamespace.h"
#include "support/SignalAnalysis.h"

#include <cmath>

using ql::test::MixerRig;
using ql::test::makeConstantTrack;

namespace
{
    // Written out here rather than taken from the engine, so the tests compare
    // the mixer against an independent reckoning.
    double gainOfDb (double db) { return db <= -96.0 ? 0.0 : std::pow (10.0, db / 20.0); }

    // Returns the gains of deck A and deck B in that order, for a position from 0 (A only) to 1 (B
    // only).
    std::pair<double, double> expectedCrossfader (int curve, double position)
    {
        // Positions outside the range count as the nearest end, so 1.3 gives the same gains as 1.
        const auto x = std::clamp (position, 0.0, 1.0);

        switch (curve)
        {
            case 0:  return { 1.0 - x, x };
            // Both decks are at full level except within 6 % of each end. At 0.03 deck B is at 0.5
            // and deck A still at 1.
            case 2:  return { std::clamp ((1.0 - x) / 0.06, 0.0, 1.0), std::clamp (x / 0.06, 0.0, 1.0) };
            // Constant power: the squares of the two gains add up to 1, and at the centre both are
            // 0.707.
            default: return { std::cos (x * ql::test::pi / 2.0), std::sin (x * ql::test::pi / 2.0) };
        }
    }

    /** Tolerance for a steady level: the float smoothers settle within about
        1e-5 of their targets (their last step falls below the float's spacing),
        which is 0.0001 dB, and three of them multiply on the way to the master. */
    double near (double expected) { return 1.0e-4 * std::abs (expected) + 1.0e-6; }

    // Below 0.8 the sample passes as it is. Above, tanh bends it towards 1, and the slope is 1 on
    // both sides of the join, so there is no corner. An input of 1.0 gives 0.8 + 0.2 * tanh (1) =
    // 0.9523, and copysign makes negative samples mirror positive ones.
    double expectedSoftClip (double x)
    {
        return std::abs (x) < 0.8 ? x : std::copysign (0.8 + 0.2 * std::tanh ((std::abs (x) - 0.8) / 0.2), x);
    }

    /** Deck A on the left channel only and deck B on the right only, both at 0.25,
        so each master side shows one deck's gain. */
    void playSeparatedDecks (MixerRig& rig)
    {
        rig.play (rig.processor.deckPlayers[0], makeConstantTrack (2.0, rig.sampleRate, 0.25f, 0.0f));
        rig.play (rig.processor.deckPlayers[1], makeConstantTrack (2.0, rig.sampleRate, 0.0f, 0.25f));
    }
}

//==============================================================================
TEST (MixerChain, crossfaderCurvesGiveEachDeckItsShareOfTheMaster)
{
    struct Case { int curve; float position; };
    std::vector<Case> cases;

    // 0.03 and 0.97 lie halfway up the steep ramps of curve 2, 0.06 is where its ramp for deck B
    // reaches full level, and 1.3 lies past the end of the range.
    for (int curve : { 0, 1, 2 })
        for (float position : { 0.0f, 0.03f, 0.06f, 0.25f, 0.5f, 0.75f, 0.97f, 1.0f, 1.3f })
            cases.push_back ({ curve, position });

    for (auto c : cases)
    {
        // A new rig for each case, so no smoother starts from the previous case's level.
        MixerRig rig (4);
        playSeparatedDecks (rig);
        rig.set ("xfCurve", (float) c.curve);
        rig.set ("xfader", c.position);
        rig.renderSeconds (0.3);
        // Drops the stretch in which the gains were still gliding, so that only settled output is
        // measured.
        rig.forgetOutput();
        rig.renderSeconds (0.05);

        const auto [a, b] = expectedCrossfader (c.curve, c.position);
        EXPECT_NEAR (rig.steadyLevel (0), 0.25 * a, near (0.25 * a)) << "curve " << c.curve << " at " << c.position;
        EXPECT_NEAR (rig.steadyLevel (1), 0.25 * b, near (0.25 * b)) << "curve " << c.curve << " at " << c.position;
    }
}

TEST (MixerChain, channelLevelIsTrimWithAutoGainTimesFaderSquaredTimesMaster)
{
    struct Case { float gainDb, trackGainDb, faderA, faderB, masterDb; };

    // The -12 and -90 dB case is there for the floor: each gain alone is above -96 dB, but their
    // sum of -102 is below it, so deck A must be silent. None of the cases brings the master up to
    // the limiter's ceiling, which would otherwise change the levels.
    for (auto c : { Case { 0, 0, 1, 1, 0 }, Case { 0, 0, 0.5f, 0.3f, 0 }, Case { 6, 0, 1, 0, 0 }, Case { -6, 3, 0.8f, 1, 0 },
                    Case { 0, -4.5f, 1, 1, -6 }, Case { 4, 4, 0.7f, 0.7f, 3 }, Case { -12, -90, 1, 1, 0 }, Case { 0, 0, 1, 1, -40 } })
    {
        MixerRig rig (4);
        playSeparatedDecks (rig);
        // The linear curve at its centre gives each deck exactly 0.5, the constant factor in both
        // expected levels.
        rig.set ("xfCurve", 0.0f);
        rig.set ("xfader", 0.5f);
        rig.set ("gain_a", c.gainDb);
        rig.processor.trackGainDb[0].store (c.trackGainDb);
        rig.set ("fader_a", c.faderA);
        rig.set ("fader_b", c.faderB);
        rig.set ("master", c.masterDb);
        rig.renderSeconds (0.3);
        rig.forgetOutput();
        rig.renderSeconds (0.05);

        const auto master = gainOfDb (c.masterDb);
        // Trim and track gain are added in decibels before conversion, and the fader counts
        // squared, so a fader at 0.5 lets a quarter through. For the 4 + 4 dB case with fader 0.7
        // and master 3 dB this is 0.25 * 2.512 * 0.49 * 0.5 * 1.413, about 0.217.
        const auto left = 0.25 * gainOfDb (c.gainDb + c.trackGainDb) * c.faderA * c.faderA * 0.5 * master;
        const auto right = 0.25 * c.faderB * c.faderB * 0.5 * master;
        EXPECT_NEAR (rig.steadyLevel (0), left, near (left))
            << c.gainDb << " + " << c.trackGainDb << " dB, fader " << c.faderA << ", master " << c.masterDb;
        EXPECT_NEAR (rig.steadyLevel (1), right, near (right)) << "fader " << c.faderB;
    }
}

TEST (MixerChain, killsAndTheBottomOfEachEqKnobRemoveTheBand)
{
    // Tones with a whole number of periods in the measuring window, one in the
    // middle of each band.
    constexpr int window = 8192;
    constexpr double rate = 44100.0;
    // The cycle counts set the tones: cycles * 44100 / 8192 gives about 59 Hz, 1001 Hz and 10002
    // Hz.
    struct Band { const char* level; const char* kill; int cycles; };

    for (auto band : { Band { "eqLow_a", "killLow_a", 11 }, Band { "eqMid_a", "killMid_a", 186 }, Band { "eqHigh_a", "killHigh_a", 1858 } })
    {
        // Renders one tone through a new rig and returns just the measuring window of the left
        // master. The first half second is dropped because it holds the equaliser's and smoothers'
        // settling.
        const auto render = [&] (float levelDb, bool kill)
        {
            MixerRig rig (4);
            rig.play (rig.processor.deckPlayers[0], ql::test::makeSineTrack (2.0, rate, band.cycles * rate / window, 0.3f));
            // At position 0 each crossfader curve gives deck A its full level, so the curve need
            // not be set.
            rig.set ("xfader", 0.0f);
            rig.set (band.level, levelDb);
            rig.set (band.kill, kill ? 1.0f : 0.0f);
            rig.renderSeconds (0.5);
            rig.forgetOutput();
            rig.renderSamples (window);
            return rig.output[0];
        };

        const auto amplitude = [&] (const std::vector<float>& x) { return ql::test::measureToneAmplitude (x.data(), window, band.cycles); };

        const auto open = render (0.0f, false);
        const auto killed = render (0.0f, true);
        // The two levels close to the bottom bracket the point where the knob begins to act as a
        // kill: -39.99 dB must already do so and -39.9 dB must not yet.
        const auto bottom = render (-39.99f, false);
        const auto nearBottom = render (-39.9f, false);

        EXPECT_NEAR (amplitude (open), 0.3, 0.003) << band.level;
        EXPECT_LT (amplitude (killed), 0.3 * 0.05) << band.kill;
        // Compared sample for sample: the knob at its bottom has to give the very output of the
        // kill switch, not just a similar level.
        EXPECT_EQ (bottom, killed) << band.level << " at -39.99 dB";
        EXPECT_NE (nearBottom, killed) << band.level << " at -39.9 dB";
    }
}

TEST (MixerChain, cueSendFadesOutOverTenMillisecondsAndThenStops)
{
    MixerRig rig (4);
    rig.play (rig.processor.deckPlayers[0], makeConstantTrack (2.0, rig.sampleRate, 0.2f, 0.2f));
    // With the fader down the deck still has to be heard in the headphones, so the cue is taken
    // ahead of the fader.
    rig.set ("fader_a", 0.0f);
    rig.set ("cue_a", 1.0f);
    rig.set ("cueMix", 0.0f);
    rig.renderSeconds (0.3);
    EXPECT_NEAR (rig.output[2].back(), 0.2f, near (0.2));

    rig.forgetOutput();
    rig.set ("cue_a", 0.0f);
    rig.renderSeconds (0.3);

    // The headphones run the limiter's look-ahead behind the send.
    const auto lookAhead = rig.processor.limiter.getLookAhead();
    const auto& phones = rig.output[2];

    // The send decays exponentially with a time constant of 10 ms. The exponent uses k + 1 because
    // the first sample after the switch has already taken one step. At 44.1 kHz, k = 441 is about
    // one time constant in, where 0.2 has fallen to about 0.073.
    for (int k : { 0, 100, 441, 1000, 2000 })
        EXPECT_NEAR (phones[(size_t) (lookAhead + k)], 0.2 * std::exp (-(k + 1) / (0.01 * rig.sampleRate)), 2.0e-5) << k;

    // After 15 time constants the decay alone would still leave about 6e-8. Exact zeros therefore
    // show that the send is really stopped and not just very quiet.
    const auto silentFrom = (size_t) (0.15 * rig.sampleRate);
    EXPECT_TRUE (std::all_of (phones.begin() + (long) silentFrom, phones.end(), [] (float v) { return v == 0.0f; }));
}

TEST (MixerChain, headphonesMixCueAndMasterAtTheCueVolumeThroughTheSoftClip)
{
    struct Case { float mix, volumeDb; };

    // Only the case with mix 0 at +6 dB reaches the bend: 0.6 * 1.995 = 1.197 comes out near
    // 0.993. Mix 0.8 at +6 dB gives 0.718, which passes straight through.
    for (auto c : { Case { 0, 0 }, Case { 1, 0 }, Case { 0.3f, 0 }, Case { 0.5f, -6 }, Case { 0, 6 }, Case { 0.8f, 6 }, Case { 0, -40 } })
    {
        // Deck A only on the cue (fader down), deck B only on the master at 0.3.
        MixerRig rig (4);
        // Left and right have opposite signs, so outputs 2 and 3 check the clip on both its
        // positive and its negative side.
        rig.play (rig.processor.deckPlayers[0], makeConstantTrack (2.0, rig.sampleRate, 0.6f, -0.6f));
        rig.play (rig.processor.deckPlayers[1], makeConstantTrack (2.0, rig.sampleRate, 0.3f, -0.3f));
        rig.set ("fader_a", 0.0f);
        rig.set ("cue_a", 1.0f);
        rig.set ("xfader", 1.0f);
        rig.set ("cueMix", c.mix);
        rig.set ("cueVol", c.volumeDb);
        rig.renderSeconds (0.3);
        rig.forgetOutput();
        rig.renderSeconds (0.05);

        // The mix is linear between cue and master, and the volume applies to the sum. A mix of
        // 0.3 at 0 dB gives 0.7 * 0.6 + 0.3 * 0.3 = 0.51.
        const auto heard = ((1.0 - c.mix) * 0.6 + c.mix * 0.3) * gainOfDb (c.volumeDb);
        // The master has to stay at deck B's level whatever the cue mix and cue volume are.
        EXPECT_NEAR (rig.steadyLevel (0), 0.3, near (0.3));
        EXPECT_NEAR (rig.steadyLevel (2), expectedSoftClip (heard), near (heard)) << c.mix << " at " << c.volumeDb << " dB";
        EXPECT_NEAR (rig.steadyLevel (3), expectedSoftClip (-heard), near (heard)) << c.mix << " at " << c.volumeDb << " dB";
    }
}

TEST (MixerChain, softClipPassesQuietSamplesAndBendsLoudOnesTowardsOne)
{
    for (float x : { 0.0f, -0.5f, 0.79f, 0.8f, -0.8f, 0.9f, 1.0f, -1.0f, 1.5f, -3.0f, 40.0f })
        EXPECT_NEAR (ql::softClip (x), expectedSoftClip (x), 1.0e-6) << x;

    // Fixed numbers, so that a mistake shared by the engine and the formula above would still
    // show.
    EXPECT_NEAR (ql::softClip (1.0f), 0.952318f, 1.0e-5);
    EXPECT_EQ (ql::softClip (-0.5f), -0.5f);
    EXPECT_LT (ql::softClip (1.5f), 1.0f);
}

//==============================================================================
struct RateAndBlock { double rate; int block; };

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter when a
// test fails.
void PrintTo (const RateAndBlock& p, std::ostream* os) { *os << p.rate << " Hz, blocks of " << p.block; }

class MixerChainTiming : public testing::TestWithParam<RateAndBlock> {};

TEST_P (MixerChainTiming, aClickOnTheCueLinesUpWithTheSameClickOnTheMaster)
{
    const auto [rate, block] = GetParam();
    MixerRig rig (4, rate, block);

    // The click of 0.5 stays under both the limiter's ceiling and the bend of the soft clip, so
    // neither path alters its shape and the two can be compared directly.
    const auto clickAt = (int) (0.2 * rate);
    rig.play (rig.processor.deckPlayers[0], ql::test::makeTrack (1.0, rate, [=] (int i, int) { return i == clickAt ? 0.5f : 0.0f; }));
    rig.set ("xfader", 0.0f);
    rig.set ("cue_a", 1.0f);
    rig.set ("cueMix", 0.0f);
    rig.renderSeconds (0.5);

    const auto& master = rig.output[0];
    const auto& phones = rig.output[2];
    // Finds the sample with the largest magnitude, so a click of either sign is located.
    const auto peakIndex = [] (const std::vector<float>& x)
    {
        return std::distance (x.begin(), std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    };

    // Without this check two silent outputs would pass, since both would report their peak at
    // index 0.
    EXPECT_GT (ql::test::peakOf (master), 0.3f);
    EXPECT_EQ (peakIndex (phones), peakIndex (master));

    float largestDifference = 0.0f;
    // Compares the whole waveform too, as equal peak positions alone would not reveal a difference
    // in level or in the samples around the click.
    for (size_t i = 0; i < master.size(); ++i)
        largestDifference = std::max (largestDifference, std::abs (phones[i] - master[i]));

    EXPECT_LT (largestDifference, 1.0e-6f);
    // The limiter's look-ahead is the only delay the processor reports. The cue does not go
    // through the limiter's gain, so it has to be held back by the same amount, and its delay
    // buffer must be longer than that.
    EXPECT_EQ (rig.processor.getLatencySamples(), rig.processor.limiter.getLookAhead());
    EXPECT_GT (rig.processor.getCueDelayLength(), rig.processor.limiter.getLookAhead());
    rig.expectRealtimeSafe();
}

// The blocks lie on both sides of the look-ahead: at 48 kHz it is 72 samples, more than a block of
// 64, while at 44.1 kHz it is 66, less than 256. Test names may hold only letters, digits and
// underscores, hence forms such as 44100Hz_block256.
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, MixerChainTiming,
                          testing::Values (RateAndBlock { 44100.0, 256 }, RateAndBlock { 48000.0, 64 },
                                           RateAndBlock { 96000.0, 333 }, RateAndBlock { 44100.0, 1 }),
                          [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz_block" + std::to_string (info.param.block); });

//==============================================================================
TEST (MixerChain, outputsAreRoutedByTheDevicesChannelCount)
{
    // Deck A at 0.2 on the cue only, deck B at 0.3 on the master only, the
    // preview at 0.4; channel values list what each output must hold.
    struct Case { int channels; bool cueBeforeMain; std::vector<float> levels; bool headphones; };

    // The preview is added at 0.7 of its level, 0.28 here. It joins the headphones when there are
    // four or more channels, giving 0.2 + 0.28 = 0.48. With two channels it joins the master
    // instead, giving 0.58, and the cue is not heard. Putting the cue first swaps the two pairs
    // but changes nothing on a two-channel device, and outputs beyond the fourth stay silent.
    for (const auto& c : { Case { 2, false, { 0.3f + 0.7f * 0.4f, 0.3f + 0.7f * 0.4f }, false },
                           Case { 4, false, { 0.3f, 0.3f, 0.2f + 0.7f * 0.4f, 0.2f + 0.7f * 0.4f }, true },
                           Case { 6, false, { 0.3f, 0.3f, 0.2f + 0.7f * 0.4f, 0.2f + 0.7f * 0.4f, 0.0f, 0.0f }, true },
                           Case { 4, true, { 0.2f + 0.7f * 0.4f, 0.2f + 0.7f * 0.4f, 0.3f, 0.3f }, true },
                           Case { 2, true, { 0.3f + 0.7f * 0.4f, 0.3f + 0.7f * 0.4f }, false } })
    {
        MixerRig rig (c.channels);
        // The loop below reads one output per channel, so the test stops here if the rig did not
        // get the layout it asked for.
        ASSERT_EQ (rig.processor.getBus (false, 0)->getNumberOfChannels(), c.channels);

        rig.play (rig.processor.deckPlayers[0], makeConstantTrack (2.0, rig.sampleRate, 0.2f, 0.2f));
        rig.play (rig.processor.deckPlayers[1], makeConstantTrack (2.0, rig.sampleRate, 0.3f, 0.3f));
        rig.play (rig.processor.previewPlayer, makeConstantTrack (2.0, rig.sampleRate, 0.4f, 0.4f));
        rig.set ("fader_a", 0.0f);
        rig.set ("cue_a", 1.0f);
        rig.set ("xfader", 1.0f);
        rig.set ("cueMix", 0.0f);
        rig.processor.cueBeforeMain.store (c.cueBeforeMain);
        rig.renderSeconds (0.3);
        rig.forgetOutput();
        rig.renderSeconds (0.05);

        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR (rig.steadyLevel (ch), c.levels[(size_t) ch], near (c.levels[(size_t) ch])) << c.channels << " channels, output " << ch + 1
                                                                            << (c.cueBeforeMain ? ", cue before main" : "");

        EXPECT_EQ (rig.processor.headphonesActive.load(), c.headphones);
        rig.expectRealtimeSafe();
    }
}

TEST (MixerChain, metersKeepTheLargestPeakUntilTakenAndSilenceGivesZeros)
{
    MixerRig rig (4);
    rig.play (rig.processor.deckPlayers[1], makeConstantTrack (2.0, rig.sampleRate, 0.1f, 0.4f));
    rig.set ("xfader", 1.0f);
    rig.renderSeconds (0.2);

    // Taken once to forget the equaliser's overshoot on the track's first step.
    for (auto* peak : { &rig.processor.deckPeak[0], &rig.processor.deckPeak[1], &rig.processor.masterPeak[0], &rig.processor.masterPeak[1] })
        peak->exchange (0.0f);

    // Exchanging with zero both reads and clears a meter, so the values below come from this
    // stretch alone.
    rig.renderSeconds (0.1);
    // A deck has one meter for both its sides, which shows the louder one: 0.4 from the right, not
    // 0.1 from the left. The master has one meter per side.
    EXPECT_NEAR (rig.processor.deckPeak[1].exchange (0.0f), 0.4f, near (0.4));
    EXPECT_EQ (rig.processor.deckPeak[0].exchange (0.0f), 0.0f);
    EXPECT_NEAR (rig.processor.masterPeak[0].exchange (0.0f), 0.1f, near (0.1));
    EXPECT_NEAR (rig.processor.masterPeak[1].exchange (0.0f), 0.4f, near (0.4));

    // An empty block measures its time and touches nothing else.
    juce::AudioBuffer<float> empty (4, 0);
    juce::MidiBuffer midi;
    rig.processor.processBlock (empty, midi);
    EXPECT_EQ (rig.processor.masterPeak[0].load(), 0.0f);
}

//==============================================================================
TEST (MixerChain, linkBeatIsTheBeatHeardAtTheOutput)
{
    ql::test::NetworkNamespace host ("mix");

    if (! host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    MixerRig rig (4);
    // Link is joined inside the private namespace, so sessions on the machine's real network
    // cannot change the tempo of 120 that the sums below rely on.
    host.run ([&] { ASSERT_TRUE (rig.processor.linkHolder.setEnabled (true, 120.0)); });
    const auto timeline = rig.processor.linkHolder.getLink().readTimeline();
    ASSERT_EQ (timeline.tempo, 120.0);

    // At 120 BPM 10 ms are 0.02 beat: more output latency moves the beat on, a
    // positive offset moves it back.
    struct Case { double outputLatencySeconds, offsetMs; };

    for (auto c : { Case { 0.0, 0.0 }, Case { 0.01, 0.0 }, Case { 0.0, 10.0 }, Case { 0.25, -40.0 } })
    {
        rig.processor.outputLatencySeconds.store (c.outputLatencySeconds);
        rig.processor.linkHolder.linkOffsetMs.store (c.offsetMs);

        // The time from now until the block is heard: the limiter's look-ahead plus the device's
        // latency minus the user's offset. In the last case that is about 0.0015 + 0.25 + 0.04 =
        // 0.2915 s, or 0.583 beat at 120 BPM.
        const auto latency = rig.processor.getLatencySamples() / rig.sampleRate + c.outputLatencySeconds - c.offsetMs / 1000.0;
        // The processor reads the clock itself somewhere within the block. Readings taken just
        // before and just after enclose that moment, so the beat is checked against a range rather
        // than one value.
        const auto before = ql::TempoLink::nowMicros();
        rig.renderSamples (rig.blockSize);
        const auto after = ql::TempoLink::nowMicros();

        const auto beat = rig.processor.linkBeatAtOutput.load();
        EXPECT_GE (beat, timeline.getBeatAt (before + (int64_t) (latency * 1.0e6)) - 1.0e-9) << c.outputLatencySeconds << " " << c.offsetMs;
        EXPECT_LE (beat, timeline.getBeatAt (after + (int64_t) (latency * 1.0e6)) + 1.0e-9) << c.outputLatencySeconds << " " << c.offsetMs;
    }

    rig.expectRealtimeSafe();
    rig.processor.linkHolder.setEnabled (false, 0.0);
}

//==============================================================================
TEST (MixerChainRealtime, allThreePlayersWithKeylockEffectsEqFilterAndHeadphonesNeitherAllocateNorLock)
{
    MixerRig rig (4, 44100.0, 256);
    auto& processor = rig.processor;

    rig.play (processor.deckPlayers[0], ql::test::makeSineTrack (12.0, 44100.0, 220.0, 0.5f));
    // This track is at 48 kHz while the rig runs at 44.1 kHz, so deck B also has to convert the
    // rate.
    rig.play (processor.deckPlayers[1], ql::test::makeClickTrack (12.0, 48000.0, 124.0, 0.1));
    rig.play (processor.previewPlayer, ql::test::makeSineTrack (12.0, 44100.0, 660.0, 0.3f));
    // The grid matches the click track, 124 BPM with the first beat at 0.1 s. Deck B is the master
    // deck, which deck A is set to follow.
    processor.deckPlayers[1].setBeatGrid (124.0, 0.1);

    for (const char* id : { "keylock_a", "keylock_b", "fxOn_a", "fxOn_b", "cue_a", "cue_b", "killLow_b" })
        rig.set (id, 1.0f);

    rig.set ("tempo_a", 0.5f);
    rig.set ("tempoRange_a", 2.0f); // 16 %: ratio 1.08
    rig.set ("tempo_b", -0.3f);
    rig.set ("eqHigh_a", 4.0f);
    rig.set ("eqMid_a", -12.0f);
    rig.set ("cueMix", 0.5f);
    rig.set ("master", 6.0f); // drive the limiter
    rig.processor.syncEnabled[0].store (true);
    rig.processor.masterDeck.store (1);

    // With the tempo link joined (where a private network can be made), deck A
    // follows the link's timeline snapshot instead of deck B.
    ql::test::NetworkNamespace host ("rt");

    // Without a private network the test still runs, only without Link.
    if (host.isValid())
        host.run ([&] { EXPECT_TRUE (processor.linkHolder.setEnabled (true, 126.0)); });

    // Deck B's effect is three types ahead of deck A's, so over six rounds each deck runs every
    // type and the two never run the same one together. Meanwhile deck A's filter jumps between
    // its two sides, the crossfader moves from A to B in steps of 0.2, and each curve is used
    // twice.
    for (int type = 0; type < 6; ++type)
    {
        rig.set ("fxType_a", (float) type);
        rig.set ("fxType_b", (float) ((type + 3) % 6));
        rig.set ("filter_a", type % 2 == 0 ? 0.6f : -0.6f);
        rig.set ("filter_b", type * 0.1f);
        rig.set ("xfader", type / 5.0f);
        rig.set ("xfCurve", (float) (type % 3));
        // Six rounds make 9 seconds, which at a ratio of 1.08 use 9.72 seconds of a track, within
        // the 12 that were made. The output is not forgotten between rounds, so the checks below
        // cover all of them.
        rig.renderSeconds (1.5);
    }

    rig.expectRealtimeSafe();
    EXPECT_TRUE (ql::test::isWellFormed (rig.output[0], 1.0f));
    EXPECT_TRUE (ql::test::isWellFormed (rig.output[2], 1.0f));
    // The lower bounds make sure that sound really came through, as silence would satisfy all the
    // other level checks.
    EXPECT_GT (ql::test::peakOf (rig.output[0]), 0.5f);
    EXPECT_GT (ql::test::peakOf (rig.output[3]), 0.1f);
    EXPECT_LE (ql::test::peakOf (rig.output[0]), std::pow (10.0f, -0.3f / 20.0f) + 1.0e-6f);

    if (host.isValid())
    {
        EXPECT_GT (processor.linkBeatAtOutput.load(), 0.0);
        // The namespace object was created after the rig and is therefore destroyed before it, so
        // Link is left here while the namespace still exists.
        processor.linkHolder.setEnabled (false, 0.0);
    }
}
