#pragma once

#include "link/LinkMessage.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ql
{
    /** One round trip measured against a peer. */
    struct LinkClockSample
    {
        int64_t rttUs = 0;
        int64_t offsetUs = 0;   // peer clock minus local clock
        int64_t timeUs = 0;     // local time the sample was taken
    };

    /** What this peer knows of another one that announced itself. */
    struct TempoLinkPeer
    {
        std::string name;
        LinkEndpoint endpoint;      // the STATE's source address with the announced port
        int64_t lastHeardUs = 0;
        int64_t firstHeardUs = 0;   // time of the first STATE
        bool hasState = false;
        LinkState state;            // the last STATE
        int64_t stateTimeUs = 0;    // local time that STATE arrived
        std::vector<LinkClockSample> samples;
        uint32_t pingSeq = 0;       // last PING seq sent
        int64_t lastPingUs = 0;     // 0 = never
        int32_t pingsSent = 0;

        /** PINGs sent and not yet answered; a PONG counts only when it echoes one
            of these exactly, so nobody can feed this peer made-up clock samples. */
        struct OutstandingPing
        {
            uint32_t seq = 0;
            int64_t sendTimeUs = 0;
            bool pending = false;
        };

        /** The addresses the peer announced from lately: a host with several
            interfaces announces on each, but answers a PING from whichever its
            routing picks. */
        struct AnnouncedAddress
        {
            uint32_t address = 0;
            int64_t lastUs = 0;
            bool used = false;
        };

        static constexpr size_t maxAnnouncedAddresses = 8;
        std::array<AnnouncedAddress, maxAnnouncedAddresses> announcedFrom {};

        static constexpr size_t maxOutstandingPings = 8;
        std::array<OutstandingPing, maxOutstandingPings> outstanding {};
        size_t nextOutstanding = 0;
    };

    /** A datagram to send: to the multicast group, or to one endpoint. */
    struct LinkOutgoing
    {
        bool toGroup = false;
        LinkEndpoint endpoint;
        LinkMessage message;
    };

    /** The protocol state of one joined tempo link: the own session and timeline,
        the peers, the senders that ping without announcing, the clock samples and
        the rules by which all agree on one session and one timeline.

        Pure logic: it touches no socket and no clock. Every time is microseconds
        of the local steady clock and is passed in; the caller sends what the calls
        return.

        Peers are not trusted: a timeline is adopted or followed only when its tempo,
        beat and session age are within sane bounds, replies count only when they
        answer a ping this peer sent, and every table has a cap so that a flood of
        datagrams cannot grow memory or make this peer flood others.

        Thread-safe: no (the endpoint calls it under its mutex). Realtime-safe: no. */
    class TempoLinkSession
    {
    public:
        TempoLinkSession (uint64_t ownId, uint64_t sessionId, std::string name,
                          double tempo, uint16_t port, int64_t nowUs);

        /** Handles one decoded datagram from the given source; returns the replies. */
        std::vector<LinkOutgoing> onMessage (const LinkMessage& message, LinkEndpoint from, int64_t nowUs);

        /** Expires silent peers, sends due PINGs and the STATE when due. */
        std::vector<LinkOutgoing> tick (int64_t nowUs);

        /** Starts a new timeline version at this tempo, owned by this peer; returns
            the beat at now (0 when the tempo is not positive and finite, or unchanged). */
        double setTempo (double tempo, int64_t nowUs);

        LinkMessage makeBye() const;

        /** Peers in clock sync whose timeline this peer follows. */
        int countSyncedPeers() const;
        std::vector<std::string> getSyncedPeerNames() const;

        /** One-way peers' names in id order, then "app at a.b.c.d" for each sender
            that pings without announcing itself. A peer in clock sync whose
            timeline is refused (out of the followed bounds) counts as one-way. */
        std::vector<std::string> getOneWayPeerNames() const;

        /** The number of entries getOneWayPeerNames() would return, without building them. */
        int countOneWayPeers() const;

        void adoptSession (uint64_t peerId, int64_t nowUs);
        void forgetUnknownPinger (uint64_t senderId);

        //==============================================================================
        uint64_t getOwnId() const noexcept { return ownId; }
        uint64_t getSessionId() const noexcept { return sessionId; }
        int64_t getSessionStartUs() const noexcept { return sessionStartUs; }
        uint64_t getTimelineVersion() const noexcept { return timelineVersion; }
        uint64_t getTimelineOwner() const noexcept { return timelineOwner; }
        double getTempo() const noexcept { return tempo; }
        double getBeat() const noexcept { return beat; }
        int64_t getBeatTimeUs() const noexcept { return beatTimeUs; }
        double getBeatAt (int64_t timeUs) const noexcept;

        struct UnknownPinger
        {
            LinkEndpoint endpoint;
            int64_t lastHeardUs = 0;
        };

        const std::map<uint64_t, TempoLinkPeer>& getPeers() const noexcept { return peers; }
        const std::map<uint64_t, UnknownPinger>& getUnknownPingers() const noexcept { return unknownPingers; }

        //==============================================================================
        static constexpr size_t maxPeers = 64;
        static constexpr size_t maxUnknownPingers = 64;
        static constexpr size_t maxSamplesPerPeer = 32;
        static constexpr int64_t maxRoundTripUs = 1'000'000;

        /** PONGs this peer sends to one source endpoint within one second. */
        static constexpr int maxPongsPerSecond = 20;
        static constexpr size_t maxPongSources = 64;

        /** Bounds of a timeline this peer will adopt or drift toward. */
        static constexpr double minFollowedTempo = 20.0;
        static constexpr double maxFollowedTempo = 999.0;
        static constexpr double maxFollowedBeat = 1.0e9;
        static constexpr int64_t maxFollowedSessionAgeUs = 10LL * 365 * 24 * 3600 * 1'000'000;

        static constexpr int64_t freshSampleUs = 4'000'000;
        static constexpr int64_t peerTimeoutUs = 2'000'000;
        static constexpr int64_t oneWayAfterUs = 1'500'000;
        static constexpr int64_t announceIntervalUs = 250'000;

    private:
        int countFreshSamples (const TempoLinkPeer&) const;
        bool isSynced (const TempoLinkPeer&) const;
        bool isShownSynced (const TempoLinkPeer&) const;
        bool isOneWay (const TempoLinkPeer&) const;
        bool takePongBudget (LinkEndpoint to);
        bool bringPeerBeatToNow (const TempoLinkPeer&, int64_t nowUs, double& result) const;

        void handleState (uint64_t sender, const LinkState&, LinkEndpoint from);
        std::vector<LinkOutgoing> handlePing (uint64_t sender, const LinkPing&, LinkEndpoint from);
        void handlePong (uint64_t sender, const LinkPong&, LinkEndpoint from);
        void rememberAnnouncedAddress (TempoLinkPeer&, uint32_t address) const;
        bool hasAnnouncedFrom (const TempoLinkPeer&, uint32_t address) const;
        void adopt (uint64_t peerId, int64_t nowUs, bool stateJustArrived);

        uint64_t ownId;
        std::string name;
        uint16_t port;
        uint64_t sessionId;
        int64_t sessionStartUs;
        uint64_t timelineVersion = 0;
        uint64_t timelineOwner;
        double tempo;
        double beat = 0.0;
        int64_t beatTimeUs;
        int64_t lastAnnounceUs = 0;
        bool dirty = true;
        std::map<uint64_t, TempoLinkPeer> peers;
        std::map<uint64_t, UnknownPinger> unknownPingers;
        int64_t nowUs;

        struct PongBudget
        {
            int64_t windowStartUs = 0;
            int count = 0;
        };

        std::map<LinkEndpoint, PongBudget> pongBudgets;
    };
}
