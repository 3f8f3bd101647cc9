#include <gtest/gtest.h>

#include "library/GainAnalysis.h"

namespace
{
    struct GainCase
    {
        const char* signal;
        float level;           // peak level of the 1 kHz sine or the square wave
        float expectedDb;
    };

    juce::AudioBuffer<float> makeSignal (const GainCase& c, double sampleRate, int channels, double seconds)
    {
        juce::AudioBuffer<float> buffer (channels, (int) (seconds * sampleRate));
        const auto square = juce::String (c.signal) == "square";
        const auto halfSilent = juce::String (c.signal) == "half silent";

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto phase = std::fmod (1000.0 * i / sampleRate, 1.0);
            auto v = square ? (phase < 0.5 ? c.level : -c.level)
                            : c.level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * phase);
            if (halfSilent && i < buffer.getNumSamples() / 2)
                v = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, v);
        }

        return buffer;
    }

    class AutoGain : public testing::TestWithParam<std::tuple<GainCase, double>> {};

    TEST_P (AutoGain, bringsTheLoudnessToTheCommonLevel)
    {
        const auto [c, sampleRate] = GetParam();
        const auto stereo = makeSignal (c, sampleRate, 2, 4.0);
        EXPECT_NEAR (ql::computeAutoGain (stereo, sampleRate), c.expectedDb, 0.05) << c.signal << " " << c.level;

        // One channel counts as both sides of a stereo track.
        const auto mono = makeSignal (c, sampleRate, 1, 4.0);
        EXPECT_EQ (ql::computeAutoGain (mono, sampleRate), ql::computeAutoGain (stereo, sampleRate));
    }

    // Both channels carry the sine: the mean square summed over them is the
    // square of its peak level, and the gain is -11 dB minus that.
    INSTANTIATE_TEST_SUITE_P (KnownLoudness, AutoGain, testing::Combine (testing::Values (
        GainCase { "sine", 0.1f, 9.0f },
        GainCase { "sine", 0.2f, 2.98f },
        GainCase { "sine", 0.5f, -4.98f },
        GainCase { "sine", 1.0f, -11.0f },
        GainCase { "sine", 0.01f, 12.0f },          // clamped
        GainCase { "square", 1.0f, -12.0f },        // a very loud master
        GainCase { "half silent", 0.1f, 9.0f },     // silent blocks are not averaged in
        GainCase { "silence", 0.0f, 0.0f }),
        testing::Values (44100.0, 48000.0, 96000.0)),
        [] (const auto& info)
        {
            const auto& c = std::get<0> (info.param);
            return (juce::String (c.signal).removeCharacters (" ") + juce::String (c.level, 2) + "At"
                    + juce::String ((int) std::get<1> (info.param))).replaceCharacter ('.', '_').toStdString();
        });
}
