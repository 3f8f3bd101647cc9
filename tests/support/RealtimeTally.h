#pragma once

#include <gtest/gtest.h>

#include "support/RealtimeGuard.h"

#include <cstdint>

namespace ql::test
{
    /** Sums what a series of RealtimeGuards saw, for rigs that render many
        blocks and check once at the end that none of them allocated, freed or
        locked. */
    struct RealtimeTally
    {
        void add (const RealtimeGuard& guard) noexcept
        {
            allocations += guard.allocations();
            deallocations += guard.deallocations();
            mutexLocks += guard.mutexLocks();
        }

        void expectNone() const
        {
            if (! RealtimeGuard::isAvailable())
                return;

            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (deallocations, 0);
            EXPECT_EQ (mutexLocks, 0);
        }

        int64_t allocations = 0, deallocations = 0, mutexLocks = 0;
    };
}
