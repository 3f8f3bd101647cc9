/*
 * Runs real links against each other in network namespaces and checks what they show a caller:
 * peer counts and names, errors, and the published tempo and beat. A running link works on a
 * thread of its own, so the tests start it inside a namespace and then poll with waitUntil instead
 * of expecting a result at once. Links made with only a name and a tempo share the default group
 * and port, which is how they find each other. The stopped-link test needs no namespace, because
 * its link is not started.
 */
#include <gtest/gtest.h>

#include "link/TempoLink.h"
#include "platform/UdpSocket.h"
#include "support/NetworkNamespace.h"
#include "support/RealtimeGuard.h"

#include <dirent.h>

#include <cmath>
#include <limits>

using ql::LinkTimeline;
using ql::TempoLink;
using ql::test::NetworkNamespace;
using ql::test::waitUntil;

namespace
{
    TempoLink::Options makeOptions (const std::string& name, double tempo)
    {
        TempoLink::Options options;
        options.name = name;
        options.tempo = tempo;
        return options;
    }

    // Milliseconds between the two links' beats at one instant of the clock they share.
    double beatDistanceMs (const TempoLink& a, const TempoLink& b)
    {
        // The two timelines may be read at slightly different moments, since both are carried
        // forward to the same `now`. A distance of 0.002 beats at 120 BPM gives 0.002 * 60,000 /
        // 120 = 1 ms.
        const auto ta = a.readTimeline(), tb = b.readTimeline();
        const auto now = TempoLink::nowMicros();
        return std::abs (ta.getBeatAt (now) - tb.getBeatAt (now)) * 60'000.0 / ta.tempo;
    }

    int countThreads()
    {
        int count = 0;

        // Linux keeps one entry per thread of the process in this directory; the dot entries are
        // skipped. If it can't be opened the count is 0.
        if (auto* dir = ::opendir ("/proc/self/task"))
        {
            while (auto* entry = ::readdir (dir))
                count += entry->d_name[0] != '.' ? 1 : 0;

            ::closedir (dir);
        }

        return count;
    }

    /** Two veth pairs between the namespaces, all four ends in one subnet
        (10.199.<subnet>.1 and .3 on a, .2 and .4 on b): a host with two interfaces
        on one network. Its replies leave by the first route, so they come from .1
        whichever of its addresses was asked. */
    bool connectTwice (const NetworkNamespace& a, const NetworkNamespace& b, int subnet)
    {
        const auto net = "10.199." + std::to_string (subnet) + ".";
        // The process id keeps test runs side by side from using the same interface names. With
        // five digits at most a name such as sda12345d70 has 11 characters, below Linux's limit of
        // 15.
        const auto tag = std::to_string (::getpid() % 100000) + "d" + std::to_string (subnet);

        for (int pair = 0; pair < 2; ++pair)
        {
            const auto ifA = "sda" + tag + std::to_string (pair), ifB = "sdb" + tag + std::to_string (pair);
            const auto hostA = std::to_string (1 + 2 * pair), hostB = std::to_string (2 + 2 * pair);

            // The first failing command ends the setup. The order matters: the pair has to exist
            // before its ends can get addresses and be brought up.
            if (! NetworkNamespace::shell ("ip link add " + ifA + " netns " + a.getName() + " type veth peer name " + ifB + " netns " + b.getName())
                || ! NetworkNamespace::shell ("ip -n " + a.getName() + " addr add " + net + hostA + "/24 dev " + ifA)
                || ! NetworkNamespace::shell ("ip -n " + b.getName() + " addr add " + net + hostB + "/24 dev " + ifB)
                || ! NetworkNamespace::shell ("ip -n " + a.getName() + " link set " + ifA + " up")
                || ! NetworkNamespace::shell ("ip -n " + b.getName() + " link set " + ifB + " up"))
                return false;
        }

        return true;
    }

