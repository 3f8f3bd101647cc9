#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace ql
{
    /** The crossfader's gains for deck A and deck B at a position (0 = all A,
        1 = all B; clamped) for the "xfCurve" choice: 0 "Smooth" is linear, 2 "Cut"
        reaches full level within 6 % of either end (for scratching), and 1
        "Power" (and anything else) is the constant-power cosine/sine pair.
        Thread-safe: yes. Realtime-safe: yes. */
    inline std::pair<float, float> getCrossfaderGains (int curve, float position) noexcept
    {
        const auto x = std::clamp (position, 0.0f, 1.0f);

        if (curve == 0)
            return { 1.0f - x, x };

        if (curve == 2)
            return { std::clamp ((1.0f - x) / 0.06f, 0.0f, 1.0f), std::clamp (x / 0.06f, 0.0f, 1.0f) };

        constexpr auto halfPi = 1.57079632679489661923f;
        return { std::cos (x * halfPi), std::sin (x * halfPi) };
    }
}
