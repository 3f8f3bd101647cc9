/*
 * Drives the link's session logic with hand-made messages and explicit times, without sockets or a
 * running clock. A test feeds STATE, PING, PONG and BYE messages in through onMessage and advances
 * the session through tick, which returns the datagrams to be sent. Three answered pings give the
 * clock offset to a peer, and from then on the peer's session and timeline can replace the own
 * ones. Time moves only when a test passes a later value, so results can be checked to the
 * microsecond. The last test joins two sessions through a simulated network instead of a scripted
 * peer.
 */
#include <gtest/gtest.h>

#include "link/TempoLinkSession.h"

#include <cmath>
#include <limits>

using ql::LinkEndpoint;
using ql::LinkMessage;
using ql::LinkOutgoing;
using ql::TempoLinkSession;

namespace
{
    constexpr int64_t ms = 1000;
    constexpr int64_t second = 1000 * ms;
    constexpr int64_t t0 = 100 * second;

    const LinkEndpoint ownEndpoint { 0x0a000001, 4001 };
    const LinkEndpoint peerEndpoint { 0x0a000002, 5002 };
    constexpr uint64_t ownId = 50;
    constexpr uint64_t peerId = 70;

    // The beat is valid at beatTimeUs on the sender's clock, and the STATE counts as sent at that
    // same instant. At the default 120 BPM a beat lasts 500,000 us.
    ql::LinkState makeState (uint64_t sessionId, double tempo = 120.0, double beat = 0.0, int64_t beatTimeUs = t0)
    {
        ql::LinkState s;
        s.port = peerEndpoint.port;
        s.name = "Peer";
        s.sessionId = sessionId;
        s.sessionAgeUs = 3600 * second; // older than the session under test
        s.timelineVersion = 0;
        s.timelineOwner = peerId;
        s.tempo = tempo;
        s.beat = beat;
        s.beatTimeUs = beatTimeUs;
        s.sendTimeUs = beatTimeUs;
        return s;
    }

    // The pointers refer to messages inside `out` and are good only as long as that vector lives.
    template <typename Payload>
    std::vector<const Payload*> payloadsOf (const std::vector<LinkOutgoing>& out)
    {
        std::vector<const Payload*> result;

        for (const auto& o : out)
            if (const auto* p = std::get_if<Payload> (&o.message.payload))
                result.push_back (p);

        return result;
    }

    /** One session under test and a scripted peer whose clock runs `peerOffsetUs`
        ahead of the session's. */
    struct SessionWithPeer
    {
        TempoLinkSession session { ownId, 9000, "Own", 120.0, ownEndpoint.port, t0 };
        int64_t peerOffsetUs = 0;

        void sendState (const ql::LinkState& s, int64_t now, uint64_t from = peerId, LinkEndpoint source = peerEndpoint)
        {
            session.onMessage ({ from, s }, source, now);
        }

        // Lets the session ping the peer and answers each PING after `rttUs`.
        // Returns how many PONGs were given.
        int answerPings (int64_t now, int64_t rttUs = 2 * ms)
        {
            int answered = 0;

            for (const auto& out : session.tick (now))
            {
                const auto* ping = std::get_if<ql::LinkPing> (&out.message.payload);

                if (ping == nullptr || out.endpoint != peerEndpoint)
                    continue;

                // The reply is stamped halfway through the round trip, on the peer's clock. A PING
                // sent at T with a 4 ms round trip and an offset of 3,000,123 us is stamped T +
                // 2,000 + 3,000,123, and taking off the midpoint T + 2,000 gives the exact offset.
                const auto replyTime = ping->sendTimeUs + rttUs / 2 + peerOffsetUs;
                // The PONG is delivered at now + rttUs but the caller's `now` stays put, so the
                // caller has to step past that time before its next call.
                session.onMessage ({ peerId, ql::LinkPong { ping->seq, ping->sendTimeUs, replyTime } },
                                   peerEndpoint, now + rttUs);
                ++answered;
            }

            return answered;
        }

        // A STATE, then enough answered pings for the peer to count as synced.
        void syncWith (const ql::LinkState& s, int64_t& now)
        {
            sendState (s, now);

            // The 50 ms step matches the pace of a new peer's first three pings, so each tick
            // sends one. `now` is a reference and ends 150 ms later.
            for (int i = 0; i < 3; ++i)
            {
                answerPings (now);
                now += 50 * ms;
            }
        }
    };
}

