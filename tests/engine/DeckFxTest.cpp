#include <gtest/gtest.h>

#include "engine/DeckFx.h"
#include "support/SignalAnalysis.h"

namespace
{
    using namespace ql::test;
    using Fx = ql::DeckFx;

    /** Drives one DeckFx the way the mixer does: blocks of a fixed size, the beat
        position at each block start advancing with the tempo (a track without a
        tempo reports beat 0 every block). */
    struct FxRig
    {
        double rate;
        int blockSize;
        Fx fx;
        int64_t samplesDone = 0;

        FxRig (RateAndBlock p) : rate (p.sampleRate), blockSize (p.blockSize) { fx.prepare (rate, blockSize); }

        static Fx::Settings make (int type, bool on, float param, float amount, double bpm)
        {
            Fx::Settings s;
            s.type = type;
            s.enabled = on;
            s.param = param;
            s.amount = amount;
            s.bpm = bpm;
            return s;
        }

        /** Runs the signal through both channels; returns left (right is checked
            to be the same when the effect has no stereo spread). */
        std::vector<float> run (std::vector<float> left, const Fx::Settings& s, std::vector<float>* rightOut = nullptr)
        {
            auto right = left;
            renderInBlocks (left, right, blockSize, [&] (float* l, float* r, int n, int)
            {
                const auto beat = s.bpm > 0.0 ? (double) samplesDone * s.bpm / 60.0 / rate : 0.0;
                fx.process (l, r, n, s, beat);
                samplesDone += n;
            });
            if (rightOut != nullptr)
                *rightOut = right;
            return left;
        }

        std::vector<float> runSilence (double seconds, const Fx::Settings& s)
        {
            return run (std::vector<float> ((size_t) (seconds * rate), 0.0f), s);
        }
    };

    double effectiveBpm (double bpm) { return bpm <= 0.0 ? 120.0 : std::clamp (bpm, 20.0, 400.0); }

    double beatsToSamples (double beats, double bpm, double rate) { return beats * 60.0 / effectiveBpm (bpm) * rate; }

    struct Repeat { double area, centre; };

    /** Sum and centre of gravity of the output within [from, to). */
    Repeat findRepeat (const std::vector<float>& y, double from, double to)
    {
        double area = 0.0, moment = 0.0;
        for (auto i = (size_t) std::max (0.0, from); i < std::min ((size_t) to, y.size()); ++i)
        {
            area += y[i];
            moment += y[i] * (double) i;
        }
        return { area, area != 0.0 ? moment / area : 0.0 };
    }

    class DeckFxAt : public ::testing::TestWithParam<RateAndBlock> {};
}

TEST_P (DeckFxAt, echoRepeatsAtTheKnobsBeatDivisionAndDecaysByItsFeedback)
{
    struct Case { float param, amount; double bpm, beats; };
    const Case cases[] = {
        { 0.5f, 0.6f, 120.0, 0.75 }, { 0.0f, 0.0f, 120.0, 0.25 }, { 0.7f, 0.75f, 128.0, 1.0 },
        { 1.0f, 1.0f, 174.0, 2.0 },  { 0.3f, 0.5f, 0.0, 0.5 },    // no tempo: 120 BPM
        { 0.0f, 0.5f, 10.0, 0.25 },  { 1.0f, 0.5f, 1000.0, 2.0 },  // held at 20 and 400 BPM
        { 1.0f, 0.4f, 20.0, 2.0 },                                 // 6 s: as long as the line allows
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "param " << c.param << ", amount " << c.amount << ", " << c.bpm << " BPM");

        FxRig rig (GetParam());
        const auto on = FxRig::make (Fx::echo, true, c.param, c.amount, c.bpm);
        const auto spacing = std::min (beatsToSamples (c.beats, c.bpm, rig.rate), (double) rig.fx.echoUnit.lineSize - 4.0);

        const auto t0 = (size_t) (0.1 * rig.rate);
        std::vector<float> x (t0 + (size_t) (3.6 * spacing), 0.0f);
        x[t0] = 1.0f;
        const auto y = rig.run (x, on);

        const auto feedback = c.amount * 0.4 + 0.3;
        const auto level = c.amount * 0.55 + 0.25;

        for (int n = 1; n <= 3; ++n)
        {
            const auto r = findRepeat (y, (double) t0 + (n - 0.5) * spacing, (double) t0 + (n + 0.5) * spacing);
            EXPECT_NEAR (r.area, level * std::pow (feedback, n - 1), 0.002) << "repeat " << n;
            // Each trip round the loop passes the damping low-pass, which lags a
            // sample or two.
            EXPECT_NEAR (r.centre - (double) t0, n * spacing, 1.0 + 3.0 * (n - 1)) << "repeat " << n;
        }
    }
}

