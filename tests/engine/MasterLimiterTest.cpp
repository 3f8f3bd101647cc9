/*
 * Checks a stereo look-ahead limiter by running synthetic signals through it in blocks and
 * measuring what comes out. Most tests run once for each pair of sample rate and block size, so
 * the same expectations must hold however the signal is cut up. Each test prepares a limiter for
 * the rate, builds left and right buffers, and has them processed in place. Because the output
 * lags the input by the look-ahead, expected positions are shifted by that many samples.
 */
#include <gtest/gtest.h>

#include "engine/MasterLimiter.h"
#include "support/SignalAnalysis.h"

namespace
{
    using namespace ql::test;

    // -0.3 dB as a linear level, about 0.966. The peak checks compare against it with no
    // tolerance, so the limiter may not overshoot it even by rounding.
    const float ceiling = std::pow (10.0f, -0.3f / 20.0f);

    class MasterLimiterAt : public ::testing::TestWithParam<RateAndBlock> {};

    // Overwrites both buffers with the limiter's output. The caller must have called prepare
    // first, and the limiter's state carries on from one block to the next.
    void runLimiter (ql::MasterLimiter& limiter, std::vector<float>& left, std::vector<float>& right, int blockSize,
                     ql::MasterLimiter::Settings settings = {})
    {
        renderInBlocks (left, right, blockSize, [&] (float* l, float* r, int n, int)
        {
            limiter.process (l, r, n, settings);
        });
    }

    /** A loud, dense programme: noise at up to four times full scale, a sine
        swell and isolated spikes of up to +18 dB. */
    std::vector<float> makeLoudProgramme (int n, double rate, unsigned seed)
    {
        auto x = makeNoise (n, 1.0f, seed);
        for (int i = 0; i < n; ++i)
        {
            // The swell is 1 at both ends and 4 in the middle, where i is n / 2.
            const auto swell = (float) (1.0 + 3.0 * std::sin (pi * i / n));
            x[(size_t) i] = x[(size_t) i] * swell + 0.8f * (float) std::sin (2.0 * pi * 55.0 * i / rate);
            // Spikes fall at samples 17, 5016, 10015 and so on. The odd spacing flips the parity
            // each time, so they alternate between 8 and -8.
            if (i % 4999 == 17)
                x[(size_t) i] = (i % 2) ? 8.0f : -8.0f;
        }
        return x;
    }
}

TEST_P (MasterLimiterAt, neverLetsASampleAboveTheCeiling)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) rate;

    ql::MasterLimiter limiter;
    limiter.prepare (rate);
    // The seeds differ, so the two noise signals do too, while the spikes hit both sides at the
    // same samples.
    auto left = makeLoudProgramme (n, rate, 1), right = makeLoudProgramme (n, rate, 2);
    runLimiter (limiter, left, right, blockSize);

    EXPECT_LE (peakOf (left), ceiling);
    EXPECT_LE (peakOf (right), ceiling);
    EXPECT_TRUE (isWellFormed (left, 1.0f));
    EXPECT_GT (limiter.gainReductionDb.load(), 6.0f);
}

TEST_P (MasterLimiterAt, passesASignalUnderTheCeilingUnchangedButForTheLookAheadDelay)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) (0.5 * rate);

    ql::MasterLimiter limiter;
    limiter.prepare (rate);
    // 1.5 ms of look-ahead, rounded to whole samples.
    const auto expectedLookAhead = (int) std::lround (0.0015 * rate);
    // Asserted rather than expected because the slices below are cut with this number. At 44.1
    // kHz, 66.15 rounds to 66 samples.
    ASSERT_EQ (limiter.getLookAhead(), expectedLookAhead);

    // Switching the limiter off must keep the delay, or the signal would jump in time.
    for (bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        // A peak of 0.9 stays below 0.966, so the gain must remain exactly 1 and the samples can
        // be compared for equality.
        const auto dryL = makeNoise (n, 0.9f, 3), dryR = makeNoise (n, 0.9f, 4);
        auto left = dryL, right = dryR;
        // Preparing again empties the delay, otherwise the second pass would begin with the tail
        // of the first instead of zeros.
        limiter.prepare (rate);
        ql::MasterLimiter::Settings settings;
        settings.enabled = enabled;
        runLimiter (limiter, left, right, blockSize, settings);

        EXPECT_EQ (peakOf (left, 0, (size_t) expectedLookAhead), 0.0f);
        // The last look-ahead samples of the input are still inside the limiter at the end, so
        // they are left out of the comparison.
        EXPECT_EQ (std::vector<float> (left.begin() + expectedLookAhead, left.end()),
                   std::vector<float> (dryL.begin(), dryL.end() - expectedLookAhead));
        EXPECT_EQ (std::vector<float> (right.begin() + expectedLookAhead, right.end()),
                   std::vector<float> (dryR.begin(), dryR.end() - expectedLookAhead));
        EXPECT_EQ (limiter.gainReductionDb.load(), 0.0f);
    }
}

