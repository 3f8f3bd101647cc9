#include <benchmark/benchmark.h>

#include "RealtimeFraction.h"
#include "engine/SornProcessor.h"

namespace
{
    void processBlockAt44k (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);

        SornProcessor processor;
        processor.setPlayConfigDetails (0, 4, 44100.0, blockSize);
        processor.prepareToPlay (44100.0, blockSize);

        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        ql::bench::reportRealtimeFraction (state, blockSize / 44100.0);
    }
}

BENCHMARK (processBlockAt44k)->Arg (64)->Arg (128)->Arg (256)->Arg (512);
