/*
 * Carries out one web request within its time, size and redirect limits. open() checks each
 * address, connects to it and repeats this for every redirect it follows; readBody() then copies
 * the final reply into the sink. Each stream is registered with the RequestWatch before it
 * connects and is taken off again by closeStream() before it is destroyed. The stream, its ticket,
 * one deadline and the outcome are the state these steps share, so open() must have returned a
 * status before readBody() can deliver anything.
 */
#include "beatport/HttpExchange.h"

namespace ql::beatport
{
    namespace
    {
        juce::String getHost (const juce::URL& url)
        {
            return url.getDomain().toLowerCase();
        }

        bool isLoopbackHost (const juce::String& host)
        {
            if (host == "localhost")
                return true;

            const auto parts = juce::StringArray::fromTokens (host, ".", {});

            if (parts.size() != 4 || parts[0] != "127")
                return false;

            // The length test comes before getIntValue, so a long run of digits is refused without
            // being converted.
            for (const auto& part : parts)
                if (part.isEmpty() || ! part.containsOnly ("0123456789") || part.length() > 3 || part.getIntValue() > 255)
                    return false;

            return true;
        }

        juce::String getOrigin (const juce::URL& url)
        {
            return url.getScheme().toLowerCase() + "://" + getHost (url) + ":" + juce::String (url.getPort());
        }

        bool isRedirect (int status)
        {
            // Other 3xx codes, such as 304, name no new address to go to and are returned to the
            // caller as the final status.
            return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        }

        /** Resolves a Location header against the address that sent it. */
        juce::URL resolveLocation (const juce::URL& from, const juce::String& location)
        {
            if (location.contains ("://"))
                return juce::URL::createWithoutParsing (location);

            const auto scheme = from.getScheme();

            if (location.startsWith ("//"))
                return juce::URL::createWithoutParsing (scheme + ":" + location);

            const auto full = from.toString (false);
            const auto afterScheme = full.indexOf ("://") + 3;
            const auto pathStart = full.indexOfChar (afterScheme, '/');
            const auto origin = pathStart < 0 ? full : full.substring (0, pathStart);

            if (location.startsWithChar ('/'))
                return juce::URL::createWithoutParsing (origin + location);

            auto path = pathStart < 0 ? juce::String ("/") : full.substring (pathStart);
            // The query can still be part of the text when the address came from
            // createWithoutParsing on an earlier hop. It has to go before the last slash is
            // sought, as a query may contain slashes.
            path = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
            return juce::URL::createWithoutParsing (origin + path.upToLastOccurrenceOf ("/", true, false) + location);
        }
    }

    bool HttpExchange::isLoopbackHttp (const juce::URL& url)
    {
        return url.getScheme().equalsIgnoreCase ("http") && isLoopbackHost (getHost (url));
    }

    bool HttpExchange::isPermittedAddress (const juce::URL& url, bool allowLoopbackHttp)
    {
        if (getHost (url).isEmpty())
            return false;

        if (url.getScheme().equalsIgnoreCase ("https"))
            return true;

        return allowLoopbackHttp && isLoopbackHttp (url);
    }

    HttpExchange::HttpExchange (Request r, RequestWatch& w)
        : request (std::move (r)), watch (w)
    {
        // The time runs from construction, not from open(), and is set once, so all hops and the
        // body share it.
        deadlineMs = juce::Time::getMillisecondCounterHiRes() + juce::jmax (1, request.totalTimeoutMs);
    }

    HttpExchange::~HttpExchange()
    {
        closeStream();
    }

    // Can be called repeatedly: without a stream it does nothing.
    void HttpExchange::closeStream()
    {
        if (stream == nullptr)
            return;

        // finish() must come before the stream is destroyed. The watch cancels streams while
        // holding its lock, so once finish() has returned it can no longer touch this one.
        const auto verdict = watch.finish (ticket);

        // A cut-off replaces just a complete outcome, so a more exact reason set earlier, such as
        // tooLarge, stands.
        if (verdict == RequestWatch::Verdict::timedOut && outcome == Outcome::complete)
            outcome = Outcome::timedOut;
        else if (verdict == RequestWatch::Verdict::cancelled && outcome == Outcome::complete)
            outcome = Outcome::cancelled;

        stream.reset();
    }

