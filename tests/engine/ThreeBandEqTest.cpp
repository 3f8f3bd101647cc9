#include <gtest/gtest.h>

#include "engine/Decibels.h"
#include "engine/ThreeBandEq.h"
#include "support/SignalAnalysis.h"

namespace
{
    using namespace ql::test;

    struct Gains { float low, mid, high; };

    /** Runs a mono signal through both channels of a freshly prepared equaliser
        in 512-sample blocks with fixed targets; returns the left output and
        checks the right one matches it. */
    std::vector<float> runEq (ql::ThreeBandEq& eq, const std::vector<float>& x, Gains g, int blockSize = 512)
    {
        auto left = x, right = x;
        renderInBlocks (left, right, blockSize, [&] (float* l, float* r, int n, int)
        {
            eq.process (l, r, n, g.low, g.mid, g.high);
        });
        EXPECT_EQ (left, right);
        return left;
    }

    double bandLevelDb (const std::vector<float>& y, const MultiTone& tones, size_t tone)
    {
        return toDb (measureToneAmplitude (y.data() + y.size() - (size_t) tones.period, tones.period, tones.cycles[tone])
                     / tones.amplitude);
    }

    class ThreeBandEqAtRate : public ::testing::TestWithParam<double> {};

    /** Rates with room for a high band well above the upper crossover. */
    class ThreeBandEqAtAudioRate : public ::testing::TestWithParam<double> {};
}

TEST_P (ThreeBandEqAtRate, allBandsOpenSumToAFlatMagnitude)
{
    const auto rate = GetParam();
    const int period = 1 << 16;
    const auto tones = MultiTone::near (logSpaced (20.0, 0.44 * rate, 40), rate, period, 0.02);

    ql::ThreeBandEq eq;
    eq.prepare (rate);
    const auto y = runEq (eq, tones.render (2 * period), { 1.0f, 1.0f, 1.0f });

    for (size_t t = 0; t < tones.cycles.size(); ++t)
        EXPECT_NEAR (bandLevelDb (y, tones, t), 0.0, 0.01) << "at " << tones.frequency (t, rate) << " Hz";
}

TEST_P (ThreeBandEqAtAudioRate, eachKillRemovesItsBandAndLeavesTheOthers)
{
    const auto rate = GetParam();

    const int period = 1 << 16;
    const auto tones = MultiTone::near ({ 40.0, 790.0, 10000.0 }, rate, period, 0.1); // low, mid, high

    struct Case { bool killLow, killMid, killHigh; };
    const Case cases[] = { { true, false, false }, { false, true, false }, { false, false, true }, { true, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "kills " << c.killLow << c.killMid << c.killHigh);

        ql::ThreeBandEq eq;
        eq.prepare (rate);
        const auto y = runEq (eq, tones.render (2 * period),
                              { ql::getEqBandGain (0.0f, c.killLow), ql::getEqBandGain (0.0f, c.killMid),
                                ql::getEqBandGain (0.0f, c.killHigh) });

        const bool killed[] = { c.killLow, c.killMid, c.killHigh };
        for (size_t band = 0; band < 3; ++band)
        {
            if (killed[band])
                EXPECT_LT (bandLevelDb (y, tones, band), -30.0) << "band " << band;
            else
                EXPECT_NEAR (bandLevelDb (y, tones, band), 0.0, 0.3) << "band " << band;
        }
    }
}

