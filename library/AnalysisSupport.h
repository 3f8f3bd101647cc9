#pragma once

#include <atomic>
#include <vector>

#include "engine/SvfFilter.h"

namespace ql
{
    /** Q of every analysis filter (SvfFilter sections): Butterworth. Its damping,
        1/0.7071 in float (1.4142271, not sqrt 2), is what stored analyses were made
        with, so it stays. */
    constexpr double analysisFilterQ = 0.7071;

    /** True when the caller's cancel flag is given and set. The flag is written by
        the thread that owns the job and only read here.
        Thread-safe: yes. Realtime-safe: yes. */
    inline bool isCancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load (std::memory_order_relaxed);
    }

    /** The value at rank trunc((n - 1) x fraction), clamped to the list, of a copy
        of the values (a selection, not a full sort); 0 for an empty list. A
        fraction of 0.5 is the median used throughout the analysis. */
    double getPercentile (std::vector<double> values, double fraction);
}
