#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace ql
{
    /** The state-variable filter section used by the analysis stages: the
        trapezoidal, zero-delay-feedback form (float throughout, like the deck
        filters, so that analysis and playback agree on what a band is).

        The damping for Q 0.7071 is 1/0.7071 computed in float (1.4142271), not
        sqrt 2: stored analyses were made with that value, so it stays.

        Thread-safe: no (one instance per caller). Realtime-safe: yes. */
    struct AnalysisFilter
    {
        float ic1eq = 0.0f, ic2eq = 0.0f;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        float k = 1.0f;
        float low = 0.0f, band = 0.0f, high = 0.0f;

        /** Cut-off in Hz, clamped to [10 Hz, 0.45 x sample rate] (the upper bound
            wins when the rate is so low that the two cross). */
        void setCutoff (double cutoffHz, double q, double sampleRate) noexcept
        {
            const auto fc = std::min (std::max (cutoffHz, 10.0), 0.45 * sampleRate);
            const auto g = (float) std::tan (3.14159265358979323846 * fc / sampleRate);
            k = 1.0f / (float) std::max (0.05, q);
            a1 = 1.0f / (1.0f + g * (g + k));
            a2 = g * a1;
            a3 = g * a2;
        }

        void process (float x) noexcept
        {
            const auto d = x - ic2eq;
            const auto b = a1 * ic1eq + a2 * d;
            const auto l = ic2eq + a2 * ic1eq + a3 * d;
            ic1eq = 2.0f * b - ic1eq;
            ic2eq = 2.0f * l - ic2eq;
            low = l;
            band = b;
            high = x - k * b - l;
        }
    };

    /** Q of every analysis filter: Butterworth. */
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