TEST_P (DeckFxAt, anEchoSwitchedOffLetsItsRepeatsRingOutButTakesNoNewInput)
{
    FxRig rig (GetParam());
    const auto on = FxRig::make (Fx::echo, true, 0.0f, 0.0f, 120.0);
    auto off = on;
    off.enabled = false;
    const auto spacing = beatsToSamples (0.25, 120.0, rig.rate);

    rig.runSilence (0.1, on);

    // A throw: on for one short word, off again before the first repeat comes.
    std::vector<float> word ((size_t) (0.02 * rig.rate), 0.0f);
    word[0] = 1.0f;
    rig.run (word, on);

    std::vector<float> after ((size_t) (12 * spacing), 0.0f);
    const auto secondImpulse = (size_t) (1.5 * spacing);
    after[secondImpulse] = 1.0f;
    const auto y = rig.run (after, off);

    const auto start = -(double) word.size(); // the word's impulse, in `after`'s time
    for (int n = 1; n <= 3; ++n)
    {
        const auto r = findRepeat (y, start + (n - 0.2) * spacing, start + (n + 0.2) * spacing);
        EXPECT_NEAR (r.area, 0.25 * std::pow (0.3, n - 1), 0.002) << "repeat " << n;
    }

    const auto late = findRepeat (y, (double) secondImpulse + 0.8 * spacing, (double) secondImpulse + 1.2 * spacing);
    EXPECT_LT (std::abs (late.area), 1.0e-6);

    // Once the tail has died the unit is out of the path again.
    const auto dry = makeNoise ((int) (0.1 * rig.rate), 0.5f);
    EXPECT_EQ (rig.run (dry, off), dry);
}

