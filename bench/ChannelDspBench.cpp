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

    /** Two channels of programme-like noise, refilled each block so that no unit
        settles into silence. */
    struct StereoBlock
    {
        std::vector<float> sourceL, sourceR, left, right;

        StereoBlock()
        {
            std::mt19937 rng (1);
            std::uniform_real_distribution<float> u (-0.5f, 0.5f);
            for (int i = 0; i < blockSize; ++i)
            {
                sourceL.push_back (u (rng));
                sourceR.push_back (u (rng));
            }
            left = sourceL;
            right = sourceR;
        }

        void refill()
        {
            std::copy (sourceL.begin(), sourceL.end(), left.begin());
            std::copy (sourceR.begin(), sourceR.end(), right.begin());
        }
    };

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
        StereoBlock block;
        ql::SvfFilter l, r;
        l.setCutoff (1000.0, 0.7071, rate);
        r.setCutoff (1000.0, 0.7071, rate);

        for (auto _ : state)
        {
            block.refill();
            for (int i = 0; i < blockSize; ++i)
            {
                block.left[(size_t) i] = l.processLowPass (block.left[(size_t) i]);
                block.right[(size_t) i] = r.processLowPass (block.right[(size_t) i]);
            }
            benchmark::DoNotOptimize (block.left.data());
        }
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }

    void threeBandEq (benchmark::State& state)
    {
        StereoBlock block;
        ql::ThreeBandEq eq;
        eq.prepare (rate);

        for (auto _ : state)
        {
            block.refill();
            eq.process (block.left.data(), block.right.data(), blockSize, 1.0f, 0.5f, 1.2f);
            benchmark::DoNotOptimize (block.left.data());
        }
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }

    void djFilter (benchmark::State& state)
    {
        StereoBlock block;
        ql::DjFilter filter;
        filter.prepare (rate);
        auto knob = -0.6f;

        for (auto _ : state)
        {
            block.refill();
            knob = -knob; // keeps the smoothing and the coefficient updates busy
            filter.process (block.left.data(), block.right.data(), blockSize, knob);
            benchmark::DoNotOptimize (block.left.data());
        }
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }

    void deckFx (benchmark::State& state)
    {
        StereoBlock block;
        ql::DeckFx fx;
        fx.prepare (rate, blockSize);
        const auto settings = effect ((int) state.range (0));
        double beat = 0.0;

        for (auto _ : state)
        {
            block.refill();
            fx.process (block.left.data(), block.right.data(), blockSize, settings, beat);
            beat += blockSize * settings.bpm / 60.0 / rate;
            benchmark::DoNotOptimize (block.left.data());
        }
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }

    void masterLimiter (benchmark::State& state)
    {
        StereoBlock block;
        for (auto* channel : { &block.sourceL, &block.sourceR })
            for (auto& v : *channel)
                v *= 3.0f; // keeps the limiter working

        ql::MasterLimiter limiter;
        limiter.prepare (rate);
        const ql::MasterLimiter::Settings settings;

        for (auto _ : state)
        {
            block.refill();
            limiter.process (block.left.data(), block.right.data(), blockSize, settings);
            benchmark::DoNotOptimize (block.left.data());
        }
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }

    /** One deck's whole strip as the mixer runs it: trim, effect, equaliser and
        DJ filter. Argument: the effect type, or -1 for none. */
    void deckStrip (benchmark::State& state)
    {
        StereoBlock block;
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

        for (auto _ : state)
        {
            block.refill();
            for (int i = 0; i < blockSize; ++i)
            {
                const auto g = trim.step (trimTarget);
                block.left[(size_t) i] *= g;
                block.right[(size_t) i] *= g;
            }
            fx.process (block.left.data(), block.right.data(), blockSize, settings, beat);
            eq.process (block.left.data(), block.right.data(), blockSize, ql::getEqBandGain (-6.0f, false),
                        ql::getEqBandGain (0.0f, false), ql::getEqBandGain (2.0f, false));
            filter.process (block.left.data(), block.right.data(), blockSize, 0.35f);
            beat += blockSize * settings.bpm / 60.0 / rate;
            benchmark::DoNotOptimize (block.left.data());
        }
        ql::bench::reportRealtimeFraction (state, blockSize / rate);
    }
}

BENCHMARK (svfFilterStereo);
BENCHMARK (threeBandEq);
BENCHMARK (djFilter);
BENCHMARK (deckFx)->ArgName ("effect")->DenseRange (0, 5);
BENCHMARK (masterLimiter);
BENCHMARK (deckStrip)->ArgName ("effect")->DenseRange (-1, 5);
