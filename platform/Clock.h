#pragma once

#include <cstdint>

namespace ql::platform
{
    /** Seconds on a monotonic high-resolution clock with an arbitrary origin.
        Thread-safe: yes. Realtime-safe: yes (no allocation, no lock, no system call
        beyond the vDSO clock read). */
    double getHighResolutionSeconds() noexcept;

    /** The same clock in whole microseconds. Thread-safe: yes. Realtime-safe: yes. */
    int64_t getHighResolutionMicroseconds() noexcept;

    /** Milliseconds on a monotonic clock, wrapping at 2^32 (about 49.7 days).
        Callers compare differences, never absolute values.
        Thread-safe: yes. Realtime-safe: yes. */
    uint32_t getMillisecondCounter() noexcept;

    /** Gives up the processor for at least the given time; 0 yields.
        Used as the back-off of a short spin lock. Never call on the audio thread. */
    void sleepMilliseconds (int milliseconds);
}