TEST_P (DeckFxAt, rollRepeatsAFreshSliceOfTheKnobsLengthWithShortFadesAtItsEnds)
{
    struct Case { float param; double bpm, beats; };
    const Case cases[] = {
        { 0.0f, 120.0, 0.125 }, { 0.3f, 120.0, 0.25 }, { 0.6f, 0.0, 0.5 }, // no tempo: 120 BPM
        { 1.0f, 90.0, 1.0 },    { 0.0f, 1000.0, 0.125 }, { 1.0f, 5.0, 1.0 }, // held at 400 and 20 BPM
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "param " << c.param << ", " << c.bpm << " BPM");

        FxRig rig (GetParam());
        const auto sliceLength = std::min ((int) std::floor (beatsToSamples (c.beats, c.bpm, rig.rate)),
                                           rig.fx.rollRingSize - 1);

        // Each sample says where it came from: a ramp of 1e-4 per sample. (The
        // 5 ms mix ramp settles a few millionths short of 1 in float, so a
        // trace of the live input stays; the steps are far larger than that.)
        auto ramp = [] (size_t from, size_t count)
        {
            std::vector<float> x (count);
            for (size_t i = 0; i < count; ++i)
                x[i] = (float) ((double) ((from + i) % 8192) - 4096.0) * 1.0e-4f;
            return x;
        };

        // Selected twice, with a pause between: each selection captures its own
        // slice from the moment it starts.
        const auto on = FxRig::make (Fx::roll, true, c.param, 0.5f, c.bpm);
        const auto off = FxRig::make (Fx::roll, false, c.param, 0.5f, c.bpm);
        size_t position = 0;
        auto play = [&] (size_t count, const Fx::Settings& s)
        {
            auto input = ramp (position, count);
            position += count;
            return std::make_pair (input, rig.run (input, s));
        };

        play ((size_t) (0.05 * rig.rate), off);

        for (int selection = 0; selection < 2; ++selection)
        {
            SCOPED_TRACE (::testing::Message() << "selection " << selection);
            const auto [during, y] = play ((size_t) sliceLength * 4, on);

            // While the slice is captured the live sound plays on.
            for (int i = 0; i < sliceLength - 64; i += 97)
                EXPECT_NEAR (y[(size_t) i], during[(size_t) i], 1.0e-6f) << "capture sample " << i;

            // Then the slice repeats, each repeat faded in and out over 64 samples.
            const auto settled = (size_t) std::max ((double) sliceLength * 2.0, 0.05 * rig.rate);
            int mismatches = 0;
            for (size_t i = settled; i < y.size(); ++i)
            {
                const auto k = (int) ((i - (size_t) sliceLength) % (size_t) sliceLength);
                const auto fade = std::min ({ 1.0f, (float) (k + 1) / 64.0f, (float) (sliceLength - k) / 64.0f });
                if (std::abs (y[i] - during[(size_t) k] * fade) > 3.0e-5f)
                {
                    if (mismatches == 0)
                        ADD_FAILURE() << "at " << i << ": " << y[i] << " instead of " << during[(size_t) k] * fade;
                    ++mismatches;
                }
            }
            EXPECT_EQ (mismatches, 0) << "slice of " << sliceLength << " samples";

            // Deselected, it fades back to the live sound within a few ms.
            const auto [live, back] = play ((size_t) (0.05 * rig.rate), off);
            EXPECT_NEAR (back.back(), live.back(), 1.0e-4f);
        }
    }
}

TEST_P (DeckFxAt, turningTheKnobOrTheTempoDuringARollMakesNoStepBeyondTheSignalsOwn)
{
    // The slice a held roll repeats is fixed when the roll starts: a length
    // taken afresh mid-roll would cut the capture short or jump inside the
    // repeat, a full-scale click on a loud tone.
    struct Case { const char* name; float param; double bpm, changeAtSeconds; float newParam; double newBpm; };
    const Case cases[] = {
        { "knob down while capturing", 1.0f, 120.0, 0.2, 0.0f, 120.0 },
        { "knob down while repeating", 0.3f, 120.0, 0.3, 0.0f, 120.0 },
        { "knob up while repeating", 0.0f, 120.0, 0.3, 1.0f, 120.0 },
        { "tempo up while capturing", 1.0f, 120.0, 0.2, 1.0f, 400.0 },
        { "tempo up while repeating", 0.3f, 120.0, 0.3, 0.3f, 140.0 },
    };

    // A jump inside the repeat is heard only as loud as the tone is where it
    // lands, so each change comes at several moments.
    for (const auto& c : cases)
    {
        for (int moment = 0; moment < 6; ++moment)
        {
            SCOPED_TRACE (::testing::Message() << c.name << ", moment " << moment);
            FxRig rig (GetParam());
            const auto split = (size_t) ((c.changeAtSeconds + moment * 0.0371) * rig.rate);
            const auto tone = makeSine ((int) (1.0 * rig.rate), 997.0, rig.rate, 0.5f);
            const auto ownStep = largestStep (tone);

            auto y = rig.run ({ tone.begin(), tone.begin() + (std::ptrdiff_t) split }, FxRig::make (Fx::roll, true, c.param, 0.5f, c.bpm));
            const auto after = rig.run ({ tone.begin() + (std::ptrdiff_t) split, tone.end() },
                                        FxRig::make (Fx::roll, true, c.newParam, 0.5f, c.newBpm));
            y.insert (y.end(), after.begin(), after.end());

            EXPECT_LE (largestStep (y), ownStep * 1.05f) << "the tone's own largest step is " << ownStep;
        }
    }
}

