#pragma once

#include <juce_events/juce_events.h>

namespace ql::test
{
    /** Runs the message loop in 5 ms steps until done() holds or the time is up;
        false on timeout. Message thread only. */
    template <typename Predicate>
    bool pumpUntil (Predicate done, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }
}
