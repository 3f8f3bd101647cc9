/*
 * Translates between LinkMessage and the bytes on the wire. Both directions share a 16-byte
 * header, followed by a payload whose layout depends on the type byte. encode and decode must list
 * the fields in the same order and width, as nothing in the datagram marks where a field begins.
 * decode reads a payload through to its end and then checks once whether the bytes sufficed.
 */
#include "link/LinkReader.h"
#include "link/LinkWriter.h"
#include "link/TempoLink.h"

#include <cmath>

namespace ql
{
    namespace
    {
        constexpr uint8_t magic[4] = { 'L', 'N', 'K', '1' };
        constexpr uint8_t wireVersion = 1;
        // Magic 4, version 1, type 1, two zero bytes and the sender id 8.
        constexpr size_t headerSize = 16;

        enum Type : uint8_t { stateType = 1, pingType = 2, pongType = 3, byeType = 4 };

        // A plain byte cut could end the name in the middle of a multi-byte
        // character, which every receiver would then show as garbage.
        std::string_view cutName (const std::string& name)
        {
            // The view points into `name`, which must outlive it. With 31 ASCII letters and a
            // two-byte character (33 bytes), n starts at 32, where a continuation byte stands, and
            // steps back to 31, dropping the whole character.
            auto n = std::min (name.size(), TempoLink::maxNameBytes);

            if (n < name.size())
                while (n > 0 && (static_cast<uint8_t> (name[n]) & 0xc0) == 0x80)
                    --n;

            return std::string_view (name).substr (0, n);
        }
    }

    std::vector<uint8_t> TempoLink::encode (const LinkMessage& message)
    {
        LinkWriter w;
        // Enough for the largest message without regrowth: a state with a full name takes 16 + 3 +
        // 32 + 64 = 115 bytes.
        w.bytes.reserve (128);
        w.bytes.insert (w.bytes.end(), std::begin (magic), std::end (magic));
        w.writeU8 (wireVersion);

        // Remembers where the type byte goes; the 0 is overwritten once the payload's kind is
        // known.
        const auto typeAt = w.bytes.size();
        w.writeU8 (0);
        w.writeU16 (0);
        w.writeU64 (message.senderId);

        if (const auto* s = std::get_if<LinkState> (&message.payload))
        {
            w.bytes[typeAt] = stateType;
            const auto name = cutName (s->name);
            w.writeU16 (s->port);
            w.writeU8 ((uint8_t) name.size());
            w.writeBytes (name);
            w.writeU64 (s->sessionId);
            w.writeI64 (s->sessionAgeUs);
            w.writeU64 (s->timelineVersion);
            w.writeU64 (s->timelineOwner);
            w.writeDouble (s->tempo);
            w.writeDouble (s->beat);
            w.writeI64 (s->beatTimeUs);
            w.writeI64 (s->sendTimeUs);
        }
        else if (const auto* ping = std::get_if<LinkPing> (&message.payload))
        {
            w.bytes[typeAt] = pingType;
            w.writeU32 (ping->seq);
            w.writeI64 (ping->sendTimeUs);
        }
        else if (const auto* pong = std::get_if<LinkPong> (&message.payload))
        {
            w.bytes[typeAt] = pongType;
            w.writeU32 (pong->seq);
            w.writeI64 (pong->pingTimeUs);
            w.writeI64 (pong->replyTimeUs);
        }
        else
        {
            w.bytes[typeAt] = byeType;
        }

        // The move is needed because a member of a local object would otherwise be copied on
        // return.
        return std::move (w.bytes);
    }

    std::optional<LinkMessage> TempoLink::decode (const uint8_t* bytes, size_t length)
    {
        // Longer than the receive buffer means it was cut on the way in.
        if (bytes == nullptr || length < headerSize || length > TempoLink::receiveBufferSize || std::memcmp (bytes, magic, 4) != 0 || bytes[4] != wireVersion)
            return std::nullopt;

        // Starts behind the magic and version. The length check guarantees a whole header, so the
        // reads up to the sender id can't run short.
        LinkReader r (bytes + 5, length - 5);
        const auto type = r.readU8();
        r.skip (2);

        LinkMessage message;
        message.senderId = r.readU64();

        if (message.senderId == 0)
            return std::nullopt;

        switch (type)
        {
            case stateType:
            {
                LinkState s;
                s.port = r.readU16();
                const auto nameLength = r.readU8();

                // Checked before the name is read, so a bad length byte never leads to a string
                // over 32 bytes.
                if (nameLength > maxNameBytes || nameLength > r.getRemaining())
                    return std::nullopt;

                s.name = r.readBytes (nameLength);
                s.sessionId = r.readU64();
                s.sessionAgeUs = r.readI64();
                s.timelineVersion = r.readU64();
                s.timelineOwner = r.readU64();
                s.tempo = r.readDouble();
                s.beat = r.readDouble();
                s.beatTimeUs = r.readI64();
                s.sendTimeUs = r.readI64();

                // The negated range test also turns away NaN and infinity. A state cut off before
                // its tempo reads as 0 and fails here as well.
                if (! (s.tempo > 0.0 && s.tempo < 10000.0) || ! std::isfinite (s.beat))
                    return std::nullopt;

                message.payload = std::move (s);
                break;
            }

            case pingType:
            {
                LinkPing p;
                p.seq = r.readU32();
                p.sendTimeUs = r.readI64();
                message.payload = p;
                break;
            }

            case pongType:
            {
                LinkPong p;
                p.seq = r.readU32();
                p.pingTimeUs = r.readI64();
                p.replyTimeUs = r.readI64();
                message.payload = p;
                break;
            }

            case byeType:
                message.payload = LinkBye {};
                break;

            default:
                return std::nullopt;
        }

        // Catches payloads that ended early, whose absent fields were read as 0. Surplus bytes
        // after the last field are ignored.
        if (! r.isOk())
            return std::nullopt;

        return message;
    }
}
