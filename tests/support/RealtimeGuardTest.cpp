#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

#include "support/RealtimeGuard.h"

namespace
{
    // The optimiser may remove a new/delete pair whose pointer never escapes;
    // storing it here keeps the allocation real.
    void* volatile sink = nullptr;
}

TEST (RealtimeGuard, seesOperatorNewMallocAndContainerGrowth)
{
    if (! ql::test::RealtimeGuard::isAvailable())
        GTEST_SKIP() << "allocation hooks are compiled out in this build";

    ql::test::RealtimeGuard guard;

    auto* p = new int (3);
    sink = p;
    delete p;

    sink = std::malloc (16);
    std::free (sink);

    std::vector<float> v;
    v.resize (1000);
    sink = v.data();

    juce::String s ("a long enough string to need the heap");
    s << " and more";
    sink = (void*) s.toRawUTF8();

    EXPECT_GE (guard.allocations(), 4);
    EXPECT_GE (guard.deallocations(), 2);
}

TEST (RealtimeGuard, seesMutexLocksButNotTryLocks)
{
    if (! ql::test::RealtimeGuard::isAvailable())
        GTEST_SKIP() << "hooks are compiled out in this build";

    std::mutex mutex;
    ql::test::RealtimeGuard guard;

    if (mutex.try_lock())
        mutex.unlock();

    EXPECT_EQ (guard.mutexLocks(), 0);

    {
        const std::lock_guard<std::mutex> lock (mutex);
    }

    EXPECT_EQ (guard.mutexLocks(), 1);
}

TEST (RealtimeGuard, countsOnlyTheGuardedThread)
{
    if (! ql::test::RealtimeGuard::isAvailable())
        GTEST_SKIP() << "hooks are compiled out in this build";

    ql::test::RealtimeGuard guard;

    std::thread other ([] { sink = new char[100]; delete[] static_cast<char*> (sink); });
    other.join();

    // Starting a thread allocates on this one too; what must not appear is the
    // other thread's own work, so measure again after the join with nothing new.
    const auto before = guard.allocations();
    std::thread idle ([] { for (int i = 0; i < 100; ++i) { sink = new char[10]; delete[] static_cast<char*> (sink); } });
    const auto afterStart = guard.allocations();
    idle.join();

    EXPECT_EQ (guard.allocations(), afterStart);
    EXPECT_GE (afterStart, before);
}
