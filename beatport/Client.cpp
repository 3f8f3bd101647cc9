/*
 * Talks to the Beatport web API: it signs in, sends authorised requests, turns failures into
 * messages for the user and checks each reply's JSON before juce::JSON sees it. Client is a thin
 * shell around a shared Core, which holds the credentials, the cached token and the request watch.
 * Background jobs hold the Core by shared pointer instead of the Client, so it outlives a Client
 * destroyed in mid-request. Their callbacks run on the message thread, and only while the alive
 * flag is still true. The Core's lock guards credentials and token but is released before any
 * network traffic starts.
 */
#include "beatport/Client.h"

#include "beatport/ClientCore.h"
#include "platform/Folders.h"

#include <juce_events/juce_events.h>

#include <cstring>

namespace ql::beatport
{
    namespace
    {
        // Each header line ends in CR LF. Callers' own headers are put in front of these, so they
        // must end the same way or two headers would run together.
        constexpr const char* commonHeaders = "Accept: application/json\r\nUser-Agent: Sorn/0.1\r\n";
        // Also the size of the stack in isBoundedJson, so the depth check there is what keeps its
        // writes inside the array.
        constexpr int maxJsonDepth = 64;
        // For GET requests only. A form post gets 0, since the sign-in form carries the client
        // secret.
        constexpr int maxApiRedirects = 3;

        // noConnection yields an empty text, just as complete does. Callers that find no failure
        // text go on with status 0, which describeHttpError words as "Can't reach Beatport".
        juce::String describeFailure (HttpExchange::Outcome outcome)
        {
            switch (outcome)
            {
                case HttpExchange::Outcome::refusedAddress: return "Beatport's address must use https";
                case HttpExchange::Outcome::timedOut:       return "Beatport took too long to answer";
                case HttpExchange::Outcome::tooLarge:       return "Beatport's answer was too large";
                case HttpExchange::Outcome::brokenOff:      return "Beatport's answer broke off";
                case HttpExchange::Outcome::cancelled:      return "The request was cancelled";
                case HttpExchange::Outcome::cantWrite:      return "Beatport's answer couldn't be kept";
                case HttpExchange::Outcome::noConnection:
                case HttpExchange::Outcome::complete:       break;
            }

            return {};
        }

        /** Runs one exchange into memory; the status, or 0 with `outcome` saying why. */
        int runExchange (HttpExchange::Request request, RequestWatch& watch, juce::String& body, HttpExchange::Outcome& outcome)
        {
            HttpExchange exchange (std::move (request), watch);
            body = {};

            const auto status = exchange.open();
            outcome = exchange.getOutcome();

            // No answer at all: body stays empty and outcome already says why.
            if (status == 0)
                return 0;

            juce::MemoryOutputStream sink;
            outcome = exchange.readBody (sink);

            // A body that didn't arrive whole takes its status with it: a 200 that breaks off
            // halfway is reported as 0, so no caller parses half a reply.
            if (outcome != HttpExchange::Outcome::complete)
                return 0;

            body = sink.toString();
            return status;
        }

        /** A server may echo what it was sent; an error text must never show a secret. */
        juce::String redact (juce::String text, std::initializer_list<juce::String> secrets)
        {
            // Anything under four characters is skipped: replacing a secret of one or two letters
            // would riddle ordinary words with "(hidden)".
            for (const auto& secret : secrets)
                if (secret.length() >= 4)
                    text = text.replace (secret, "(hidden)");

            return text;
        }

        // The order of the keys is their priority. A value that is blank, an object or an array
        // counts as missing, so the next key gets its turn.
        juce::String getFirstScalarText (const juce::var& object, std::initializer_list<const char*> keys)
        {
            for (auto* key : keys)
            {
                const auto text = getScalarText (getProperty (object, key));

                if (text.isNotEmpty())
                    return text;
            }

            return {};
        }

