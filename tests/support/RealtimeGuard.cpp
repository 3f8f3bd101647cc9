/*
 * Replaces the C allocator functions and pthread_mutex_lock for the whole test binary with
 * versions that bump a counter and pass the call on. The counters are thread-local and move only
 * while a RealtimeGuard on that thread has switched them on. The guard object holds no state: its
 * constructor resets and arms its thread's counters, and its getters read them.
 */
#include "support/RealtimeGuard.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
    struct Counters
    {
        bool active = false;
        int64_t allocations = 0;
        int64_t deallocations = 0;
        int64_t mutexLocks = 0;
    };

    // initial-exec TLS: reading it never allocates (a dynamic TLS block would be
    // allocated lazily by glibc, inside malloc, which would recurse).
    thread_local Counters counters __attribute__ ((tls_model ("initial-exec")));

    inline void noteAllocation() noexcept
    {
        if (counters.active)
            ++counters.allocations;
    }

    // free (nullptr) releases nothing, so it is not counted.
    inline void noteDeallocation (void* p) noexcept
    {
        if (counters.active && p != nullptr)
            ++counters.deallocations;
    }
}

#if ! SORN_NO_MALLOC_HOOK
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Counts as one allocation and no deallocation, even when the block moves: growing one block
    // once adds 1 to allocations and 0 to deallocations.
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        noteDeallocation (p);
        __libc_free (p);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        void* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return 12; // ENOMEM

        *out = p;
        return 0;
    }

    // RTLD_NEXT finds the definition that this one hides; looking the name up the plain way could
    // return this function and recurse.
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using LockFn = int (*) (pthread_mutex_t*);
        static LockFn real = reinterpret_cast<LockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

        if (counters.active)
            ++counters.mutexLocks;

        return real (mutex);
    }
}
#endif

namespace ql::test
{
    // The counters belong to the thread, so a second guard here would wipe the first one's counts
    // and, when destroyed, stop its counting.
    RealtimeGuard::RealtimeGuard() noexcept
    {
        counters.allocations = 0;
        counters.deallocations = 0;
        counters.mutexLocks = 0;
        counters.active = true;
    }

    RealtimeGuard::~RealtimeGuard() noexcept
    {
        counters.active = false;
    }

    int64_t RealtimeGuard::allocations() const noexcept { return counters.allocations; }
    int64_t RealtimeGuard::deallocations() const noexcept { return counters.deallocations; }
    int64_t RealtimeGuard::mutexLocks() const noexcept { return counters.mutexLocks; }

    // Without the hooks the counts stay 0, so a zero check would pass and prove nothing.
    bool RealtimeGuard::isAvailable() noexcept
    {
       #if SORN_NO_MALLOC_HOOK
        return false;
       #else
        return true;
       #endif
    }
}
