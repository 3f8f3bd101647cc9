#pragma once

#include <gtest/gtest.h>

#include "engine/SornProcessor.h"
#include "support/RealtimeGuard.h"
#include "support/RealtimeTally.h"
#include "support/TrackSignals.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace ql::test
{
    /** A track holding a constant level on each channel, so that what reaches an
        output says which deck it came from and by what gain. */
    inline std::shared_ptr<TrackAudio> makeConstantTrack (double seconds, double sampleRate, float left, float right)
    {
        auto audio = std::make_shared<TrackAudio>();
        audio->sampleRate = sampleRate;
        audio->samples.setSize (2, (int) (seconds * sampleRate));
        juce::FloatVectorOperations::fill (audio->samples.getWritePointer (0), left, audio->samples.getNumSamples());
        juce::FloatVectorOperations::fill (audio->samples.getWritePointer (1), right, audio->samples.getNumSamples());
        return audio;
    }

    /** Drives a whole processor the way the device callback does: fixed-size
        blocks into a buffer of the device's channel count, which starts every
        block filled with junk (as a device's input can leave it), every
        processBlock inside a RealtimeGuard, all output channels kept. */
    struct MixerRig
    {
        explicit MixerRig (int channelsToUse, double sampleRateToUse = 44100.0, int blockSizeToUse = 256)
            : channels (channelsToUse), sampleRate (sampleRateToUse), blockSize (blockSizeToUse),
              buffer (channelsToUse, blockSizeToUse), output ((size_t) channelsToUse)
        {
            processor.setPlayConfigDetails (0, channels, sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
            midi.ensureSize (256);
        }

        void set (const char* parameterId, float value) { processor.getRawParameter (parameterId)->store (value); }

        /** Hands a track to a player and starts it (message-thread side). */
        void play (DeckPlayer& player, std::shared_ptr<TrackAudio> track)
        {
            player.setTrack (std::move (track), 0.0);
            player.postCommand (DeckCommandType::play);
        }

        void renderSamples (int count)
        {
            while (count > 0)
            {
                const auto n = std::min (blockSize, count);
                buffer.setSize (channels, n, false, false, true);

                for (int ch = 0; ch < channels; ++ch)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.123f, n);

                {
                    RealtimeGuard guard;
                    processor.processBlock (buffer, midi);
                    realtime.add (guard);
                }

                for (int ch = 0; ch < channels; ++ch)
                    output[(size_t) ch].insert (output[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);

                count -= n;
            }
        }

        void renderSeconds (double seconds) { renderSamples ((int) (seconds * sampleRate)); }

        /** Forgets what was rendered so far (the next sample kept is index 0). */
        void forgetOutput()
        {
            for (auto& channel : output)
                channel.clear();
        }

        /** The level a channel holds throughout the kept output, or NaN when it
            moves by more than the tolerance. */
        float steadyLevel (int channel, float tolerance = 1.0e-5f) const
        {
            const auto& x = output[(size_t) channel];
            const auto [lo, hi] = std::minmax_element (x.begin(), x.end());
            return *hi - *lo <= tolerance ? 0.5f * (*lo + *hi) : std::numeric_limits<float>::quiet_NaN();
        }

        void expectRealtimeSafe() const { realtime.expectNone(); }

        SornProcessor processor;
        int channels;
        double sampleRate;
        int blockSize;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        std::vector<std::vector<float>> output;
        RealtimeTally realtime;
    };
}
