#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace ql::beatport
{
    /** Puts a deadline on web exchanges and stops them all at shutdown.

        JUCE's curl stream has a connection time-out and a low-speed cut-off, but no
        limit on the whole exchange: a server that trickles a few bytes a second
        keeps a pool thread forever, and a blocked read can only be ended by
        cancelling the stream from another thread. This class is that other thread:
        it cancels every registered stream whose deadline has passed, and all of them
        (and every one registered later) once cancelAll has been called.

        The thread starts with the first registration, so an idle client makes none.

        Thread-safe: yes. Realtime-safe: no. */
    class RequestWatch
    {
    public:
        RequestWatch() = default;
        ~RequestWatch();

        enum class Verdict { running, timedOut, cancelled };

        /** Registers a stream until its deadline (juce::Time::getMillisecondCounterHiRes
            scale, in ms). Returns the ticket for finish(). The stream must stay alive
            until finish() has returned. */
        int64_t watch (juce::WebInputStream& stream, double deadlineMs);

        /** Ends the watch over the stream; says whether it was cut off. */
        Verdict finish (int64_t ticket);

        /** Whether the ticket's stream has been cut off so far. */
        Verdict getVerdict (int64_t ticket) const;

        /** Cancels every stream now and every stream registered from now on. */
        void cancelAll();

        bool isCancelled() const;

    private:
        struct Entry
        {
            juce::WebInputStream* stream = nullptr;
            double deadlineMs = 0.0;
            Verdict verdict = Verdict::running;
        };

        void run();

        mutable std::mutex lock;
        std::condition_variable changed;
        std::map<int64_t, Entry> entries;
        int64_t nextTicket = 1;
        bool cancelled = false;
        bool stopping = false;
        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (RequestWatch)
    };
}
