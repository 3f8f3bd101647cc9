/*
 * Keeps this peer's session and timeline in agreement with the others, working only from decoded
 * messages and the times passed in. A STATE records what a peer announces, PING and PONG pairs
 * measure its clock offset, and once three fresh samples exist, adopt() either takes over the
 * peer's timeline or pulls the own beat toward it. tick() drives the sending side: it expires
 * entries, pings peers and announces the own state. onMessage(), setTempo() and tick() store their
 * time in nowUs, against which the const queries measure ages, so those answer as of the last such
 * call.
 */
#include "link/TempoLinkSession.h"

#include "platform/UdpSocket.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ql
{
    namespace
    {
        // Peer clocks and announced times are arbitrary 64-bit values; every sum or
        // difference that involves one is checked so that a hostile value is
        // rejected instead of wrapping into a plausible-looking time.
        bool addChecked (int64_t a, int64_t b, int64_t& result) noexcept { return ! __builtin_add_overflow (a, b, &result); }
        // On overflow both builtins still write the wrapped value to result, so callers must test
        // the return value before they use it.
        bool subtractChecked (int64_t a, int64_t b, int64_t& result) noexcept { return ! __builtin_sub_overflow (a, b, &result); }

        // The bounds are inclusive. A NaN tempo fails the range comparisons, so it needs no finite
        // check of its own.
        bool isFollowableTimeline (const LinkState& s) noexcept
        {
            return s.tempo >= TempoLinkSession::minFollowedTempo
                && s.tempo <= TempoLinkSession::maxFollowedTempo
                && std::isfinite (s.beat) && std::abs (s.beat) <= TempoLinkSession::maxFollowedBeat
                && s.sessionAgeUs >= 0 && s.sessionAgeUs <= TempoLinkSession::maxFollowedSessionAgeUs;
        }

        template <typename Map, typename Predicate>
        void eraseEntriesIf (Map& map, Predicate predicate)
        {
            // Erasing invalidates the iterator, so the loop continues from the one erase()
            // returns.
            for (auto i = map.begin(); i != map.end();)
                i = predicate (*i) ? map.erase (i) : std::next (i);
        }

        uint64_t nextVersion (uint64_t version) noexcept
        {
            return version == std::numeric_limits<uint64_t>::max() ? version : version + 1;
        }
    }

    // Starts a timeline of its own: beat 0 at now, version 0, owned by this peer. dirty starts out
    // true, so the first tick() announces it at once.
    TempoLinkSession::TempoLinkSession (uint64_t ownIdToUse, uint64_t sessionIdToUse, std::string nameToUse,
                                        double startTempo, uint16_t portToUse, int64_t now)
        : ownId (ownIdToUse),
          name (std::move (nameToUse)),
          port (portToUse),
          sessionId (sessionIdToUse),
          sessionStartUs (now),
          timelineOwner (ownIdToUse),
          tempo (startTempo),
          beatTimeUs (now),
          nowUs (now)
    {
    }

    // Extrapolates from the anchor pair beat and beatTimeUs: at 120 BPM, 500,000 us past the
    // anchor adds 500,000 * 120 / 60,000,000 = 1 beat. Code that changes the tempo must move the
    // anchor too, or the time already elapsed would be counted at the new tempo.
    double TempoLinkSession::getBeatAt (int64_t timeUs) const noexcept
    {
        return (double) (timeUs - beatTimeUs) * tempo / 60'000'000.0 + beat;
    }

    //==============================================================================
    std::vector<LinkOutgoing> TempoLinkSession::onMessage (const LinkMessage& message, LinkEndpoint from, int64_t now)
    {
        nowUs = now;

        // The group loops our own datagrams back to us.
        if (message.senderId == ownId)
            return {};

        const auto sender = message.senderId;

        if (const auto* state = std::get_if<LinkState> (&message.payload))
            handleState (sender, *state, from);
        else if (const auto* ping = std::get_if<LinkPing> (&message.payload))
            return handlePing (sender, *ping, from);
        else if (const auto* pong = std::get_if<LinkPong> (&message.payload))
            handlePong (sender, *pong, from);
        else
        {
            // Whatever is not a STATE, PING or PONG ends here, such as the LinkBye from makeBye().
            // The sender is dropped at once instead of after the timeout, along with its samples
            // and outstanding PINGs.
            peers.erase (sender);
            forgetUnknownPinger (sender);
        }

        return {};
    }

    void TempoLinkSession::handleState (uint64_t sender, const LinkState& state, LinkEndpoint from)
    {
        auto found = peers.find (sender);

        if (found == peers.end())
        {
            // The cap turns away new senders only; known peers are still updated when the table is
            // full. A refused sender keeps its entry in unknownPingers, because this returns
            // before that is cleared.
            if (peers.size() >= maxPeers)
                return;

            found = peers.emplace (sender, TempoLinkPeer {}).first;
        }

        auto& peer = found->second;
        // Must be read before hasState is set below, or no peer would ever count as new.
        const bool isNew = ! peer.hasState;

        if (isNew)
            peer.firstHeardUs = nowUs;

        forgetUnknownPinger (sender);

        peer.name = state.name;
        peer.endpoint = { from.address, state.port };
        rememberAnnouncedAddress (peer, from.address);
        peer.lastHeardUs = nowUs;
        peer.hasState = true;
        peer.state = state;
        // adopt() uses this local arrival time to bring the announced session age up to date and
        // to tell a new STATE from a stored one.
        peer.stateTimeUs = nowUs;

        if (isNew)
        {
            // Makes the next tick() ping the newcomer and announce the own state, rather than
            // leaving it to wait for the regular announcement.
            peer.lastPingUs = 0;
            dirty = true;
        }

        adopt (sender, nowUs, true);
    }

    std::vector<LinkOutgoing> TempoLinkSession::handlePing (uint64_t sender, const LinkPing& ping, LinkEndpoint from)
    {
        const auto peer = peers.find (sender);

        if (peer == peers.end() || ! peer->second.hasState)
        {
            const auto pinger = unknownPingers.find (sender);

            // A listed sender is refreshed even when the table is full. This happens before the
            // budget check, so a sender that gets no reply still shows up as one-way.
            if (pinger != unknownPingers.end())
                pinger->second = { from, nowUs };
            else if (unknownPingers.size() < maxUnknownPingers)
                unknownPingers.emplace (sender, UnknownPinger { from, nowUs });
        }

        // The source address of a PING can be forged: without a budget this peer
        // would answer a flood with a flood aimed at whoever the sender names.
        if (! takePongBudget (from))
            return {};

        LinkOutgoing reply;
        reply.endpoint = from;
        reply.message.senderId = ownId;
        // The sequence number and send time go back unchanged, because handlePong() accepts only
        // an exact echo; nowUs tells the pinger what this clock read.
        reply.message.payload = LinkPong { ping.seq, ping.sendTimeUs, nowUs };
        return { reply };
    }

    // Counts replies per endpoint in fixed one-second windows: after 20 replies the 21st is
    // refused until a full second has passed since the window opened. Returning true spends one
    // reply, so call it once for each PONG.
    bool TempoLinkSession::takePongBudget (LinkEndpoint to)
    {
        auto found = pongBudgets.find (to);

        if (found == pongBudgets.end())
        {
            // Closed windows make room when the table is full. If all 64 are still open, the new
            // endpoint gets no reply, rather than pushing out one that is being counted.
            if (pongBudgets.size() >= maxPongSources)
                eraseEntriesIf (pongBudgets, [this] (const auto& entry) { return nowUs - entry.second.windowStartUs >= 1'000'000; });

            if (pongBudgets.size() >= maxPongSources)
                return false;

            found = pongBudgets.emplace (to, PongBudget { nowUs, 0 }).first;
        }

        auto& budget = found->second;

        // The second test handles a window that starts later than nowUs: its age would be
        // negative, and the old count would hold until the time caught up.
        if (nowUs - budget.windowStartUs >= 1'000'000 || nowUs < budget.windowStartUs)
            budget = { nowUs, 0 };

        if (budget.count >= maxPongsPerSecond)
            return false;

        ++budget.count;
        return true;
    }

    void TempoLinkSession::rememberAnnouncedAddress (TempoLinkPeer& peer, uint32_t address) const
    {
        auto* slot = &peer.announcedFrom.front();

        // A matching entry wins over any slot picked so far, so an address does not take up two
        // slots. A free slot, once picked, is not displaced by a used one.
        for (auto& entry : peer.announcedFrom)
        {
            if (entry.used && entry.address == address)
            {
                slot = &entry;
                break;
            }

            // A free slot, else the one announced from longest ago.
            if (! entry.used || (slot->used && entry.lastUs < slot->lastUs))
                slot = &entry;
        }

        *slot = { address, nowUs, true };
    }

    bool TempoLinkSession::hasAnnouncedFrom (const TempoLinkPeer& peer, uint32_t address) const
    {
        // An address the peer has stopped announcing from (it moved networks) no
        // longer speaks for it once the peer would have timed out there.
        return std::any_of (peer.announcedFrom.begin(), peer.announcedFrom.end(), [&] (const auto& entry)
                            { return entry.used && entry.address == address && nowUs - entry.lastUs <= peerTimeoutUs; });
    }

    void TempoLinkSession::handlePong (uint64_t sender, const LinkPong& pong, LinkEndpoint from)
    {
        const auto found = peers.find (sender);

        if (found == peers.end())
            return;

        auto& peer = found->second;

        // Only an address the peer announced from may answer, and only a PING we
        // sent it.
        if (! hasAnnouncedFrom (peer, from.address))
            return;

        auto* match = std::find_if (peer.outstanding.begin(), peer.outstanding.end(), [&] (const auto& p)
                                    { return p.pending && p.seq == pong.seq && p.sendTimeUs == pong.pingTimeUs; });

        if (match == peer.outstanding.end())
            return;

        // Cleared before the checks below, so a repeated PONG cannot count twice, even when the
        // first one is rejected for its round trip.
        match->pending = false;

        if (nowUs < pong.pingTimeUs)
            return;

        const auto rtt = nowUs - pong.pingTimeUs;

        if (rtt > maxRoundTripUs)
            return;

        // Halving the round trip before adding keeps the midpoint inside int64.
        const auto midpoint = pong.pingTimeUs + rtt / 2;
        // Takes the reply as stamped halfway through the round trip: a PING sent at 1,000 and
        // answered at 1,400 has its midpoint at 1,200, so a reply time of 5,200 means the peer's
        // clock is 4,000 us ahead.
        int64_t offset = 0;

        if (! subtractChecked (pong.replyTimeUs, midpoint, offset))
            return;

        peer.samples.push_back ({ rtt, offset, nowUs });
        // Old samples are removed only when a new one arrives, so countFreshSamples() and
        // bringPeerBeatToNow() have to test the age themselves.
        peer.samples.erase (std::remove_if (peer.samples.begin(), peer.samples.end(),
                                          [this] (const auto& s) { return nowUs - s.timeUs > freshSampleUs; }),
                           peer.samples.end());

        // Samples are appended as they are taken, so the surplus at the front is the oldest.
        if (peer.samples.size() > maxSamplesPerPeer)
            peer.samples.erase (peer.samples.begin(), peer.samples.end() - (std::ptrdiff_t) maxSamplesPerPeer);

        // An accepted PONG keeps a peer from timing out just as a STATE does; a PING from it does
        // not.
        peer.lastHeardUs = std::max (peer.lastHeardUs, nowUs);

        // This sample may be the one that completes clock sync, so the stored STATE is considered
        // again. Passing false leaves out the gradual pull, which is tied to a new STATE.
        if (peer.hasState)
            adopt (sender, nowUs, false);
    }

    //==============================================================================
    bool TempoLinkSession::bringPeerBeatToNow (const TempoLinkPeer& peer, int64_t now, double& result) const
    {
        int64_t offset = 0, bestRtt = std::numeric_limits<int64_t>::max();

        // The sample with the shortest round trip wins, because the midpoint can be wrong by at
        // most half of it. With no fresh sample the offset stays 0, so callers check isSynced()
        // first.
        for (const auto& s : peer.samples)
        {
            if (now - s.timeUs <= freshSampleUs && s.rttUs < bestRtt)
            {
                bestRtt = s.rttUs;
                offset = s.offsetUs;
            }
        }

        int64_t peerNow = 0, elapsed = 0;

        if (! addChecked (offset, now, peerNow) || ! subtractChecked (peerNow, peer.state.beatTimeUs, elapsed))
            return false;

        // With an offset of 4,000,000 and now at 10,000,000 the peer's clock reads 14,000,000. If
        // its beat was 8 at 13,500,000 and 120 BPM, the 500,000 us since then make the result 9.
        result = (double) elapsed * peer.state.tempo / 60'000'000.0 + peer.state.beat;
        return std::isfinite (result) && std::abs (result) <= maxFollowedBeat;
    }

    void TempoLinkSession::adoptSession (uint64_t peerId, int64_t now)
    {
        const auto found = peers.find (peerId);
        adopt (peerId, now, found != peers.end() && found->second.stateTimeUs == now);
    }

    void TempoLinkSession::adopt (uint64_t peerId, int64_t now, bool stateJustArrived)
    {
        const auto found = peers.find (peerId);

        if (found == peers.end() || ! found->second.hasState || ! isSynced (found->second))
            return;

        const auto& peer = found->second;
        const auto& s = peer.state;

        // A timeline outside these bounds is never followed: one peer could
        // otherwise set every synced deck racing at thousands of BPM.
        if (! isFollowableTimeline (s))
            return;

        bool shouldAdopt = false;

        if (s.sessionId != sessionId)
        {
            int64_t peerAge = 0, ownAge = 0, sinceState = 0;

            // The announced age was true when the STATE arrived, so the time since then is added
            // before it is compared with the own age.
            if (! subtractChecked (now, peer.stateTimeUs, sinceState)
                || ! addChecked (s.sessionAgeUs, sinceState, peerAge)
                || ! subtractChecked (now, sessionStartUs, ownAge))
                return;

            // The older session wins. Ages within 1,000 us count as equal, and the lower session
            // id decides, which both sides judge alike: 5,000,500 against 5,000,000 is a tie,
            // while 5,002,000 is older. Converting before subtracting rules out integer overflow.
            const auto difference = (double) peerAge - (double) ownAge;

            if (std::abs (difference) > 1000.0)
                shouldAdopt = peerAge > ownAge;
            else
                shouldAdopt = s.sessionId < sessionId;
        }
        else
        {
            // Within one session the higher version wins, and equal versions go to the lower owner
            // id. If both are equal the timeline is already shared, and only the pull below
            // remains.
            shouldAdopt = s.timelineVersion > timelineVersion
                       || (s.timelineVersion == timelineVersion && s.timelineOwner < timelineOwner);
        }

        if (shouldAdopt)
        {
            double adoptedBeat = 0.0;
            int64_t start = 0;

            // Both values are worked out before any member changes, so a failure leaves the own
            // timeline whole instead of half replaced. A STATE that arrived at 10,000,000 with an
            // age of 3,000,000 gives a local session start of 7,000,000.
            if (! bringPeerBeatToNow (peer, now, adoptedBeat) || ! subtractChecked (peer.stateTimeUs, s.sessionAgeUs, start))
                return;

            sessionId = s.sessionId;
            sessionStartUs = start;
            timelineVersion = s.timelineVersion;
            timelineOwner = s.timelineOwner;
            tempo = s.tempo;
            beat = adoptedBeat;
            beatTimeUs = now;
            dirty = true;
            return;
        }

        // A peer still on a losing session or timeline must not pull the own beat.
        if (s.sessionId != sessionId || s.timelineVersion != timelineVersion || s.timelineOwner != timelineOwner)
            return;

        // The reference peer that everyone in this timeline drifts toward.
        uint64_t reference = 0;
        uint64_t lowest = ownId;
        bool ownerIsPeer = false;

        for (const auto& [id, other] : peers)
        {
            if (! isSynced (other) || other.state.sessionId != sessionId
                || other.state.timelineVersion != timelineVersion || other.state.timelineOwner != timelineOwner)
                continue;

            if (id == timelineOwner)
                ownerIsPeer = true;

            lowest = std::min (lowest, id);
        }

        // The owner leads while it is a synced peer, and the owner itself is not pulled. Without
        // it the lowest id leads: with own id 5 and peers 3 and 9 that is 3. If the own id is
        // lowest, the next test matches no peer and the own beat stays as it is.
        if (ownerIsPeer)
            reference = timelineOwner;
        else if (timelineOwner == ownId)
            return;
        else
            reference = lowest;

        // Limits the pull to one per STATE from the reference; PONGs also call this method and
        // would otherwise repeat it.
        if (reference != peerId || ! stateJustArrived || peer.stateTimeUs != now)
            return;

        double target = 0.0;

        if (! bringPeerBeatToNow (peer, now, target))
            return;

        // Must come before beatTimeUs moves, because getBeatAt() extrapolates from that anchor.
        const auto own = getBeatAt (now);
        beatTimeUs = now;
        // Small errors are closed by a quarter each time, larger ones at once: from 8.00 a target
        // of 8.04 gives 8.01, while 8.10 is more than 0.05 away and is taken directly.
        beat = std::abs (target - own) > 0.05 ? target : own + 0.25 * (target - own);
    }

    //==============================================================================
    double TempoLinkSession::setTempo (double newTempo, int64_t now)
    {
        nowUs = now;

        // The negated comparison rejects NaN as well as zero and negative values.
        if (! (newTempo > 0.0) || ! std::isfinite (newTempo) || newTempo == tempo)
            return 0.0;

        // Versions announced in this session count even if they were not adopted, for example
        // before clock sync. With 4 here and 6 announced by a peer, the new timeline gets 7 and
        // wins over both.
        auto highest = timelineVersion;

        for (const auto& [id, peer] : peers)
            if (peer.hasState && peer.state.sessionId == sessionId)
                highest = std::max (highest, peer.state.timelineVersion);

        // Saturates: a peer announcing the largest version must not wrap ours to 0.
        timelineVersion = nextVersion (highest);
        // Taken with the old tempo and anchor, before either changes, so the beat runs on without
        // a jump.
        beat = getBeatAt (now);
        beatTimeUs = now;
        timelineOwner = ownId;
        tempo = newTempo;
        dirty = true;
        return beat;
    }

    std::vector<LinkOutgoing> TempoLinkSession::tick (int64_t now)
    {
        nowUs = now;
        std::vector<LinkOutgoing> out;

        // Expiry comes first, so no PING goes to a peer that has just timed out.
        eraseEntriesIf (peers, [now] (const auto& entry) { return now - entry.second.lastHeardUs > peerTimeoutUs; });
        eraseEntriesIf (unknownPingers, [now] (const auto& entry) { return now - entry.second.lastHeardUs > peerTimeoutUs; });
        eraseEntriesIf (pongBudgets, [now] (const auto& entry) { return now - entry.second.windowStartUs >= 1'000'000; });

        for (auto& [id, peer] : peers)
        {
            // Without a port there is nowhere to send a PING, so such a peer gathers no clock
            // samples and cannot become synced.
            if (peer.endpoint.port == 0)
                continue;

            // The first three PINGs go out quickly to gather the three samples isSynced() needs;
            // the slower rate then keeps them fresh.
            const int64_t interval = peer.pingsSent < 3 ? 50'000 : 250'000;

            if (peer.lastPingUs != 0 && now - peer.lastPingUs < interval)
                continue;

            peer.pingSeq += 1;
            // The ring overwrites the oldest of 8 entries. That is at least 50 + 50 + 6 * 250 =
            // 1,600 ms after its PING, beyond the one-second round trip handlePong() accepts, so
            // no usable reply is lost.
            peer.outstanding[peer.nextOutstanding] = { peer.pingSeq, now, true };
            peer.nextOutstanding = (peer.nextOutstanding + 1) % peer.outstanding.size();
            peer.lastPingUs = now;

            if (peer.pingsSent < std::numeric_limits<int32_t>::max())
                ++peer.pingsSent;

            LinkOutgoing ping;
            ping.endpoint = peer.endpoint;
            ping.message.senderId = ownId;
            ping.message.payload = LinkPing { peer.pingSeq, now };
            out.push_back (std::move (ping));
        }

        if (dirty || now - lastAnnounceUs >= announceIntervalUs)
        {
            LinkState state;
            state.port = port;
            state.name = name;
            state.sessionId = sessionId;
            // Sent as an age because a start time on this clock would mean nothing to a peer. The
            // beat and its time below form a pair that the receiver converts with its measured
            // clock offset.
            state.sessionAgeUs = now - sessionStartUs;
            state.timelineVersion = timelineVersion;
            state.timelineOwner = timelineOwner;
            state.tempo = tempo;
            state.beat = getBeatAt (now);
            state.beatTimeUs = now;
            state.sendTimeUs = now;

            LinkOutgoing announce;
            announce.toGroup = true;
            announce.message.senderId = ownId;
            announce.message.payload = std::move (state);
            out.push_back (std::move (announce));

            lastAnnounceUs = now;
            dirty = false;
        }

        return out;
    }

    LinkMessage TempoLinkSession::makeBye() const
    {
        return { ownId, LinkBye {} };
    }

    void TempoLinkSession::forgetUnknownPinger (uint64_t senderId)
    {
        unknownPingers.erase (senderId);
    }

    //==============================================================================
    int TempoLinkSession::countFreshSamples (const TempoLinkPeer& peer) const
    {
        return (int) std::count_if (peer.samples.begin(), peer.samples.end(),
                                    [this] (const auto& s) { return nowUs - s.timeUs <= freshSampleUs; });
    }

    bool TempoLinkSession::isSynced (const TempoLinkPeer& peer) const
    {
        // Sync lapses by itself: a peer that keeps announcing but stops answering loses it as its
        // samples pass four seconds.
        return peer.hasState && countFreshSamples (peer) >= 3;
    }

    bool TempoLinkSession::isShownSynced (const TempoLinkPeer& peer) const
    {
        // In clock sync but with a timeline this peer refuses to follow: calling it
        // synced would promise decks in step with a tempo nobody follows.
        double beatNow = 0.0;
        // The order matters, since bringPeerBeatToNow() relies on fresh samples. Only its success
        // counts; the beat is discarded.
        return isSynced (peer) && isFollowableTimeline (peer.state) && bringPeerBeatToNow (peer, nowUs, beatNow);
    }

    bool TempoLinkSession::isOneWay (const TempoLinkPeer& peer) const
    {
        // Until the delay has passed, an unsynced peer is in neither list. A peer known for longer
        // that loses sync counts as one-way immediately.
        if (! peer.hasState || isShownSynced (peer))
            return false;

        // A refused timeline is known at once; a missing reply only after a while.
        return isSynced (peer) || nowUs - peer.firstHeardUs >= oneWayAfterUs;
    }

    int TempoLinkSession::countSyncedPeers() const
    {
        return (int) std::count_if (peers.begin(), peers.end(), [this] (const auto& e) { return isShownSynced (e.second); });
    }

    std::vector<std::string> TempoLinkSession::getSyncedPeerNames() const
    {
        std::vector<std::string> names;

        // The map is sorted by id, so the names keep a steady order between calls.
        for (const auto& [id, peer] : peers)
            if (isShownSynced (peer))
                names.push_back (peer.name);

        return names;
    }

    int TempoLinkSession::countOneWayPeers() const
    {
        // No sender is counted twice: handleState() removes it from unknownPingers, and
        // handlePing() adds only senders without a STATE.
        return (int) std::count_if (peers.begin(), peers.end(), [this] (const auto& e) { return isOneWay (e.second); })
             + (int) unknownPingers.size();
    }

    std::vector<std::string> TempoLinkSession::getOneWayPeerNames() const
    {
        std::vector<std::string> names;

        for (const auto& [id, peer] : peers)
            if (isOneWay (peer))
                names.push_back (peer.name);

        for (const auto& [id, pinger] : unknownPingers)
            names.push_back ("app at " + platform::formatIpv4Address (pinger.endpoint.address));

        return names;
    }
}