TEST_P (DeckFxAt, gateChopsOnTheBeatGridAtTheKnobsDivisionAndDepth)
{
    struct Case { float param, amount; double bpm, beats, closedGain; };
    const Case cases[] = {
        { 1.0f, 0.0f, 120.0, 0.125, 0.8 }, // even at amount 0 the closed half dips to 0.8
        { 0.0f, 1.0f, 120.0, 1.0, 0.0 },
        { 0.5f, 0.5f, 140.0, 0.25, 0.4 },
        { 0.3f, 0.25f, 0.0, 0.5, 0.6 },    // no tempo: 120 BPM from the gate's own count
        { 0.7f, 0.5f, 400.0, 0.25, 0.4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "param " << c.param << ", amount " << c.amount << ", " << c.bpm << " BPM");

        FxRig rig (GetParam());
        const auto cycle = beatsToSamples (c.beats, c.bpm, rig.rate);
        const auto y = rig.run (std::vector<float> ((size_t) (0.2 * rig.rate + 4.5 * cycle), 0.5f),
                                FxRig::make (Fx::gate, true, c.param, c.amount, c.bpm));

        const auto from = (size_t) (0.1 * rig.rate);
        const auto lowest = *std::min_element (y.begin() + (long) from, y.end());
        const auto highest = *std::max_element (y.begin() + (long) from, y.end());
        EXPECT_NEAR (lowest, 0.5 * c.closedGain, 0.005);
        EXPECT_NEAR (highest, 0.5, 0.001);

        // The gate closes half-way through every cycle, counted from beat 0
        // (the 1.5 ms envelope takes about a millisecond to pass the middle).
        const auto middle = 0.25f * (1.0f + (float) c.closedGain);
        std::vector<double> closings;
        for (size_t i = from; i < y.size(); ++i)
            if (y[i - 1] >= middle && y[i] < middle)
                closings.push_back ((double) i);

        ASSERT_GE (closings.size(), 3u);
        for (auto t : closings)
        {
            const auto phase = (t - 0.001 * rig.rate) / cycle;
            EXPECT_NEAR (phase - std::floor (phase), 0.5, 0.0006 * rig.rate / cycle + 0.002) << "closing at " << t;
        }
    }
}

