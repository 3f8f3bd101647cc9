#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <vector>

#include "engine/SornProcessor.h"
#include "midi/MidiMapper.h"
#include "support/MessageLoop.h"

namespace ql::test
{
    struct BindingSpec
    {
        bool isNote;
        int channel;
        int number;
        const char* target;
        int mode;
        float value;
    };

    /** A "MidiMap" tree as the processor state stores it. */
    inline juce::ValueTree makeMidiMap (std::initializer_list<BindingSpec> specs)
    {
        juce::ValueTree map ("MidiMap");

        for (const auto& spec : specs)
        {
            juce::ValueTree child ("Map");
            child.setProperty ("note", spec.isNote, nullptr);
            child.setProperty ("ch", spec.channel, nullptr);
            child.setProperty ("num", spec.number, nullptr);
            child.setProperty ("target", juce::String (spec.target), nullptr);
            child.setProperty ("mode", spec.mode, nullptr);
            child.setProperty ("value", (double) spec.value, nullptr);
            map.appendChild (child, nullptr);
        }

        return map;
    }

    inline juce::MidiBuffer makeBuffer (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer buffer;
        int position = 0;

        for (const auto& message : messages)
            buffer.addEvent (message, position++);

        return buffer;
    }

    /** One block through the processor, as the audio device would call it. */
    inline void renderBlock (SornProcessor& processor, juce::MidiBuffer& midi, int numSamples = 256)
    {
        juce::AudioBuffer<float> audio (4, numSamples);
        processor.processBlock (audio, midi);
    }

    struct ActionRecord
    {
        int action, deck;
        bool pressed;

        bool operator== (const ActionRecord& other) const
        {
            return action == other.action && deck == other.deck && pressed == other.pressed;
        }
    };
}
