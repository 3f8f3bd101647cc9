#pragma once

#include <juce_dsp/juce_dsp.h>

#include "library/TrackAudio.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace ql::test
{
    /** A two-channel track whose samples come from a function of the sample index
        (both channels equal). */
    inline std::shared_ptr<TrackAudio> makeTrack (double seconds, double sampleRate,
                                                  const std::function<float (int index, int length)>& sampleAt)
    {
        auto audio = std::make_shared<TrackAudio>();
        const auto length = (int) std::lround (seconds * sampleRate);
        audio->sampleRate = sampleRate;
        audio->samples.setSize (2, length);

        for (int i = 0; i < length; ++i)
        {
            const auto v = sampleAt (i, length);
            audio->samples.setSample (0, i, v);
            audio->samples.setSample (1, i, v);
        }

        return audio;
    }

    /** A time-encoded ramp: sample i holds i / length, so what plays says where
        the playhead is (cubic interpolation reproduces a ramp exactly). */
    inline std::shared_ptr<TrackAudio> makeRampTrack (double seconds, double sampleRate)
    {
        return makeTrack (seconds, sampleRate, [] (int i, int length) { return (float) i / (float) length; });
    }

    inline std::shared_ptr<TrackAudio> makeSineTrack (double seconds, double sampleRate, double hz, float amplitude)
    {
        return makeTrack (seconds, sampleRate, [=] (int i, int)
        {
            return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate);
        });
    }

    /** Clicks on a beat grid: a 4 ms decaying 2 kHz burst starting on every beat. */
    inline std::shared_ptr<TrackAudio> makeClickTrack (double seconds, double sampleRate, double bpm, double firstBeatSeconds)
    {
        const auto beatSamples = 60.0 / bpm * sampleRate;
        const auto burst = (int) (0.004 * sampleRate);

        return makeTrack (seconds, sampleRate, [=] (int i, int)
        {
            const auto sinceFirst = i - firstBeatSeconds * sampleRate;
            if (sinceFirst < 0.0)
                return 0.0f;

            const auto intoBeat = (int) std::floor (std::fmod (sinceFirst, beatSamples));
            if (intoBeat >= burst)
                return 0.0f;

            const auto t = intoBeat / sampleRate;
            return (float) (0.8 * std::exp (-t / 0.001) * std::sin (2.0 * juce::MathConstants<double>::pi * 2000.0 * t + 0.5));
        });
    }

    /** The largest sample-to-sample step: a click shows as a step far above what
        the signal itself has. */
    inline float largestStep (const std::vector<float>& samples)
    {
        float largest = 0.0f;
        for (size_t i = 1; i < samples.size(); ++i)
            largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
        return largest;
    }

    /** Frequency of the strongest partial, from a Hann-windowed FFT of 2^order
        samples starting at the given index, refined by a parabola through the log
        magnitudes around the peak. */
    inline double measurePitchHz (const std::vector<float>& samples, size_t start, double sampleRate, int order = 15)
    {
        const auto size = (size_t) 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data (2 * size, 0.0f);

        for (size_t i = 0; i < size; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) size);
            data[i] = (float) (samples[start + i] * w);
        }

        fft.performFrequencyOnlyForwardTransform (data.data());

        size_t peak = 1;
        for (size_t k = 2; k < size / 2 - 1; ++k)
            if (data[k] > data[peak])
                peak = k;

        const auto a = std::log (data[peak - 1] + 1.0e-20), b = std::log (data[peak] + 1.0e-20), c = std::log (data[peak + 1] + 1.0e-20);
        const auto offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        return ((double) peak + offset) * sampleRate / (double) size;
    }

    inline double centsBetween (double hz, double referenceHz)
    {
        return 1200.0 * std::log2 (hz / referenceHz);
    }
}
