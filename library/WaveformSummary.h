#pragma once

#include <cstdint>
#include <vector>

namespace ql
{
    /** The four-band level summary the waveform views draw: one level byte per point
        (about 150 points a second) for the full band, lows, mids and highs. */
    struct WaveformSummary
    {
        int32_t samplesPerPoint = 1;
        std::vector<uint8_t> full, low, mid, high;
    };
}
