/*
 * Measures how fast a track file loads in four formats, and how fast a waveform summary is built
 * from samples already in memory. Both benchmarks report x_realtime from the same track length, so
 * the summary's cost can be set against that of a whole load.
 */
#include <benchmark/benchmark.h>

#include "BenchTrackFiles.h"
#include "library/TrackAudioLoader.h"
#include "library/WaveformSummary.h"

namespace
{
    using ql::bench::benchSampleRate;
    using ql::bench::benchSeconds;
    using ql::bench::getTrackFile;
    using ql::bench::makeTrack;

    void decodeAndSummarise (benchmark::State& state, const char* extension)
    {
        // Fetched before the loop, so getting the file ready is not part of the measured time.
        const auto file = getTrackFile (extension);

        for (auto _ : state)
        {
            auto audio = ql::loadTrackAudio (file);

            if (audio == nullptr)
            {
                state.SkipWithError ("the track did not load");
                // SkipWithError does not leave the loop by itself, and the lines below would
                // dereference the null result.
                break;
            }

            benchmark::DoNotOptimize (audio->full.data());
        }

        // Seconds of audio decoded per second of processor time: multiples of real time.
        state.counters["x_realtime"] = benchmark::Counter (benchSeconds, benchmark::Counter::kIsIterationInvariantRate);
    }

    void summaryOnly (benchmark::State& state)
    {
        // The library may call this function several times while it looks for a suitable iteration
        // count; the static track is built only once.
        static const auto track = makeTrack();

        for (auto _ : state)
        {
            auto summary = ql::buildWaveformSummary (track, track.getNumSamples(), benchSampleRate);
            benchmark::DoNotOptimize (summary.full.data());
        }

        state.counters["x_realtime"] = benchmark::Counter (benchSeconds, benchmark::Counter::kIsIterationInvariantRate);
    }
}

// Processor time is counted for the whole process, so work a loader hands to other threads is
// included, while wall time decides how many iterations run.
BENCHMARK_CAPTURE (decodeAndSummarise, wav, ".wav")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE (decodeAndSummarise, flac, ".flac")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE (decodeAndSummarise, mp3, ".mp3")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE (decodeAndSummarise, m4a, ".m4a")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (summaryOnly)->Unit (benchmark::kMillisecond);