    // A cancelled stream fails in the same way as a broken connection, so the watch is asked for
    // the real cause. Call it before closeStream(): finish() removes the entry, and an unknown
    // ticket reads as running.
    HttpExchange::Outcome HttpExchange::verdictOr (Outcome fallback) const
    {
        switch (watch.getVerdict (ticket))
        {
            case RequestWatch::Verdict::timedOut:  return Outcome::timedOut;
            case RequestWatch::Verdict::cancelled: return Outcome::cancelled;
            case RequestWatch::Verdict::running:   break;
        }

        return fallback;
    }

    bool HttpExchange::connectTo (const juce::URL& url, bool withSensitiveHeaders)
    {
        stream = std::make_unique<juce::WebInputStream> (url, request.postForm);

        auto headers = request.headers;

        if (withSensitiveHeaders)
            headers = request.sensitiveHeaders + headers;

        // With 30000 ms in total and 20000 ms used, 10000 ms remain, which then undercuts a
        // connect time-out of 15000. The floor of 1 matters because JUCE gives zero and negative
        // time-outs meanings of their own.
        const auto remainingMs = juce::jmax (1, (int) (deadlineMs - juce::Time::getMillisecondCounterHiRes()));

        stream->withExtraHeaders (headers)
               .withConnectionTimeout (juce::jmin (request.connectTimeoutMs, remainingMs))
               .withNumRedirectsToFollow (0);

        // Registered before connect(), because connecting can block as well and has to be
        // cancellable.
        ticket = watch.watch (*stream, deadlineMs);

        return stream->connect (nullptr);
    }

    int HttpExchange::open()
    {
        auto url = request.url;
        const auto firstOrigin = getOrigin (url);

        for (int hop = 0;; ++hop)
        {
            if (! isPermittedAddress (url, request.allowLoopbackHttp))
            {
                // Close first, then set the outcome: closeStream() may itself record a cut-off,
                // and the refusal is to be the final word.
                closeStream();
                outcome = Outcome::refusedAddress;
                return 0;
            }

            // Ends the previous hop's watch while its ticket is still known; connectTo()
            // overwrites both the stream and the ticket.
            closeStream();

            if (! connectTo (url, getOrigin (url) == firstOrigin))
            {
                outcome = verdictOr (Outcome::noConnection);
                closeStream();
                return 0;
            }

            const auto status = stream->getStatusCode();

            if (status == 0)
            {
                outcome = verdictOr (Outcome::noConnection);
                closeStream();
                return 0;
            }

            const auto location = stream->getResponseHeaders()["Location"].trim();

            // With maxRedirects at 2, hops 0 and 1 may redirect; a third redirect is returned as
            // the final status, as is one that answers a POST or has no Location.
            if (isRedirect (status) && ! request.postForm && hop < request.maxRedirects && location.isNotEmpty())
            {
                url = resolveLocation (url, location);
                continue;
            }

            expectedLength = stream->getTotalLength();
            return status;
        }
    }

    HttpExchange::Outcome HttpExchange::readBody (juce::OutputStream& sink)
    {
        // Without a stream, either open() gave no reply, and its reason is passed on, or there is
        // nothing left to read.
        if (stream == nullptr)
            return outcome == Outcome::complete ? Outcome::noConnection : outcome;

        if (expectedLength > request.maxBodyBytes)
        {
            outcome = Outcome::tooLarge;
            closeStream();
            return outcome;
        }

        juce::HeapBlock<char> buffer (16384);

        for (;;)
        {
            const auto got = stream->read (buffer.get(), 16384);

            if (got <= 0)
                break;

            // Checked before writing, so the sink gets at most maxBodyBytes: a body of exactly
            // that size passes, one byte more is tooLarge. Parts written earlier stay in the sink.
            if (bytesRead + got > request.maxBodyBytes)
            {
                outcome = Outcome::tooLarge;
                closeStream();
                return outcome;
            }

            if (! sink.write (buffer.get(), (size_t) got))
            {
                outcome = Outcome::cantWrite;
                closeStream();
                return outcome;
            }

            bytesRead += got;
        }

        // A stream that stopped because it was cancelled, or with a curl error (the
        // connection reset, a chunked body cut short), is not a complete body even
        // when the server never said how long it would be.
        auto result = verdictOr (Outcome::complete);

        // 900 bytes of an announced 1000 count as broken off. An unknown length (-1) skips that
        // comparison and leaves the decision to isError().
        if (result == Outcome::complete && (stream->isError() || (expectedLength > 0 && bytesRead < expectedLength)))
            result = Outcome::brokenOff;

        outcome = result;
        closeStream();
        // Returns the member, not result, since closeStream() may just have turned complete into a
        // cut-off.
        return outcome;
    }
}
