/*
 * Compares the gain of SvfFilter with a calculated second-order response, at three sample rates.
 * For each case a sum of tones runs through a fresh filter, and each tone's level in the output is
 * set against expectedMagnitude in decibels. A second test feeds loud noise through a resonant
 * low-pass to see that the output stays bounded.
 */
#include <gtest/gtest.h>

#include <complex>

#include "engine/SvfFilter.h"
#include "support/SignalAnalysis.h"

namespace
{
    using namespace ql::test;

    enum class Output { lowPass, highPass, allPass };

    /** The textbook response of a second-order section taken to the digital
        domain by the bilinear transform with its cut-off prewarped. */
    double expectedMagnitude (Output output, double hz, double cutoff, double q, double sampleRate)
    {
        // At the cut-off both tangents are equal, so omega is 1 and the denominator shrinks to s /
        // q. The low-pass gain there is therefore q itself: 2.0 gives +6 dB and 0.5 gives -6 dB.
        const auto omega = std::tan (pi * hz / sampleRate) / std::tan (pi * cutoff / sampleRate);
        const std::complex<double> s (0.0, omega);
        const auto denominator = s * s + s / q + 1.0;

        switch (output)
        {
            case Output::lowPass:  return std::abs (1.0 / denominator);
            case Output::highPass: return std::abs (s * s / denominator);
            // On the imaginary axis the numerator is the complex conjugate of the denominator, so
            // the magnitude is 1 at all frequencies. The all-pass case thus checks flatness, not
            // phase.
            case Output::allPass:  return std::abs ((s * s - s / q + 1.0) / denominator);
        }
        return 0.0;
    }

    class SvfFilterAtRate : public ::testing::TestWithParam<double> {};
}

TEST_P (SvfFilterAtRate, lowHighAndAllPassOutputsFollowTheSecondOrderResponse)
{
    const auto rate = GetParam();

    // expectedCutoff is the frequency the filter should really use. It differs from cutoff where
    // setCutoff has to hold the value: at 44100 Hz a request for 60000 Hz becomes 0.45 x 44100 =
    // 19845 Hz.
    struct Case { Output output; double cutoff, q, expectedCutoff; };
    const Case cases[] = {
        { Output::lowPass, 1000.0, 0.7071, 1000.0 },
        { Output::lowPass, 120.0, 2.0, 120.0 },      // resonant: +6 dB at the cut-off
        { Output::lowPass, 5000.0, 0.5, 5000.0 },    // over-damped: -6 dB there
        { Output::highPass, 250.0, 0.7071, 250.0 },
        { Output::highPass, 8000.0, 1.4, 8000.0 },
        { Output::allPass, 2500.0, 0.7071, 2500.0 },
        { Output::lowPass, 60000.0, 0.7071, 0.45 * rate }, // held below Nyquist
        { Output::highPass, 2.0, 0.7071, 10.0 },           // held at 10 Hz
    };

    const int period = 1 << 16;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "output " << (int) c.output << ", cut-off " << c.cutoff << " Hz, Q " << c.q);

        std::vector<double> probes;
        // Probes too low or too close to Nyquist are dropped. For the cut-off held at 10 Hz, 2.5
        // and 5 Hz fall out, leaving 10, 20 and 40 Hz.
        for (double ratio : { 0.25, 0.5, 1.0, 2.0, 4.0 })
            if (c.expectedCutoff * ratio > 5.0 && c.expectedCutoff * ratio < 0.48 * rate)
                probes.push_back (c.expectedCutoff * ratio);

        const auto tones = MultiTone::near (probes, rate, period, 0.1);
        // Two periods are rendered: the first lets the filter's start-up transient die away, and
        // only the second is measured.
        auto x = tones.render (2 * period);

        ql::SvfFilter filter;
        filter.setCutoff (c.cutoff, c.q, rate);

        std::vector<float> y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            switch (c.output)
            {
                case Output::lowPass:  y[i] = filter.processLowPass (x[i]); break;
                case Output::highPass: y[i] = filter.processHighPass (x[i]); break;
                case Output::allPass:  y[i] = filter.processAllPass (x[i]); break;
            }
        }

        for (size_t t = 0; t < probes.size(); ++t)
        {
            // The tones lie near the probes, not exactly on them, so the expected gain is
            // calculated at the frequency actually played.
            const auto hz = tones.frequency (t, rate);
            const auto measured = measureToneAmplitude (y.data() + period, period, tones.cycles[t]) / tones.amplitude;
            const auto expected = expectedMagnitude (c.output, hz, c.expectedCutoff, c.q, rate);
            EXPECT_NEAR (toDb (measured), toDb (expected), 0.02) << "at " << hz << " Hz";
        }
    }
}

TEST_P (SvfFilterAtRate, staysBoundedOnFullScaleNoiseAtHighResonance)
{
    const auto rate = GetParam();
    ql::SvfFilter filter;
    // By the formula above, a Q of 4 gives a gain of 4 at the cut-off, so the limit of 20 leaves
    // ample room for noise while still catching a filter that runs away.
    filter.setCutoff (40.0, 4.0, rate);

    auto noise = makeNoise ((int) rate, 1.0f);
    std::vector<float> y;
    for (auto v : noise)
        y.push_back (filter.processLowPass (v));

    // Resonance 4 on full-scale noise stays within a few times full scale.
    EXPECT_TRUE (isWellFormed (y, 20.0f));
}

// The cast to int keeps the decimal point out of the name, since test names may hold only letters,
// digits and underscores: 44100.0 becomes "44100Hz".
INSTANTIATE_TEST_SUITE_P (Rates, SvfFilterAtRate, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });
