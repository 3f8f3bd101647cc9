#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** An advisory, exclusive, non-blocking lock on a lock file (flock(2)), held
        for the life of the object, so that two running instances of the program
        never write one data file at the same time. The lock file is created
        (with its folder) when missing and left in place afterwards; the lock goes
        away with the process, so a crash never leaves a stale one.

        Thread-safe: no (one owner). Realtime-safe: no. */
    class FileLock
    {
    public:
        explicit FileLock (const juce::File& lockFile);
        ~FileLock();

        /** False when another process (or another FileLock in this one) holds it,
            or when the lock file cannot be created. */
        bool isHeld() const noexcept { return fd >= 0; }

        /** True only when the lock is taken by someone else (not for a lock file
            that cannot be created, e.g. on a read-only medium). */
        bool isHeldByAnother() const noexcept { return heldByAnother; }

    private:
        int fd = -1;
        bool heldByAnother = false;

        JUCE_DECLARE_NON_COPYABLE (FileLock)
    };
}
