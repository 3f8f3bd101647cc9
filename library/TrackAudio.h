#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace ql
{
    /** Decoded audio of one track with its waveform summary.

        Held by std::shared_ptr and immutable once returned by the loader, so deck
        players, track slots and views read it from any thread without locks. The
        last owner must let go of it on the message thread (freeing tens of
        megabytes is not something the audio thread may do). */
    struct TrackAudio
    {
        juce::String file;                              // the full path it was read from
        juce::AudioBuffer<float> samples { 2, 0 };      // exactly two channels
        double sampleRate = 44100.0;
        int32_t samplesPerPoint = 1;                    // frames per summary point
        std::vector<uint8_t> full, low, mid, high;      // level bytes 0..255 per point
    };
}