//==============================================================================
TEST (TempoLinkSession, aNewPeerIsPingedThreeTimesQuicklyThenEveryQuarterSecond)
{
    SessionWithPeer f;
    f.session.tick (t0); // first announce
    f.sendState (makeState (1), t0 + 10 * ms);

    auto out = f.session.tick (t0 + 11 * ms);
    ASSERT_EQ (payloadsOf<ql::LinkPing> (out).size(), 1u);
    EXPECT_EQ (payloadsOf<ql::LinkState> (out).size(), 1u) << "a new peer makes the next tick announce at once";
    EXPECT_EQ (out[0].endpoint, peerEndpoint);

    std::vector<int64_t> pingTimes;

    for (int64_t t = t0 + 11 * ms; t < t0 + 1200 * ms; t += 5 * ms)
    {
        f.sendState (makeState (1), t); // keep it alive
        for (const auto* p : payloadsOf<ql::LinkPing> (f.session.tick (t)))
            pingTimes.push_back (p->sendTimeUs - (t0 + 11 * ms));
    }

    // The PING at 0 belongs to the tick above. Those at 50 and 100 ms finish the quick three, then
    // the gap is 250 ms: 100 + 250 = 350, and so on up to 1100. No PONG is given in this test, so
    // the pace follows the pings sent and not the answers.
    const std::vector<int64_t> expected { 50 * ms, 100 * ms, 350 * ms, 600 * ms, 850 * ms, 1100 * ms };
    EXPECT_EQ (pingTimes, expected);
}

TEST (TempoLinkSession, clockOffsetsFromPingsAndAdoptionOnlyAfterThreeSamples)
{
    SessionWithPeer f;
    f.peerOffsetUs = 3 * second + 123;
    const auto start = t0 + 5 * ms;
    auto now = start;

    // The peer's session is older, so its timeline wins once the clocks agree.
    auto s = makeState (1, 128.0, 16.0, now + f.peerOffsetUs);
    s.sessionAgeUs = 60 * second;
    f.sendState (s, now);

    for (int pongs = 1; pongs <= 3; ++pongs)
    {
        EXPECT_EQ (f.answerPings (now, 4 * ms), 1);
        now += 50 * ms;

        const auto& peer = f.session.getPeers().at (peerId);
        ASSERT_EQ ((int) peer.samples.size(), pongs);
        EXPECT_EQ (peer.samples.back().offsetUs, f.peerOffsetUs);
        EXPECT_EQ (peer.samples.back().rttUs, 4 * ms);
        // Two samples leave the session alone; the third makes the switch while its PONG is
        // handled, without another tick.
        EXPECT_EQ (f.session.getSessionId(), pongs < 3 ? 9000u : 1u) << pongs << " samples";
    }

    EXPECT_EQ (f.session.countSyncedPeers(), 1);
    EXPECT_EQ (f.session.getTempo(), 128.0);

    // The adopted beat is the peer's beat at this very instant, through the offset.
    const auto pongTime = now - 50 * ms + 4 * ms;
    // The third PONG came 104 ms after `start`: two steps of 50 ms plus the 4 ms round trip. With
    // 60e6 us to a minute the peer's beat is then 16 + 104,000 * 128 / 60,000,000, about 16.222.
    const auto peerBeat = 16.0 + (double) (pongTime - start) * 128.0 / 60e6;
    EXPECT_NEAR (f.session.getBeatAt (pongTime), peerBeat, 1e-9);
}

TEST (TempoLinkSession, sessionsSettleOnTheOlderOneOrTheLowerIdWhenTheirAgesAreClose)
{
    struct Case { const char* what; int64_t peerAgeMinusOwnUs; uint64_t peerSession; uint64_t expected; };

    // An age difference of 500 us counts as equal and leaves the choice to the lower id, while
    // 2,000 us is enough for the age to decide.
    const Case cases[] = {
        { "0.5 ms older, higher id: own lower id wins", 500, 9999, 9000 },
        { "0.5 ms younger, lower id: lower id wins", -500, 10, 10 },
        { "2 ms older, higher id: older wins", 2000, 9999, 9999 },
        { "2 ms younger, lower id: older wins", -2000, 10, 9000 },
    };

    for (const auto& c : cases)
    {
        SessionWithPeer f;
        auto now = t0 + 10 * second;
        const auto ownAge = now - t0;
        auto s = makeState (c.peerSession, 125.0, 0.0, now);
        // The STATE is sent once, but the switch can come only with the third PONG, 102 ms later.
        // The peer's age has to be carried forward over that time: compared as sent, 10.002 s
        // would look younger than the own 10.102 s and the third case would fail.
        s.sessionAgeUs = ownAge + c.peerAgeMinusOwnUs;
        f.sendState (s, now);

        for (int i = 0; i < 3; ++i)
        {
            f.answerPings (now);
            now += 50 * ms;
        }

        EXPECT_EQ (f.session.getSessionId(), c.expected) << c.what;
    }
}

