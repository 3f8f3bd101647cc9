// Cost of the track analysis, per stage, on one minute of a generated dance track
// at 44.1 kHz, and of decoding plus analysing a five-minute file as the collection
// does. "x_realtime" is minutes of audio analysed per minute of one core.

#include <benchmark/benchmark.h>

#include <cmath>

#include "BenchTrackFiles.h"
#include "RealtimeFraction.h"
#include "library/EnergyAnalysis.h"
#include "library/GainAnalysis.h"
#include "library/KeyAnalysis.h"
#include "library/StructureAnalysis.h"
#include "library/TempoAnalysis.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

namespace
{
    // These three values shape the generated track: 60 s at 44100 Hz are 2646000 samples a
    // channel, and at 126 bpm a beat lasts exactly 21000 samples.
    constexpr double sampleRate = 44100.0;
    constexpr double seconds = 60.0;
    constexpr double bpm = 126.0;

    /** Kicks, off-beat hats and a held minor chord, stereo. */
    juce::AudioBuffer<float> makeMinuteOfMusic()
    {
        juce::AudioBuffer<float> buffer (2, (int) (seconds * sampleRate));
        // The fixed seed gives the same noise in every run, which keeps the timings comparable.
        juce::Random random (1);
        const auto period = 60.0 / bpm;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = i / sampleRate;
            const auto sinceBeat = std::fmod (t, period);
            // Shifted by half a beat, so it returns to 0 midway between two kicks and the hat
            // sounds there.
            const auto sinceOffbeat = std::fmod (t + 0.5 * period, period);
            // The exponential inside the sine bends the pitch: its slope adds 2 / 0.02 = 100 Hz at
            // the start, so the kick falls from 150 Hz towards 50 Hz while the outer exponential
            // fades it out.
            const auto kick = 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 * sinceBeat + 2.0 * (1.0 - std::exp (-sinceBeat / 0.02))))
                            * std::exp (-sinceBeat / 0.12);
            const auto hat = 0.2 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-sinceOffbeat / 0.01);
            auto chord = 0.0;
            for (auto f : { 220.0, 261.63, 329.63 })
                chord += 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t);

            const auto v = (float) (kick + hat + chord);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }

        return buffer;
    }

    // Holds the inputs that the single stages need, prepared once, so that a stage is timed
    // without the work that precedes it.
    struct Fixture
    {
        Fixture()
        {
            // The order matters: detectTempo takes the signal and the rate that decimateToMono is
            // given to fill. The music is ready by then, since member initialisers run before the
            // constructor body.
            signal = ql::decimateToMono (music, sampleRate, analysisRate);
            tempo = ql::detectTempo (signal, analysisRate, nullptr);
        }

        juce::AudioBuffer<float> music = makeMinuteOfMusic();
        double analysisRate = 0.0;
        std::vector<float> signal;
        ql::TempoEstimate tempo;
    };

    // Built on the first call and kept for the whole run. The benchmarks call it ahead of their
    // timing loop, so the preparation isn't measured.
    const Fixture& getFixture()
    {
        static const Fixture fixture;
        return fixture;
    }

    // For benchmarks that work on the generated minute. The counter multiplies 60 s by the
    // iterations and divides by the time measured: 0.5 s an iteration gives 120.
    void report (benchmark::State& state)
    {
        ql::bench::reportRealtimeFraction (state, seconds);
        state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
    }

    // Starts from the full stereo music, not the prepared signal, so everything analyzeTrack does
    // is in the time. DoNotOptimize here and below keeps the optimiser from dropping a result that
    // nobody reads.
    void analyseWholeTrack (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::analyzeTrack (f.music, sampleRate, nullptr));
        report (state);
    }

    /** What the collection's analysis threads do per track: decode, then analyse. */
    void decodeAndAnalyse (benchmark::State& state, const char* extension)
    {
        // Fetched before the loop, so getting the file is not timed, whereas each iteration
        // decodes it anew.
        const auto file = ql::bench::getTrackFile (extension);

        for (auto _ : state)
        {
            const auto audio = ql::loadTrackAudio (file);

            if (audio == nullptr)
            {
                state.SkipWithError ("the track did not load");
                // SkipWithError doesn't leave the loop by itself; without the break the null audio
                // would be used below.
                break;
            }

            benchmark::DoNotOptimize (ql::analyzeTrack (audio->samples, audio->sampleRate, nullptr));
        }

        // Not done through report(), which counts with the 60 s of the generated minute; this file
        // has a length of its own.
        state.counters["x_realtime"] = benchmark::Counter (ql::bench::benchSeconds, benchmark::Counter::kIsIterationInvariantRate);
    }

    void decimate (benchmark::State& state)
    {
        const auto& f = getFixture();
        // The fixture is const, so the rate goes into a local variable.
        double rate = 0.0;
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::decimateToMono (f.music, sampleRate, rate));
        report (state);
    }

    // Also runs inside tempoAndFirstBeat, as kickOnsets does, so adding up the stage times would
    // count both twice.
    void onsetEnvelope (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::computeOnsetEnvelope (f.signal, nullptr));
        report (state);
    }

    void tempoAndFirstBeat (benchmark::State& state)   // includes the onset envelope and the kick onsets
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::detectTempo (f.signal, f.analysisRate, nullptr));
        report (state);
    }

    void kickOnsets (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::computeKickOnsets (f.signal, f.analysisRate));
        report (state);
    }

    // Uses the tempo and first beat found by the fixture, so detecting them is not part of this
    // time.
    void structure (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::detectStructure (f.signal, f.analysisRate, f.tempo.bpm, f.tempo.firstBeat));
        report (state);
    }

    // Takes its bpm from the fixture too, which leaves tempo detection out of the measurement.
    void energy (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::computeEnergy (f.signal, f.analysisRate, f.tempo.bpm, -1.0, -1.0));
        report (state);
    }

    void key (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::detectKey (f.signal, f.analysisRate));
        report (state);
    }

    // Works on the stereo music at the full 44100 Hz, unlike the stages that take the decimated
    // signal, so its cost grows with the original sample rate.
    void autoGain (benchmark::State& state)
    {
        const auto& f = getFixture();
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::computeAutoGain (f.music, sampleRate));
        report (state);
    }
}

BENCHMARK (analyseWholeTrack)->Unit (benchmark::kMillisecond);
// The second argument names the variant and the third is passed on as extension. CPU time is taken
// over the whole process, so work on other threads counts, while UseRealTime bases the iteration
// count and the x_realtime rate on elapsed time.
BENCHMARK_CAPTURE (decodeAndAnalyse, wav, ".wav")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE (decodeAndAnalyse, mp3, ".mp3")->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (decimate)->Unit (benchmark::kMillisecond);
BENCHMARK (onsetEnvelope)->Unit (benchmark::kMillisecond);
BENCHMARK (tempoAndFirstBeat)->Unit (benchmark::kMillisecond);
BENCHMARK (kickOnsets)->Unit (benchmark::kMillisecond);
BENCHMARK (structure)->Unit (benchmark::kMillisecond);
BENCHMARK (energy)->Unit (benchmark::kMillisecond);
BENCHMARK (key)->Unit (benchmark::kMillisecond);
BENCHMARK (autoGain)->Unit (benchmark::kMillisecond);
