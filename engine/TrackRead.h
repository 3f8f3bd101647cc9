#pragma once

#include "library/TrackAudio.h"

namespace ql
{
    /** Reads one channel at a fractional position (in samples) with a 4-point
        Catmull-Rom cubic. Samples outside [0, length) count as 0, so reads before
        the start or after the end of a track fade to silence instead of reading
        garbage. A linear ramp is reproduced exactly.
        Thread-safe: yes (pure). Realtime-safe: yes. */
    float readInterpolated (const float* samples, int length, double position) noexcept;

    /** Reads both channels of a track at a fractional track-sample position,
        honouring a loop: when the loop is active and in < out, positions at or past
        out wrap into the loop, and the last 4 ms before out (at most a quarter of
        the loop) blend into the audio just before in, which is what the playhead
        reaches after the wrap, so looping never clicks.
        Thread-safe: yes (pure). Realtime-safe: yes. */
    void readLooped (const TrackAudio& audio, double position,
                     bool loopActive, double loopIn, double loopOut,
                     float& left, float& right) noexcept;

    /** readLooped for a run of evenly spaced positions start + k * step, k < count,
        into two arrays. At the track's own rate (step 1), away from the edges and
        the loop's end, every position shares one fraction, so the cubic becomes a
        four-tap filter over the samples; that is what makes keylock cheap.
        Thread-safe: yes (pure). Realtime-safe: yes. */
    void readLoopedRun (const TrackAudio& audio, double start, double step, int count,
                        bool loopActive, double loopIn, double loopOut,
                        float* left, float* right) noexcept;
}
