#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ql::test
{
    /** A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that plays a web
        API for tests: each request goes to the test's handler, which says what to
        send and how (with or without a length, chunked, cut off, slowly).
        One request per connection; every connection has its own thread, and all of
        them are bounded in time and joined by the destructor. */
    class LoopbackHttpServer
    {
    public:
        struct Request
        {
            std::string method;
            std::string path;     ///< without the query
            std::string query;    ///< without the "?"
            std::map<std::string, std::string> headers;  ///< lower-case names
            std::string body;

            std::string header (const std::string& name) const;
            /** A query or form parameter, percent-decoded. */
            std::string parameter (const std::string& name) const;
        };

        struct Response
        {
            enum class Framing { length, chunked, close };

            int status = 200;
            std::vector<std::pair<std::string, std::string>> headers;
            std::string body;
            Framing framing = Framing::length;
            long long announcedLength = -1;       ///< Content-Length to claim; -1 = the body's size
            size_t cutAfterBytes = std::string::npos; ///< drop the connection after this much body
            int delayBeforeHeadersMs = 0;
            size_t pieceBytes = 0;                ///< send the body in pieces of this size ...
            int pieceIntervalMs = 0;              ///< ... with this pause between them
            bool repeatBodyForever = false;       ///< keep sending the body until the client leaves

            static Response json (int status, std::string body);
        };

        using Handler = std::function<Response (const Request&)>;

        explicit LoopbackHttpServer (Handler handler);
        ~LoopbackHttpServer();

        int getPort() const noexcept { return port; }
        std::string getOrigin() const { return "http://127.0.0.1:" + std::to_string (port); }

        std::vector<Request> getRequests() const;
        int countRequests (const std::string& path) const;

    private:
        void acceptLoop();
        void serve (int socket);
        bool sendAll (int socket, const std::string& data);
        void pause (int milliseconds);

        Handler handler;
        int listener = -1;
        int port = 0;
        std::atomic<bool> stopping { false };
        std::thread acceptor;

        mutable std::mutex lock;
        std::vector<Request> requests;
        std::vector<std::thread> connections;
    };
}
