#pragma once

#include <cmath>

namespace ql
{
    /** The tempo and beat phase a synced deck follows for one block: the other
        deck or the network tempo link. Built on the audio thread at the start of
        the block. */
    struct SyncSource
    {
        bool valid = false;
        bool playing = false;
        double tempo = 0.0;       // beats per minute as heard
        double beatPhase = 0.0;   // 0..1 within the current beat
        double barPhase = -1.0;   // 0..1 within a four-beat bar; -1 when unknown
    };

    /** The octave of a source tempo (0.5, 1 or 2 times it) that a track of its
        own tempo trackBpm plays at when synced: the one nearest the track, so
        that a 172 BPM track follows a 90 BPM master at 180 in double time
        instead of crawling at 0.52x. A deck that already follows in an octave
        (current > 0) keeps it while that octave stays within reach (ratio
        1 +- reachFraction): a source drifting across the midpoint between two
        octaves must not make the deck leap to the other one.
        Thread-safe: yes. Realtime-safe: yes. */
    inline double getSyncOctave (double sourceBpm, double trackBpm,
                                 double current = 0.0, double reachFraction = 0.5) noexcept
    {
        if (! (sourceBpm > 0.0) || ! (trackBpm > 0.0))
            return 1.0;

        if (current > 0.0)
        {
            const auto ratio = sourceBpm * current / trackBpm;

            if (ratio >= 1.0 - reachFraction && ratio <= 1.0 + reachFraction)
                return current;
        }

        auto best = 1.0;

        for (const auto octave : { 0.5, 2.0 })
            if (std::abs (std::log (sourceBpm * octave / trackBpm)) < std::abs (std::log (sourceBpm * best / trackBpm)))
                best = octave;

        return best;
    }
}
