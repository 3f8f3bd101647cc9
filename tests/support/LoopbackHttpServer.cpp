/*
 * Serves scripted HTTP responses on a loopback port, including slow, endless, wrongly sized and
 * cut-off ones. One thread accepts connections and gives each its own thread, which reads a single
 * request, records it, asks the handler for a response and sends that in the requested framing
 * before closing. The mutex guards the recorded requests and the list of connection threads, while
 * the `stopping` flag ends the accept loop, pauses and sends early. The handler runs outside the
 * mutex on connection threads, so it can be entered by several at once and may call the request
 * getters.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace ql::test
{
    namespace
    {
        std::string toLower (std::string s)
        {
            std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            return s;
        }

        // Decodes form encoding: "a+b%21" becomes "a b!". A '%' with fewer than two characters
        // after it is copied as it stands.
        std::string percentDecode (const std::string& s)
        {
            std::string out;

            for (size_t i = 0; i < s.size(); ++i)
            {
                if (s[i] == '+')
                    out += ' ';
                else if (s[i] == '%' && i + 2 < s.size())
                {
                    out += (char) std::strtol (s.substr (i + 1, 2).c_str(), nullptr, 16);
                    i += 2;
                }
                else
                    out += s[i];
            }

            return out;
        }

        // Splits at '&' and '=' before decoding, so an encoded "%26" inside a value doesn't end
        // it. In "a=1&b=x+y", "b" gives "x y". The first match wins; a name without '=' and an
        // absent name both give an empty string.
        std::string findParameter (const std::string& encoded, const std::string& name)
        {
            std::stringstream stream (encoded);
            std::string pair;

            while (std::getline (stream, pair, '&'))
            {
                const auto eq = pair.find ('=');

                if (percentDecode (pair.substr (0, eq)) == name)
                    return eq == std::string::npos ? std::string() : percentDecode (pair.substr (eq + 1));
            }

            return {};
        }

        const char* reasonFor (int status)
        {
            switch (status)
            {
                case 200: return "OK";
                case 301: return "Moved Permanently";
                case 302: return "Found";
                case 307: return "Temporary Redirect";
                case 400: return "Bad Request";
                case 401: return "Unauthorized";
                case 403: return "Forbidden";
                case 404: return "Not Found";
                case 429: return "Too Many Requests";
                default:  return "Status";
            }
        }
    }

    std::string LoopbackHttpServer::Request::header (const std::string& name) const
    {
        // Names are stored in lower case by serve(), so lowering the argument makes the lookup
        // ignore case.
        const auto found = headers.find (toLower (name));
        return found == headers.end() ? std::string() : found->second;
    }

    std::string LoopbackHttpServer::Request::parameter (const std::string& name) const
    {
        // The query goes first; the body is searched when the query lacks the name or holds it
        // with an empty value.
        auto value = findParameter (query, name);
        return value.empty() ? findParameter (body, name) : value;
    }

    LoopbackHttpServer::Response LoopbackHttpServer::Response::json (int status, std::string body)
    {
        Response r;
        r.status = status;
        r.body = std::move (body);
        r.headers.push_back ({ "Content-Type", "application/json" });
        return r;
    }

    LoopbackHttpServer::LoopbackHttpServer (Handler h) : handler (std::move (h))
    {
        // A proxy from the environment must not see loopback traffic.
        ::setenv ("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv ("NO_PROXY", "127.0.0.1,localhost", 1);

        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one, so parallel tests don't collide. getsockname
        // below reads back which it was.
        address.sin_port = 0;

        if (::bind (listener, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listener, 16) != 0)
            throw std::runtime_error ("can't listen on 127.0.0.1");

        socklen_t length = sizeof (address);
        ::getsockname (listener, (sockaddr*) &address, &length);
        port = ntohs (address.sin_port);

        // Started last, once the listener and the port are set.
        acceptor = std::thread ([this] { acceptLoop(); });
    }

    LoopbackHttpServer::~LoopbackHttpServer()
    {
        // The order matters: once the acceptor has been joined nothing more is added to
        // `connections`, and the listener is no longer polled when it is closed.
        stopping = true;
        acceptor.join();
        ::close (listener);

        std::vector<std::thread> running;

        {
            // The threads are moved out under the lock but joined without it, because a connection
            // thread may still need the lock to record its request.
            const std::lock_guard<std::mutex> guard (lock);
            running.swap (connections);
        }

        for (auto& t : running)
            t.join();
    }

    std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return requests;
    }

    int LoopbackHttpServer::countRequests (const std::string& path) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Compares the path without its query, so a request for "/a?x=1" counts for "/a".
        return (int) std::count_if (requests.begin(), requests.end(), [&] (const Request& r) { return r.path == path; });
    }

    void LoopbackHttpServer::pause (int milliseconds)
    {
        // Sleeps in 5 ms steps so that destruction can cut a long delay short. A delay of zero
        // returns at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (! stopping && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    void LoopbackHttpServer::acceptLoop()
    {
        while (! stopping)
        {
            pollfd entry { listener, POLLIN, 0 };

            // The 50 ms timeout bounds how long the loop takes to notice `stopping`; a plain
            // blocking accept would leave the destructor waiting for a client.
            if (::poll (&entry, 1, 50) <= 0)
                continue;

            const int socket = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

            if (socket < 0)
                continue;

            const std::lock_guard<std::mutex> guard (lock);
            // The thread owns the socket and closes it however serve() returns. Finished threads
            // stay in the list until the destructor joins them.
            connections.emplace_back ([this, socket] { serve (socket); ::close (socket); });
        }
    }

    bool LoopbackHttpServer::sendAll (int socket, const std::string& data)
    {
        size_t sent = 0;

        while (sent < data.size() && ! stopping)
        {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the client into an error result; otherwise SIGPIPE could end the test
            // process.
            const auto n = ::send (socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return sent == data.size();
    }

    void LoopbackHttpServer::serve (int socket)
    {
        // A client that goes silent makes recv fail after 5 seconds, so the thread can't hang for
        // good.
        timeval timeout { 5, 0 };
        ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

        std::string received;
        char buffer[4096];

        // The blank line ending the headers may arrive split across reads, so the whole text is
        // searched each time. Headers that don't end within about 64 KB are dropped without a
        // response.
        while (received.find ("\r\n\r\n") == std::string::npos && received.size() < 65536)
        {
            const auto n = ::recv (socket, buffer, sizeof (buffer), 0);

            if (n <= 0)
                return;

            received.append (buffer, (size_t) n);
        }

        const auto headerEnd = received.find ("\r\n\r\n");

        if (headerEnd == std::string::npos)
            return;

        Request request;
        std::istringstream head (received.substr (0, headerEnd));
        std::string line, target, version;
        std::getline (head, line);
        // Splits at white space: "GET /a?b=1 HTTP/1.1" gives method "GET" and target "/a?b=1". The
        // trailing '\r' counts as white space and is left out.
        std::istringstream (line) >> request.method >> target >> version;

        const auto q = target.find ('?');
        request.path = target.substr (0, q);
        request.query = q == std::string::npos ? std::string() : target.substr (q + 1);

        while (std::getline (head, line))
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            const auto colon = line.find (':');

            if (colon == std::string::npos)
                continue;

            auto value = line.substr (colon + 1);
            // Leading spaces go; a value of nothing but spaces becomes empty. A repeated header
            // keeps its last value.
            value.erase (0, value.find_first_not_of (' '));
            request.headers[toLower (line.substr (0, colon))] = value;
        }

        // The last read may already have brought part of the body along, so the loop below fetches
        // just the rest, up to 1 MiB. Without a Content-Length atol gives 0 and nothing more is
        // read.
        request.body = received.substr (headerEnd + 4);
        const auto wanted = (size_t) std::min (1L << 20, std::atol (request.header ("content-length").c_str()));

        while (request.body.size() < wanted)
        {
            const auto n = ::recv (socket, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            request.body.append (buffer, (size_t) n);
        }

        {
            const std::lock_guard<std::mutex> guard (lock);
            // Recorded before the handler runs, so a handler that counts requests finds the
            // current one included.
            requests.push_back (request);
        }

        const auto response = handler (request);
        pause (response.delayBeforeHeadersMs);

        // Real servers lead with headers like these; JUCE 7.0.5's curl backend drops
        // whichever header comes first, so one the tests look at must not.
        std::string out = "HTTP/1.1 " + std::to_string (response.status) + " " + reasonFor (response.status) + "\r\n"
                          "Server: sorn-test\r\n";

        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";

        using Framing = Response::Framing;

        // The announced length may differ from the body on purpose. With framing other than length
        // or chunked neither header is sent, and the closing connection marks the end.
        if (response.framing == Framing::length)
            out += "Content-Length: "
                 + std::to_string (response.announcedLength >= 0 ? response.announcedLength : (long long) response.body.size()) + "\r\n";
        else if (response.framing == Framing::chunked)
            out += "Transfer-Encoding: chunked\r\n";

        out += "Connection: close\r\n\r\n";

        if (! sendAll (socket, out))
            return;

        const auto piece = response.pieceBytes > 0 ? response.pieceBytes : (size_t) 65536;
        size_t sentBody = 0;

        for (size_t offset = 0; ! stopping;)
        {
            if (offset >= response.body.size())
            {
                if (! response.repeatBodyForever || response.body.empty())
                    break;

                // Starts the body over, while sentBody keeps adding up across the rounds, so a cut
                // can fall in any repetition.
                offset = 0;
            }

            auto chunk = response.body.substr (offset, piece);

            // With 10 bytes in pieces of 4 and a cut after 6, the first piece goes out whole; for
            // the second, 4 + 4 exceeds 6, so it shrinks to 2 bytes and the connection ends there.
            // A cut exactly at the end of the body never triggers.
            if (response.cutAfterBytes != std::string::npos && sentBody + chunk.size() > response.cutAfterBytes)
            {
                chunk.resize (response.cutAfterBytes - sentBody);

                if (response.framing == Framing::chunked)
                    sendAll (socket, "10000\r\n"); // promises more than will come

                sendAll (socket, chunk);
                return;
            }

            if (response.framing == Framing::chunked)
            {
                std::ostringstream size;
                // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
                size << std::hex << chunk.size();

                if (! sendAll (socket, size.str() + "\r\n" + chunk + "\r\n"))
                    return;
            }
            else if (! sendAll (socket, chunk))
            {
                return;
            }

            offset += chunk.size();
            sentBody += chunk.size();

            if (response.pieceIntervalMs > 0)
                pause (response.pieceIntervalMs);
        }

        // The zero-sized chunk is what tells the client that the body is complete; the cut-off
        // path above returns without it.
        if (response.framing == Framing::chunked)
            sendAll (socket, "0\r\n\r\n");

        ::shutdown (socket, SHUT_WR);
    }
}
