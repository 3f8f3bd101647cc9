/*
 * Fixes the wire format of the tempo link datagrams byte by byte. Golden hex strings for the four
 * message types are compared with the encoder's output and fed to the decoder, so an error made
 * alike in both directions still shows. The malformed cases are mostly made by altering one thing
 * in a golden datagram, which ties each rejection to a single rule. The remaining tests mark the
 * other side of those limits: extreme values that are still read, and names cut to 32 bytes.
 */
#include <gtest/gtest.h>

#include "link/TempoLink.h"

#include <cmath>
#include <cstring>
#include <limits>

using ql::LinkMessage;
using ql::TempoLink;

namespace
{
    // Spaces are skipped between byte pairs only, so groups in the input need an even number of
    // digits.
    std::vector<uint8_t> fromHex (const std::string& hex)
    {
        std::vector<uint8_t> bytes;

        for (size_t i = 0; i + 1 < hex.size();)
        {
            if (hex[i] == ' ') { ++i; continue; }
            bytes.push_back ((uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));
            i += 2;
        }

        return bytes;
    }

    std::optional<LinkMessage> decode (const std::vector<uint8_t>& bytes)
    {
        return TempoLink::decode (bytes.data(), bytes.size());
    }

    // Must stay in step with stateHex below. The ids use a different value in each byte, so
    // swapped bytes or fields would show, and the negative beat and send time exercise the sign.
    LinkMessage makeState (std::string name = "ab")
    {
        ql::LinkState s;
        s.port = 20850;
        s.name = std::move (name);
        s.sessionId = 0x1112131415161718ull;
        s.sessionAgeUs = 1000;
        s.timelineVersion = 3;
        s.timelineOwner = 0x2122232425262728ull;
        s.tempo = 120.0;
        s.beat = -1.5;
        s.beatTimeUs = 1234567890;
        s.sendTimeUs = -1;
        return { 0x0102030405060708ull, s };
    }

    // Numbers are big-endian. A 16-byte header holds magic, version at 4, type at 5, two reserved
    // bytes and the sender id at 8. Then come the port at 16, the name length at 18, the name
    // itself, and eight fields of 8 bytes.
    const std::string stateHex = "4C4E4B31 01 01 0000 0102030405060708 5172 02 6162 1112131415161718 00000000000003E8 "
                                 "0000000000000003 2122232425262728 405E000000000000 BFF8000000000000 "
                                 "00000000499602D2 FFFFFFFFFFFFFFFF";
    const std::string pingHex = "4C4E4B31 01 02 0000 0102030405060708 DEADBEEF 0000000100000002";
    const std::string pongHex = "4C4E4B31 01 03 0000 0102030405060708 00000007 0000000000000005 FFFFFFFFFFFFFFFE";
    const std::string byeHex = "4C4E4B31 01 04 0000 0102030405060708";

    // Offset of the tempo field in the golden STATE (name of 2 bytes).
    constexpr size_t stateTempoAt = 51 + 2;
    // With a name of n bytes the tempo starts at 19 + n + 4 x 8 = 51 + n, after four 8-byte
    // fields, and the beat follows 8 bytes later.
    constexpr size_t stateBeatAt = 59 + 2;

    // Overwrites 8 bytes in place with the most significant first, so 120.0 begins with 0x40. The
    // buffer must already reach at + 8. Copying the bits lets the tests plant NaN and infinity as
    // well.
    void putDouble (std::vector<uint8_t>& bytes, size_t at, double value)
    {
        uint64_t bits;
        std::memcpy (&bits, &value, 8);

        for (int i = 0; i < 8; ++i)
            bytes[at + (size_t) i] = (uint8_t) (bits >> (56 - 8 * i));
    }
}

TEST (TempoLinkDatagrams, everyTypeEncodesToItsGoldenBytesAndDecodesBack)
{
    const std::pair<LinkMessage, std::string> cases[] = {
        { makeState(), stateHex },
        { { 0x0102030405060708ull, ql::LinkPing { 0xdeadbeef, 0x100000002ll } }, pingHex },
        { { 0x0102030405060708ull, ql::LinkPong { 7, 5, -2 } }, pongHex },
        { { 0x0102030405060708ull, ql::LinkBye {} }, byeHex },
    };

    for (const auto& [message, hex] : cases)
    {
        const auto golden = fromHex (hex);
        EXPECT_EQ (TempoLink::encode (message), golden) << hex;

        const auto decoded = decode (golden);
        ASSERT_TRUE (decoded.has_value()) << hex;
        EXPECT_TRUE (*decoded == message) << hex;
    }

    EXPECT_EQ (fromHex (stateHex).size(), 83u + 2u);
}

