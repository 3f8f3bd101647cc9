/*
 * Reads one steady clock in three units, so the values share an origin and setting the system time
 * does not move them.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace ql::platform
{
    double getHighResolutionSeconds() noexcept
    {
        using namespace std::chrono;
        return duration<double> (steady_clock::now().time_since_epoch()).count();
    }

    int64_t getHighResolutionMicroseconds() noexcept
    {
        using namespace std::chrono;
        return duration_cast<microseconds> (steady_clock::now().time_since_epoch()).count();
    }

    uint32_t getMillisecondCounter() noexcept
    {
        using namespace std::chrono;
        // The cast keeps the low 32 bits, so unsigned differences survive the wrap: 5 - 4294967290
        // gives 11.
        return (uint32_t) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }

    void sleepMilliseconds (int milliseconds)
    {
        if (milliseconds <= 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    }
}
