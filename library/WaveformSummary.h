#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace ql
{
    /** The four-band level summary the waveform views draw: one level byte per point
        (about 150 points a second) for the full band, lows, mids and highs. */
    struct WaveformSummary
    {
        int32_t samplesPerPoint = 1;
        std::vector<uint8_t> full, low, mid, high;
    };

    /** Level byte of a peak value: sqrt of the value clamped to 0..1, scaled to
        0..255 (rounded half to even). The square root spreads quiet passages over
        more of the byte than a linear scale would. */
    uint8_t toLevelByte (float value) noexcept;

    /** Builds the summary of the first numFrames frames of a one- or two-channel
        buffer (a single channel counts as both left and right).

        Points are sampleRate / 150 frames long (the last may be shorter). Per point:
        the peak of either channel (full), and the peaks of the mid signal's low band
        below 200 Hz, its high band above 2500 Hz (weighted by 1.6) and what lies
        between, from two state-variable filters that run on across points.

        Thread-safe: reentrant. Realtime-safe: no (allocates the four vectors). */
    WaveformSummary buildWaveformSummary (const juce::AudioBuffer<float>& samples, int numFrames, double sampleRate);
}
