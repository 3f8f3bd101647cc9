#pragma once

#include <vector>

namespace ql
{
    /** Musical key of the mono analysis signal: the Krumhansl-Kessler profile
        (12 major, 12 minor) that best correlates with the track's chroma over
        100-2000 Hz. Returns a key index 0..23, or -1 when the signal is shorter
        than one 8192-sample frame or holds no tone at all (silence).
        Thread-safe: yes. Realtime-safe: no. */
    int detectKey (const std::vector<float>& signal, double analysisRate);
}
