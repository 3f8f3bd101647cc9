#pragma once

namespace ql
{
    /** The index of the widest "Tempo Range" choice (50 %). */
    constexpr int widestTempoRange = 3;

    /** Width of a deck's tempo fader in percent for a "Tempo Range" choice index
        (0..3 = 4, 8, 16, 50 %); indices outside the table take its nearest end.
        Thread-safe: yes. Realtime-safe: yes. */
    inline float getTempoRangePercent (int index) noexcept
    {
        constexpr float table[] = { 4.0f, 8.0f, 16.0f, 50.0f };
        return table[index < 0 ? 0 : (index > 3 ? 3 : index)];
    }
}
