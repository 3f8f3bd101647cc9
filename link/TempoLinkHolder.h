#pragma once

#include "link/TempoLink.h"

#include <atomic>
#include <memory>
#include <string>

namespace ql
{
    /** The processor's tempo link: the link itself (created, not joined), whether
        it is switched on, and the timing offset the user dials in.

        Threads: setEnabled and the destructor on the message thread; isEnabled and
        linkOffsetMs may be read anywhere, the audio thread included. */
    class TempoLinkHolder
    {
    public:
        TempoLinkHolder();

        /** Leaves the link (goodbye datagram, thread joined). */
        ~TempoLinkHolder();

        /** On: sets the link's tempo, then joins; returns false when joining fails
            (the reason is in getLink().getLastError()). Off: leaves; returns true.
            Thread-safe: no (message thread). Realtime-safe: no. */
        bool setEnabled (bool on, double tempo);

        /** Thread-safe: yes. Realtime-safe: yes. */
        bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }

        TempoLink& getLink() noexcept { return *link; }
        const TempoLink& getLink() const noexcept { return *link; }

        /** "Sorn (" host name ")" cut to its first 32 characters (code points). */
        static std::string makeDisplayName (const std::string& hostName);

        /** The link timing offset in milliseconds, -100..100, written by the
            settings panel and the state. Thread-safe: yes. Realtime-safe: yes. */
        std::atomic<double> linkOffsetMs { 0.0 };

    private:
        std::unique_ptr<TempoLink> link;
        std::atomic<bool> enabled { false };
    };
}
