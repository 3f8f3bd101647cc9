/*
 * Checks the waveform builder, which reduces audio to points of about 1/150 second with one peak
 * byte each for the full signal and for the low, mid and high bands. A slow reference built from
 * the definition serves as the yardstick for a mixed signal, to within one step per byte. The
 * other tests use signals whose bytes can be worked out by hand: silence, square waves, constants
 * and single sines. The tests that depend most on the filters run at three sample rates, since
 * point length and filter coefficients both follow the rate.
 */
#include <gtest/gtest.h>

#include "library/WaveformSummary.h"

#include <cmath>

namespace
{
    /** The summary worked out directly from its definition, in double precision and
        sample by sample, to compare the builder against. */
    ql::WaveformSummary referenceSummary (const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        const double k = 1.4142271;
        // Two-pole state-variable filter that yields its low-pass and high-pass outputs from one
        // step. The two integrator states, ic1 and ic2, carry over from sample to sample, so one
        // instance must see the signal in order and without gaps. Both instances below cap their
        // cutoff at 0.45 of the sample rate, because the tangent in the constructor grows without
        // bound towards half the rate.
        struct Svf
        {
            double a1, a2, a3, k, ic1 = 0, ic2 = 0;
            // The damping is set in the initialiser list because the body already needs it for a1.
            // Inside the struct, k means this member and not the constant outside.
            Svf (double fc, double sr, double damping) : k (damping)
            {
                const auto g = std::tan (M_PI * fc / sr);
                a1 = 1 / (1 + g * (g + k)); a2 = g * a1; a3 = g * a2;
            }
            void run (double x, double& lp, double& hp)
            {
                const auto v3 = x - ic2, v1 = a1 * ic1 + a2 * v3, v2 = ic2 + a2 * ic1 + a3 * v3;
                // The states may change only after v1 and v2 have been worked out from the old
                // ones.
                ic1 = 2 * v1 - ic1; ic2 = 2 * v2 - ic2;
                lp = v2; hp = x - k * v1 - v2;
            }
        } lowFilter (std::min (200.0, 0.45 * sampleRate), sampleRate, k),
          highFilter (std::min (2500.0, 0.45 * sampleRate), sampleRate, k);

        // The square root gives quiet levels more of the byte range: 0.25 becomes 127.5, stored as
        // 128. Capping at 1 before the cast keeps the result within 255.
        const auto toByte = [] (double v) { return (uint8_t) std::lround (std::sqrt (std::min (1.0, v)) * 255); };

        ql::WaveformSummary s;
        // 44100 Hz gives 294 samples per point and 8000 Hz gives 53.3, rounded to 53. The floor of
        // 1 keeps the loop below moving at very low rates.
        s.samplesPerPoint = std::max (1, (int) std::lround (sampleRate / 150));
        const auto n = buffer.getNumSamples();

        for (int start = 0; start < n; start += s.samplesPerPoint)
        {
            double full = 0, low = 0, mid = 0, high = 0;

            // The end is clipped to the buffer, so leftover frames form a shorter last point.
            for (int i = start; i < std::min (n, start + s.samplesPerPoint); ++i)
            {
                const double l = buffer.getSample (0, i);
                // The last channel is the right one in stereo and channel 0 again in mono, which
                // makes a mono buffer count as two equal channels.
                const double r = buffer.getSample (buffer.getNumChannels() - 1, i);
                const auto m = (l + r) / 2;
                double lp, hp, unused;
                lowFilter.run (m, lp, unused);
                highFilter.run (m, unused, hp);
                // The full level looks at the channels and not at their average, where opposite
                // phases would cancel out.
                full = std::max ({ full, std::abs (l), std::abs (r) });
                low = std::max (low, std::abs (lp));
                // The mid band has no filter of its own; it is what remains after both outputs are
                // taken from the mix.
                mid = std::max (mid, std::abs (m - lp - hp));
                high = std::max (high, std::abs (hp));
            }

            s.full.push_back (toByte (full));
            s.low.push_back (toByte (low));
            s.mid.push_back (toByte (mid));
            s.high.push_back (toByte (high * 1.6));
        }

        return s;
    }

    // Writes every sample, which matters because a new AudioBuffer of a given size does not start
    // out cleared.
    juce::AudioBuffer<float> makeSignal (int channels, int frames, const std::function<float (int ch, int i)>& f)
    {
        juce::AudioBuffer<float> b (channels, frames);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, f (ch, i));

