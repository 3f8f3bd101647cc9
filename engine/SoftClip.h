#pragma once

#include <cmath>

namespace ql
{
    /** The headphone saturator: samples below 0.8 in magnitude pass untouched,
        louder ones bend smoothly towards 1.0 (0.8 + 0.2 x tanh of the excess over
        0.2), so a hot cue mix distorts gently instead of wrapping or hard-clipping
        in the headphone amplifier. Thread-safe: yes. Realtime-safe: yes. */
    inline float softClip (float x) noexcept
    {
        const auto magnitude = std::abs (x);

        if (magnitude < 0.8f)
            return x;

        return std::copysign (0.8f + 0.2f * std::tanh ((magnitude - 0.8f) / 0.2f), x);
    }
}