    // Has to be a macro: GTEST_SKIP returns from the function it stands in, so a helper function
    // would end only itself and the test would go on.
    #define SKIP_WITHOUT_NAMESPACE(ns) \
        if (! (ns).isValid()) GTEST_SKIP() << "network namespaces need root"
}

//==============================================================================
TEST (TempoLink, twoEndpointsOnALinkWithoutMulticastRouteAgreeOnTempoAndBeat)
{
    NetworkNamespace left ("la"), right ("lb");
    SKIP_WITHOUT_NAMESPACE (left);
    ASSERT_TRUE (NetworkNamespace::connect (left, right, 1));

    TempoLink a (makeOptions ("Left", 124.0)), b (makeOptions ("Right \xc3\xa9", 97.0));
    left.run ([&] { ASSERT_TRUE (a.start()) << a.getLastError(); });
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // a's session is the older one
    right.run ([&] { ASSERT_TRUE (b.start()) << b.getLastError(); });

    ASSERT_TRUE (waitUntil ([&] { return a.getSyncedPeerCount() == 1 && b.getSyncedPeerCount() == 1; }, 3000));
    EXPECT_EQ (a.getSyncedPeerNames(), std::vector<std::string> { "Right \xc3\xa9" });
    EXPECT_EQ (b.getSyncedPeerNames(), std::vector<std::string> { "Left" });
    EXPECT_TRUE (a.getOneWayPeerNames().empty());

    // The tempo may follow a moment after the peer counts as synced, so it is waited for
    // separately. b takes over a's 124 BPM because its own session is the younger one.
    ASSERT_TRUE (waitUntil ([&] { return b.readTimeline().tempo == 124.0; }, 2000));
    EXPECT_TRUE (waitUntil ([&] { return beatDistanceMs (a, b) < 1.0; }, 2000)) << beatDistanceMs (a, b) << " ms apart";

    // A tempo change on either side reaches the other, with the beat kept in step.
    b.setTempo (131.5);
    ASSERT_TRUE (waitUntil ([&] { return a.readTimeline().tempo == 131.5; }, 1000));
    EXPECT_TRUE (waitUntil ([&] { return beatDistanceMs (a, b) < 1.0; }, 2000)) << beatDistanceMs (a, b) << " ms apart";

    // Leaving says goodbye: the peer is gone well before it would time out.
    b.stop();
    EXPECT_TRUE (waitUntil ([&] { return a.getSyncedPeerCount() == 0 && a.getSyncedPeerNames().empty(); }, 500));
    a.stop();
}

TEST (TempoLink, endpointsOnAHostWithOnlyLoopbackFindEachOther)
{
    NetworkNamespace host ("lo");
    SKIP_WITHOUT_NAMESPACE (host);

    TempoLink a (makeOptions ("A", 120.0)), b (makeOptions ("B", 120.0));
    // Both links use the same port in the same namespace, so this also needs the port to be
    // shareable between them.
    host.run ([&] { ASSERT_TRUE (a.start()) << a.getLastError(); ASSERT_TRUE (b.start()) << b.getLastError(); });

    EXPECT_TRUE (waitUntil ([&] { return a.getSyncedPeerCount() == 1 && b.getSyncedPeerCount() == 1; }, 3000));
    EXPECT_TRUE (waitUntil ([&] { return beatDistanceMs (a, b) < 1.0; }, 2000));
}

