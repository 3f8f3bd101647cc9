#pragma once

#include <cmath>

namespace ql
{
    /** Linear gain of a level in dB: 0 (silence) at -96 dB or less, else 10^(dB / 20).
        Thread-safe: yes. Realtime-safe: yes. */
    inline float dbToGain (float db) noexcept
    {
        return db <= -96.0f ? 0.0f : std::pow (10.0f, db * 0.05f);
    }

    /** Level below which an equaliser band counts as closed: the bottom of the
        -40 .. +6 dB knob must remove the band completely, not leave 1 % of it. */
    constexpr float eqBandClosedDb = -39.99f;

    /** Target gain of one equaliser band from its knob (dB) and its kill switch:
        0 when killed or at -39.99 dB or less, else the dB level as a gain.
        Thread-safe: yes. Realtime-safe: yes. */
    inline float getEqBandGain (float db, bool killed) noexcept
    {
        if (killed || db <= eqBandClosedDb)
            return 0.0f;

        return dbToGain (db);
    }
}
