#include <gtest/gtest.h>

#include "library/EnergyAnalysis.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
    constexpr double rate = 11025.0;

    /** Noise bursts over a low hum: the burst level sets the loudness, the hum
        the share of highs, the burst spacing the onsets per beat. */
    std::vector<float> makeBursts (float noiseLevel, float humLevel, double burstsPerSecond, int seed)
    {
        juce::Random random (seed);
        std::vector<float> out ((size_t) (10.0 * rate));
        const auto period = (size_t) std::llround (rate / burstsPerSecond);
        const auto burst = (size_t) (0.03 * rate);

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto hum = humLevel * std::sin (2.0 * juce::MathConstants<double>::pi * 90.0 * (double) i / rate);
            const auto noise = (i % period) < burst ? noiseLevel * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
            out[i] = (float) hum + noise;
        }

        return out;
    }

    double clampUnit (double x) { return juce::jlimit (0.0, 1.0, x); }

    // The rating weighs loudness and tempo 0.3 each, brightness 0.15 and onsets
    // 0.25, each over its own range; the measurements feed it as reported.
    int expectedRating (const ql::EnergyResult& r, double bpm)
    {
        const auto mix = 0.3 * clampUnit ((r.loudnessDb + 18.0) / 10.0)
                       + 0.3 * clampUnit ((bpm - 112.0) / 20.0)
                       + 0.15 * clampUnit ((r.brightnessDb + 24.0) / 14.0)
                       + 0.25 * clampUnit ((r.onsetsPerBeat - 2.0) / 4.0);
        return 1 + (int) std::round (9.0 * mix);
    }

    TEST (EnergyRating, combinesLoudnessTempoBrightnessAndOnsetsWithinTheirRanges)
    {
        // Every case keeps all four measurements inside their ranges, where an
        // offset or a weight that drifts moves the rating.
        struct Case { float noise, hum; double burstsPerSecond, bpm; };
        const Case cases[] = {
            { 0.20f, 0.31f, 7.0, 114.0 }, { 0.30f, 0.25f, 6.0, 118.0 }, { 0.15f, 0.40f, 9.0, 122.0 },
            { 0.35f, 0.45f, 8.0, 126.0 }, { 0.25f, 0.20f, 5.5, 130.0 }, { 0.12f, 0.28f, 10.0, 116.0 },
            { 0.40f, 0.50f, 6.5, 124.0 }, { 0.22f, 0.35f, 9.5, 128.0 }, { 0.30f, 0.38f, 7.5, 120.0 },
        };

        int seed = 1;

        for (const auto& c : cases)
        {
            const auto result = ql::computeEnergy (makeBursts (c.noise, c.hum, c.burstsPerSecond, seed++), rate, c.bpm, -1.0, -1.0);
            SCOPED_TRACE (juce::String::formatted ("noise %.2f hum %.2f bursts %.1f/s at %.0f BPM: V %.2f W %.2f onsets %.2f",
                                                   c.noise, c.hum, c.burstsPerSecond, c.bpm,
                                                   result.loudnessDb, result.brightnessDb, result.onsetsPerBeat).toStdString());
            EXPECT_GT (result.loudnessDb, -18.0);
            EXPECT_LT (result.loudnessDb, -8.0);
            EXPECT_GT (result.brightnessDb, -24.0);
            EXPECT_LT (result.brightnessDb, -10.0);
            EXPECT_GT (result.onsetsPerBeat, 2.0);
            EXPECT_LT (result.onsetsPerBeat, 6.0);
            EXPECT_EQ (result.energy, expectedRating (result, c.bpm));
        }
    }
}
