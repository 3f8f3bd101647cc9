#include <gtest/gtest.h>

#include "engine/RealtimeAttributes.h"

#include <vector>

#if SORN_RTSAN
namespace
{
    std::vector<float>* volatile target = nullptr;

    __attribute__ ((noinline)) void growOnTheAudioThread() SORN_NONBLOCKING
    {
        target->resize (target->size() + 4096);
    }
}

// Proves that the sanitizer build really watches functions marked nonblocking,
// so a green run of the rendering tests under it means something.
TEST (RealtimeSanitizerDeathTest, abortsWhenANonblockingFunctionAllocates)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    std::vector<float> v;
    target = &v;
    EXPECT_DEATH (growOnTheAudioThread(), "RealtimeSanitizer");
}
#endif