TEST (TempoLinkDatagrams, malformedDatagramsAreDropped)
{
    const auto state = fromHex (stateHex);
    const auto ping = fromHex (pingHex);
    const auto pong = fromHex (pongHex);
    const auto bye = fromHex (byeHex);

    // Takes the datagram by value, so the golden bytes stay intact for the next case.
    auto changed = [] (std::vector<uint8_t> bytes, size_t at, uint8_t value)
    {
        bytes[at] = value;
        return bytes;
    };

    auto withTempo = [&] (double tempo)
    {
        auto bytes = state;
        putDouble (bytes, stateTempoAt, tempo);
        return bytes;
    };

    auto withBeat = [&] (double beat)
    {
        auto bytes = state;
        putDouble (bytes, stateBeatAt, beat);
        return bytes;
    };

    auto cut = [] (std::vector<uint8_t> bytes, size_t size)
    {
        bytes.resize (size);
        return bytes;
    };

    auto zeroSender = bye;
    // The sender id fills the rest of a BYE from offset 8, so this clears the id and nothing else.
    std::fill (zeroSender.begin() + 8, zeroSender.end(), 0);

    auto nameTooLong = state; // length byte 33 with enough bytes after it
    nameTooLong[18] = 33;
    // A 33-byte name needs 83 + 33 = 116 bytes and this makes 125, so the datagram can only fail
    // on the name limit and not for being short.
    nameTooLong.resize (nameTooLong.size() + 40, 0);

    // Ends right after the length byte, which announces two bytes that aren't there.
    auto nameBeyondEnd = cut (state, 19);
    nameBeyondEnd[18] = 2;

    auto oversize = bye;
    // Extra bytes after a BYE are accepted, as the next test shows, so only the total size can
    // cause this rejection.
    oversize.resize (TempoLink::receiveBufferSize + 1, 0);

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        { "empty", {} },
        { "15 bytes", cut (bye, 15) },
        { "wrong magic", changed (bye, 3, '2') },
        { "version 2", changed (bye, 4, 2) },
        { "version 0", changed (bye, 4, 0) },
        { "type 0", changed (bye, 5, 0) },
        { "type 5", changed (bye, 5, 5) },
        { "zero sender id", zeroSender },
        { "name length 33", nameTooLong },
        { "name past the end", nameBeyondEnd },
        { "tempo 0", withTempo (0.0) },
        { "negative tempo", withTempo (-120.0) },
        { "tempo 10000", withTempo (10000.0) },
        { "NaN tempo", withTempo (std::nan ("")) },
        { "infinite tempo", withTempo (std::numeric_limits<double>::infinity()) },
        { "infinite beat", withBeat (-std::numeric_limits<double>::infinity()) },
        { "NaN beat", withBeat (std::nan ("")) },
        { "STATE one byte short", cut (state, state.size() - 1) },
        { "PING cut after its seq", cut (ping, 20) },
        { "PONG one byte short", cut (pong, pong.size() - 1) },
        { "larger than the receive buffer", oversize },
    };

    // The label names the failing case, since the loop itself gives no hint which datagram was
    // wrongly accepted.
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE (decode (bytes).has_value()) << what;
}

TEST (TempoLinkDatagrams, edgeValuesThatAreStillRead)
{
    auto fast = fromHex (stateHex);
    // The upper tempo limit is exclusive: 10000 is refused above, while 9999.9 is read back bit
    // for bit.
    putDouble (fast, stateTempoAt, 9999.9);
    ASSERT_TRUE (decode (fast).has_value());
    EXPECT_EQ (std::get<ql::LinkState> (decode (fast)->payload).tempo, 9999.9);

    auto byeWithExtra = fromHex (byeHex);
    byeWithExtra.insert (byeWithExtra.end(), { 1, 2, 3 });
    EXPECT_TRUE (decode (byeWithExtra).has_value());

    auto reserved = fromHex (byeHex);
    // The reserved bytes are written as zero but not checked on reading.
    reserved[6] = 0xff;
    reserved[7] = 0x01;
    EXPECT_TRUE (decode (reserved).has_value());

    const auto longest = TempoLink::encode (makeState (std::string (32, 'n')));
    // 83 fixed bytes plus the 32-byte name limit make the longest STATE.
    EXPECT_EQ (longest.size(), 115u);
    ASSERT_TRUE (TempoLink::decode (longest.data(), longest.size()).has_value());
    EXPECT_EQ (std::get<ql::LinkState> (TempoLink::decode (longest.data(), longest.size())->payload).name, std::string (32, 'n'));
}

TEST (TempoLinkDatagrams, longNamesAreCutOnACharacterBoundary)
{
    const std::string e = "\xc3\xa9";         // two bytes
    const std::string euro = "\xe2\x82\xac";  // three bytes

    // The limit counts bytes, not characters. A character that would cross byte 32 is dropped
    // whole: 30 x plus the three-byte euro sign would be 33, so 30 bytes remain, while 29 plus 3
    // fits exactly.
    const std::pair<std::string, std::string> cases[] = {
        { std::string (40, 'x'), std::string (32, 'x') },
        { std::string (32, 'x'), std::string (32, 'x') },
        { std::string (31, 'x') + e, std::string (31, 'x') },               // é would straddle byte 32
        { std::string (30, 'x') + e + "y", std::string (30, 'x') + e },     // é ends at byte 32
        { std::string (30, 'x') + euro, std::string (30, 'x') },
        { std::string (29, 'x') + euro + "zz", std::string (29, 'x') + euro },
        { "", "" },
    };

    for (const auto& [name, expected] : cases)
    {
        const auto bytes = TempoLink::encode (makeState (name));
        // The length byte must give the size after cutting, as the decoder uses it to find the
        // fields behind the name.
        EXPECT_EQ (bytes[18], expected.size()) << name;
        const auto decoded = TempoLink::decode (bytes.data(), bytes.size());
        ASSERT_TRUE (decoded.has_value()) << name;
        EXPECT_EQ (std::get<ql::LinkState> (decoded->payload).name, expected);
    }
}