        return b;
    }

    double sine (double hz, int i, double sr) { return std::sin (2 * M_PI * hz * i / sr); }

    class WaveformSummaryRates : public ::testing::TestWithParam<double> {};
}

TEST (WaveformSummary, levelBytesAreTheSquareRootRoundedHalfToEven)
{
    const struct { float value; int expected; } cases[] = {
        { 0.0f, 0 }, { 1.0f, 255 }, { 4.0f, 255 }, { 0.25f, 128 }, // 127.5 rounds to the even 128
        { 0.01f, 26 }, { 1.0e-6f, 0 }, { 0.5f, 180 }, { -0.5f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { std::numeric_limits<float>::infinity(), 255 },
    };

    for (const auto& c : cases)
        EXPECT_EQ ((int) ql::toLevelByte (c.value), c.expected) << c.value;
}

TEST (WaveformSummary, pointCountAndLengthFollowTheSampleRate)
{
    const struct { double rate; int frames; int samplesPerPoint; size_t points; } cases[] = {
        { 44100, 295, 294, 2 }, { 44100, 294, 294, 1 }, { 44100, 0, 294, 0 },
        { 48000, 641, 320, 3 }, { 8000, 1000, 53, 19 }, { 75, 10, 1, 10 },
        { 96000, 640, 640, 1 },
    };

    for (const auto& c : cases)
    {
        // The buffer's contents are left unset, so only the point length and the counts are
        // compared. 641 frames at 320 per point make two full points and one of a single frame,
        // hence 3.
        const auto summary = ql::buildWaveformSummary (juce::AudioBuffer<float> (2, c.frames), c.frames, c.rate);
        EXPECT_EQ (summary.samplesPerPoint, c.samplesPerPoint) << c.rate;
        EXPECT_EQ (summary.full.size(), c.points) << c.rate << " " << c.frames;
        EXPECT_EQ (summary.high.size(), c.points);
    }
}

TEST (WaveformSummary, theLastShortPointCoversItsOneFrame)
{
    // 294 silent frames, then one loud one alone in the second point.
    auto buffer = makeSignal (2, 295, [] (int, int i) { return i == 294 ? -0.25f : 0.0f; });
    const auto summary = ql::buildWaveformSummary (buffer, 295, 44100);
    ASSERT_EQ (summary.full.size(), 2u);
    EXPECT_EQ (summary.full[0], 0);
    // The byte is a peak of absolute values, so the negative sample counts as 0.25: 0.5 x 255 =
    // 127.5, rounded to 128.
    EXPECT_EQ (summary.full[1], 128);
}

TEST (WaveformSummary, fullScaleSquareWaveFillsTheFullBand)
{
    // The sign flips every 100 samples and the full level is not filtered, so each point of 294
    // samples holds nothing but magnitude 1.
    auto buffer = makeSignal (2, 44100, [] (int, int i) { return (i / 100) % 2 == 0 ? 1.0f : -1.0f; });
    const auto summary = ql::buildWaveformSummary (buffer, 44100, 44100);

    for (auto b : summary.full)
        ASSERT_EQ (b, 255);
}

TEST (WaveformSummary, fullBandTakesTheLouderChannelAndAMonoBufferCountsAsBoth)
{
    auto stereo = makeSignal (2, 2940, [] (int ch, int) { return ch == 0 ? 0.25f : -0.64f; });
    const auto s = ql::buildWaveformSummary (stereo, 2940, 44100);
    EXPECT_EQ (s.full.front(), 204); // sqrt 0.64 x 255

    auto mono = makeSignal (1, 2940, [] (int, int i) { return (float) (0.5 * sine (3000, i, 44100)); });
    auto twin = makeSignal (2, 2940, [] (int, int i) { return (float) (0.5 * sine (3000, i, 44100)); });
    const auto a = ql::buildWaveformSummary (mono, 2940, 44100);
    const auto b = ql::buildWaveformSummary (twin, 2940, 44100);
    // Averaging two equal channels returns the same value, so the bytes must match exactly here,
    // with no tolerance.
    EXPECT_EQ (a.full, b.full);
    EXPECT_EQ (a.low, b.low);
    EXPECT_EQ (a.mid, b.mid);
    EXPECT_EQ (a.high, b.high);
}

TEST_P (WaveformSummaryRates, agreesWithTheDefinitionOnAMixOfBands)
{
    const auto rate = GetParam();
    // Half a second is exactly 75 points at each of the three rates; the extra 77 frames force a
    // short 76th point.
    const auto frames = (int) rate / 2 + 77;
    auto buffer = makeSignal (2, frames, [rate] (int ch, int i)
    {
        // The 900 Hz part has opposite signs in the two channels, so it raises the full level but
        // cancels in the mix that feeds the bands. The pulse every 1000 samples adds energy across
        // the whole spectrum.
        return (float) (0.3 * sine (60, i, rate) + 0.2 * sine (900, i, rate) * (ch == 0 ? 1 : -1)
                        + 0.25 * sine (6000, i, rate) + (i % 1000 == 0 ? 0.2 : 0.0));
    });

    const auto built = ql::buildWaveformSummary (buffer, frames, rate);
    const auto expected = referenceSummary (buffer, rate);

    ASSERT_EQ (built.samplesPerPoint, expected.samplesPerPoint);
    // The loop below indexes by the expected size, so a mismatch has to stop the test first.
    ASSERT_EQ (built.full.size(), expected.full.size());

    for (size_t p = 0; p < expected.full.size(); ++p)
    {
        // Float against double may land on either side of a rounding edge.
        ASSERT_NEAR (built.full[p], expected.full[p], 1) << p;
        ASSERT_NEAR (built.low[p], expected.low[p], 1) << p;
        ASSERT_NEAR (built.mid[p], expected.mid[p], 1) << p;
        ASSERT_NEAR (built.high[p], expected.high[p], 1) << p;
    }
}

TEST_P (WaveformSummaryRates, separatesBassMidsAndHighs)
{
    const auto rate = GetParam();
    const auto frames = (int) rate;
    struct Range { int min, max; };
    const struct { double hz; Range low, mid, high; } cases[] = {
        // Amplitude 0.5: the band that passes it peaks at sqrt 0.5 x 255 = 180, the high
        // band weighted by 1.6 at sqrt 0.8 x 255 = 228. The mid band is what the two
        // filters leave, phase shifts included, so it shows some of the neighbours.
        { 40,    { 177, 183 }, { 0, 110 },   { 0, 10 } },
        { 1000,  { 0, 80 },    { 170, 205 }, { 0, 125 } },
        { 10000, { 0, 5 },     { 0, 110 },   { 225, 231 } },
    };

    // Takes the largest of 39 points, leaving out the very last. At 150 points per second that is
    // 0.26 s, about ten periods of 40 Hz, so a crest is sure to be included. The vector must hold
    // at least 40 points; one second of signal gives 150.
    const auto peakOfLastPoints = [] (const std::vector<uint8_t>& v)
    {
        // A point is shorter than a period of 40 Hz; the filters have long settled here.
        return (int) *std::max_element (v.end() - 40, v.end() - 1);
    };

    for (const auto& c : cases)
    {
        auto buffer = makeSignal (2, frames, [&] (int, int i) { return (float) (0.5 * sine (c.hz, i, rate)); });
        const auto s = ql::buildWaveformSummary (buffer, frames, rate);

        // The tuples carry pointers to the band vectors, so the bytes are not copied on each pass.
        for (const auto& [name, bytes, range] : { std::tuple { "low", &s.low, c.low },
                                                   std::tuple { "mid", &s.mid, c.mid },
                                                   std::tuple { "high", &s.high, c.high } })
        {
            const auto peak = peakOfLastPoints (*bytes);
            EXPECT_GE (peak, range.min) << name << " at " << c.hz << " Hz";
            EXPECT_LE (peak, range.max) << name << " at " << c.hz << " Hz";
        }
    }
}

TEST (WaveformSummary, highBandSaturatesAtFiveEighthsOfFullScale)
{
    auto buffer = makeSignal (2, 44100, [] (int, int i) { return (float) (0.7 * sine (12000, i, 44100)); });
    const auto s = ql::buildWaveformSummary (buffer, 44100, 44100);
    // 0.7 x 1.6 = 1.12 is capped at 1 and gives 255; the cap is reached from 1 / 1.6 = 0.625 on. A
    // point near the end is read so that the filter has settled.
    EXPECT_EQ (s.high[s.high.size() - 2], 255);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, WaveformSummaryRates, ::testing::Values (44100.0, 48000.0, 96000.0));
