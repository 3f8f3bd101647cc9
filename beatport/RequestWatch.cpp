/*
 * Cancels web streams from a second thread when their deadline passes or when everything is to
 * stop. watch() adds an entry and wakes the thread, run() sleeps until the nearest deadline, and
 * finish() removes the entry and tells its owner what happened. One mutex guards the entries and
 * both flags, and streams are cancelled while it is held, so an owner that waits for finish()
 * before destroying its stream is not overtaken.
 */
#include "beatport/RequestWatch.h"

namespace ql::beatport
{
    RequestWatch::~RequestWatch()
    {
        {
            // Set under the lock so that run() can't miss it between testing the flag and starting
            // to wait. The lock is released before join(), because run() needs it to leave its
            // loop.
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        changed.notify_all();

        if (thread.joinable())
            thread.join();
    }

    int64_t RequestWatch::watch (juce::WebInputStream& stream, double deadlineMs)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto ticket = nextTicket++;
        auto& entry = entries[ticket];
        entry.stream = &stream;
        entry.deadlineMs = deadlineMs;

        // After cancelAll() a new stream is cancelled at once, and no thread is started for it.
        if (cancelled)
        {
            entry.verdict = Verdict::cancelled;
            stream.cancel();
            return ticket;
        }

        if (! thread.joinable())
            thread = std::thread ([this] { run(); });

        // The new deadline may be earlier than the one the thread is sleeping towards, so it has
        // to work out its wait again.
        changed.notify_all();
        return ticket;
    }

    RequestWatch::Verdict RequestWatch::finish (int64_t ticket)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = entries.find (ticket);

        // An unknown or already finished ticket reads as running, that is, not cut off.
        if (found == entries.end())
            return Verdict::running;

        const auto verdict = found->second.verdict;
        entries.erase (found);
        return verdict;
    }

    RequestWatch::Verdict RequestWatch::getVerdict (int64_t ticket) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = entries.find (ticket);
        return found == entries.end() ? Verdict::running : found->second.verdict;
    }

    void RequestWatch::cancelAll()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            cancelled = true;

            // Cancelling under the lock is what keeps the stream alive meanwhile:
            // its owner can't leave finish() and destroy it until we let go.
            for (auto& [ticket, entry] : entries)
            {
                if (entry.verdict == Verdict::running)
                {
                    entry.verdict = Verdict::cancelled;
                    entry.stream->cancel();
                }
            }
        }

        changed.notify_all();
    }

    bool RequestWatch::isCancelled() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return cancelled;
    }

    void RequestWatch::run()
    {
        juce::Thread::setCurrentThreadName ("Beatport watch");
        std::unique_lock<std::mutex> guard (lock);

        while (! stopping)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            double nextDeadline = -1.0;

            for (auto& [ticket, entry] : entries)
            {
                // Entries already cut off stay until finish(). Counting their past deadlines would
                // make the loop spin without sleeping.
                if (entry.verdict != Verdict::running)
                    continue;

                if (entry.deadlineMs <= now)
                {
                    entry.verdict = Verdict::timedOut;
                    entry.stream->cancel();
                }
                else if (nextDeadline < 0.0 || entry.deadlineMs < nextDeadline)
                {
                    nextDeadline = entry.deadlineMs;
                }
            }

            if (nextDeadline < 0.0)
                changed.wait (guard);
            else
                changed.wait_for (guard, std::chrono::microseconds ((int64_t) ((nextDeadline - now) * 1000.0) + 1000));
        }
    }
}