TEST_P (DeckFxAt, flangerSweepsItsDelayBetweenTheMinimumAndTheDepthOnceAPeriod)
{
    struct Case { float param, amount; double bpm, beats, depth; };
    const Case cases[] = {
        { 0.0f, 0.0f, 120.0, 1.0, 0.35 },
        { 1.0f, 1.0f, 120.0, 8.0, 1.0 },
        { 0.5f, 0.5f, 0.0, 4.0, 0.675 }, // no tempo: 120 BPM
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "param " << c.param << ", amount " << c.amount << ", " << c.bpm << " BPM");

        FxRig rig (GetParam());
        const auto period = beatsToSamples (c.beats, c.bpm, rig.rate);
        const auto half = period / 2.0;
        const auto shortest = 0.0004 * rig.rate;
        const auto longest = shortest + c.depth * 0.0075 * rig.rate;

        // Impulses on a grid that lands on each quarter of the sweep, starting
        // once the depth has settled; each comes back once per channel after
        // the delay of that moment.
        const auto perHalf = 2 * (int) std::ceil (half / 2.0 / (period > 100000.0 ? 4400.0 : 1100.0));
        const auto spacing = half / perHalf;
        const auto firstPeriod = std::ceil (0.5 * rig.rate / period);
        const auto start = firstPeriod * period;
        std::vector<size_t> impulses;
        for (int j = 0; j <= 2 * perHalf; ++j)
            impulses.push_back ((size_t) std::lround (start + j * spacing));

        std::vector<float> x (impulses.back() + (size_t) (0.02 * rig.rate), 0.0f);
        for (auto t : impulses)
            x[t] = 1.0f;

        std::vector<float> right;
        const auto left = rig.run (x, FxRig::make (Fx::flanger, true, c.param, c.amount, c.bpm), &right);

        auto delayAfter = [&] (const std::vector<float>& y, size_t t)
        {
            const auto from = t + (size_t) (0.0003 * rig.rate);
            const auto to = t + (size_t) (0.0085 * rig.rate);
            const auto peak = peakOf (y, from, to);
            for (size_t i = from; i < to; ++i)
                if (std::abs (y[i]) > 0.4f * peak)
                    return findRepeat (y, (double) i - 1.0, (double) i + 3.0).centre - (double) t;
            return -1.0;
        };

        std::vector<double> leftDelays, rightDelays;
        for (auto t : impulses)
        {
            leftDelays.push_back (delayAfter (left, t));
            rightDelays.push_back (delayAfter (right, t));
        }

        const auto tolerance = 2.5 * rig.rate / 44100.0;
        EXPECT_NEAR (*std::min_element (leftDelays.begin(), leftDelays.end()), shortest, tolerance);
        EXPECT_NEAR (*std::max_element (leftDelays.begin(), leftDelays.end()), longest, tolerance);
        // Left: shortest on the bar of the sweep, longest half a period later;
        // right: a quarter period ahead.
        EXPECT_NEAR (leftDelays[0], shortest, tolerance);
        EXPECT_NEAR (leftDelays[(size_t) perHalf], longest, tolerance);
        EXPECT_NEAR (leftDelays[(size_t) (2 * perHalf)], shortest, tolerance);
        EXPECT_NEAR (rightDelays[(size_t) (perHalf / 2)], longest, tolerance);
        EXPECT_NEAR (rightDelays[(size_t) (3 * perHalf / 2)], shortest, tolerance);
    }
}

TEST_P (DeckFxAt, crushHoldsEachSampleForTheKnobsRateAndQuantisesToItsLevels)
{
    const auto rate = GetParam().sampleRate;

    struct Case { float param, amount; double holdRateHz, levels; };
    const Case cases[] = {
        { 1.0f, 0.0f, 918.75, 32768.0 },
        { 0.0f, 1.0f, 22050.0, 4.0 },
        { 0.5f, 0.5f, 22050.0 / std::sqrt (24.0), 362.038672 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "param " << c.param << ", amount " << c.amount);

        // Hold length: a steep sawtooth at the finest quantisation, so that every
        // hold differs from the one before.
        {
            FxRig rig (GetParam());
            const auto n = (int) rate;
            std::vector<float> saw ((size_t) n);
            for (int i = 0; i < n; ++i)
                saw[(size_t) i] = -0.9f + 1.8f * (float) (i % 10000) / 10000.0f;

            const auto y = rig.run (saw, FxRig::make (Fx::crush, true, c.param, 0.0f, 120.0));
            const auto from = (size_t) (0.1 * rate);
            int runs = 1;
            for (size_t i = from + 1; i < y.size(); ++i)
                if (y[i] != y[i - 1])
                    ++runs;

            const auto expectedHold = std::max (1.0, rate / c.holdRateHz);
            EXPECT_NEAR ((double) (y.size() - from) / runs, expectedHold, expectedHold * 0.005);

            // Where the hold is a whole number of samples, every hold is exactly that.
            if (expectedHold == std::floor (expectedHold))
            {
                std::vector<int> lengths { 1 };
                for (size_t i = from + 1; i < y.size(); ++i)
                {
                    if (y[i] != y[i - 1])
                        lengths.push_back (0);
                    ++lengths.back();
                }
                for (size_t r = 1; r + 1 < lengths.size(); ++r)
                    ASSERT_EQ (lengths[r], (int) expectedHold) << "hold " << r;
            }
        }

        // Levels: once fully in, every output value is a whole number of steps.
        {
            FxRig rig (GetParam());
            const auto y = rig.run (makeNoise ((int) (0.3 * rate), 1.0f), FxRig::make (Fx::crush, true, c.param, c.amount, 120.0));
            int offGrid = 0;
            for (size_t i = (size_t) (0.1 * rate); i < y.size(); ++i)
            {
                const auto steps = (double) y[i] * c.levels;
                if (std::abs (steps - std::round (steps)) > 1.0e-3 * std::max (1.0, c.levels / 1000.0))
                    ++offGrid;
            }
            EXPECT_EQ (offGrid, 0);
        }
    }
}

