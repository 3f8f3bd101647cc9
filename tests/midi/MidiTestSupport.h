/*
 * Builds the inputs that MIDI tests feed to the processor and the values they compare afterwards.
 * Binding rows become a value tree, messages become a buffer, and renderBlock pushes that buffer
 * through processBlock. Nothing is kept between calls, so each test owns all it passes in.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <vector>

#include "engine/SornProcessor.h"
#include "midi/MidiMapper.h"
#include "support/MessageLoop.h"

namespace ql::test
{
    struct BindingRow
    {
        bool isNote;
        int channel;
        int number;
        const char* target;
        int mode;
        float value;
    };

    /** A "MidiMap" tree as the processor state stores it. */
    inline juce::ValueTree makeMidiMap (std::initializer_list<BindingRow> rows)
    {
        juce::ValueTree map ("MidiMap");

        for (const auto& row : rows)
        {
            juce::ValueTree child ("Map");
            /* The property names and their types are the contract with whatever reads the tree.
               Rows stay in list order, and duplicates are kept. */
            child.setProperty ("note", row.isNote, nullptr);
            child.setProperty ("ch", row.channel, nullptr);
            child.setProperty ("num", row.number, nullptr);
            child.setProperty ("target", juce::String (row.target), nullptr);
            child.setProperty ("mode", row.mode, nullptr);
            child.setProperty ("value", (double) row.value, nullptr);
            map.appendChild (child, nullptr);
        }

        return map;
    }

    inline juce::MidiBuffer makeBuffer (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer buffer;
        int position = 0;

        /* Each message gets its own sample position, so three messages land at samples 0, 1 and 2
           and their order is unambiguous. */
        for (const auto& message : messages)
            buffer.addEvent (message, position++);

        return buffer;
    }

    /** One block through the processor, as the audio device would call it. */
    inline void renderBlock (SornProcessor& processor, juce::MidiBuffer& midi, int numSamples = 256)
    {
        /* The audio is dropped on return; what a caller can inspect is the processor and the midi
           buffer, which is passed by reference. */
        juce::AudioBuffer<float> audio (4, numSamples);
        processor.processBlock (audio, midi);
    }

    struct ActionRecord
    {
        int action, deck;
        bool pressed;

        /* Lets gtest compare recorded actions, alone or in a vector, by all three fields. */
        bool operator== (const ActionRecord& other) const
        {
            return action == other.action && deck == other.deck && pressed == other.pressed;
        }
    };
}