TEST_P (ThreeBandEqAtRate, theBottomOfTheKnobClosesTheBandButJustAboveItDoesNot)
{
    const auto rate = GetParam();
    const int period = 1 << 16;
    // 20 Hz sits three octaves under the lower crossover: there the other bands
    // are more than 80 dB down and the low band's own level shows.
    const auto tones = MultiTone::near ({ 20.0 }, rate, period, 0.5);

    struct Case { float db; bool kill; double expectedDb; };
    const Case cases[] = {
        { 6.0f, false, 6.0 },  { 0.0f, false, 0.0 },   { -12.0f, false, -12.0 },  { -39.9f, false, -39.9 },
        { -39.99f, false, -200.0 }, { -40.0f, false, -200.0 }, { -96.0f, false, -200.0 }, { 0.0f, true, -200.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.db << " dB, kill " << c.kill);

        ql::ThreeBandEq eq;
        eq.prepare (rate);
        const auto y = runEq (eq, tones.render (2 * period), { ql::getEqBandGain (c.db, c.kill), 1.0f, 1.0f });
        const auto level = bandLevelDb (y, tones, 0);

        if (c.expectedDb < -100.0)
            EXPECT_LT (level, -80.0);
        else
            EXPECT_NEAR (level, c.expectedDb, 0.1);
    }
}

TEST_P (ThreeBandEqAtRate, aKillFadesTheBandOutWithoutAClick)
{
    const auto rate = GetParam();
    const auto n = (int) (0.3 * rate);
    const auto x = makeSine (n, 60.0, rate, 0.8f);
    const auto switchAt = (size_t) (0.1 * rate);

    ql::ThreeBandEq eq;
    eq.prepare (rate);

    auto left = x, right = x;
    eq.process (left.data(), right.data(), (int) switchAt, 1.0f, 1.0f, 1.0f);
    eq.process (left.data() + switchAt, right.data() + switchAt, n - (int) switchAt, 0.0f, 1.0f, 1.0f);

    // A cut on the spot would drop by up to 0.8 in one sample.
    const auto naturalStep = largestStep (x);
    EXPECT_LT (largestStep (left, switchAt - 10), naturalStep * 1.2f);
    // 10 ms glide: after 60 ms less than 1 % is left.
    EXPECT_LT (peakOf (left, switchAt + (size_t) (0.06 * rate)), 0.8f * 0.01f);
}

TEST_P (ThreeBandEqAtRate, theFirstBlockAfterPrepareStartsAtItsTargetGains)
{
    const auto rate = GetParam();
    const auto x = makeNoise (512, 0.5f);

    ql::ThreeBandEq eq;
    eq.prepare (rate);
    runEq (eq, makeNoise (4096, 0.5f), { 1.0f, 1.0f, 1.0f });

    // Prepared again with every band closed: silent from the very first sample,
    // with no 10 ms glide down from the gains of before.
    eq.prepare (rate);
    const auto y = runEq (eq, x, { 0.0f, 0.0f, 0.0f });
    EXPECT_EQ (peakOf (y), 0.0f);
}

TEST_P (ThreeBandEqAtRate, staysFiniteAndFreeOfDenormalsOnSilenceNoiseAndAnImpulse)
{
    const auto rate = GetParam();
    const auto n = (int) (3.0 * rate);

    std::vector<float> impulse ((size_t) n, 0.0f);
    impulse[100] = 1.0f;

    for (const auto& x : { std::vector<float> ((size_t) n, 0.0f), makeNoise (n, 1.0f), impulse })
    {
        ql::ThreeBandEq eq;
        eq.prepare (rate);
        EXPECT_TRUE (isWellFormed (runEq (eq, x, { 2.0f, 0.5f, 2.0f }), 4.0f));
    }
}

// 4 kHz: the upper crossover has to follow 0.45 x the rate down to 1800 Hz.
INSTANTIATE_TEST_SUITE_P (Rates, ThreeBandEqAtRate, ::testing::Values (44100.0, 48000.0, 96000.0, 4000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });
INSTANTIATE_TEST_SUITE_P (Rates, ThreeBandEqAtAudioRate, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

TEST (ThreeBandEqRealtime, processesWithoutAllocatingOrLocking)
{
    ql::ThreeBandEq eq;
    eq.prepare (44100.0);
    auto left = makeNoise (44100, 0.5f), right = left;
    renderInBlocks (left, right, 333, [&] (float* l, float* r, int n, int offset)
    {
        const auto closed = (offset / 4096) % 2 == 0;
        eq.process (l, r, n, closed ? 0.0f : 1.0f, 0.7f, closed ? 2.0f : 0.0f);
    });
}