TEST (TempoLinkSession, theHigherVersionOrTheLowerOwnerWinsInOneSession)
{
    struct Case { uint64_t ownVersion; uint64_t peerVersion; uint64_t peerOwner; bool adopted; };

    // The owner travels with the timeline and need not be its sender: in the last case peer 70
    // passes on a timeline owned by 20.
    const Case cases[] = {
        { 3, 4, peerId, true },
        { 4, 3, peerId, false },
        { 4, 4, peerId, false },  // own id 50 is lower than 70
        { 4, 4, 20, true },       // owner 20 is lower than 50
    };

    for (const auto& c : cases)
    {
        SessionWithPeer f;
        auto now = t0 + 10 * ms;

        // Join the peer's session first, at version 0.
        f.syncWith (makeState (1, 120.0, 0.0, now), now);
        ASSERT_EQ (f.session.getSessionId(), 1u);

        // Each accepted setTempo raises the version by one and makes the own id the owner. The
        // tempo is derived from the version so that it differs on each turn, because repeating the
        // current tempo changes nothing and the loop would not end. For version 3 it sets 121, 122
        // and 123.
        while (f.session.getTimelineVersion() < c.ownVersion)
            f.session.setTempo (121.0 + (double) f.session.getTimelineVersion(), now);

        auto s = makeState (1, 140.0, 0.0, now);
        s.sessionAgeUs = now - t0;
        s.timelineVersion = c.peerVersion;
        s.timelineOwner = c.peerOwner;
        f.sendState (s, now);

        EXPECT_EQ (f.session.getTempo() == 140.0, c.adopted) << c.peerVersion << "/" << c.peerOwner;
        EXPECT_EQ (f.session.getTimelineVersion(), c.adopted ? c.peerVersion : c.ownVersion);
    }
}

TEST (TempoLinkSession, theOwnBeatDriftsTowardTheReferencePeerOrJumps)
{
    struct Case { double ahead; double expectedMove; };
    // Within a small distance the beat moves by only a part of it, here 0.01 of 0.04, in either
    // direction; 0.06 is too far and is taken over whole. At 120 BPM these distances are 20 ms and
    // 30 ms.
    const Case cases[] = { { 0.04, 0.01 }, { -0.04, -0.01 }, { 0.06, 0.06 } };

    for (const auto& c : cases)
    {
        SessionWithPeer f;
        auto now = t0 + 10 * ms;
        f.syncWith (makeState (1, 120.0, 0.0, now), now);

        // Read for the same `now` as the beat after the STATE, so their difference holds only the
        // correction and no elapsed time.
        const auto own = f.session.getBeatAt (now);
        auto s = makeState (1, 120.0, own + c.ahead, now);
        s.sessionAgeUs = now - t0 + 10 * ms;
        f.sendState (s, now);

        EXPECT_NEAR (f.session.getBeatAt (now) - own, c.expectedMove, 1e-9) << c.ahead;
        // The correction leaves the version alone, so it does not compete with other peers'
        // timelines as a tempo change does.
        EXPECT_EQ (f.session.getTimelineVersion(), 0u);
    }
}