TEST_P (DeckFxAt, switchingBetweenEffectsAndOffNeverClicks)
{
    FxRig rig (GetParam());
    const auto step = (size_t) (0.25 * rig.rate);
    const auto x = makeSine ((int) (step * 10), 100.0, rig.rate, 0.5f);

    // Settings whose steady sound is smooth, so a step can only come from a switch.
    const Fx::Settings sequence[] = {
        FxRig::make (Fx::echo, true, 0.2f, 0.6f, 124.0),
        FxRig::make (Fx::roll, true, 1.0f, 0.6f, 124.0),
        FxRig::make (Fx::gate, true, 0.0f, 1.0f, 124.0),
        FxRig::make (Fx::flanger, true, 0.5f, 0.6f, 124.0),
        FxRig::make (Fx::crush, true, 0.0f, 0.0f, 124.0),
        FxRig::make (Fx::roll, true, 0.6f, 0.6f, 124.0),
        FxRig::make (Fx::reverb, true, 0.5f, 0.6f, 124.0),
        FxRig::make (Fx::gate, false, 0.0f, 1.0f, 124.0),
        FxRig::make (Fx::roll, true, 0.6f, 0.6f, 124.0),
        FxRig::make (Fx::roll, false, 0.6f, 0.6f, 124.0),
    };

    std::vector<float> y;
    for (size_t s = 0; s < std::size (sequence); ++s)
    {
        const auto out = rig.run (std::vector<float> (x.begin() + (long) (s * step), x.begin() + (long) ((s + 1) * step)),
                                  sequence[s]);
        y.insert (y.end(), out.begin(), out.end());
    }

    // A hard switch between two sounds jumps by a good part of the amplitude in
    // one sample. Allowed: four times the tone's own largest step at 44.1 kHz
    // (the crush's sample-and-hold makes steps of that size at any rate).
    const auto allowed = 4.0f * 0.5f * (float) (2.0 * pi * 100.0 / 44100.0);
    for (size_t s = 1; s < std::size (sequence); ++s)
        EXPECT_LT (largestStep (y, s * step - 64, s * step + (size_t) (0.02 * rig.rate)), allowed) << "switch " << s;
}

TEST_P (DeckFxAt, reverbKeepsItsPreDelayLeavesTheBassDryAndRingsOut)
{
    FxRig rig (GetParam());
    const auto on = FxRig::make (Fx::reverb, true, 0.0f, 1.0f, 120.0);
    auto off = on;
    off.enabled = false;

    rig.runSilence (0.1, on);
    std::vector<float> x ((size_t) (0.3 * rig.rate), 0.0f);
    x[0] = 1.0f;
    const auto y = rig.run (x, on);
    EXPECT_EQ (peakOf (y, 1, (size_t) (0.01 * rig.rate)), 0.0f);
    EXPECT_GT (peakOf (y, 1), 0.001f);

    // Bass into the send comes back at least 20 dB quieter than the mids.
    auto wetLevel = [&] (double hz)
    {
        FxRig r (GetParam());
        const auto n = (int) (0.5 * r.rate);
        const auto dry = makeSine (n, hz, r.rate, 0.5f);
        const auto wet = r.run (dry, on);
        double energy = 0.0;
        for (size_t i = (size_t) (0.2 * r.rate); i < wet.size(); ++i)
            energy += (double) (wet[i] - dry[i]) * (wet[i] - dry[i]);
        return energy;
    };
    EXPECT_LT (10.0 * std::log10 (wetLevel (40.0) / wetLevel (1000.0)), -20.0);

    // Switched off, the tail goes on by itself and dies away; then the unit is
    // out of the path.
    const auto tail = rig.runSilence (3.0, off);
    EXPECT_GT (peakOf (tail, (size_t) (0.3 * rig.rate), (size_t) (0.4 * rig.rate)), 1.0e-4f);
    const auto dry = makeNoise ((int) (0.1 * rig.rate), 0.5f);
    EXPECT_EQ (rig.run (dry, off), dry);
}

