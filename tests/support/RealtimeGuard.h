#pragma once

#include <cstdint>

namespace ql::test
{
    /** Counts heap allocations, frees and mutex locks made by the calling thread
        while an instance is alive. The test binary interposes malloc, free,
        calloc, realloc, the aligned allocators and pthread_mutex_lock, so every
        operator new, std::vector growth, juce::HeapBlock, juce::String and
        std::mutex taken inside the measured calls is seen, whatever library
        makes it.

        Use it around the calls that run on the audio thread:

            ql::test::RealtimeGuard guard;
            processor.processBlock (buffer, midi);
            EXPECT_EQ (guard.allocations(), 0);

        Only one guard may be active per thread. */
    class RealtimeGuard
    {
    public:
        RealtimeGuard() noexcept;
        ~RealtimeGuard() noexcept;

        int64_t allocations() const noexcept;
        int64_t deallocations() const noexcept;
        int64_t mutexLocks() const noexcept;

        /** False in builds where the hooks are compiled out (AddressSanitizer owns
            malloc there); tests then skip their zero checks. */
        static bool isAvailable() noexcept;

        RealtimeGuard (const RealtimeGuard&) = delete;
        RealtimeGuard& operator= (const RealtimeGuard&) = delete;
    };
}
