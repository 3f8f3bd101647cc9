#pragma once

#include "beatport/RequestWatch.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace ql::beatport
{
    /** One bounded HTTP exchange over JUCE's web stream: the connection, the
        redirects it may follow, and the body copied into a sink within a size
        limit and a total time limit.

        JUCE would follow redirects itself, to any scheme and host, carrying every
        header along. Redirects are therefore followed here, hop by hop: each target
        must be a permitted address (see isPermittedAddress), and the sensitive
        headers are sent only while the request stays on its first origin. A POST
        follows no redirect at all, so a form with a secret in it is never replayed.

        Thread-safe: no (one exchange belongs to one thread; the watch may cancel it
        from another). Realtime-safe: no. */
    class HttpExchange
    {
    public:
        struct Request
        {
            juce::URL url;
            bool postForm = false;            ///< parameters as a form body, sent by POST
            juce::String headers;             ///< each line ends with "\r\n"
            juce::String sensitiveHeaders;    ///< only sent to the first origin
            int maxRedirects = 0;             ///< never followed for a POST
            bool allowLoopbackHttp = false;   ///< plain http to a loopback host (a test server)
            int connectTimeoutMs = 15000;
            int totalTimeoutMs = 30000;       ///< the whole exchange, body included
            juce::int64 maxBodyBytes = 4 * 1024 * 1024;
        };

        enum class Outcome
        {
            complete,
            refusedAddress,   ///< not https (or a redirect to such an address)
            noConnection,
            timedOut,
            cancelled,
            tooLarge,
            brokenOff,        ///< the stream ended with an error or short of its length
            cantWrite
        };

        /** True for https; for plain http only when allowed and the host is loopback
            (localhost or 127.0.0.0/8). Every other scheme is refused. */
        static bool isPermittedAddress (const juce::URL& url, bool allowLoopbackHttp);

        /** Plain http to a loopback host: the only non-https address ever used. */
        static bool isLoopbackHttp (const juce::URL& url);

        /** The watch puts the total time limit on the exchange and can cancel it; it
            must outlive the exchange. */
        HttpExchange (Request request, RequestWatch& watch);
        ~HttpExchange();

        /** Connects and follows the permitted redirects. Returns the final status, or
            0 when there was no reply (see getOutcome for why). */
        int open();

        /** Why open or readBody failed; complete while nothing has gone wrong. */
        Outcome getOutcome() const noexcept { return outcome; }

        /** The announced body length, or -1 when the server gave none. */
        juce::int64 getExpectedLength() const noexcept { return expectedLength; }

        /** Copies the body into the sink. Returns complete only when the stream ended
            cleanly within the limits and, with a known length, reached it. */
        Outcome readBody (juce::OutputStream& sink);

        juce::int64 getBytesRead() const noexcept { return bytesRead; }

    private:
        bool connectTo (const juce::URL& url, bool withSensitiveHeaders);
        void closeStream();
        Outcome verdictOr (Outcome fallback) const;

        Request request;
        RequestWatch& watch;
        std::unique_ptr<juce::WebInputStream> stream;
        int64_t ticket = 0;
        double deadlineMs = 0.0;
        Outcome outcome = Outcome::complete;
        juce::int64 expectedLength = -1;
        juce::int64 bytesRead = 0;

        JUCE_DECLARE_NON_COPYABLE (HttpExchange)
    };
}
