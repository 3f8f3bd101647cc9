#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** Loop and beat-jump sizes are kept as an index 0..10 standing for
        2^(index - 5) beats: 1/32, 1/16, 1/8, 1/4, 1/2, 1, 2, 4, 8, 16, 32. */
    constexpr int numLoopSizes = 11;

    inline double getLoopSizeBeats (int index) noexcept
    {
        return std::ldexp (1.0, index - 5);
    }

    /** "1/32" .. "1/2", "1" .. "32" for the index 0..10. */
    inline juce::String getLoopSizeText (int index)
    {
        const auto beats = getLoopSizeBeats (index);
        return beats >= 1.0 ? juce::String ((int) beats)
                            : "1/" + juce::String ((int) std::lround (1.0 / beats));
    }
}
