#pragma once

#include "engine/RealtimeAttributes.h"
#include "link/LinkMessage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ql
{
    struct LinkOutgoing;

    /** The shared timeline as the audio thread sees it: at local steady-clock time
        timeUs the timeline is at `beat`, moving at `tempo` BPM. */
    struct LinkTimeline
    {
        double tempo = 120.0;
        double beat = 0.0;
        int64_t timeUs = 0;

        double getBeatAt (int64_t atUs) const noexcept
        {
            return (double) (atUs - timeUs) * tempo / 60'000'000.0 + beat;
        }
    };

    /** The network side of the tempo link: a multicast socket on the link's port and
        a unicast socket on an ephemeral one, a thread that polls both and drives a
        TempoLinkSession, a mutex around the session, and a timeline snapshot that
        the audio thread reads without locking.

        Threads: start, stop, setTempo, the name lists and the last error are for
        the message thread; the link thread is internal; the audio thread calls only
        the readTimeline that takes a last good copy, and the counts. */
    class TempoLink
    {
    public:
        struct Options
        {
            std::string name = "LNK";
            double tempo = 120.0;
            uint16_t port = 20850;
            std::string group = "239.255.69.83";
        };

        explicit TempoLink (Options options);
        ~TempoLink();

        /** Opens the sockets, creates the session and starts the thread. True when
            running afterwards; on failure the reason is in getLastError().
            Thread-safe: no (message thread). Realtime-safe: no. */
        bool start();

        /** Sends the goodbye, joins the thread and closes the sockets; the snapshot
            keeps the last timeline. Thread-safe: no (message thread). */
        void stop();

        bool isRunning() const noexcept { return running; }

        /** A new tempo for the shared timeline (ignored unless positive and finite);
            while stopped it becomes the start tempo and the snapshot is rebased so
            that the beat stays continuous. Thread-safe: yes. Realtime-safe: no. */
        void setTempo (double bpm);

        /** Reads the snapshot into `timeline`. A read that keeps colliding with the
            writer gives up after a few tries, leaves `timeline` (the caller's last
            good copy) as it was and returns false.
            Thread-safe: yes. Realtime-safe: yes (no allocation, no lock, bounded). */
        bool readTimeline (LinkTimeline& timeline) const noexcept SORN_NONBLOCKING;

        /** Reads a consistent snapshot, waiting as long as it takes.
            Thread-safe: yes. Realtime-safe: no (may yield). */
        LinkTimeline readTimeline() const noexcept;

        /** Thread-safe: yes. Realtime-safe: no (takes the mutex, copies). */
        std::string getLastError() const;
        std::vector<std::string> getSyncedPeerNames() const;
        std::vector<std::string> getOneWayPeerNames() const;

        /** Peers in clock sync, and peers heard without sync for over 1.5 s
            (plus senders that ping without announcing).
            Thread-safe: yes. Realtime-safe: yes. */
        int getSyncedPeerCount() const noexcept { return syncedPeerCount.load (std::memory_order_relaxed); }
        int getOneWayPeerCount() const noexcept { return oneWayPeerCount.load (std::memory_order_relaxed); }

        /** The steady clock in microseconds that every link time uses.
            Thread-safe: yes. Realtime-safe: yes. */
        static int64_t nowMicros() noexcept;

        /** The datagram for a message. A name longer than 32 bytes is cut to at most
            32 bytes at a UTF-8 character boundary. */
        static std::vector<uint8_t> encode (const LinkMessage& message);

        /** The message in a received datagram, or nothing when it is malformed or
            longer than the receive buffer. */
        static std::optional<LinkMessage> decode (const uint8_t* bytes, size_t length);

        static constexpr size_t maxNameBytes = 32;
        static constexpr size_t receiveBufferSize = 1500;

        /** Tries readTimeline(LinkTimeline&) makes before it gives up. */
        static constexpr int maxSnapshotTries = 8;

    private:
        struct Impl;

        void threadLoop();
        void publishLocked();
        void sendAll (const std::vector<LinkOutgoing>&);
        void writeSnapshot (double tempo, double beat, int64_t timeUs) noexcept;

        std::unique_ptr<Impl> impl;
        bool running = false;
        std::atomic<int32_t> syncedPeerCount { 0 };
        std::atomic<int32_t> oneWayPeerCount { 0 };
        std::atomic<int32_t> snapshotSequence { 0 };
        std::atomic<double> snapshotTempo { 120.0 };
        std::atomic<double> snapshotBeat { 0.0 };
        std::atomic<int64_t> snapshotTimeUs { 0 };

        static_assert (std::atomic<double>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
    };
}
