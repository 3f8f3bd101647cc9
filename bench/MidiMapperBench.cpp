#include <benchmark/benchmark.h>

#include "RealtimeFraction.h"
#include "engine/SornProcessor.h"

namespace
{
    /** A 512-sample block at 44.1 kHz carrying state.range (0) controller messages,
        half of them mapped to parameters, half passing through. */
    void processMidiOfABusyController (benchmark::State& state)
    {
        constexpr int blockSize = 512;
        const auto numMessages = (int) state.range (0);

        SornProcessor processor;
        juce::ValueTree map ("MidiMap");

        for (int i = 0; i < 64; ++i)
        {
            juce::ValueTree binding ("Map");
            binding.setProperty ("ch", 1, nullptr);
            binding.setProperty ("num", i, nullptr);
            binding.setProperty ("target", i % 2 == 0 ? "xfader" : "fader_a", nullptr);
            map.appendChild (binding, nullptr);
        }

        processor.midiMapper.setState (map);

        juce::MidiBuffer source;

        for (int i = 0; i < numMessages; ++i)
            source.addEvent (juce::MidiMessage::controllerEvent (1, (i % 2 == 0) ? i % 64 : 64 + i % 64, i % 128),
                             i * blockSize / juce::jmax (1, numMessages));

        juce::MidiBuffer midi;
        midi.ensureSize (8192);

        for (auto _ : state)
        {
            // Refill by copying the raw events, which neither allocates nor
            // searches for each event's place as addEvent does.
            midi.data.clearQuick();
            midi.data.addArray (source.data);
            processor.midiMapper.processMidi (midi);
            benchmark::DoNotOptimize (midi.data.getRawDataPointer());
        }

        ql::bench::reportRealtimeFraction (state, blockSize / 44100.0);
    }
}

BENCHMARK (processMidiOfABusyController)->Arg (8)->Arg (128);