TEST (TempoLink, failedStartsReportWhyAndLeaveTheLinkStopped)
{
    NetworkNamespace host ("err");
    SKIP_WITHOUT_NAMESPACE (host);

    host.run ([&]
    {
        // A plain socket on the port, without address reuse, keeps the link off it.
        ql::platform::UdpSocket squatter;
        ASSERT_TRUE (squatter.open());
        ASSERT_TRUE (squatter.bindToAnyAddress (0));
        const auto takenPort = squatter.getLocalPort();

        struct Case { std::string group; uint16_t port; std::string error; };
        // The first two cases are stopped by the group and the last by the port, whose error text
        // carries the system's error number.
        const Case cases[] = {
            { "239.255.69", 20850, "bad multicast group 239.255.69" },
            { "lnk.example", 20850, "bad multicast group lnk.example" },
            { "239.255.69.83", takenPort, "bind port " + std::to_string (takenPort) + ": socket error " + std::to_string (EADDRINUSE) },
        };

        for (const auto& c : cases)
        {
            auto options = makeOptions ("E", 120.0);
            options.group = c.group;
            options.port = c.port;
            TempoLink link (options);
            EXPECT_FALSE (link.start());
            EXPECT_FALSE (link.isRunning());
            EXPECT_EQ (link.getLastError(), c.error);
            EXPECT_TRUE (link.getSyncedPeerNames().empty());
            EXPECT_EQ (link.readTimeline().tempo, 120.0);

            // The reason stays until a start succeeds.
            if (c.port == takenPort)
            {
                squatter.close();
                // The same link object is started again once the port is free, so a failed start
                // must leave nothing behind that blocks the next one.
                EXPECT_TRUE (link.start());
                EXPECT_EQ (link.getLastError(), "");
                link.stop();
            }
        }
    });
}

TEST (TempoLink, startWhileRunningAndStopWhileStoppedChangeNothing)
{
    NetworkNamespace host ("idem");
    SKIP_WITHOUT_NAMESPACE (host);

    TempoLink link (makeOptions ("I", 120.0));
    link.stop();
    EXPECT_FALSE (link.isRunning());

    // Counted before the start, as a running link adds one thread. The second start returns true
    // but adds none, and stop has to wait for the thread to end, or the count right after it could
    // still include it.
    const auto threadsBefore = countThreads();
    host.run ([&] { EXPECT_TRUE (link.start()); });
    EXPECT_EQ (countThreads(), threadsBefore + 1);
    host.run ([&] { EXPECT_TRUE (link.start()); });
    EXPECT_EQ (countThreads(), threadsBefore + 1);

    link.stop();
    EXPECT_EQ (countThreads(), threadsBefore);
    EXPECT_EQ (link.getSyncedPeerCount(), 0);
    link.stop();
    EXPECT_FALSE (link.isRunning());
}

