#pragma once

#include <benchmark/benchmark.h>

namespace ql::bench
{
    /** Reports "rt_fraction": processor seconds spent per second of audio rendered
        (0.02 means a block costs 2 % of its own duration). */
    inline void reportRealtimeFraction (benchmark::State& state, double audioSecondsPerIteration)
    {
        state.counters["rt_fraction"] = benchmark::Counter (audioSecondsPerIteration,
                                                            benchmark::Counter::kIsIterationInvariantRate
                                                                | benchmark::Counter::kInvert);
    }
}
