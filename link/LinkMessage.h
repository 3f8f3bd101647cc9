#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ql
{
    /** A peer's announcement of itself and of its session's timeline. Clock values
        are microseconds of the sender's steady clock. */
    struct LinkState
    {
        uint16_t port = 0;          // the sender's unicast port, where it takes pings
        std::string name;           // display name, at most 32 bytes of UTF-8
        uint64_t sessionId = 0;
        int64_t sessionAgeUs = 0;
        uint64_t timelineVersion = 0;
        uint64_t timelineOwner = 0; // a peer id
        double tempo = 0.0;         // beats per minute
        double beat = 0.0;
        int64_t beatTimeUs = 0;     // sender's clock at which the timeline is at `beat`
        int64_t sendTimeUs = 0;     // informational; receivers do not use it

        bool operator== (const LinkState& o) const noexcept
        {
            return port == o.port && name == o.name && sessionId == o.sessionId && sessionAgeUs == o.sessionAgeUs
                && timelineVersion == o.timelineVersion && timelineOwner == o.timelineOwner && tempo == o.tempo
                && beat == o.beat && beatTimeUs == o.beatTimeUs && sendTimeUs == o.sendTimeUs;
        }
    };

    /** A clock-offset probe sent to one peer. */
    struct LinkPing
    {
        uint32_t seq = 0;
        int64_t sendTimeUs = 0;     // the pinger's clock

        bool operator== (const LinkPing& o) const noexcept { return seq == o.seq && sendTimeUs == o.sendTimeUs; }
    };

    /** The reply to a LinkPing. */
    struct LinkPong
    {
        uint32_t seq = 0;           // echoed
        int64_t pingTimeUs = 0;     // the ping's sendTimeUs, echoed
        int64_t replyTimeUs = 0;    // the responder's clock when it answered

        bool operator== (const LinkPong& o) const noexcept
        {
            return seq == o.seq && pingTimeUs == o.pingTimeUs && replyTimeUs == o.replyTimeUs;
        }
    };

    /** Sent to the group when a peer leaves. */
    struct LinkBye
    {
        bool operator== (const LinkBye&) const noexcept { return true; }
    };

    /** One datagram of the tempo link: the sender's id (never 0) and one payload. */
    struct LinkMessage
    {
        uint64_t senderId = 0;
        std::variant<LinkState, LinkPing, LinkPong, LinkBye> payload;

        bool operator== (const LinkMessage& o) const { return senderId == o.senderId && payload == o.payload; }
    };

    /** An IPv4 address (host order) and UDP port. */
    struct LinkEndpoint
    {
        uint32_t address = 0;
        uint16_t port = 0;

        bool operator== (const LinkEndpoint& o) const noexcept { return address == o.address && port == o.port; }
        bool operator!= (const LinkEndpoint& o) const noexcept { return ! (*this == o); }
        bool operator< (const LinkEndpoint& other) const noexcept
        {
            return address != other.address ? address < other.address : port < other.port;
        }
    };
}