        juce::String makeBaseUrl (const juce::String& origin)
        {
            auto trimmed = origin.trim();

            // Drops all trailing slashes, as the paths added later begin with their own.
            while (trimmed.endsWithChar ('/'))
                trimmed = trimmed.dropLastCharacters (1);

            return trimmed + "/v4";
        }
    }

    //==============================================================================
    namespace
    {
        // Just the four characters JSON allows between tokens; std::isspace would also let through
        // a vertical tab or form feed.
        bool isJsonSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        // The terminating zero is no space, so this stops at the end of the text at the latest.
        // The other skip functions rely on that zero in the same way.
        void skipSpace (const char*& p) noexcept
        {
            while (isJsonSpace (*p))
                ++p;
        }

        // On success p is just past the closing quote. After false, p is somewhere inside the
        // string and the whole check has to be given up.
        bool skipString (const char*& p) noexcept
        {
            // p is on the opening quote. Raw control characters are let through, as
            // juce::JSON reads them; only the escapes decide where the string ends.
            for (++p;; ++p)
            {
                const auto c = *p;

                // The text ended before the closing quote.
                if (c == 0)
                    return false;

                if (c == '"')
                {
                    ++p;
                    return true;
                }

                if (c != '\\')
                    continue;

                // Steps onto the escaped character, so that the quote in \" is not taken for the
                // end of the string.
                const auto e = *++p;

                if (e == 'u')
                {
                    // Exactly four hex digits must follow. The terminating zero isn't one, so a
                    // text cut short inside the escape fails here before p can pass its end.
                    // Afterwards p is on the fourth digit and the outer loop steps off it.
                    for (int i = 0; i < 4; ++i)
                        if (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *++p) < 0)
                            return false;
                }
                else if (std::strchr ("\"\\/bfnrt", e) == nullptr || e == 0)
                {
                    // strchr also finds the zero that ends its list, hence the separate test for
                    // 0: a backslash as the very last character must fail too.
                    return false;
                }
            }
        }

        // Reads an optional minus, the whole part, then an optional fraction and exponent, and
        // leaves p on the first character that doesn't belong.
        bool skipNumber (const char*& p) noexcept
        {
            if (*p == '-')
                ++p;

            // A leading zero stands alone. Of 007 only the first 0 is consumed; the caller then
            // finds another 0 where a comma or closer must be and refuses the text.
            if (*p == '0')
                ++p;
            else if (isDigit (*p))
                while (isDigit (*p)) ++p;
            else
                return false;

            if (*p == '.')
            {
                // The point needs a digit after it: 1.5 passes, "1." doesn't.
                if (! isDigit (*++p))
                    return false;

                while (isDigit (*p)) ++p;
            }

            if (*p == 'e' || *p == 'E')
            {
                ++p;

                if (*p == '+' || *p == '-')
                    ++p;

                // The exponent needs a digit after its optional sign: 2E-3 passes, 1e and 1e+
                // don't.
                if (! isDigit (*p))
                    return false;

                while (isDigit (*p)) ++p;
            }

            return true;
        }

        // strncmp stops at the terminating zero, so a text shorter than the word isn't read past
        // its end. Of "trueish" the first four letters pass, and the caller then trips over the i.
        bool skipWord (const char*& p, const char* word) noexcept
        {
            const auto length = std::strlen (word);

            if (std::strncmp (p, word, length) != 0)
                return false;

            p += length;
            return true;
        }

