#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/RealtimeAttributes.h"

namespace ql
{
    /** Look-ahead peak limiter for the master bus. The signal is delayed by
        `lookAhead` samples (1.5 ms) while the gain needed by every sample in that
        window is already known, so the gain can fall smoothly before a peak
        arrives instead of clipping it; a final clamp holds the ceiling exactly.

        The delay stays when the limiter is disabled, so whoever lines other
        signals up with the master (the headphone cue) can rely on `lookAhead`.

        Thread-safe: `prepare` while audio is stopped, `process` on the audio
        thread; `gainReductionDb` may be read from any thread.
        Realtime-safe: `process` yes, `prepare` no (it sizes the rings). */
    class MasterLimiter
    {
    public:
        struct Settings
        {
            bool enabled = true;
            float inputGainDb = 0.0f;
            float ceilingDb = -0.3f;
            float releaseMs = 120.0f;
        };

        MasterLimiter();

        void prepare (double newSampleRate);

        /** A stereo block in place; its output is `lookAhead` samples late. */
        void process (float* left, float* right, int numSamples, const Settings& settings) noexcept SORN_NONBLOCKING;

        int getLookAhead() const noexcept { return lookAhead; }

        double sampleRate = 44100.0;
        int32_t lookAhead = 64;   // samples
        int32_t ringSize = 128;   // power of two, at least lookAhead + 2
        std::vector<float> ringLeft, ringRight, gainRing;
        int32_t writeIndex = 0;
        // Current smoothed gain. Double, because a float stalls short of 1 when a
        // long release moves it by less than its last bit per sample.
        double gain = 1.0;

        /** Largest gain reduction of the last block in dB (0 when nothing was
            reduced or the limiter is disabled), for the mixer's limit light. */
        std::atomic<float> gainReductionDb { 0.0f };

    private:
        void allocateRings();
    };
}
