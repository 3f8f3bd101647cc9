/*
 * Times the audio units of a deck channel one by one, then chained as a strip, along with the
 * master limiter. Each benchmark prepares its units once, outside the timed loop, and passes
 * timeStereoBlocks() a lambda that processes one block in place. The units live as long as the
 * benchmark, so filter memory, smoothing and beat position carry on from block to block as in a
 * continuous stream.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "RealtimeFraction.h"
#include "engine/Decibels.h"
#include "engine/DeckFx.h"
#include "engine/DjFilter.h"
#include "engine/MasterLimiter.h"
#include "engine/OnePoleSmoother.h"
#include "engine/SvfFilter.h"
#include "engine/ThreeBandEq.h"

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    /** Times `process (left, right)` on one 512-sample stereo block of noise,
        refilled before every call so that no unit settles into silence. */
    template <typename Process>
    void timeStereoBlocks (benchmark::State& state, Process&& process, float level = 0.5f)
    {
        // The fixed seed gives each benchmark the same noise, scaled by level.
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> u (-level, level);
        std::vector<float> sourceL, sourceR;
        for (int i = 0; i < blockSize; ++i)
        {
            sourceL.push_back (u (rng));
            sourceR.push_back (u (rng));
        }
        auto left = sourceL, right = sourceR;

        for (auto _ : state)
        {
            // Processing is in place, so without these copies each call would be fed the previous
            // call's output. They run inside the timed loop and count towards every figure.
            std::copy (sourceL.begin(), sourceL.end(), left.begin());
            std::copy (sourceR.begin(), sourceR.end(), right.begin());
            process (left.data(), right.data());
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        // One iteration covers 512 / 44100 s, about 11.6 ms of audio.
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }

    /** Effect type from the benchmark argument; -1 = no effect. */
    ql::DeckFx::Settings effect (int type)
    {
        ql::DeckFx::Settings s;
        s.type = type;
        s.enabled = type >= 0;
        s.param = 0.5f;
        s.amount = 0.6f;
        s.bpm = 124.0;
        return s;
    }

    void svfFilterStereo (benchmark::State& state)
    {
        // One filter per channel, since a filter's state must follow a single signal.
        ql::SvfFilter l, r;
        l.setCutoff (1000.0, 0.7071, rate);
        r.setCutoff (1000.0, 0.7071, rate);

        timeStereoBlocks (state, [&] (float* left, float* right)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                left[i] = l.processLowPass (left[i]);
                right[i] = r.processLowPass (right[i]);
            }
        });
    }

    void threeBandEq (benchmark::State& state)
    {
        ql::ThreeBandEq eq;
        eq.prepare (rate);
        timeStereoBlocks (state, [&] (float* left, float* right) { eq.process (left, right, blockSize, 1.0f, 0.5f, 1.2f); });
    }

    void djFilter (benchmark::State& state)
    {
        ql::DjFilter filter;
        filter.prepare (rate);
        // The sign flips before use, so the first block gets 0.6, the second -0.6.
        auto knob = -0.6f;

        timeStereoBlocks (state, [&] (float* left, float* right)
        {
            knob = -knob; // keeps the smoothing and the coefficient updates busy
            filter.process (left, right, blockSize, knob);
        });
    }

    void deckFx (benchmark::State& state)
    {
        ql::DeckFx fx;
        fx.prepare (rate, blockSize);
        const auto settings = effect ((int) state.range (0));
        double beat = 0.0;

        timeStereoBlocks (state, [&] (float* left, float* right)
        {
            fx.process (left, right, blockSize, settings, beat);
            // Moves the beat position on by the length of the block: 512 samples at 124 BPM are
            // about 0.024 beats, so a beat lasts some 42 blocks.
            beat += blockSize * settings.bpm / 60.0 / rate;
        });
    }

    void masterLimiter (benchmark::State& state)
    {
        ql::MasterLimiter limiter;
        limiter.prepare (rate);
        const ql::MasterLimiter::Settings settings;

        // Noise at 1.5 times full scale keeps the limiter working.
        timeStereoBlocks (state, [&] (float* left, float* right) { limiter.process (left, right, blockSize, settings); }, 1.5f);
    }

    /** One deck's whole strip as the mixer runs it: trim, effect, equaliser and
        DJ filter. */
    void deckStrip (benchmark::State& state)
    {
        ql::DeckFx fx;
        fx.prepare (rate, blockSize);
        ql::ThreeBandEq eq;
        eq.prepare (rate);
        ql::DjFilter filter;
        filter.prepare (rate);
        ql::OnePoleSmoother trim { 1.0f, ql::OnePoleSmoother::makeCoefficient (0.01, rate) };
        const auto settings = effect ((int) state.range (0));
        const auto trimTarget = ql::dbToGain (-1.5f);
        double beat = 0.0;

        timeStereoBlocks (state, [&] (float* left, float* right)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // Stepped once per sample and shared by both channels, so the gain glides from 1.0
                // towards about 0.84 (-1.5 dB) without shifting the stereo balance.
                const auto g = trim.step (trimTarget);
                left[i] *= g;
                right[i] *= g;
            }
            fx.process (left, right, blockSize, settings, beat);
            // The decibel values are converted on every block, so that work is part of the strip's
            // time, unlike the trim target, which is computed once beforehand.
            eq.process (left, right, blockSize, ql::getEqBandGain (-6.0f, false), ql::getEqBandGain (0.0f, false),
                        ql::getEqBandGain (2.0f, false));
            filter.process (left, right, blockSize, 0.35f);
            beat += blockSize * settings.bpm / 60.0 / rate;
        });
    }
}

BENCHMARK (svfFilterStereo);
BENCHMARK (threeBandEq);
BENCHMARK (djFilter);
BENCHMARK (deckFx)->ArgName ("effect")->DenseRange (0, 5);
BENCHMARK (masterLimiter);
// Starts at -1, where effect() leaves the effect disabled: that run is the baseline to subtract
// from the others to see what an effect adds to the strip.
BENCHMARK (deckStrip)->ArgName ("effect")->DenseRange (-1, 5);
