/*
 * Wraps one non-blocking IPv4 UDP socket, with helpers that wait on two sockets, list interfaces
 * and convert addresses. Callers pass and get addresses and ports in host byte order; they are
 * converted right at the system calls. open has to succeed first, because the options, binding,
 * joining, sending and receiving all work on its descriptor. A member that returns false has
 * stored errno through fail.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace ql::platform
{
    namespace
    {
        sockaddr_in makeAddress (uint32_t address, uint16_t port) noexcept
        {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl (address);
            a.sin_port = htons (port);
            return a;
        }
    }

    UdpSocket::~UdpSocket() { close(); }

    // The source is left with -1, so the descriptor keeps a single owner and is closed once.
    UdpSocket::UdpSocket (UdpSocket&& other) noexcept
        : handle (std::exchange (other.handle, -1)), lastErrorNumber (other.lastErrorNumber) {}

    UdpSocket& UdpSocket::operator= (UdpSocket&& other) noexcept
    {
        // Without this test, assigning a socket to itself would close its own descriptor.
        if (this != &other)
        {
            close();
            handle = std::exchange (other.handle, -1);
            lastErrorNumber = other.lastErrorNumber;
        }

        return *this;
    }

    // Must run straight after the failed call, before anything else changes errno. The fixed false
    // lets callers write the test followed by || fail().
    bool UdpSocket::fail() noexcept
    {
        lastErrorNumber = errno;
        return false;
    }

    bool UdpSocket::open()
    {
        // Opening again starts from a new socket, so options, port and group memberships have to
        // be set afresh.
        close();
        handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
        return handle >= 0 || fail();
    }

    void UdpSocket::close() noexcept
    {
        if (handle >= 0)
            ::close (handle);

        // Makes a second close harmless; the old number may by then belong to another open file.
        handle = -1;
    }

    // Call before bindToAnyAddress, since bind is where the kernel looks at this option.
    bool UdpSocket::setReuseAddress (bool on)
    {
        const int value = on ? 1 : 0;
        return ::setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &value, sizeof (value)) == 0 || fail();
    }

    bool UdpSocket::bindToAnyAddress (uint16_t port)
    {
        const auto a = makeAddress (INADDR_ANY, port);
        return ::bind (handle, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) == 0 || fail();
    }

    // Tells which port the kernel chose after binding to port 0. A result of 0 means not bound or
    // a failed query, and lastErrorNumber is left as it was.
    uint16_t UdpSocket::getLocalPort() const
    {
        sockaddr_in a {};
        socklen_t length = sizeof (a);

        if (::getsockname (handle, reinterpret_cast<sockaddr*> (&a), &length) != 0)
            return 0;

        return ntohs (a.sin_port);
    }

    // A value of 1 keeps group datagrams on the local network; the kernel refuses values above
    // 255.
    bool UdpSocket::setMulticastTtl (int hops)
    {
        const int value = hops;
        return ::setsockopt (handle, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof (value)) == 0 || fail();
    }

    // On Linux the sender's setting decides whether sockets on this host also get its group
    // datagrams.
    bool UdpSocket::setMulticastLoop (bool on)
    {
        const int value = on ? 1 : 0;
        return ::setsockopt (handle, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof (value)) == 0 || fail();
    }

    // When off, the socket gets datagrams only for groups it joined itself. Linux starts with it
    // on, which also lets in groups that other sockets on this host have joined.
    bool UdpSocket::setMulticastAll (bool on)
    {
        const int value = on ? 1 : 0;
        return ::setsockopt (handle, IPPROTO_IP, IP_MULTICAST_ALL, &value, sizeof (value)) == 0 || fail();
    }

    // Affects only where group datagrams leave; joinGroup chooses where they are received.
    bool UdpSocket::setMulticastInterface (uint32_t interfaceAddress)
    {
        in_addr a {};
        a.s_addr = htonl (interfaceAddress);
        return ::setsockopt (handle, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof (a)) == 0 || fail();
    }

    // A membership covers one group on one interface, so listening on several interfaces takes one
    // call for each. Joining the same pair twice fails.
    bool UdpSocket::joinGroup (uint32_t groupAddress, uint32_t interfaceAddress)
    {
        ip_mreq request {};
        request.imr_multiaddr.s_addr = htonl (groupAddress);
        request.imr_interface.s_addr = htonl (interfaceAddress);
        return ::setsockopt (handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof (request)) == 0 || fail();
    }

    bool UdpSocket::sendTo (const void* data, size_t size, uint32_t address, uint16_t port)
    {
        const auto a = makeAddress (address, port);
        const auto sent = ::sendto (handle, data, size, MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*> (&a), sizeof (a));
        // A datagram is sent whole or not at all. As the socket does not block, a full send buffer
        // fails here with EAGAIN.
        return sent == (ssize_t) size || fail();
    }

    UdpSocket::Received UdpSocket::receive (void* buffer, size_t capacity)
    {
        Received result;
        sockaddr_in from {};
        socklen_t fromLength = sizeof (from);

        // MSG_TRUNC makes recvfrom return the datagram's real length, so a datagram
        // cut to the buffer is recognised instead of being parsed as a short one.
        const auto length = ::recvfrom (handle, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*> (&from), &fromLength);

        if (length < 0)
        {
            // An empty queue also ends here, with EAGAIN stored, so this is not necessarily a
            // broken socket.
            fail();
            return result;
        }

        // A 2000-byte datagram read into 1500 bytes gives truncated as true and size as 1500.
        result.truncated = (size_t) length > capacity;
        result.size = (int) std::min ((size_t) length, capacity);
        result.address = ntohl (from.sin_addr.s_addr);
        result.port = ntohs (from.sin_port);
        return result;
    }

    // Returns a bit mask: 1 for the first socket, 2 for the second, 3 for both. A timeout, an
    // interrupting signal and a failed poll all give 0. A negative timeout waits without limit.
    int waitUntilReadable (const UdpSocket& first, const UdpSocket& second, int timeoutMilliseconds)
    {
        pollfd fds[2] {};
        fds[0].fd = first.getHandle();
        fds[0].events = POLLIN;
        fds[1].fd = second.getHandle();
        fds[1].events = POLLIN;

        if (::poll (fds, 2, timeoutMilliseconds) <= 0)
            return 0;

        return ((fds[0].revents & POLLIN) != 0 ? 1 : 0) | ((fds[1].revents & POLLIN) != 0 ? 2 : 0);
    }

    std::vector<uint32_t> getMulticastInterfaceAddresses()
    {
        std::vector<uint32_t> result;
        ifaddrs* list = nullptr;

        if (::getifaddrs (&list) != 0)
            return result;

        for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
        {
            // An interface without an address has a null ifa_addr, so that is tested before the
            // family is read.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;

            const auto flags = entry->ifa_flags;

            // Loopback carries no IFF_MULTICAST flag on Linux but delivers group
            // traffic between programs on this host, which is all a lone machine has.
            if ((flags & IFF_UP) == 0 || (flags & (IFF_MULTICAST | IFF_LOOPBACK)) == 0)
                continue;

            const auto address = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr);

            // An address that appears on several entries is kept once, at its first place.
            if (std::find (result.begin(), result.end(), address) == result.end())
                result.push_back (address);
        }

        ::freeifaddrs (list);
        return result;
    }

    bool parseIpv4Address (const std::string& text, uint32_t& address)
    {
        in_addr a {};

        // inet_pton wants four decimal parts, so 10.1 or a host name is refused and address keeps
        // its old value.
        if (::inet_pton (AF_INET, text.c_str(), &a) != 1)
            return false;

        address = ntohl (a.s_addr);
        return true;
    }

    std::string formatIpv4Address (uint32_t address)
    {
        // The highest byte comes first: 0xC0A80001 becomes 192.168.0.1.
        return std::to_string ((address >> 24) & 0xff) + "." + std::to_string ((address >> 16) & 0xff) + "."
             + std::to_string ((address >> 8) & 0xff) + "." + std::to_string (address & 0xff);
    }
}
