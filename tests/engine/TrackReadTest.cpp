/*
 * Checks the functions that read a track at fractional positions, with and without a loop. Ramps
 * are used where the right value can be worked out, since a sample's value then tells its
 * position. Noise is used to compare the run reader with the single reads it must agree with.
 */
#include <gtest/gtest.h>

#include "engine/TrackRead.h"
#include "support/TrackSignals.h"

#include <limits>
#include <vector>

namespace
{
    constexpr double trackRate = 44100.0;
}

TEST (TrackRead, readsOutsideTheTrackAreSilentAndARampIsReproducedExactly)
{
    std::vector<float> ramp (100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;

    const auto inf = std::numeric_limits<double>::infinity();
    // Infinities and NaN must be sorted out before the position becomes an integer index, as that
    // conversion is undefined for them. NaN also fails every ordered comparison, so a plain range
    // check can miss it.
    for (auto x : { -50.0, -2.0, -2.5, 101.0, 101.5, 1.0e12, -1.0e12, inf, -inf, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_EQ (ql::readInterpolated (ramp.data(), 100, x), 0.0f) << x;

    for (auto x : { 1.0, 2.25, 50.5, 97.75 })
        EXPECT_FLOAT_EQ (ql::readInterpolated (ramp.data(), 100, x), (float) x);

    // Only the missing neighbours count as zero near the edges.
    EXPECT_FLOAT_EQ (ql::readInterpolated (ramp.data(), 100, 0.0), 0.0f);
    EXPECT_FLOAT_EQ (ql::readInterpolated (ramp.data(), 100, 99.0), 99.0f);
}

TEST (TrackRead, theLoopEndBlendsIntoTheAudioBeforeTheLoopStartOverAtMostAQuarterOfTheLoop)
{
    const auto ramp = ql::test::makeTrack (2.0, trackRate, [] (int i, int) { return (float) i / 100000.0f; });
    const auto plain = [&] (double x) { return (double) x / 100000.0; };

    // The blend zone is the smaller of 176.4 samples (4 ms) and a quarter of the loop: 400 / 4 =
    // 100 and 700 / 4 = 175, but 176.4 for 44100.
    struct Case { double loopLength, zone; };
    for (auto c : { Case { 400.0, 100.0 }, Case { 44100.0, 176.4 }, Case { 700.0, 175.0 } })
    {
        SCOPED_TRACE (c.loopLength);
        const auto in = 20000.0, out = in + c.loopLength;
        const auto read = [&] (double x) { float l, r; ql::readLooped (*ramp, x, true, in, out, l, r); return (double) l; };

        EXPECT_NEAR (read (out - c.zone - 1.0), plain (out - c.zone - 1.0), 1.0e-6);
        // Halfway through the zone both sides weigh the same. For the 400 loop, position 20350
        // mixes 20350 with 19950 and reads 0.2015.
        EXPECT_NEAR (read (out - c.zone * 0.5), 0.5 * (plain (out - c.zone * 0.5) + plain (out - c.zone * 0.5 - c.loopLength)), 1.0e-6);
        // At its very end the loop reads the audio just before its start, so the jump back makes
        // no step.
        EXPECT_NEAR (read (out - 0.0001), plain (in - 0.0001), 1.0e-6);
        EXPECT_NEAR (read (out + 37.0), read (in + 37.0), 1.0e-7);
        EXPECT_NEAR (read (out + 3.0 * c.loopLength + 37.0), read (in + 37.0), 1.0e-6);

        // An inactive loop reads straight through.
        float l, r;
        ql::readLooped (*ramp, out + 37.0, false, in, out, l, r);
        EXPECT_NEAR (l, plain (out + 37.0), 1.0e-6);
    }
}

TEST (TrackRead, aRunOfReadsMatchesReadingEachPositionAlone)
{
    // A fixed seed keeps the noise the same in each run.
    juce::Random random (7);
    const auto noise = ql::test::makeTrack (0.1, trackRate, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    const auto length = (double) noise->samples.getNumSamples();

    struct Case { const char* name; double start, step; int count; bool loop; };
    const Case cases[] {
        { "interiorAtTheTracksRate", 100.37, 1.0, 700, false },
        { "interiorResampled", 100.37, 44100.0 / 48000.0, 700, false },
        { "fromBeforeTheStart", -3.5, 1.0, 50, false },
        { "pastTheEnd", length - 20.25, 1.0, 50, false },
        { "intoTheLoopEnd", 1000.5, 1.0, 600, true },
        { "wellBeforeTheLoopEnd", 1000.5, 1.0, 100, true },
    };

    std::vector<float> left (1000), right (1000);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The loop from 900 to 1500 blends from 1350 on, so "intoTheLoopEnd", reaching 1599.5,
        // crosses plain, blended and wrapped audio in one run. The same bounds go to the cases
        // without a loop, where they must have no effect.
        ql::readLoopedRun (*noise, c.start, c.step, c.count, c.loop, 900.0, 1500.0, left.data(), right.data());

        for (int k = 0; k < c.count; ++k)
        {
            float l, r;
            ql::readLooped (*noise, c.start + k * c.step, c.loop, 900.0, 1500.0, l, r);
            ASSERT_NEAR (left[(size_t) k], l, 1.0e-5f) << k;
            ASSERT_NEAR (right[(size_t) k], r, 1.0e-5f) << k;
        }
    }
}
