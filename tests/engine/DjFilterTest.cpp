/*
 * Runs the DJ filter over tones, constant levels, noise and impulses, and checks cut-off,
 * resonance, the dry blend near the centre, exact bypass, the glide after a knob jump and the
 * health of the output. Most tests go through one helper that filters a stereo pair in place,
 * block by block, at a fixed knob. The filter is prepared with the sample rate before its first
 * block and keeps its state between helper calls, so the bypass and glide tests depend on call
 * order.
 */
#include <gtest/gtest.h>

#include "engine/DjFilter.h"
#include "support/SignalAnalysis.h"

namespace
{
    using namespace ql::test;

    class DjFilterAt : public ::testing::TestWithParam<RateAndBlock> {};

    void runFilter (ql::DjFilter& filter, std::vector<float>& left, std::vector<float>& right, int blockSize, float knob)
    {
        renderInBlocks (left, right, blockSize, [&] (float* l, float* r, int n, int) { filter.process (l, r, n, knob); });
    }
}

TEST_P (DjFilterAt, turnsLowPassLeftAndHighPassRightWithResonanceGrowingTowardsTheEnds)
{
    const auto [rate, blockSize] = GetParam();
    // Tones are fitted to whole cycles in this many samples, so a measurement over exactly one
    // period keeps them from leaking into each other.
    const int period = 1 << 16;

    // Where the knob puts the cut-off, by ear: the low-pass closes from 20 kHz to
    // 60 Hz, the high-pass opens from 20 Hz to 10 kHz, both exponentially.
    struct Case { float knob; double cutoff; };
    const Case cases[] = { { -1.0f, 60.0 }, { -0.5f, 1095.4 }, { -0.2f, 6258.3 }, { 0.3f, 129.0 }, { 0.7f, 1549.9 }, { 1.0f, 10000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "knob " << c.knob);
        // The expected Q grows with the distance from the centre: 0.98 (-0.2 dB) at knob 0.3, 1.4
        // (+2.9 dB) at either end.
        const auto q = 0.8 + 0.6 * std::abs (c.knob);
        const bool lowPass = c.knob < 0.0f;

        const auto tones = MultiTone::near ({ c.cutoff / 8.0, c.cutoff, c.cutoff * 8.0 }, rate, period, 0.05);
        auto left = tones.render (3 * period);
        auto right = left;

        ql::DjFilter filter;
        filter.prepare (rate);
        runFilter (filter, left, right, blockSize, c.knob);
        EXPECT_EQ (left, right);

        // Measures the third period only; the first two, about 3 s at 44.1 kHz, let the filter
        // settle. The result is the gain against the input tone, so 0 dB means unchanged.
        auto level = [&] (size_t tone)
        {
            return toDb (measureToneAmplitude (left.data() + 2 * period, period, tones.cycles[tone]) / tones.amplitude);
        };

        const auto passDb = level (lowPass ? 0 : 2);
        const auto cutoffDb = level (1);
        const auto stopDb = level (lowPass ? 2 : 0);

        // A tone near or beyond half the sample rate can't be judged. Knob 1.0 asks for a pass
        // tone at 80 kHz, so this check is skipped while the cut-off is still tested.
        if ((lowPass ? c.cutoff / 8.0 : c.cutoff * 8.0) < 0.45 * rate)
            EXPECT_NEAR (passDb, 0.0, 0.3);

        // A second-order section is Q high at its cut-off: the resonance shows.
        EXPECT_NEAR (cutoffDb, toDb (q), 0.3);

        if ((lowPass ? c.cutoff * 8.0 : c.cutoff / 8.0) < 0.45 * rate)
            EXPECT_LT (stopDb, -30.0);
    }
}

TEST_P (DjFilterAt, blendsTheFilterInOverTheFirstFivePercentOfTravel)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) (0.5 * rate);

    // The high-pass side removes DC completely and the low-pass side removes the
    // Nyquist tone completely, so the level left over is the dry share.
    struct Case { float knob; float drySignal; float expectedShare; };
    // The expected share is 1 - |knob| / 0.05, but not below zero: 0.01 gives 0.8, -0.04 gives
    // 0.2. Only the sign of drySignal counts: positive picks a constant 0.5, negative a tone
    // alternating between -0.5 and 0.5.
    const Case cases[] = {
        { 0.01f, 0.5f, 0.8f }, { 0.02f, 0.5f, 0.6f }, { 0.05f, 0.5f, 0.0f }, { 0.5f, 0.5f, 0.0f },
        { -0.02f, -1.0f, 0.6f }, { -0.04f, -1.0f, 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "knob " << c.knob);

        std::vector<float> left ((size_t) n);
        for (int i = 0; i < n; ++i)
            left[(size_t) i] = c.drySignal > 0.0f ? 0.5f : ((i % 2) ? 0.5f : -0.5f);
        auto right = left;

        ql::DjFilter filter;
        filter.prepare (rate);
        runFilter (filter, left, right, blockSize, c.knob);

        EXPECT_NEAR (peakOf (left, left.size() - 100), 0.5f * c.expectedShare, 0.005f);
    }
}