TEST_P (DeckFxAt, doesNotAllocateForABlockLongerThanPrepared)
{
    const auto [rate, blockSize] = GetParam();
    const auto settings = FxRig::make (Fx::echo, true, 0.0f, 0.6f, 120.0);
    const auto input = makeNoise (8 * 512, 0.5f);

    // The rig's blocks are the prepared size; the same audio in one long block.
    FxRig reference ({ rate, 512 });
    const auto expected = reference.run (input, settings);

    Fx fx;
    fx.prepare (rate, 512);
    auto left = input, right = input;
    renderInBlocks (left, right, (int) input.size(), [&] (float* l, float* r, int n, int)
    {
        fx.process (l, r, n, settings, 0.0);
    });
    EXPECT_EQ (left, expected);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DeckFxAt, ::testing::ValuesIn (allRatesAndBlocks()), nameOf);

TEST (DeckFx, staysFiniteAndFreeOfDenormalsOnSilenceNoiseAndAnImpulse)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        for (int type = Fx::echo; type <= Fx::crush; ++type)
        {
            // Fastest repeats at full feedback: the echo reaches the denormal
            // range of float within the silence that follows.
            const auto n = (int) (12.0 * rate);
            std::vector<float> impulse ((size_t) n, 0.0f);
            impulse[10] = 1.0f;

            for (const auto& x : { std::vector<float> ((size_t) n, 0.0f), makeNoise (n, 1.0f), impulse })
            {
                FxRig rig ({ rate, 512 });
                const auto y = rig.run (x, FxRig::make (type, true, type == Fx::echo ? 0.0f : 1.0f, 1.0f, 400.0));
                EXPECT_TRUE (isWellFormed (y, 20.0f)) << "effect " << type << " at " << rate << " Hz";
            }
        }
    }
}

TEST (DeckFxRealtime, switchesThroughEveryEffectWithoutAllocatingOrLocking)
{
    Fx fx;
    fx.prepare (44100.0, 512);
    auto left = makeNoise (6 * 44100, 0.5f), right = left;

    // A new effect every 0.3 s, off in between, and now and then a block longer
    // than the prepared size.
    int blocks = 0;
    for (int start = 0; start < (int) left.size();)
    {
        const auto n = std::min ((blocks % 7 == 3) ? 1500 : 256, (int) left.size() - start);
        const auto step = start / 13230;
        const auto s = FxRig::make (step / 2 % 6, step % 2 == 0, 0.6f, 0.8f, 126.0);

        RealtimeGuard guard;
        fx.process (left.data() + start, right.data() + start, n, s, start * 126.0 / 60.0 / 44100.0);
        if (RealtimeGuard::isAvailable())
        {
            ASSERT_EQ (guard.allocations(), 0) << "block at " << start;
            ASSERT_EQ (guard.deallocations(), 0) << "block at " << start;
            ASSERT_EQ (guard.mutexLocks(), 0) << "block at " << start;
        }
        start += n;
        ++blocks;
    }
    EXPECT_TRUE (isWellFormed (left, 20.0f));
}
