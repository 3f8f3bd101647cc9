/*
 * Runs the tempo link: a background thread takes datagrams from two sockets, decodes them, hands
 * them to the session under a mutex and sends out whatever the session returns. After each change
 * to the session its timeline and peer counts are copied into atomics, which readers can use
 * without the mutex. start() opens the sockets, then creates the session, then launches the
 * thread; stop() undoes this in reverse, joining the thread before the session goes away. While no
 * session exists, tempo changes go straight to the snapshot.
 */
#include "link/TempoLink.h"

#include "link/TempoLinkSession.h"
#include "platform/UdpSocket.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace ql
{
    namespace
    {
        // Draws a 64-bit id that is not 0, since decode rejects a sender id of 0. The clock is
        // mixed into the seed because std::random_device may be deterministic on some platforms.
        uint64_t makeRandomId()
        {
            std::random_device device;
            const auto clock = (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
            std::seed_seq seed { device(), device(), (uint32_t) clock, (uint32_t) (clock >> 32) };
            std::mt19937_64 generator (seed);

            for (;;)
                if (const auto id = generator(); id != 0)
                    return id;
        }

        std::string describeSocketError (int errorNumber)
        {
            return "socket error " + std::to_string (errorNumber);
        }
    }

    // State shared by the message thread and the link thread. The mutex guards the session,
    // lastError and startTempo. The sockets, the group and the interface list have no lock of
    // their own: they change while the link thread is not running, which is why sendAll can use
    // them without the mutex.
    struct TempoLink::Impl
    {
        Options options;
        LinkEndpoint group;
        platform::UdpSocket multicastSocket;
        platform::UdpSocket unicastSocket;
        std::vector<uint32_t> interfaces;   // where group datagrams are sent
        std::unique_ptr<TempoLinkSession> session;
        mutable std::mutex mutex;
        std::thread thread;
        std::atomic<bool> stopFlag { false };
        std::string lastError;
        // Tempo handed to the next session; setTempo changes it while no session exists.
        double startTempo = 120.0;

        void closeSockets()
        {
            multicastSocket.close();
            unicastSocket.close();
            interfaces.clear();
        }

        // Returns the error text, or an empty one when both sockets stand.
        std::string openSockets()
        {
            uint32_t groupAddress = 0;

            if (! platform::parseIpv4Address (options.group, groupAddress))
                return "bad multicast group " + options.group;

            // Kept in host order, like every LinkEndpoint address.
            group = { groupAddress, options.port };

            auto& m = multicastSocket;

            if (! m.open())
                return "socket: " + describeSocketError (m.getLastErrorNumber());

            // Address reuse has to be set before the bind to have an effect on it; it lets several
            // programs on one machine share the link's port.
            if (! m.setReuseAddress (true) || ! m.setMulticastAll (false) || ! m.bindToAnyAddress (options.port))
                return "bind port " + std::to_string (options.port) + ": " + describeSocketError (m.getLastErrorNumber());

            // Joining on every interface, rather than only on the one the routing
            // table picks, keeps a host without a multicast (or default) route in
            // the link, and lets programs on one machine find each other over
            // loopback.
            interfaces = platform::getMulticastInterfaceAddresses();
            std::vector<uint32_t> joined;

            for (const auto address : interfaces)
                if (m.joinGroup (groupAddress, address))
                    joined.push_back (address);

            // With no interface joined, address 0 leaves the choice to the system. The list then
            // stays empty, which makes send() take its single-datagram path.
            if (joined.empty() && ! m.joinGroup (groupAddress, 0))
                return "join " + options.group + ": " + describeSocketError (m.getLastErrorNumber());

            interfaces = std::move (joined);

            // A TTL of 1 keeps group datagrams on the local network; looping them back lets other
            // programs on this machine hear them.
            if (! m.setMulticastTtl (1) || ! m.setMulticastLoop (true))
                return "join " + options.group + ": " + describeSocketError (m.getLastErrorNumber());

            auto& u = unicastSocket;

            if (! u.open())
                return "socket: " + describeSocketError (u.getLastErrorNumber());

            // Port 0 asks the system for a free port, which start() reads back and passes to the
            // session. The multicast options are set here too because group datagrams also leave
            // through this socket.
            if (! u.bindToAnyAddress (0) || ! u.setMulticastTtl (1) || ! u.setMulticastLoop (true))
                return "bind: " + describeSocketError (u.getLastErrorNumber());

            return {};
        }

        // Sends one message from the unicast socket, so that receivers see its port as the source.
        // Group messages go out once per joined interface, and a peer reachable through two of
        // them can get the same message twice. Send results are not checked.
        void send (const LinkOutgoing& out)
        {
            const auto bytes = encode (out.message);

            if (! out.toGroup)
            {
                unicastSocket.sendTo (bytes.data(), bytes.size(), out.endpoint.address, out.endpoint.port);
                return;
            }

            if (interfaces.empty())
            {
                unicastSocket.sendTo (bytes.data(), bytes.size(), group.address, group.port);
                return;
            }

            for (const auto address : interfaces)
                if (unicastSocket.setMulticastInterface (address))
                    unicastSocket.sendTo (bytes.data(), bytes.size(), group.address, group.port);
        }
    };

    //==============================================================================
    TempoLink::TempoLink (Options options)
        : impl (std::make_unique<Impl>())
    {
        impl->startTempo = options.tempo;
        impl->options = std::move (options);
        // Gives readers a valid timeline before the first start(): beat 0 now, moving at the start
        // tempo. No lock is needed, as no other thread can know the object yet.
        writeSnapshot (impl->startTempo, 0.0, nowMicros());
    }

    TempoLink::~TempoLink()
    {
        // Destroying a std::thread that is still joinable would terminate the program.
        stop();
    }

    int64_t TempoLink::nowMicros() noexcept
    {
        using namespace std::chrono;
        // The integer division drops the fraction: 1999 ns becomes 1 µs.
        return duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count() / 1000;
    }

    bool TempoLink::start()
    {
        if (running)
            return true;

        if (auto error = impl->openSockets(); ! error.empty())
        {
            // openSockets may have failed halfway, with one socket open and some groups joined.
            impl->closeSockets();
            std::lock_guard lock (impl->mutex);
            impl->lastError = std::move (error);
            return false;
        }

        {
            std::lock_guard lock (impl->mutex);
            impl->lastError.clear();
            // Needs the bound unicast port, so the sockets come first, and must precede the
            // thread, which uses the session without a null check. Each start draws new ids.
            impl->session = std::make_unique<TempoLinkSession> (makeRandomId(), makeRandomId(), impl->options.name,
                                                                impl->startTempo, impl->unicastSocket.getLocalPort(),
                                                                nowMicros());
            publishLocked();
        }

        impl->stopFlag = false;

        try
        {
            impl->thread = std::thread ([this] { threadLoop(); });
        }
        catch (const std::system_error& e)
        {
            // No thread exists at this point, so the session and sockets can be torn down here.
            // running is still false, and a later start() begins afresh.
            std::lock_guard lock (impl->mutex);
            impl->session.reset();
            impl->closeSockets();
            impl->lastError = std::string ("thread: ") + e.what();
            return false;
        }

        running = true;
        return true;
    }

    void TempoLink::stop()
    {
        if (! running)
            return;

        impl->stopFlag = true;
        // Must happen without the mutex held: the loop takes it on each pass, and holding it here
        // would deadlock. The wait lasts until the current pass ends.
        impl->thread.join();

        {
            std::lock_guard lock (impl->mutex);
            LinkOutgoing bye;
            bye.toGroup = true;
            bye.message = impl->session->makeBye();
            impl->send (bye);

            // Stores the final timeline while the session still exists; readers keep extrapolating
            // from it after the stop.
            publishLocked();
            impl->session.reset();
        }

        impl->closeSockets();
        // Reset after the last publish, which would otherwise leave the old counts standing.
        syncedPeerCount = 0;
        oneWayPeerCount = 0;
        running = false;
    }

    void TempoLink::setTempo (double bpm)
    {
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // values; infinity is caught by the second test.
        if (! (bpm > 0.0) || ! std::isfinite (bpm))
            return;

        std::lock_guard lock (impl->mutex);

        if (impl->session != nullptr)
        {
            impl->session->setTempo (bpm, nowMicros());
            publishLocked();
            return;
        }

        impl->startTempo = bpm;
        const auto now = nowMicros();
        // Reads the old timeline before replacing it. At 120 BPM with beat 10 at time 0, one
        // second later the beat is 12; the new snapshot starts from 12 at that moment. Changing
        // just the tempo to 60 would make the beat jump back to 11.
        const auto current = readTimeline();
        writeSnapshot (bpm, current.getBeatAt (now), now);
    }

    //==============================================================================
    void TempoLink::writeSnapshot (double tempo, double beat, int64_t timeUs) noexcept
    {
        // One writer at a time (the mutex, or the constructor); odd = being written.
        const auto sequence = snapshotSequence.load (std::memory_order_relaxed);
        snapshotSequence.store (sequence + 1, std::memory_order_relaxed);
        // Keeps the field stores below from becoming visible ahead of the odd sequence number. The
        // closing release store does the reverse, so a reader that sees the new even number also
        // sees the fields. A write thus goes, say, from 4 to 5 to 6.
        std::atomic_thread_fence (std::memory_order_release);
        snapshotTempo.store (tempo, std::memory_order_relaxed);
        snapshotBeat.store (beat, std::memory_order_relaxed);
        snapshotTimeUs.store (timeUs, std::memory_order_relaxed);
        snapshotSequence.store (sequence + 2, std::memory_order_release);
    }

    bool TempoLink::readTimeline (LinkTimeline& timeline) const noexcept SORN_NONBLOCKING
    {
        for (int attempt = 0; attempt < maxSnapshotTries; ++attempt)
        {
            const auto before = snapshotSequence.load (std::memory_order_acquire);

            // An odd number means a write is under way; the attempt still counts towards the
            // limit.
            if ((before & 1) != 0)
                continue;

            LinkTimeline copy;
            copy.tempo = snapshotTempo.load (std::memory_order_relaxed);
            copy.beat = snapshotBeat.load (std::memory_order_relaxed);
            copy.timeUs = snapshotTimeUs.load (std::memory_order_relaxed);
            // Holds the field loads before the second look at the sequence. If the number has
            // moved, the copy may mix two timelines and is thrown away.
            std::atomic_thread_fence (std::memory_order_acquire);

            if (snapshotSequence.load (std::memory_order_relaxed) == before)
            {
                timeline = copy;
                return true;
            }
        }

        return false;
    }

    LinkTimeline TempoLink::readTimeline() const noexcept
    {
        LinkTimeline timeline;

        while (! readTimeline (timeline))
            std::this_thread::yield();

        return timeline;
    }

    // Copies the session's timeline and peer counts to the atomics. The caller holds the mutex,
    // which also makes it the sole snapshot writer, and the session must exist.
    void TempoLink::publishLocked()
    {
        const auto& s = *impl->session;
        writeSnapshot (s.getTempo(), s.getBeat(), s.getBeatTimeUs());
        syncedPeerCount.store (s.countSyncedPeers(), std::memory_order_relaxed);
        oneWayPeerCount.store (s.countOneWayPeers(), std::memory_order_relaxed);
    }

    void TempoLink::sendAll (const std::vector<LinkOutgoing>& outgoing)
    {
        for (const auto& out : outgoing)
            impl->send (out);
    }

    //==============================================================================
    std::string TempoLink::getLastError() const
    {
        std::lock_guard lock (impl->mutex);
        return impl->lastError;
    }

    std::vector<std::string> TempoLink::getSyncedPeerNames() const
    {
        std::lock_guard lock (impl->mutex);
        return impl->session != nullptr ? impl->session->getSyncedPeerNames() : std::vector<std::string> {};
    }

    std::vector<std::string> TempoLink::getOneWayPeerNames() const
    {
        std::lock_guard lock (impl->mutex);
        return impl->session != nullptr ? impl->session->getOneWayPeerNames() : std::vector<std::string> {};
    }

    //==============================================================================
    void TempoLink::threadLoop()
    {
        uint8_t buffer[receiveBufferSize];

        // Several datagrams are taken per pass so that a flood on one socket costs
        // one tick per batch rather than one per datagram, and cannot starve the
        // other socket.
        constexpr int maxDatagramsPerSocketPerPass = 32;

        while (! impl->stopFlag.load())
        {
            // Bit 0 of the result stands for the multicast socket and bit 1 for the unicast one.
            // The wait is bounded, so tick() and the stop flag get their turn even when nothing
            // arrives.
            const auto readable = platform::waitUntilReadable (impl->multicastSocket, impl->unicastSocket, 10);

            for (int which = 0; which < 2; ++which)
            {
                if ((readable & (1 << which)) == 0)
                    continue;

                auto& socket = which == 0 ? impl->multicastSocket : impl->unicastSocket;

                for (int n = 0; n < maxDatagramsPerSocketPerPass; ++n)
                {
                    const auto received = socket.receive (buffer, sizeof (buffer));

                    // A negative size ends this socket's batch; empty, truncated or undecodable
                    // datagrams are skipped but use up one of its turns.
                    if (received.size < 0)
                        break;

                    if (received.size == 0 || received.truncated)
                        continue;

                    const auto message = decode (buffer, (size_t) received.size);

                    if (! message)
                        continue;

                    std::vector<LinkOutgoing> replies;
                    {
                        std::lock_guard lock (impl->mutex);
                        replies = impl->session->onMessage (*message, { received.address, received.port }, nowMicros());
                        publishLocked();
                    }

                    // Sent after the lock is released, so that setTempo and the name lists don't
                    // wait on socket calls.
                    sendAll (replies);
                }
            }

            std::vector<LinkOutgoing> due;
            {
                std::lock_guard lock (impl->mutex);
                due = impl->session->tick (nowMicros());
                publishLocked();
            }

            sendAll (due);
        }
    }
}