TEST (TempoLinkSession, setTempoIgnoresNonsenseAndPassesEveryVersionSeen)
{
    SessionWithPeer f;
    auto now = t0 + 10 * ms;
    f.syncWith (makeState (1), now);

    auto s = makeState (1, 126.0);
    s.timelineVersion = 7;
    s.timelineOwner = 99;
    s.sessionAgeUs = now - t0 + 10 * ms;
    f.sendState (s, now);
    ASSERT_EQ (f.session.getTimelineVersion(), 7u);

    // 126.0 is the tempo already playing, so asking for it again is no change. A refused call
    // returns 0.0, while an accepted one returns the beat at which the new tempo starts.
    for (const double ignored : { 126.0, 0.0, -5.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        EXPECT_EQ (f.session.setTempo (ignored, now), 0.0) << ignored;
        EXPECT_EQ (f.session.getTempo(), 126.0);
        EXPECT_EQ (f.session.getTimelineVersion(), 7u);
    }

    // Another peer of the session announced version 12 without being followed yet.
    auto other = makeState (1, 126.0);
    other.timelineVersion = 12;
    other.sessionAgeUs = s.sessionAgeUs;
    // Peer 80 has answered no ping, so its timeline can't be taken over, yet its version counts:
    // the next change has to pass 12, not the 7 being followed, which gives 13.
    f.sendState (other, now, 80, { 0x0a000003, 6000 });

    const auto beatBefore = f.session.getBeatAt (now + 100 * ms);
    EXPECT_NEAR (f.session.setTempo (130.0, now + 100 * ms), beatBefore, 1e-12);
    EXPECT_EQ (f.session.getTimelineVersion(), 13u);
    EXPECT_EQ (f.session.getTimelineOwner(), ownId);
}

TEST (TempoLinkSession, theVersionSaturatesInsteadOfWrapping)
{
    SessionWithPeer f;
    auto now = t0 + 10 * ms;
    f.syncWith (makeState (1), now);

    auto s = makeState (1, 126.0);
    s.timelineVersion = std::numeric_limits<uint64_t>::max();
    s.sessionAgeUs = now - t0 + 10 * ms;
    f.sendState (s, now);

    // One more than the maximum would wrap to 0, and version 0 loses against any higher one. The
    // version stays put instead while the tempo still changes.
    f.session.setTempo (133.0, now);
    EXPECT_EQ (f.session.getTimelineVersion(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ (f.session.getTempo(), 133.0);
}

TEST (TempoLinkSession, repliesThatDoNotAnswerOwnPingsAreIgnored)
{
    const LinkEndpoint secondCard { 0x0a000003, 40000 };   // the peer's other interface
    const LinkEndpoint stranger { 0x0a000009, peerEndpoint.port };

    struct Case { const char* what; int64_t seqDelta; int64_t pingTimeDelta; LinkEndpoint from; int64_t rttUs; bool alsoAnnouncesFromSecondCard; bool counted; };

    const Case cases[] = {
        { "answers a PING", 0, 0, peerEndpoint, 2 * ms, false, true },
        { "unknown seq", 1, 0, peerEndpoint, 2 * ms, false, false },
        { "wrong ping time", 0, -1, peerEndpoint, 2 * ms, false, false },
        { "ping time in the future", 0, 10 * second, peerEndpoint, 2 * ms, false, false },
        { "from another address", 0, 0, stranger, 2 * ms, false, false },
        { "from an address it announced from before", 0, 0, peerEndpoint, 2 * ms, true, true },
        { "from its other card", 0, 0, secondCard, 2 * ms, true, true },
        { "from another address, though it has two cards", 0, 0, stranger, 2 * ms, true, false },
        { "round trip over 1 s", 0, 0, peerEndpoint, 1001 * ms, false, false },
    };

    for (const auto& c : cases)
    {
        SessionWithPeer f;
        const auto now = t0 + 10 * ms;
        f.sendState (makeState (1), now);

        // A host with two interfaces announces on both; the last one wins the endpoint.
        if (c.alsoAnnouncesFromSecondCard)
            f.sendState (makeState (1), now, peerId, secondCard);

        const auto pings = payloadsOf<ql::LinkPing> (f.session.tick (now));
        ASSERT_EQ (pings.size(), 1u) << c.what;
        const auto ping = *pings[0];
        const auto arrival = now + c.rttUs;

        ql::LinkPong pong { (uint32_t) (ping.seq + c.seqDelta), ping.sendTimeUs + c.pingTimeDelta, arrival };
        f.session.onMessage ({ peerId, pong }, c.from, arrival);
        const auto accepted = f.session.getPeers().at (peerId).samples.size();
        EXPECT_EQ (accepted, c.counted ? 1u : 0u) << c.what;

        // A replayed PONG is no second sample.
        f.session.onMessage ({ peerId, pong }, c.from, arrival);
        // A PING is used up by its first valid answer. For the refused cases the count stays at 0.
        EXPECT_EQ (f.session.getPeers().at (peerId).samples.size(), accepted) << c.what;
    }

    // An address the peer no longer announces from stops speaking for it.
    SessionWithPeer f;
    auto now = t0 + 10 * ms;
    f.sendState (makeState (1), now, peerId, secondCard);
    // After 2.1 s without a STATE from it the second card's address lapses. The STATE from the
    // first address has to come before the tick, which would otherwise drop the whole peer as
    // silent.
    now += 2100 * ms;
    f.sendState (makeState (1), now);
    f.session.tick (now);
    now += 300 * ms;
    const auto pings = payloadsOf<ql::LinkPing> (f.session.tick (now));
    ASSERT_EQ (pings.size(), 1u);
    f.session.onMessage ({ peerId, ql::LinkPong { pings[0]->seq, pings[0]->sendTimeUs, now + 2 * ms } }, secondCard, now + 2 * ms);
    EXPECT_EQ (f.session.getPeers().at (peerId).samples.size(), 0u);
}

TEST (TempoLinkSession, timelinesOutsideSaneBoundsAreNeverFollowed)
{
    struct Case { const char* what; double tempo; double beat; int64_t ageUs; int64_t beatTimeShiftUs; bool followed; };
    // Shifting `now` back by this much still fits in an int64_t, since `now` is positive. The time
    // elapsed since that instant is the maximum at `now` itself and overflows one microsecond
    // later.
    const int64_t maxShift = std::numeric_limits<int64_t>::max();

    // No case uses 120 BPM, the own starting tempo, so the tempo checked below shows whose
    // timeline is playing.
    const Case cases[] = {
        { "sane", 128.0, 4.0, 60 * second, 0, true },
        { "999 BPM", 999.0, 4.0, 60 * second, 0, true },
        { "20 BPM", 20.0, 4.0, 60 * second, 0, true },
        { "9999 BPM", 9999.0, 4.0, 60 * second, 0, false },
        { "1000 BPM", 1000.0, 4.0, 60 * second, 0, false },
        { "19 BPM", 19.0, 4.0, 60 * second, 0, false },
        { "huge beat", 128.0, 1e15, 60 * second, 0, false },
        { "negative session age", 128.0, 4.0, -1, 0, false },
        { "session age of centuries", 128.0, 4.0, std::numeric_limits<int64_t>::max() / 2, 0, false },
        { "beat time that overflows", 128.0, 4.0, 60 * second, -maxShift, false },
    };

    for (const auto& c : cases)
    {
        SessionWithPeer f;
        auto now = t0 + 10 * ms;
        auto s = makeState (1, c.tempo, c.beat, now + c.beatTimeShiftUs);
        s.sessionAgeUs = c.ageUs;
        f.syncWith (s, now);

        // A peer in clock sync whose timeline is refused is not shown as synced
        // (its tempo is not followed) but apart, as one that can't be synced with.
        EXPECT_EQ (f.session.countSyncedPeers(), c.followed ? 1 : 0) << c.what;
        EXPECT_EQ (f.session.countOneWayPeers(), c.followed ? 0 : 1) << c.what;
        EXPECT_EQ (f.session.getOneWayPeerNames().size(), c.followed ? 0u : 1u) << c.what;
        EXPECT_EQ (f.session.getSyncedPeerNames().size(), c.followed ? 1u : 0u) << c.what;

        EXPECT_EQ (f.session.getSessionId() == 1u, c.followed) << c.what;
        EXPECT_EQ (f.session.getTempo(), c.followed ? c.tempo : 120.0) << c.what;
        EXPECT_TRUE (std::isfinite (f.session.getBeatAt (now))) << c.what;
    }
}

TEST (TempoLinkSession, peersLeaveOnByeOrSilenceButPongsKeepThemKnown)
{
    SessionWithPeer f;
    auto now = t0 + 10 * ms;
    f.syncWith (makeState (1), now);
    ASSERT_EQ (f.session.getSyncedPeerNames(), std::vector<std::string> { "Peer" });

    // Answering pings but announcing nothing keeps the peer.
    for (int i = 0; i < 12; ++i)
    {
        // Twelve steps of 250 ms make 3 s without a STATE, longer than the silence that removes a
        // peer, so the PONGs alone keep it.
        f.answerPings (now);
        now += 250 * ms;
    }

    EXPECT_EQ (f.session.getPeers().count (peerId), 1u);

    // Silence of 2.1 s: gone at the next tick.
    now += 2100 * ms;
    f.session.tick (now);
    EXPECT_TRUE (f.session.getPeers().empty());

    f.sendState (makeState (1), now);
    f.session.onMessage ({ peerId, ql::LinkBye {} }, peerEndpoint, now);
    EXPECT_TRUE (f.session.getPeers().empty());
    EXPECT_EQ (f.session.countSyncedPeers(), 0);
}

TEST (TempoLinkSession, ownDatagramsLoopedBackAreIgnored)
{
    SessionWithPeer f;
    // Multicast can hand a sender its own datagrams. Taken for a peer's, they would make the
    // session list itself and answer its own pings.
    f.session.onMessage ({ ownId, makeState (1) }, ownEndpoint, t0 + ms);
    EXPECT_TRUE (f.session.onMessage ({ ownId, ql::LinkPing { 1, t0 } }, ownEndpoint, t0 + ms).empty());
    EXPECT_TRUE (f.session.getPeers().empty());
    EXPECT_TRUE (f.session.getUnknownPingers().empty());
}

TEST (TempoLinkSession, oneWayPeersAndSilentPingersAreListed)
{
    SessionWithPeer f;
    auto now = t0 + 10 * ms;

    // A peer that announces but never answers a ping: one-way after 1.5 s.
    f.sendState (makeState (1), now);
    EXPECT_TRUE (f.session.getOneWayPeerNames().empty());

    // A sender that pings without announcing.
    const auto replies = f.session.onMessage ({ 33, ql::LinkPing { 4, 777 } }, { 0xc0a80109, 7000 }, now);
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].endpoint, (LinkEndpoint { 0xc0a80109, 7000 }));
    // The PONG echoes the seq and the send time unchanged, since 777 means something only on the
    // pinger's clock, and adds the own time of receipt.
    EXPECT_EQ (std::get<ql::LinkPong> (replies[0].message.payload), (ql::LinkPong { 4, 777, now }));

    f.sendState (makeState (1), now + 1500 * ms);
    f.session.onMessage ({ 33, ql::LinkPing { 5, 778 } }, { 0xc0a80109, 7000 }, now + 1500 * ms);
    // A pinger that has not announced itself has no name, so its address stands in, with 0xc0 and
    // 0xa8 written as 192 and 168.
    const std::vector<std::string> both { "Peer", "app at 192.168.1.9" };
    EXPECT_EQ (f.session.getOneWayPeerNames(), both);
    EXPECT_EQ (f.session.countOneWayPeers(), 2);

    // The pinger goes 2 s after its last PING ...
    f.sendState (makeState (1), now + 3400 * ms);
    // The last PING was at 1,500 ms, so 3,501 is just over 2 s later. The peer's STATE at 3,400 ms
    // comes 1.9 s after its previous one and keeps it in the list.
    f.session.tick (now + 3501 * ms);
    EXPECT_EQ (f.session.getOneWayPeerNames(), std::vector<std::string> { "Peer" });

    // ... or at once when it announces itself.
    f.session.onMessage ({ 33, ql::LinkPing { 6, 779 } }, { 0xc0a80109, 7000 }, now + 3600 * ms);
    ASSERT_EQ (f.session.getUnknownPingers().size(), 1u);
    f.sendState (makeState (1), now + 3600 * ms, 33, { 0xc0a80109, 7000 });
    EXPECT_TRUE (f.session.getUnknownPingers().empty());
}

TEST (TempoLinkSession, aFloodCannotGrowTheTablesOrDrawAFloodOfReplies)
{
    SessionWithPeer f;
    const auto now = t0 + 10 * ms;

    for (uint64_t id = 1000; id < 1200; ++id)
    {
        f.sendState (makeState (id), now, id, { 0x0a000100 + (uint32_t) id, 5000 });
        // Adding 10,000 keeps the pingers' ids, 11,000 to 11,199, apart from the announced 1,000
        // to 1,199; a sender that has announced itself is not an unknown pinger.
        f.session.onMessage ({ id + 10'000, ql::LinkPing { 1, 1 } }, { 0x0a010000 + (uint32_t) id, 5000 }, now);
    }

    // The 200 senders have to outnumber both limits for this to show a cap.
    EXPECT_EQ (f.session.getPeers().size(), TempoLinkSession::maxPeers);
    EXPECT_EQ (f.session.getUnknownPingers().size(), TempoLinkSession::maxUnknownPingers);

    // One source gets a bounded number of PONGs per second, then more a second later.
    const LinkEndpoint source { 0x0a000077, 6000 };
    auto pongsIn = [&] (int64_t from)
    {
        int pongs = 0;
        // One PING per millisecond puts the whole burst inside 200 ms, and the size of what
        // onMessage returns is the number of replies drawn.
        for (int i = 0; i < 200; ++i)
            pongs += (int) f.session.onMessage ({ 42, ql::LinkPing { (uint32_t) i, 1 } }, source, from + i * ms).size();
        return pongs;
    };

    // The bursts begin 2 s apart, so the second finds a fresh allowance.
    EXPECT_EQ (pongsIn (now + second), TempoLinkSession::maxPongsPerSecond);
    EXPECT_EQ (pongsIn (now + 3 * second), TempoLinkSession::maxPongsPerSecond);
}

TEST (TempoLinkSession, twoSessionsAgreeOnOneTimelineAndFollowTempoChanges)
{
    // Two sessions with clocks 7.5 s apart exchange every datagram with 1 ms of
    // one-way delay; afterwards their beats for one instant match.
    const int64_t offsetB = 7'500'000;
    const LinkEndpoint a { 0x0a000001, 4001 }, b { 0x0a000002, 4002 };
    TempoLinkSession sa (1111, 500, "A", 120.0, a.port, t0);
    // Created 300 ms after A, but told the time on its own clock, which runs 7.5 s ahead.
    // Comparing raw clock readings would get the two ages wrong.
    TempoLinkSession sb (2222, 600, "B", 90.0, b.port, t0 + 300 * ms + offsetB); // younger
    const int64_t delay = 1 * ms;

    struct InFlight { int64_t arrival; bool toA; LinkMessage message; LinkEndpoint from; };
    std::vector<InFlight> flight;

    auto route = [&] (const std::vector<LinkOutgoing>& out, bool fromA, int64_t now)
    {
        for (const auto& o : out)
        {
            if (! o.toGroup && o.endpoint != (fromA ? b : a))
                continue;
            flight.push_back ({ now + delay, ! fromA, o.message, fromA ? a : b });
        }
    };

    auto run = [&] (int64_t from, int64_t until)
    {
        // `now` is A's clock throughout; whatever is handed to B gets offsetB added first.
        for (int64_t now = from; now < until; now += ms)
        {
            for (size_t i = 0; i < flight.size();)
            {
                if (flight[i].arrival > now) { ++i; continue; }
                // Copied before it is erased, because handling it can append replies to `flight`.
                // Those arrive 1 ms later, so they wait for the next turn and this scan comes to
                // an end.
                const auto f = flight[i];
                flight.erase (flight.begin() + (std::ptrdiff_t) i);
                if (f.toA)
                    route (sa.onMessage (f.message, f.from, now), true, now);
                else
                    route (sb.onMessage (f.message, f.from, now + offsetB), false, now);
            }

            if (now % (10 * ms) == 0)
            {
                route (sa.tick (now), true, now);
                route (sb.tick (now + offsetB), false, now);
            }
        }
    };

    run (t0 + 300 * ms, t0 + 2 * second);

    EXPECT_EQ (sa.countSyncedPeers(), 1);
    EXPECT_EQ (sb.countSyncedPeers(), 1);
    EXPECT_EQ (sb.getSessionId(), 500u);
    EXPECT_EQ (sb.getTempo(), 120.0);
    const auto instant = t0 + 2 * second;
    // At 120 BPM, 1e-4 of a beat is 0.05 ms.
    EXPECT_NEAR (sa.getBeatAt (instant), sb.getBeatAt (instant + offsetB), 1e-4);

    sb.setTempo (132.0, t0 + 2 * second + offsetB);
    // Goes on where the first run stopped, with any datagrams still in flight. A follows B's
    // change although the session was A's, since the higher version wins within a session.
    run (t0 + 2 * second, t0 + 3 * second);
    EXPECT_EQ (sa.getTempo(), 132.0);
    EXPECT_NEAR (sa.getBeatAt (t0 + 3 * second), sb.getBeatAt (t0 + 3 * second + offsetB), 1e-4);
}