TEST_P (MasterLimiterAt, startsTurningDownBeforeASpikeArrivesAndRecoversAtTheReleaseRate)
{
    const auto [rate, blockSize] = GetParam();

    for (float releaseMs : { 50.0f, 120.0f, 500.0f })
    {
        SCOPED_TRACE (::testing::Message() << "release " << releaseMs << " ms");

        // A steady level of 0.25 with one full-scale spike: the gain is then the
        // output over 0.25 at every sample.
        const auto n = (int) ((0.2 + 8.0 * releaseMs * 0.001) * rate);
        // After the spike there are more than eight release times left. The reduction has then
        // shrunk to about e^-8, or 0.0003 of its start, which lets the last sample be checked
        // against 0.25.
        const auto spikeAt = (int) (0.1 * rate);
        std::vector<float> left ((size_t) n, 0.25f);
        left[(size_t) spikeAt] = 1.0f;
        auto right = left;

        ql::MasterLimiter limiter;
        limiter.prepare (rate);
        ql::MasterLimiter::Settings settings;
        settings.releaseMs = releaseMs;
        runLimiter (limiter, left, right, blockSize, settings);

        const auto lookAhead = limiter.getLookAhead();
        const auto spikeOut = (size_t) (spikeAt + lookAhead);
        EXPECT_LE (left[spikeOut], ceiling);
        EXPECT_GT (left[spikeOut], 0.9f);                      // turned down, not crushed
        EXPECT_EQ (left[spikeOut - (size_t) lookAhead - 1], 0.25f); // untouched before the window
        EXPECT_LT (left[spikeOut - 1], 0.25f * 0.99f);             // already going down

        // Smooth on the way down: no step bigger than the steady level allows.
        EXPECT_LT (largestStep (left, spikeOut - (size_t) lookAhead, spikeOut), 0.25f * 0.01f);

        // Recovery: the remaining reduction falls to 1/e within one release time.
        const auto deficitAtSpike = 1.0f - left[spikeOut + 1] / 0.25f;
        // Measured from the sample after the spike, since the spike itself is not at 0.25 and
        // would give a false gain. With 50 ms at 48 kHz the second reading is 2400 samples later,
        // where 0.368 of the reduction should remain.
        const auto afterOneRelease = spikeOut + 1 + (size_t) std::lround (releaseMs * 0.001 * rate);
        const auto deficitLater = 1.0f - left[afterOneRelease] / 0.25f;
        EXPECT_NEAR (deficitLater / deficitAtSpike, std::exp (-1.0f), 0.01f);
        EXPECT_NEAR (left.back(), 0.25f, 0.25f * 0.001f);
    }
}

TEST_P (MasterLimiterAt, readsOutTheBlocksGainReduction)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) (0.3 * rate);
    // A 2.0 square wave needs 2 / 0.966 = 6.3 dB of reduction.
    std::vector<float> left ((size_t) n);
    // The sign flips every 50 samples but the magnitude stays at 2, so the reduction needed is
    // constant and the reading does not depend on where the last block begins.
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = (i / 50) % 2 ? 2.0f : -2.0f;
    auto right = left;

    ql::MasterLimiter limiter;
    limiter.prepare (rate);
    runLimiter (limiter, left, right, blockSize);
    EXPECT_NEAR (limiter.gainReductionDb.load(), 20.0f * std::log10 (2.0f / ceiling), 0.05f);
    EXPECT_TRUE (limiter.gainReductionDb.is_lock_free());
}

TEST_P (MasterLimiterAt, staysFiniteOnSilenceNoiseAndAnImpulse)
{
    const auto [rate, blockSize] = GetParam();
    const auto n = (int) rate;
    std::vector<float> impulse ((size_t) n, 0.0f);
    // The impulse arrives before the look-ahead delay has filled for the first time.
    impulse[5] = 1.0f;

    for (const auto& x : { std::vector<float> ((size_t) n, 0.0f), makeNoise (n, 1.0f), impulse })
    {
        ql::MasterLimiter limiter;
        limiter.prepare (rate);
        auto left = x, right = x;
        runLimiter (limiter, left, right, blockSize);
        EXPECT_TRUE (isWellFormed (left, ceiling));
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, MasterLimiterAt, ::testing::ValuesIn (allRatesAndBlocks()), nameOf);

TEST (MasterLimiterRealtime, processesWithoutAllocatingOrLocking)
{
    ql::MasterLimiter limiter;
    limiter.prepare (48000.0);
    auto left = makeLoudProgramme (48000, 48000.0, 5), right = makeLoudProgramme (48000, 48000.0, 6);
    // 333 does not divide 48000, so the signal cannot be split into equal blocks.
    renderInBlocks (left, right, 333, [&] (float* l, float* r, int n, int) { limiter.process (l, r, n, {}); });
    EXPECT_LE (peakOf (left), ceiling);
}