        /** Whether the text starts with one strict JSON object or array nested at most
            maxJsonDepth deep. juce::JSON recurses once per level and reads far more
            than JSON (single-quoted strings, a "-" followed by any character taken as
            a digit, reading on past the end of the text after such a "-"), so a
            count of brackets that guesses where its strings are can be led astray;
            only text that is JSON by the standard's grammar reaches it. Iterative, so
            that the check itself cannot run out of stack. What follows the value is
            ignored, as juce::JSON ignores it. */
        bool isBoundedJson (const char* p) noexcept
        {
            // A stack with the closing bracket each open container is waiting for; the innermost
            // is at depth - 1. For {"a":[1,2]} it grows to } and ], then the ] and the } in the
            // text pop them and depth 0 ends the check.
            char closers[maxJsonDepth];
            int depth = 0;

            skipSpace (p);

            // A bare number, string or word is refused at the top level, so an accepted text
            // always has a container whose closing ends the loop.
            if (*p != '{' && *p != '[')
                return false;

            // Reads a key and its colon and leaves p where the value starts, which is what the
            // main loop expects next.
            const auto readKey = [&p]
            {
                skipSpace (p);

                if (*p != '"' || ! skipString (p))
                    return false;

                skipSpace (p);

                if (*p != ':')
                    return false;

                ++p;
                return true;
            };

            for (;;)
            {
                // A value.
                skipSpace (p);
                // Set when a container with something in it was opened: the next thing to read is
                // then its first value, not a comma or closer.
                bool opened = false;

                switch (*p)
                {
                    case '{':
                    case '[':
                    {
                        // Tested before the push: the 64th level fills the last slot, a 65th is
                        // refused.
                        if (depth == maxJsonDepth)
                            return false;

                        const auto closer = *p == '{' ? '}' : ']';
                        closers[depth++] = closer;
                        ++p;
                        skipSpace (p);

                        // An empty container is popped at once and then counts as a finished
                        // value. Going round the loop instead would demand a value and refuse []
                        // and {}.
                        if (*p == closer)
                        {
                            ++p;
                            --depth;
                        }
                        else if (closer == '}' && ! readKey())
                        {
                            return false;
                        }
                        else
                        {
                            // p is now at the first value: directly after the bracket in an array,
                            // after the first key's colon in an object.
                            opened = true;
                        }

                        break;
                    }

                    case '"':
                        if (! skipString (p))
                            return false;
                        break;

                    case 't': if (! skipWord (p, "true")) return false; break;
                    case 'f': if (! skipWord (p, "false")) return false; break;
                    case 'n': if (! skipWord (p, "null")) return false; break;

                    // Whatever is left must be a number. Single quotes, stray letters, a closer
                    // after a comma as in [1,] and the end of the text all fail here.
                    default:
                        if (! skipNumber (p))
                            return false;
                        break;
                }

                if (opened)
                    continue;

                // After a value: close containers until one goes on with a comma.
                for (;;)
                {
                    // The outermost container has just closed.
                    if (depth == 0)
                        return true;

                    skipSpace (p);

                    if (*p == closers[depth - 1])
                    {
                        ++p;
                        --depth;
                        // The container just closed is itself a finished value in its parent, so
                        // the parent is checked the same way.
                        continue;
                    }

                    // Also catches a mismatched closer: in [1} the } is neither the expected ] nor
                    // a comma.
                    if (*p != ',')
                        return false;

                    ++p;

                    // In an object a comma must be followed by another key, so {"a":1,} fails
                    // here.
                    if (closers[depth - 1] == '}' && ! readKey())
                        return false;

                    break;
                }
            }
        }
    }

    // Refused text gives a void var. getProperty and getScalarText turn that into void and an
    // empty string, so callers can look up keys without testing the parse first.
    juce::var parseBoundedJson (const juce::String& text)
    {
        if (! isBoundedJson (text.toRawUTF8()))
            return {};

        return juce::JSON::parse (text);
    }

    // Numbers and booleans become text as well, so 42 gives "42". A value of nothing but spaces
    // comes back empty.
    juce::String getScalarText (const juce::var& value)
    {
        if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray())
            return {};

        return value.toString().trim();
    }

    // Anything other than an object, such as an array or the void var of a refused parse, gives a
    // void var.
    juce::var getProperty (const juce::var& object, const char* key)
    {
        if (auto* dynamicObject = object.getDynamicObject())
            return dynamicObject->getProperty (juce::Identifier (key));

        return {};
    }

    //==============================================================================
    Client::Core::Core (const juce::String& apiOrigin, Limits l)
        : baseUrl (makeBaseUrl (apiOrigin)),
          previewsFolder (Client::getSettingsFolder().getChildFile ("Beatport Previews")),
          limits (l),
          originPermitted (HttpExchange::isPermittedAddress (juce::URL (apiOrigin.trim()), true)),
          allowLoopbackHttp (HttpExchange::isLoopbackHttp (juce::URL (apiOrigin.trim())))
    {
    }

    // Wakes and cancels whatever jobs may be waiting on, so that the destructor's wait on the
    // pools can be short. The Core itself stays valid, as running jobs still hold it.
    void Client::Core::close()
    {
        {
            // Set under the lock the waiters check it with, so none misses the wake-up.
            const std::lock_guard<std::mutex> guard (downloadsLock);
            closing = true;
        }

        downloadsChanged.notify_all();
        watch.cancelAll();
        secrets.cancel();
    }

    // Returns the HTTP status, or 0 if no whole answer came. An empty failure doesn't mean
    // success: without a connection it is empty too, so callers must look at the status as well.
    int Client::Core::exchange (const juce::URL& url, bool postForm, const juce::String& headers,
                                const juce::String& sensitiveHeaders, juce::String& body, juce::String& failure)
    {
        failure = {};
        body = {};

        // Decided once, in the constructor, from the origin. A refused origin ends here, before
        // credentials or a token are sent anywhere.
        if (! originPermitted)
        {
            failure = describeFailure (HttpExchange::Outcome::refusedAddress);
            return 0;
        }

        HttpExchange::Request request;
        request.url = url;
        request.postForm = postForm;
        request.headers = headers + commonHeaders;
        // The bearer token travels apart from the plain headers, so HttpExchange can tell the two
        // kinds from each other.
        request.sensitiveHeaders = sensitiveHeaders;
        request.maxRedirects = postForm ? 0 : maxApiRedirects;
        request.allowLoopbackHttp = allowLoopbackHttp;
        request.connectTimeoutMs = limits.connectTimeoutMs;
        request.totalTimeoutMs = limits.requestTimeoutMs;
        request.maxBodyBytes = limits.maxReplyBytes;

        auto outcome = HttpExchange::Outcome::complete;
        const auto status = runExchange (std::move (request), watch, body, outcome);
        failure = describeFailure (outcome);
        return status;
    }

    // Tries a stored access token first, then the cached one, then signs in with client ID and
    // secret. Returns an empty string with error set if none of these works.
    juce::String Client::Core::getAccessToken (juce::String& error, bool forceRefresh)
    {
        Credentials copy;
        juce::String base;

        {
            const std::lock_guard<std::mutex> guard (lock);

            // Comes before the forceRefresh test: a token the user supplied can't be renewed here,
            // so forcing changes nothing for it.
            if (credentials.accessToken.isNotEmpty())
                return credentials.accessToken;

            if (! forceRefresh && cachedToken.isNotEmpty() && juce::Time::currentTimeMillis() < tokenExpiry)
                return cachedToken;

            // Copied so that the lock is free during the sign-in; otherwise getCredentials or
            // setCredentials on another thread could block for as long as the request takes.
            copy = credentials;
            base = baseUrl;
        }

        if (copy.clientId.isEmpty() || copy.clientSecret.isEmpty())
        {
            error = "Set up the Beatport API first (client ID and secret)";
            return {};
        }

        const auto url = juce::URL (base + "/auth/o/token/")
                             .withParameter ("grant_type", "client_credentials")
                             .withParameter ("client_id", copy.clientId)
                             .withParameter ("client_secret", copy.clientSecret);

        juce::String body, failure;
        const auto status = exchange (url, true, "Content-Type: application/x-www-form-urlencoded\r\n", {}, body, failure);

        // Without a connection failure is empty and the status 0: the code runs on, finds no token
        // and ends in describeHttpError.
        if (failure.isNotEmpty())
        {
            error = failure;
            return {};
        }

        const auto reply = Client::parseTokenReply (body);

        if (status == 200 && reply.accessToken.isNotEmpty())
        {
            // A lifetime that is missing, zero or negative is taken as one hour.
            const auto seconds = reply.expiresInSeconds > 0 ? (int64_t) reply.expiresInSeconds : (int64_t) 3600;

            const std::lock_guard<std::mutex> guard (lock);
            cachedToken = reply.accessToken;
            // Expires a minute early, so that a token isn't sent in its last moments. 3600 s keeps
            // it for 59 minutes; 30 s is raised to 60, which leaves 0, so the token serves this
            // call and the next one signs in again. The 64-bit sum keeps a large lifetime from
            // overflowing when turned into milliseconds.
            tokenExpiry = juce::Time::currentTimeMillis() + juce::jmax (seconds, (int64_t) 60) * 1000 - 60000;
            return reply.accessToken;
        }

        if (status == 200)
            error = "Beatport sign-in failed: " + reply.error;
        else
            error = Client::describeHttpError (status, body);

        // The reply's own words may be part of error, and a reply with a failing status may still
        // hold a token.
        error = redact (error, { copy.clientSecret, reply.accessToken });
        return {};
    }

    // Sends a GET with the bearer token and, after a 401, once more with a fresh one. Returns the
    // last status, or 0 with error set. A 2xx leaves error as it was, so it says nothing about
    // success.
    int Client::Core::sendAuthorisedRequest (const juce::String& path, const juce::StringPairArray& parameters,
                                             juce::String& body, juce::String& error)
    {
        juce::String base;

        {
            const std::lock_guard<std::mutex> guard (lock);
            base = baseUrl;
        }

        int status = 0;
        juce::String token;

        for (int attempt = 0; attempt < 2; ++attempt)
        {
            // The second round forces a new sign-in, as the cached token has just been refused
            // although its time wasn't up.
            token = getAccessToken (error, attempt > 0);

            if (token.isEmpty())
                return 0;

            auto url = juce::URL (base + path);

            // withParameter returns a changed copy, hence the assignment.
            for (int i = 0; i < parameters.size(); ++i)
                url = url.withParameter (parameters.getAllKeys()[i], parameters.getAllValues()[i]);

            juce::String failure;
            status = exchange (url, false, {}, "Authorization: Bearer " + token + "\r\n", body, failure);

            if (failure.isNotEmpty())
            {
                error = failure;
                return 0;
            }

            if (status != 401 || attempt > 0)
                break;

            bool usingStoredToken = false;

            {
                const std::lock_guard<std::mutex> guard (lock);
                // getAccessToken would hand out the same stored token again, so a retry would only
                // repeat the refused request.
                usingStoredToken = credentials.accessToken.isNotEmpty();
            }

            if (usingStoredToken)
                break;
        }

        // Also reached with status 0 when there was no connection.
        if (status < 200 || status > 299)
        {
            juce::String secret;

            {
                const std::lock_guard<std::mutex> guard (lock);
                secret = credentials.clientSecret;
            }

            error = redact (Client::describeHttpError (status, body), { token, secret });
        }

        return status;
    }

    //==============================================================================
    Client::Client() : Client (defaultApiOrigin, Limits()) {}

    Client::Client (const juce::String& apiOrigin, Limits limits)
        : core (std::make_shared<Core> (apiOrigin, limits))
    {
    }

    // The order matters. Clearing alive first drops callbacks already queued, close() then cancels
    // running work, and only then are the pools waited for. alive is a plain bool that the
    // callbacks read on the message thread, so a Client must be destroyed on that thread.
    Client::~Client()
    {
        *alive = false;
        core->close();

        // One wait of at most 15 s for both pools together.
        const auto start = juce::Time::getMillisecondCounter();
        pool.removeAllJobs (true, 15000);
        const auto spent = (int) (juce::Time::getMillisecondCounter() - start);
        // The second pool gets what the first left over: after 4 s, 11 s remain. The floor of 0
        // matters because JUCE takes a negative timeout as no limit.
        requestPool.removeAllJobs (true, juce::jmax (0, 15000 - spent));
    }

    juce::File Client::getSettingsFolder()
    {
        return platform::getProgramDataFolder();
    }

    // Uses a watch of its own, so Core::close() doesn't cancel it, and drops the outcome: the
    // caller sees a 0 without the reason.
    int Client::performRequest (const juce::URL& url, bool postForm, const juce::String& extraHeaders, juce::String& body)
    {
        HttpExchange::Request request;
        request.url = url;
        request.postForm = postForm;
        request.headers = extraHeaders + commonHeaders;
        request.maxRedirects = postForm ? 0 : maxApiRedirects;
        request.allowLoopbackHttp = HttpExchange::isLoopbackHttp (url);

        RequestWatch watch;
        auto outcome = HttpExchange::Outcome::complete;
        return runExchange (std::move (request), watch, body, outcome);
    }

    juce::String Client::getAccessToken (juce::String& error, bool forceRefresh)
    {
        return core->getAccessToken (error, forceRefresh);
    }

    int Client::sendAuthorisedRequest (const juce::String& path, const juce::StringPairArray& parameters,
                                       juce::String& body, juce::String& error)
    {
        return core->sendAuthorisedRequest (path, parameters, body, error);
    }

    // Adds the server's own explanation if the body is JSON with one: a 404 with a detail of "No
    // such track" gives "Not found on Beatport: No such track". That text is passed on as it came,
    // so callers that sent secrets run the result through redact.
    juce::String Client::describeHttpError (int status, const juce::String& body)
    {
        const auto detail = getFirstScalarText (parseBoundedJson (body), { "detail", "error_description", "error", "message" });

        juce::String text;

        switch (status)
        {
            case 0:   text = "Can't reach Beatport (check the internet connection)"; break;
            case 400: text = "Beatport rejected the request"; break;
            case 401: text = "Beatport didn't accept the API credentials"; break;
            case 403: text = "These API credentials aren't allowed to do this"; break;
            case 404: text = "Not found on Beatport"; break;
            case 429: text = "Too many requests to Beatport; try again in a moment"; break;
            default:  text = "Beatport error " + juce::String (status); break;
        }

        return detail.isEmpty() ? text : text + ": " + detail;
    }

    Client::TokenReply Client::parseTokenReply (const juce::String& body)
    {
        const auto json = parseBoundedJson (body);

        TokenReply reply;
        reply.accessToken = getScalarText (getProperty (json, "access_token"));
        // A missing lifetime becomes 0, which getAccessToken reads as one hour.
        reply.expiresInSeconds = (int) getProperty (json, "expires_in");

        // error is filled only when there is no token, and then never left empty.
        if (reply.accessToken.isEmpty())
        {
            reply.error = getFirstScalarText (json, { "error_description", "error", "detail" });

            if (reply.error.isEmpty())
                reply.error = "no access token in the reply";
        }

        return reply;
    }

    void Client::setCredentials (const Credentials& newCredentials)
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        core->credentials = newCredentials;
        // The cached token was issued for the old credentials; kept, it would go on being used
        // until it expired.
        core->cachedToken = {};
        core->tokenExpiry = 0;
    }

    Client::Credentials Client::getCredentials() const
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        return core->credentials;
    }

    // True under the same conditions in which getAccessToken has something to try: a stored token,
    // or both the client ID and the secret. It doesn't tell whether Beatport accepts them.
    bool Client::hasCredentials() const
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        const auto& c = core->credentials;
        return c.accessToken.isNotEmpty() || (c.clientId.isNotEmpty() && c.clientSecret.isNotEmpty());
    }

    juce::File Client::getPreviewsFolder() const
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        return core->previewsFolder;
    }

    juce::String Client::getBaseUrl() const
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        return core->baseUrl;
    }

    //==============================================================================
    namespace
    {
        /** Every pool job: JUCE 7.0.5's pool names its threads "Pool", so the job names
            its thread for debuggers and profilers before it starts. */
        template <typename Work>
        void addJob (juce::ThreadPool& pool, Work work)
        {
            pool.addJob ([work]() mutable
            {
                juce::Thread::setCurrentThreadName ("Beatport");
                work();
            });
        }

        // Hands a result to the message thread. alive is tested when the callback is about to run,
        // not when it is posted, as the Client may be destroyed in between.
        template <typename Result>
        void deliver (std::shared_ptr<bool> alive, std::function<void (Result)> callback, Result result)
        {
            juce::MessageManager::callAsync ([alive, callback, result]() mutable
            {
                if (*alive && callback != nullptr)
                    callback (std::move (result));
            });
        }
    }

    // Only the newest search reports back. If search 6 starts while 5 is queued or running, the
    // callback of 5 is never called, so callers mustn't count on one call per search.
    void Client::search (const juce::String& query, std::function<void (SearchResult)> onFinished)
    {
        const auto generation = ++core->searchGeneration;
        // The job gets copies of the two shared pointers and not this, which may be gone by the
        // time it runs.
        auto shared = core;
        auto flag = alive;

        addJob (requestPool, [shared, flag, generation, query, onFinished]
        {
            // A search overtaken while it waited in the queue costs no request.
            if (shared->closing || shared->searchGeneration.load() != generation)
                return;

            auto result = shared->runSearch (query);

            juce::MessageManager::callAsync ([shared, flag, generation, onFinished, result]() mutable
            {
                // Tested again, as a newer search may have started while this one ran or its
                // result was waiting to be delivered.
                if (*flag && shared->searchGeneration.load() == generation && onFinished != nullptr)
                    onFinished (std::move (result));
            });
        });
    }

    // Runs on the calling thread, outside the pool and the generation count, so a newer search
    // doesn't discard its result.
    Client::SearchResult Client::runSearch (const juce::String& query)
    {
        return core->runSearch (query);
    }

    // Uses a different pool from searches and credentials, so downloads don't hold those up in a
    // queue. There is no generation here: a later download doesn't silence an earlier one.
    void Client::downloadPreview (const Track& track, std::function<void (juce::File, juce::String)> onFinished)
    {
        auto shared = core;
        auto flag = alive;

        addJob (pool, [shared, flag, track, onFinished]
        {
            juce::String error;
            auto file = shared->fetchPreview (track, error);

            juce::MessageManager::callAsync ([flag, onFinished, file, error]
            {
                if (*flag && onFinished != nullptr)
                    onFinished (file, error);
            });
        });
    }

    juce::File Client::fetchPreview (const Track& track, juce::String& error)
    {
        return core->fetchPreview (track, error);
    }

    // Works on the calling thread with a SecretStore of its own, which Core::close() doesn't
    // cancel. The background version uses the Core's store, which it does.
    Client::Credentials Client::loadCredentials()
    {
        platform::SecretStore secrets;
        return loadCredentialsWith (secrets);
    }

    bool Client::saveCredentials (const Credentials& credentials)
    {
        platform::SecretStore secrets;
        return saveCredentialsWith (credentials, secrets);
    }

    // Only delivers what was loaded. To put the credentials to use, the receiver has to pass them
    // to setCredentials.
    void Client::loadCredentialsInBackground (std::function<void (Credentials)> onLoaded)
    {
        auto shared = core;
        auto flag = alive;

        addJob (requestPool, [shared, flag, onLoaded]
        {
            deliver<Credentials> (flag, onLoaded, loadCredentialsWith (shared->secrets));
        });
    }

    void Client::saveCredentialsInBackground (const Credentials& credentials, std::function<void (bool)> onSaved)
    {
        auto shared = core;
        auto flag = alive;

        // credentials is captured by value, as the caller's object may be gone before the job
        // starts.
        addJob (requestPool, [shared, flag, credentials, onSaved]
        {
            deliver<bool> (flag, onSaved, saveCredentialsWith (credentials, shared->secrets));
        });
    }
}
