#include <gtest/gtest.h>

#include "platform/UdpSocket.h"

#include <vector>

using ql::platform::UdpSocket;

TEST (UdpSocket, datagramsLongerThanTheBufferAreReportedAsTruncated)
{
    constexpr uint32_t loopback = 0x7f000001;
    UdpSocket receiver, sender;
    // Port 0 lets the system pick a free port, which getLocalPort then reports for the sender to
    // aim at.
    ASSERT_TRUE (receiver.open() && receiver.bindToAnyAddress (0));
    ASSERT_TRUE (sender.open());

    struct Case { size_t size; bool truncated; };
    // The cases sit on both sides of the 1500-byte buffer: 1500 just fits, and 1501 loses one
    // byte.
    const Case cases[] = { { 100, false }, { 1500, false }, { 1501, true }, { 4000, true } };

    for (const auto& c : cases)
    {
        const std::vector<uint8_t> datagram (c.size, 0x5a);
        ASSERT_TRUE (sender.sendTo (datagram.data(), datagram.size(), loopback, receiver.getLocalPort()));

        uint8_t buffer[1500];
        UdpSocket::Received received;

        // A fresh Received has to start with a negative size, or this loop would not run at all.
        // The tries are bounded so that a lost datagram fails the test instead of hanging it.
        for (int tries = 0; tries < 200 && received.size < 0; ++tries)
            if (ql::platform::waitUntilReadable (receiver, receiver, 10) != 0)
                received = receiver.receive (buffer, sizeof (buffer));

        ASSERT_GE (received.size, 0) << c.size;
        EXPECT_EQ (received.truncated, c.truncated) << c.size;
        // The size is what was stored, not what was sent: 1501 and 4000 both report 1500.
        EXPECT_EQ ((size_t) received.size, std::min (c.size, sizeof (buffer)));
        EXPECT_EQ (received.address, loopback);
        EXPECT_EQ (received.port, sender.getLocalPort());
    }
}

TEST (UdpSocket, ipv4AddressesParseAndPrintMostSignificantByteFirst)
{
    uint32_t address = 0;
    ASSERT_TRUE (ql::platform::parseIpv4Address ("239.255.69.83", address));
    // 239, 255, 69 and 83 are 0xef, 0xff, 0x45 and 0x53.
    EXPECT_EQ (address, 0xefff4553u);
    EXPECT_EQ (ql::platform::formatIpv4Address (address), "239.255.69.83");

    for (const char* bad : { "", "239.255.69", "256.1.1.1", "::1", "host" })
        EXPECT_FALSE (ql::platform::parseIpv4Address (bad, address)) << bad;
}