TEST (TempoLink, setTempoWhileStoppedKeepsTheBeatContinuous)
{
    TempoLink link (makeOptions ("S", 120.0));
    // At 120 BPM, 30 ms is 0.06 beats, over the 0.05 expected at the end.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));

    const auto before = link.readTimeline();
    EXPECT_EQ (before.tempo, 120.0);

    for (const double ignored : { 0.0, -3.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        link.setTempo (ignored);
        const auto after = link.readTimeline();
        EXPECT_EQ (after.tempo, before.tempo) << ignored;
        // An ignored tempo must not even move the timeline's reference point.
        EXPECT_EQ (after.timeUs, before.timeUs) << ignored;
    }

    link.setTempo (150.0);
    const auto after = link.readTimeline();
    EXPECT_EQ (after.tempo, 150.0);
    // A real change moves the reference point to the moment of the call, and the beat stored there
    // is the one the old timeline had reached.
    EXPECT_GT (after.timeUs, before.timeUs);
    EXPECT_NEAR (after.beat, before.getBeatAt (after.timeUs), 1e-9);
    EXPECT_GT (after.beat, 0.05); // 30 ms at 120 BPM
}

TEST (TempoLinkRealtime, timelineReadsNeitherAllocateNorLock)
{
    NetworkNamespace host ("rt");
    SKIP_WITHOUT_NAMESPACE (host);

    TempoLink link (makeOptions ("R", 120.0)), peer (makeOptions ("P", 120.0));
    host.run ([&] { ASSERT_TRUE (link.start()); ASSERT_TRUE (peer.start()); });

    // Tempo changes publish while the reads run.
    std::atomic<bool> done { false };
    // Alternating between two tempos makes each call a real change, so the reads run against
    // constant publishing.
    std::thread writer ([&]
    {
        for (int i = 0; ! done; ++i)
            link.setTempo (i % 2 == 0 ? 100.0 : 140.0);
    });

    LinkTimeline lastGood;
    int consistent = 0;
    int64_t allocations = 0, locks = 0;

    for (int block = 0; block < 20'000; ++block)
    {
        bool ok;
        {
            // The guard's scope covers the read alone, because the checks below may allocate
            // themselves.
            ql::test::RealtimeGuard guard;
            ok = link.readTimeline (lastGood);
            allocations += guard.allocations();
            locks += guard.mutexLocks();
        }

        consistent += ok ? 1 : 0;
        // Checked after failed reads as well, which must leave no half-written value in lastGood.
        // 120 is the starting tempo, the other two are the writer's.
        ASSERT_TRUE (lastGood.tempo == 100.0 || lastGood.tempo == 140.0 || lastGood.tempo == 120.0) << lastGood.tempo;
        ASSERT_TRUE (std::isfinite (lastGood.beat));
    }

    // Set before the join, since the writer loops until it sees this.
    done = true;
    writer.join();

    if (ql::test::RealtimeGuard::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
    }

    // Without this the test would pass even if not one read had succeeded.
    EXPECT_GT (consistent, 0);
}

TEST (TempoLink, linksOnAnotherGroupOfTheSamePortStayApart)
{
    NetworkNamespace host ("grp");
    SKIP_WITHOUT_NAMESPACE (host);

    auto other = makeOptions ("Other", 120.0);
    other.group = "239.255.69.84";
    TempoLink a (makeOptions ("A", 120.0)), b (other), c (makeOptions ("C", 120.0));
    host.run ([&] { ASSERT_TRUE (a.start()); ASSERT_TRUE (b.start()); ASSERT_TRUE (c.start()); });

    // a and c share the group; b must hear neither of them, nor they b.
    ASSERT_TRUE (waitUntil ([&] { return a.getSyncedPeerCount() == 1 && c.getSyncedPeerCount() == 1; }, 3000));
    // A count of 0 would also hold if b had not had time to hear anyone, so it gets 300 ms more
    // after the other two have met.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (a.getSyncedPeerNames(), std::vector<std::string> { "C" });
    EXPECT_EQ (b.getSyncedPeerCount(), 0);
}

TEST (TempoLink, aPeerWithTwoInterfacesOnOneNetworkIsFollowed)
{
    NetworkNamespace twoWay ("d2"), plain ("d1");
    SKIP_WITHOUT_NAMESPACE (twoWay);
    ASSERT_TRUE (connectTwice (twoWay, plain, 7));

    // The host with two interfaces has the older session: the other end must
    // measure its clock to follow it, from replies that come from either address.
    TempoLink older (makeOptions ("Two cards", 124.0)), younger (makeOptions ("One", 97.0));
    twoWay.run ([&] { ASSERT_TRUE (older.start()) << older.getLastError(); });
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    plain.run ([&] { ASSERT_TRUE (younger.start()) << younger.getLastError(); });

    EXPECT_TRUE (waitUntil ([&] { return younger.getSyncedPeerCount() == 1 && older.getSyncedPeerCount() == 1; }, 3000))
        << younger.getSyncedPeerCount() << " " << older.getSyncedPeerCount();
    // Following needs clock samples, so this tempo shows that replies were accepted even when they
    // came from an address other than the one asked.
    EXPECT_TRUE (waitUntil ([&] { return younger.readTimeline().tempo == 124.0; }, 3000)) << younger.readTimeline().tempo;

    // The beats are compared after another second of running, so that agreement right after
    // joining is not enough to pass.
    std::this_thread::sleep_for (std::chrono::seconds (1));
    EXPECT_TRUE (waitUntil ([&] { return beatDistanceMs (older, younger) < 1.0; }, 2000))
        << beatDistanceMs (older, younger) << " ms apart at " << younger.readTimeline().tempo << " against "
        << older.readTimeline().tempo << " BPM";
}
