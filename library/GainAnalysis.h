#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ql
{
    /** Auto-gain in dB (-12..+12) that brings the track's mean loudness, measured
        above 80 Hz in 0.4 s blocks with near-silent blocks ignored, to a common
        level. 0 for silence. A mono buffer counts its channel as both sides, so it
        gets the gain of the stereo track with two copies of it.
        Thread-safe: yes. Realtime-safe: no. */
    float computeAutoGain (const juce::AudioBuffer<float>& samples, double sampleRate);
}
