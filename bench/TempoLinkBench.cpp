// Tempo link on real sockets, in network namespaces this benchmark creates (root
// needed; skipped otherwise): how fast two endpoints get in step and how closely,
// and what a flood of datagrams from a third machine costs the link thread.
#include <benchmark/benchmark.h>

#include "link/TempoLink.h"
#include "platform/UdpSocket.h"
#include "tests/support/NetworkNamespace.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace
{
    using ql::TempoLink;
    using ql::test::NetworkNamespace;
    using Clock = std::chrono::steady_clock;

    // Both timelines are evaluated at one common instant; two separate clock reads would add the
    // beats passing in between to the error. The gap in beats becomes milliseconds at a's tempo:
    // 0.01 beat at 120 BPM is 0.01 * 60000 / 120 = 5 ms.
    double beatErrorMs (const TempoLink& a, const TempoLink& b)
    {
        const auto ta = a.readTimeline(), tb = b.readTimeline();
        const auto now = TempoLink::nowMicros();
        return std::abs (ta.getBeatAt (now) - tb.getBeatAt (now)) * 60'000.0 / ta.tempo;
    }

    // Each iteration builds new namespaces and endpoints, so no run starts already in step. Locals
    // are destroyed in reverse order, so both endpoints go before the namespaces they were started
    // in.
    void timeToSyncBetweenTwoEndpoints (benchmark::State& state)
    {
        double totalSyncMs = 0.0, worstErrorMs = 0.0, totalErrorMs = 0.0;
        int runs = 0;

        for (auto _ : state)
        {
            NetworkNamespace left ("bsa"), right ("bsb");

            if (! left.isValid() || ! NetworkNamespace::connect (left, right, 11))
            {
                state.SkipWithError ("network namespaces need root");
                return;
            }

            // The tempi differ so that getting in step can be observed: b has to give up its 90
            // BPM for a's 122, which the wait below tests by exact comparison.
            TempoLink a ({ "A", 122.0, 20850, "239.255.69.83" }), b ({ "B", 90.0, 20850, "239.255.69.83" });
            left.run ([&] { a.start(); });
            // a gets a short head start and the clock is read only afterwards, so sync_ms covers
            // b's start and joining but not a's start.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

            const auto started = Clock::now();
            right.run ([&] { b.start(); });

            ql::test::waitUntil ([&] { return b.readTimeline().tempo == 122.0 && beatErrorMs (a, b) < 1.0; }, 5000);
            totalSyncMs += std::chrono::duration<double, std::milli> (Clock::now() - started).count();

            // Then the steady error, sampled over a second.
            for (int i = 0; i < 20; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                const auto error = beatErrorMs (a, b);
                worstErrorMs = std::max (worstErrorMs, error);
                // Each run adds the mean of its own 20 samples, so dividing by runs later gives
                // the mean over all runs. The worst error is a peak over all runs and is not
                // divided.
                totalErrorMs += error / 20.0;
            }

            ++runs;
        }

        state.counters["sync_ms"] = totalSyncMs / runs;
        state.counters["mean_beat_error_ms"] = totalErrorMs / runs;
        state.counters["worst_beat_error_ms"] = worstErrorMs;
    }

    // CPU ticks of every thread of this process, by thread id.
    std::map<int, long> readThreadTicks()
    {
        std::map<int, long> ticks;

        if (auto* dir = ::opendir ("/proc/self/task"))
        {
            while (auto* entry = ::readdir (dir))
            {
                if (entry->d_name[0] == '.')
                    continue;

                // A thread can end between readdir and this open. The line then stays empty, no
                // ')' is found and the thread is left out of the map.
                std::ifstream stat (std::string ("/proc/self/task/") + entry->d_name + "/stat");
                std::string line;
                std::getline (stat, line);
                const auto close = line.rfind (')');

                if (close == std::string::npos)
                    continue;

                // The thread name stands in parentheses and may itself contain spaces or ')', so
                // fields can only be counted after the last ')'. Skipping two characters lands on
                // field 3, where the loop starts; fields 14 and 15 are user and system time in
                // clock ticks.
                std::istringstream fields (line.substr (close + 2));
                std::string field;
                long utime = 0, stime = 0;

                for (int i = 3; i <= 15 && fields >> field; ++i)
                {
                    if (i == 14) utime = std::stol (field);
                    if (i == 15) stime = std::stol (field);
                }

                ticks[std::atoi (entry->d_name)] = utime + stime;
            }

            ::closedir (dir);
        }

        return ticks;
    }

    // Cycles through a ping, a pong, a session state and 64 random bytes: i = 6 gives a state, as
    // 6 % 4 = 2. Setting the lowest bit keeps the sender and session ids from being zero.
    std::vector<uint8_t> makeFloodDatagram (std::mt19937_64& random, int i)
    {
        const auto sender = random() | 1;

        switch (i % 4)
        {
            case 0:  return TempoLink::encode ({ sender, ql::LinkPing { (uint32_t) i, (int64_t) random() } });
            case 1:  return TempoLink::encode ({ sender, ql::LinkPong { (uint32_t) i, (int64_t) random(), 0 } });
            case 2:
            {
                ql::LinkState s;
                s.port = 40000;
                s.name = "flood";
                s.sessionId = random() | 1;
                s.tempo = 9999.0;
                s.timelineVersion = random();
                return TempoLink::encode ({ sender, s });
            }
            default:
            {
                std::vector<uint8_t> junk (64);
                for (auto& b : junk) b = (uint8_t) random();
                return junk;
            }
        }
    }

    void linkThreadUnderAFloodOf10000DatagramsPerSecond (benchmark::State& state)
    {
        constexpr int rate = 10'000;
        constexpr int seconds = 2;

        for (auto _ : state)
        {
            NetworkNamespace target ("bfa"), peer ("bfb"), flooder ("bfc");

            if (! target.isValid() || ! NetworkNamespace::connect (target, peer, 12)
                || ! NetworkNamespace::connect (target, flooder, 13))
            {
                state.SkipWithError ("network namespaces need root");
                return;
            }

            TempoLink a ({ "A", 120.0, 20850, "239.255.69.83" }), b ({ "B", 120.0, 20850, "239.255.69.83" });
            target.run ([&] { a.start(); });
            peer.run ([&] { b.start(); });
            ql::test::waitUntil ([&] { return a.getSyncedPeerCount() == 1; }, 3000);

            // Taken once the two endpoints are in step, so start-up and the first sync are not
            // charged to the flood.
            const auto ticksBefore = readThreadTicks();
            const auto started = Clock::now();
            int sent = 0;

            // The flood goes to the target's address on the flooder's link only.
            flooder.run ([&]
            {
                ql::platform::UdpSocket socket;
                socket.open();
                // The fixed seed makes the sequence of generated datagrams the same on every run.
                std::mt19937_64 random (7);
                uint32_t targetAddress = 0;
                ql::platform::parseIpv4Address ("10.199.13.1", targetAddress);

                for (int i = 0; i < rate * seconds; ++i)
                {
                    const auto datagram = makeFloodDatagram (random, i);
                    sent += socket.sendTo (datagram.data(), datagram.size(), targetAddress, 20850) ? 1 : 0;

                    // Sends in bursts of 100 against absolute deadlines, so time spent sending
                    // does not add up to a slower rate. After i = 99 the deadline is 100 * 1000000
                    // / 10000 = 10000 microseconds from the start. The product needs 64 bits: it
                    // reaches 20 billion.
                    if (i % 100 == 99)
                        std::this_thread::sleep_until (started + std::chrono::microseconds ((int64_t) (i + 1) * 1'000'000 / rate));
                }
            });

            const auto wallSeconds = std::chrono::duration<double> (Clock::now() - started).count();
            const auto ticksAfter = readThreadTicks();

            // The busiest thread other than this one and the flooder's (gone) is the
            // flooded link thread.
            long busiest = 0;
            const auto self = (int) ::gettid();

            for (const auto& [tid, ticks] : ticksAfter)
                if (tid != self && ticksBefore.count (tid) != 0)
                    busiest = std::max (busiest, ticks - ticksBefore.at (tid));

            state.counters["datagrams_per_s"] = sent / wallSeconds;
            // Ticks become seconds, then a share of one core: 30 ticks at 100 per second over 2 s
            // of wall time give 0.15.
            state.counters["link_thread_cpu_fraction"] = (double) busiest / (double) ::sysconf (_SC_CLK_TCK) / wallSeconds;
            state.counters["peer_still_synced"] = a.getSyncedPeerCount() == 1 && b.readTimeline().tempo == 120.0 ? 1 : 0;
        }
    }
}

BENCHMARK (timeToSyncBetweenTwoEndpoints)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
// One iteration only: the counters are assigned rather than summed, so a further iteration would
// overwrite them.
BENCHMARK (linkThreadUnderAFloodOf10000DatagramsPerSecond)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
