#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ql::platform
{
    /** One IPv4 UDP socket (POSIX), closed by its destructor. Addresses are IPv4 in
        host byte order, ports in host order.

        Every call that can fail returns false (or -1) and keeps the errno in
        getLastErrorNumber(), so that the caller can compose its own message.

        Thread-safe: no; one thread at a time (the link opens and closes its
        sockets on the message thread and uses them on its own thread in between).
        Realtime-safe: no. */
    class UdpSocket
    {
    public:
        UdpSocket() = default;
        ~UdpSocket();

        UdpSocket (UdpSocket&&) noexcept;
        UdpSocket& operator= (UdpSocket&&) noexcept;
        UdpSocket (const UdpSocket&) = delete;
        UdpSocket& operator= (const UdpSocket&) = delete;

        bool open();
        void close() noexcept;
        bool isOpen() const noexcept { return handle >= 0; }
        int getHandle() const noexcept { return handle; }

        bool setReuseAddress (bool on);

        /** Binds to any local address at the port; 0 picks an ephemeral port. */
        bool bindToAnyAddress (uint16_t port);

        /** The bound local port, or 0 when unknown. */
        uint16_t getLocalPort() const;

        bool setMulticastTtl (int hops);
        bool setMulticastLoop (bool on);

        /** Off: a socket bound to a port receives only the groups it joined itself,
            not every group some other socket on this host joined on that port. */
        bool setMulticastAll (bool on);

        /** The interface (by its IPv4 address) that multicast datagrams leave by. */
        bool setMulticastInterface (uint32_t interfaceAddress);

        /** Joins the group on the interface with the given address. */
        bool joinGroup (uint32_t groupAddress, uint32_t interfaceAddress);

        bool sendTo (const void* data, size_t size, uint32_t address, uint16_t port);

        struct Received
        {
            int size = -1;           // bytes received; -1 when nothing could be read
            bool truncated = false;  // the datagram was longer than the buffer
            uint32_t address = 0;
            uint16_t port = 0;
        };

        /** Reads one datagram without blocking. A datagram longer than the buffer is
            consumed and reported as truncated. */
        Received receive (void* buffer, size_t capacity);

        int getLastErrorNumber() const noexcept { return lastErrorNumber; }

    private:
        bool fail() noexcept;

        int handle = -1;
        int lastErrorNumber = 0;
    };

    /** Waits up to timeoutMilliseconds until one of the sockets can be read; returns
        a bit mask: 1 for the first, 2 for the second, 0 on time-out or error. */
    int waitUntilReadable (const UdpSocket& first, const UdpSocket& second, int timeoutMilliseconds);

    /** IPv4 addresses of every interface that is up and can carry multicast,
        loopback included, in the order the system lists them, without repeats. */
    std::vector<uint32_t> getMulticastInterfaceAddresses();

    /** Parses a dotted IPv4 address; false when it is not one. */
    bool parseIpv4Address (const std::string& text, uint32_t& address);

    /** "a.b.c.d", most significant byte first. */
    std::string formatIpv4Address (uint32_t address);
}