TEST_P (DjFilterAt, theCentreIsAnExactBypassThatForgetsTheFilterState)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) (0.2 * rate);

    ql::DjFilter filter;
    filter.prepare (rate);

    auto left = makeNoise (n, 0.5f, 3), right = makeNoise (n, 0.5f, 4);
    const auto dryLeft = left, dryRight = right;
    runFilter (filter, left, right, blockSize, 0.0f);
    EXPECT_EQ (left, dryLeft);
    EXPECT_EQ (right, dryRight);

    // After a sweep and back to the centre the path is dry again, and the next
    // turn starts from a cleared filter, just like a fresh one.
    auto sweepL = makeNoise (n, 0.5f, 5), sweepR = sweepL;
    runFilter (filter, sweepL, sweepR, blockSize, -0.9f);

    // The knob needs time to glide back from -0.9, so this input is longer and only its last 1000
    // samples must match exactly.
    const auto back = makeNoise (2 * n, 0.5f, 6);
    auto backL = back, backR = back;
    runFilter (filter, backL, backR, blockSize, 0.0f);
    EXPECT_EQ (std::vector<float> (backL.end() - 1000, backL.end()), std::vector<float> (back.end() - 1000, back.end()));

    ql::DjFilter fresh;
    fresh.prepare (rate);
    // One silent block at the centre lets the fresh filter enter the turn to 0.6 from knob 0, as
    // the used one does; otherwise their glides might differ.
    auto silenceL = std::vector<float> ((size_t) blockSize, 0.0f), silenceR = silenceL;
    runFilter (fresh, silenceL, silenceR, blockSize, 0.0f);

    const auto probe = makeNoise (n, 0.5f, 7);
    auto usedL = probe, usedR = probe, freshL = probe, freshR = probe;
    runFilter (filter, usedL, usedR, blockSize, 0.6f);
    runFilter (fresh, freshL, freshR, blockSize, 0.6f);
    EXPECT_EQ (usedL, freshL);
}

TEST_P (DjFilterAt, aKnobJumpGlidesWithoutAClick)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) (0.6 * rate);
    const auto x = makeSine (n, 200.0, rate, 0.5f);

    ql::DjFilter filter;
    filter.prepare (rate);
    auto left = x, right = x;
    const auto half = (int) (0.1 * rate);
    std::vector<float> a (left.begin(), left.begin() + half), b = a;
    runFilter (filter, a, b, blockSize, 0.0f);
    std::vector<float> c (left.begin() + half, left.end()), d = c;
    runFilter (filter, c, d, blockSize, 1.0f);   // high-pass at 10 kHz: the tone goes

    // Joining the two parts puts the seam, where the knob jumps, inside the step check.
    a.insert (a.end(), c.begin(), c.end());
    EXPECT_LT (largestStep (a), largestStep (x) * 1.5f);
    EXPECT_LT (peakOf (a, (size_t) (half + 0.3 * rate)), 0.5f * 0.01f); // 30 ms glide: gone by 300 ms
}

TEST_P (DjFilterAt, staysFiniteAndFreeOfDenormalsOnSilenceNoiseAndAnImpulse)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) (2.0 * rate);

    std::vector<float> impulse ((size_t) n, 0.0f);
    // Almost two seconds of silence follow, so the filter's tail can decay to the tiny values
    // where denormals would appear.
    impulse[10] = 1.0f;

    for (float knob : { -1.0f, -0.3f, 0.4f, 1.0f })
    {
        for (const auto& x : { std::vector<float> ((size_t) n, 0.0f), makeNoise (n, 1.0f), impulse })
        {
            ql::DjFilter filter;
            filter.prepare (rate);
            auto left = x, right = x;
            runFilter (filter, left, right, blockSize, knob);
            EXPECT_TRUE (isWellFormed (left, 8.0f)) << "knob " << knob;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DjFilterAt, ::testing::ValuesIn (allRatesAndBlocks()), nameOf);

TEST (DjFilterRealtime, processesASweepWithoutAllocatingOrLocking)
{
    ql::DjFilter filter;
    filter.prepare (44100.0);
    auto left = makeNoise (88200, 0.5f), right = left;
    renderInBlocks (left, right, 333, [&] (float* l, float* r, int n, int offset)
    {
        // The knob follows a sine of the offset, whose angle reaches about 17.6 radians, so the
        // sweep crosses the centre and nears both ends several times.
        filter.process (l, r, n, (float) std::sin (offset * 0.0002));
    });
}
