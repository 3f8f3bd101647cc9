#pragma once

#include "engine/RealtimeAttributes.h"
#include "engine/SvfFilter.h"

namespace ql
{
    /** The one-knob DJ filter of a channel: knob -1..0 sweeps a low-pass from
        20 kHz down to 60 Hz, 0..+1 a high-pass from 20 Hz up to 10 kHz, with the
        resonance rising towards either end. The knob is smoothed over 30 ms and the
        filter fades in over the first 5 % of travel, so the centre is a clean
        bypass and turning through it never clicks.

        Thread-safe: no. `prepare` while audio is stopped, `process` on the audio
        thread. Realtime-safe: yes. */
    class DjFilter
    {
    public:
        DjFilter();

        /** Stores the rate, sets the 30 ms knob smoothing, arms `reset` and clears
            both sections. */
        void prepare (double newSampleRate) noexcept;

        /** A stereo block in place with the knob value (-1..1, clamped). */
        void process (float* left, float* right, int numSamples, float knob) noexcept SORN_NONBLOCKING;

        /** Samples per coefficient update: the cut-off follows the smoothed knob in
            steps this long. */
        static constexpr int subBlockSize = 16;

        bool reset = true;          // the next block jumps `smoothed` to the knob
        double sampleRate = 44100.0;
        float smoothed = 0.0f;      // knob position after smoothing, -1..1
        float coefficient = 0.0f;   // smoothing coefficient per sample
        SvfFilter left, right;
    };
}
