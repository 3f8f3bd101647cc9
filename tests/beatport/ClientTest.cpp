/*
 * Drives a Client against a loopback HTTP server and checks both what goes over the wire and what
 * the caller gets back. A test scripts the replies in a handler, starts a search, pumps the
 * message loop until the callback arrives, then compares error text, tracks and recorded requests.
 * Handlers run while the test thread waits, so changing state they share with it is atomic or
 * guarded by a mutex. A server is declared before the client that uses it, and after whatever its
 * handler captures, so that nothing is used after its end.
 */
#include "support/StoreTestFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using ql::beatport::Client;
using ql::test::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;

namespace
{
    constexpr const char* tokenPath = "/v4/auth/o/token/";
    constexpr const char* searchPath = "/v4/catalog/search/";
    constexpr const char* oneTrack = R"({"results":[{"id":7,"name":"Song"}]})";

    // The order is client ID, secret, stored token. With the first two alone the client has to
    // sign in before it can search, so a test sees token requests as well.
    Client::Credentials signIn() { return { "my-id", ql::test::canarySecret, {} }; }
    // With a stored token the client skips the sign-in, so the requests a test counts are those of
    // the search itself.
    Client::Credentials storedToken() { return { {}, {}, "stored-token" }; }

    class ClientTest : public ql::test::StoreTest
    {
    protected:
        std::unique_ptr<Client> makeClient (const LoopbackHttpServer& server, Client::Credentials credentials)
        {
            auto client = std::make_unique<Client> (juce::String (server.getOrigin()), shortLimits());
            client->setCredentials (credentials);
            return client;
        }

        /** Runs the search through the pool and the message loop, as the view does. */
        Client::SearchResult searchAndWait (Client& client, const juce::String& query = "deep house")
        {
            // The optional tells a search that hasn't answered yet from one that answered with no
            // tracks and no error.
            std::optional<Client::SearchResult> result;
            client.search (query, [&] (Client::SearchResult r) { result = std::move (r); });
            EXPECT_TRUE (pumpUntil ([&] { return result.has_value(); }));
            // Checked here so that each test using this helper also proves that the client secret
            // doesn't leak into an error text.
            EXPECT_FALSE (result->error.contains (ql::test::canarySecret));
            return result.value_or (Client::SearchResult {});
        }
    };

    /** Runs fn in a child process and returns its exit status, or 128 + the signal
        that ended it: a crash there fails the test instead of ending the suite. The
        child is killed when it takes longer than the time given. */
    int runInChildProcess (const std::function<int()>& fn, int timeoutMs)
    {
        // The child has a copy of the memory but only the calling thread, so fn must start any
        // thread it needs by itself.
        const auto pid = ::fork();

        // _exit leaves without running exit handlers or static destructors, and keeps the child
        // from returning into the test and running the rest of the suite a second time.
        if (pid == 0)
            ::_exit (fn());

        int status = 0;

        // With WNOHANG, waitpid gives 0 while the child is still running, so the loop polls about
        // every 10 ms and ends as soon as there is a status to read.
        for (int waited = 0; ::waitpid (pid, &status, WNOHANG) == 0; waited += 10)
        {
            // The count adds up the sleeps only, so the real time is a little longer. After the
            // kill a blocking waitpid collects the child, which leaves no zombie and puts the
            // signal into status.
            if (waited > timeoutMs)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        // A segmentation fault, signal 11, gives 139, and a child killed for taking too long gives
        // 128 + 9 = 137. Neither can be mistaken for the 0 or 1 that the search check below
        // returns.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    // expiresIn goes into the JSON without quotes, so a caller can pass any literal, such as null
    // or a negative number.
    Response token (const std::string& value, const std::string& expiresIn = "3600")
    {
        return Response::json (200, R"({"access_token":")" + value + R"(","expires_in":)" + expiresIn + "}");
    }
}

TEST_F (ClientTest, signsInWithTheClientCredentialsFormAndSendsTheTokenAsBearer)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        return r.path == tokenPath ? token ("tok-1") : Response::json (200, oneTrack);
    });

    auto client = makeClient (server, signIn());
    // The query holds characters that need escaping: sent as it is, the & would end the q
    // parameter after "a".
    const auto result = searchAndWait (*client, "a&b c");

    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    ASSERT_EQ (result.tracks.size(), 1u);

    const auto requests = server.getRequests();
    // An assertion rather than an expectation, because the lines below index both requests. They
    // are in order of arrival: the sign-in first, then the search that uses its token.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].parameter ("grant_type"), "client_credentials");
    EXPECT_EQ (requests[0].parameter ("client_id"), "my-id");
    EXPECT_EQ (requests[0].parameter ("client_secret"), ql::test::canarySecret);
    EXPECT_TRUE (requests[0].query.empty()) << "the secret travels in the body, never in the address";
    EXPECT_EQ (requests[0].header ("content-type"), "application/x-www-form-urlencoded");

    EXPECT_EQ (requests[1].method, "GET");
    EXPECT_EQ (requests[1].header ("authorization"), "Bearer tok-1");
    EXPECT_EQ (requests[1].header ("accept"), "application/json");
    EXPECT_EQ (requests[1].parameter ("q"), "a&b c");
    EXPECT_EQ (requests[1].parameter ("type"), "tracks");
    EXPECT_EQ (requests[1].parameter ("per_page"), "50");
}

TEST_F (ClientTest, tokenRepliesWithoutATokenBecomeSignInErrors)
{
    struct Case { int status; std::string body; juce::String error; };
    // A reply with status 200 but no token still gives its own error text, and an empty "error" is
    // passed over for "detail". Other statuses take the wording for that status instead. The last
    // row echoes the secret, which has to be replaced by (hidden) before the text reaches the
    // caller.
    const Case cases[] {
        { 200, R"({"error_description":"scope not allowed"})", "Beatport sign-in failed: scope not allowed" },
        { 200, R"({"error":"","detail":"try later"})", "Beatport sign-in failed: try later" },
        { 200, R"({})", "Beatport sign-in failed: no access token in the reply" },
        { 200, "<html>not json</html>", "Beatport sign-in failed: no access token in the reply" },
        { 401, R"({"error":"invalid_client"})", "Beatport didn't accept the API credentials: invalid_client" },
        { 400, R"({"error_description":"secret )" + std::string (ql::test::canarySecret) + R"( is wrong"})",
          "Beatport rejected the request: secret (hidden) is wrong" },
    };

    for (const auto& c : cases)
    {
        // A new server for each row makes the request count below start at zero.
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return Response::json (c.status, c.body); });
        auto client = makeClient (server, signIn());

        const auto result = searchAndWait (*client);
        EXPECT_EQ (result.error, c.error) << c.body;
        EXPECT_TRUE (result.tracks.empty());
        EXPECT_EQ (server.countRequests (searchPath), 0) << "no search without a token";
    }
}

TEST_F (ClientTest, httpErrorsReadTheirDetailFromTheFirstUsableKey)
{
    struct Case { int status; std::string body; juce::String error; };
    // The detail is looked for under several keys, and a value counts only if it is text that
    // isn't blank: the blank "detail" gives way to "error_description". An object, an array or a
    // body that is no object adds nothing, so the 502 and 503 texts end without a colon.
    const Case cases[] {
        { 400, R"({"detail":"q is required"})", "Beatport rejected the request: q is required" },
        { 401, R"({"detail":"expired"})", "Beatport didn't accept the API credentials: expired" },
        { 403, R"({"message":"not for you"})", "These API credentials aren't allowed to do this: not for you" },
        { 404, "", "Not found on Beatport" },
        { 429, R"({"detail":"slow down"})", "Too many requests to Beatport; try again in a moment: slow down" },
        { 500, R"({"message":"x"})", "Beatport error 500: x" },
        { 500, R"({"detail":"  ","error_description":"y"})", "Beatport error 500: y" },
        { 502, R"({"detail":{"nested":1},"message":["a"]})", "Beatport error 502" },
        { 503, "[1,2]", "Beatport error 503" },
    };

    for (const auto& c : cases)
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return Response::json (c.status, c.body); });
        auto client = makeClient (server, storedToken());

        EXPECT_EQ (searchAndWait (*client).error, c.error) << c.body;
        EXPECT_EQ (server.countRequests (tokenPath), 0);
    }

    // Status 0 means that no HTTP answer came at all; unreachableServerGivesTheConnectionText sees
    // the same text after a real failed connection.
    EXPECT_EQ (Client::describeHttpError (0, {}), "Can't reach Beatport (check the internet connection)");
}

TEST_F (ClientTest, cachedTokenLivesForItsExpiryLessAMinute)
{
    struct Case { std::string expiresIn; int tokenRequestsForTwoSearches; };
    // One token request means that the second search used the cached token. Zero, negative and
    // null expiries aren't taken literally, so those tokens are still cached. An expiry of 60 less
    // the minute of margin leaves 0 s and 30 leaves less than nothing, so the second search has to
    // sign in again.
    const Case cases[] { { "3600", 1 }, { "0", 1 }, { "-20", 1 }, { "null", 1 }, { "60", 2 }, { "30", 2 } };

    for (const auto& c : cases)
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& r)
        {
            return r.path == tokenPath ? token ("t", c.expiresIn) : Response::json (200, oneTrack);
        });

        // Both searches go through the same client, since the token is cached there; a second
        // client would sign in anyway and hide the difference.
        auto client = makeClient (server, signIn());
        searchAndWait (*client);
        searchAndWait (*client);
        EXPECT_EQ (server.countRequests (tokenPath), c.tokenRequestsForTwoSearches) << "expires_in " << c.expiresIn;
    }
}

TEST_F (ClientTest, tokenIsRefreshedOnceItHasExpired)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        // 62 s less the minute of margin leaves 2 s of use: enough for the first two searches to
        // share the token, and short enough for the sleep of 2100 ms below to outlast it.
        return r.path == tokenPath ? token ("t", "62") : Response::json (200, oneTrack);
    });

    auto client = makeClient (server, signIn());
    searchAndWait (*client);
    searchAndWait (*client);
    EXPECT_EQ (server.countRequests (tokenPath), 1);

    juce::Thread::sleep (2100); // the token lived 62 s less the minute of margin
    EXPECT_TRUE (searchAndWait (*client).error.isEmpty());
    EXPECT_EQ (server.countRequests (tokenPath), 2);
}

TEST_F (ClientTest, rejectedSignInTokenCostsOneNewSignInAndOneRetry)
{
    // Numbers the tokens t1, t2 and so on, so that the handler can refuse the first and accept a
    // later one. It is atomic because the handler doesn't run on the test thread.
    std::atomic<int> tokens { 0 };
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& r)
    {
        if (r.path == tokenPath)
            return token ("t" + std::to_string (++tokens));

        return r.header ("authorization") == "Bearer t1" ? Response::json (401, R"({"detail":"revoked"})")
                                                          : Response::json (200, oneTrack);
    });

    auto client = makeClient (server, signIn());
    const auto result = searchAndWait (*client);

    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    // The sequence is sign-in (t1), search refused with 401, sign-in (t2), search answered with
    // 200, which makes two requests on each path. A higher count would mean that the client goes
    // on retrying.
    EXPECT_EQ (server.countRequests (tokenPath), 2);
    EXPECT_EQ (server.countRequests (searchPath), 2);
}

TEST_F (ClientTest, rejectedStoredTokenIsReportedAtOnce)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return Response::json (401, "{}"); });

    // ID and secret are given too, so a new sign-in would be possible. The stored token must still
    // be the one used, and its refusal is final.
    auto client = makeClient (server, { "id", "secret", "stored-token" });
    EXPECT_EQ (searchAndWait (*client).error, "Beatport didn't accept the API credentials");
    EXPECT_EQ (server.countRequests (tokenPath), 0);
    EXPECT_EQ (server.countRequests (searchPath), 1);
    EXPECT_EQ (server.getRequests()[0].header ("authorization"), "Bearer stored-token");
}

TEST_F (ClientTest, newCredentialsDropTheCachedToken)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        return r.path == tokenPath ? token ("t") : Response::json (200, oneTrack);
    });

    auto client = makeClient (server, signIn());
    searchAndWait (*client);
    // The first token is good for an hour, so a second token request can only come from the change
    // of credentials.
    client->setCredentials ({ "other-id", "other-secret", {} });
    searchAndWait (*client);

    EXPECT_EQ (server.countRequests (tokenPath), 2);
    // Both sign-ins give the same token text, so this line only shows that the last search was
    // signed; the count above tells that the token was fetched anew.
    EXPECT_EQ (server.getRequests().back().header ("authorization"), "Bearer t");
}

TEST_F (ClientTest, withoutCredentialsNothingIsSent)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return Response::json (200, oneTrack); });

    // Half a pair is as good as none: an ID without a secret, or a secret without an ID, must not
    // lead to a sign-in attempt.
    for (const auto& credentials : { Client::Credentials {}, Client::Credentials { "id", {}, {} }, Client::Credentials { {}, "secret", {} } })
    {
        auto client = makeClient (server, credentials);
        EXPECT_FALSE (client->hasCredentials());
        EXPECT_EQ (searchAndWait (*client).error, "Set up the Beatport API first (client ID and secret)");
    }

    EXPECT_TRUE (server.getRequests().empty());
}

TEST_F (ClientTest, unreachableServerGivesTheConnectionText)
{
    int port = 0;
    {
        // Opened only to be given a port. The server is gone at the end of this scope, so nothing
        // listens there when the client connects.
        LoopbackHttpServer closed ([] (const LoopbackHttpServer::Request&) { return Response {}; });
        port = closed.getPort();
    }

    Client client ("http://127.0.0.1:" + juce::String (port), shortLimits());
    // With a stored token the search is the first exchange, so the error comes from the search and
    // not from a sign-in before it.
    client.setCredentials (storedToken());
    EXPECT_EQ (searchAndWait (client).error, "Can't reach Beatport (check the internet connection)");
}

TEST_F (ClientTest, apiOriginMustBeHttpsOrALoopbackTestServer)
{
    // Plain http is accepted for a loopback host, as the other tests show, but not for another
    // host. A loopback host doesn't make up for a different scheme, and a text that is no URL gets
    // the same answer.
    for (const auto* origin : { "http://example.com", "ftp://127.0.0.1", "file:///tmp", "not a url" })
    {
        Client client (origin, shortLimits());
        client.setCredentials (signIn());
        EXPECT_EQ (searchAndWait (client).error, "Beatport's address must use https") << origin;
    }

    // The client adds the /v4 by itself: the tests pass a bare origin and still see their requests
    // arrive under /v4/.
    EXPECT_EQ (Client().getBaseUrl(), "https://api.beatport.com/v4");
}

TEST_F (ClientTest, hugeAndSlowRepliesAreCutOff)
{
    struct Case { const char* what; Response response; juce::String error; };

    auto announcedHuge = Response::json (200, "{}");
    // 1 TiB is announced for a body of two bytes. What arrives can't pass any limit, so the error
    // has to come from the announced length.
    announcedHuge.announcedLength = 1LL << 40;

    auto streamedHuge = Response::json (200, std::string (4096, ' '));
    // Chunked framing gives no length in advance, so here the limit must be applied to the bytes
    // as they come in.
    streamedHuge.framing = Response::Framing::chunked;
    streamedHuge.repeatBodyForever = true;

    auto lateHeaders = Response::json (200, oneTrack);
    // Longer than the 3500 ms allowed at the end of this test, so a client that waited for the
    // headers would fail there too.
    lateHeaders.delayBeforeHeadersMs = 4000;

    auto trickle = Response::json (200, std::string (64, ' '));
    trickle.framing = Response::Framing::chunked;
    trickle.repeatBodyForever = true;
    // Something arrives every 50 ms, so a time-out that starts anew with each piece would never
    // fire. The limit has to cover the exchange as a whole.
    trickle.pieceIntervalMs = 50;

    auto brokenOff = Response::json (200, oneTrack);
    // The connection ends after 10 bytes of the body. That must be reported as a broken answer and
    // not read as a reply without tracks.
    brokenOff.cutAfterBytes = 10;

    const Case cases[] {
        { "announced huge", announcedHuge, "Beatport's answer was too large" },
        { "streamed huge", streamedHuge, "Beatport's answer was too large" },
        { "late headers", lateHeaders, "Beatport took too long to answer" },
        { "endless trickle", trickle, "Beatport took too long to answer" },
        { "broken off", brokenOff, "Beatport's answer broke off" },
    };

    for (const auto& c : cases)
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return c.response; });
        auto client = makeClient (server, storedToken());

        // The counter is an unsigned 32-bit number that wraps after about 49 days; the difference
        // taken below stays right across the wrap.
        const auto start = juce::Time::getMillisecondCounter();
        const auto result = searchAndWait (*client);
        EXPECT_EQ (result.error, c.error) << c.what;
        EXPECT_TRUE (result.tracks.empty()) << c.what;
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3500u) << c.what;
    }
}

TEST_F (ClientTest, signInFollowsNoRedirect)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        if (r.path == tokenPath)
        {
            // 307 asks for the same method and body to be sent again, so following it would post
            // the form with the secret a second time. The other paths answer with a good token, so
            // a client that did follow would get no error and fail both checks.
            auto moved = Response::json (307, "{}");
            moved.headers.push_back ({ "Location", "/elsewhere/token" });
            return moved;
        }

        return token ("t");
    });

    auto client = makeClient (server, signIn());
    EXPECT_EQ (searchAndWait (*client).error, "Beatport error 307");
    EXPECT_EQ (server.countRequests ("/elsewhere/token"), 0) << "the secret must not be posted again";
}

TEST_F (ClientTest, apiRedirectsAreFollowedOnlyToPermittedAddressesAndKeepTheTokenOnItsOrigin)
{
    // One server serves all rows while location changes between them, so the test and the handler
    // both take this lock to touch it.
    std::mutex lock;
    std::string location;

    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& r)
    {
        if (r.path == searchPath)
        {
            const std::lock_guard<std::mutex> guard (lock);
            auto moved = Response::json (302, "{}");
            moved.headers.push_back ({ "Location", location });
            return moved;
        }

        return Response::json (200, oneTrack);
    });

    struct Case { const char* what; std::string location; bool followed; std::string authorization; juce::String error; };
    const auto port = std::to_string (server.getPort());
    const Case cases[] {
        { "same origin", "/v4/moved/", true, "Bearer stored-token", {} },
        { "relative path", "moved/", true, "Bearer stored-token", {} },
        { "other origin", "http://localhost:" + port + "/v4/moved/", true, "", {} },
        { "other scheme", "ftp://127.0.0.1:" + port + "/v4/moved/", false, "", "Beatport's address must use https" },
        { "local file", "file:///etc/hostname", false, "", "Beatport's address must use https" },
    };

    for (const auto& c : cases)
    {
        {
            // The lock is freed before the search starts. Held longer, it would block the handler
            // while the test waits for that handler's reply.
            const std::lock_guard<std::mutex> guard (lock);
            location = c.location;
        }

        auto client = makeClient (server, storedToken());
        // The server keeps the requests of earlier rows, so each row counts from here.
        const auto before = server.getRequests().size();
        const auto result = searchAndWait (*client);

        EXPECT_EQ (result.error, c.error) << c.what;
        EXPECT_EQ (result.tracks.size(), c.followed ? 1u : 0u) << c.what;

        const auto requests = server.getRequests();
        // A followed redirect makes two requests, the search and its target; a refused one ends
        // after the search.
        ASSERT_EQ (requests.size(), before + (c.followed ? 2u : 1u)) << c.what;

        if (c.followed)
        {
            // The relative location is resolved against the search address, whose trailing slash
            // makes it a folder: "moved/" becomes /v4/catalog/search/moved/. The absolute ones
            // keep their own path.
            EXPECT_EQ (requests.back().path, c.location.find ("moved/") == 0 ? "/v4/catalog/search/moved/" : "/v4/moved/") << c.what;
            EXPECT_EQ (requests.back().header ("authorization"), c.authorization) << c.what;
        }
    }
}

TEST_F (ClientTest, echoedOrDeeplyNestedBodiesAreHandledSafely)
{
    // A parser that calls itself for each bracket would go 200000 levels deep here and could run
    // out of stack. Coming back at all is thus part of the check, besides the empty result each
    // parser has to give.
    const std::string deep (200000, '[');
    EXPECT_TRUE (Client::parseSearchReply (deep).empty());
    EXPECT_EQ (Client::describeHttpError (500, deep), "Beatport error 500");
    EXPECT_TRUE (Client::parseTokenReply (deep).accessToken.isEmpty());
    EXPECT_EQ (Client::parseCredentials (deep).clientId, "");

    // Deep but sane nesting still parses.
    EXPECT_EQ (Client::parseSearchReply (R"({"data":{"tracks":{"results":[{"id":1}]}}})").size(), 1u);
}

TEST_F (ClientTest, repliesNestedTooDeeplyNeverCrashTheSearchHoweverTheyHideTheirBrackets)
{
    constexpr int levels = 50000;
    std::string repeated;

    // The brackets look balanced, but juce::JSON takes the ] after the minus as part of a number.
    // Each turn therefore opens a level that isn't closed again, and 50000 turns nest 50000 deep.
    for (int i = 0; i < levels; ++i)
        repeated += "[-],";

    struct Case { const char* what; std::string body; };
    // The first row misleads a scan that knows double quotes only: the quote inside the
    // single-quoted text would seem to open a string, and the 50000 brackets behind it would be
    // taken for its contents.
    const Case cases[] {
        // A double quote inside a single-quoted string, which juce::JSON accepts.
        { "single-quoted string", R"({"tracks":[')" "\"" R"(',)" + std::string (levels, '[') + std::string (levels, ']') + "]}" },
        // "-" makes juce::JSON take the next character, a bracket here, as a digit.
        { "minus before a bracket", "{\"tracks\":[" + repeated + "1]}" },
        { "plain brackets", "{\"tracks\":" + std::string (levels, '[') + std::string (levels, ']') + "}" },
    };

    for (const auto& c : cases)
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return Response::json (200, c.body); });

        // The search runs on a thread with the default stack, as the client's pool
        // threads have.
        const auto status = runInChildProcess ([&]
        {
            // The client is built in the child because threads started before the fork would not
            // exist there. The server stays in the parent and answers over loopback.
            Client::Limits limits;
            limits.requestTimeoutMs = 5000;
            Client client (juce::String (server.getOrigin()), limits);
            client.setCredentials (storedToken());

            Client::SearchResult result;
            // runSearch is called directly and returns its result, since nobody pumps a message
            // loop in the child.
            std::thread worker ([&] { juce::Thread::setCurrentThreadName ("Beatport"); result = client.runSearch ("x"); });
            worker.join();
            // 0 stands for no error and no tracks: a reply nested too deeply counts as one without
            // results, not as a failed search.
            return result.error.isEmpty() && result.tracks.empty() ? 0 : 1;
        }, 30000);

        EXPECT_EQ (status, 0) << c.what;
        // Shows that the child really sent its search, so that the 0 above can't come from a
        // search that ended before the reply was read.
        EXPECT_EQ (server.countRequests (searchPath), 1) << c.what;
    }

    // Real replies with every kind of JSON value still read as before.
    EXPECT_EQ (Client::parseSearchReply (R"( {"tracks" : [ {"id":7, "name":"A \"B\" \u00e9", "bpm":-1.5e2, "x":[true,false,null,{}], "y":0}]} )")
                   .at (0).title, juce::String (juce::CharPointer_UTF8 ("A \"B\" \xc3\xa9")));
}

TEST_F (ClientTest, onlyTheNewestSearchIsDelivered)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        // The query comes back as the track's title, so the title tells which search a delivered
        // result belongs to.
        auto reply = Response::json (200, R"({"tracks":[{"id":1,"name":")" + r.parameter ("q") + R"("}]})");

        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It holds back "slow 1" and "slow 2" and lets the other queries through at once.
        if (r.parameter ("q").rfind ("slow", 0) == 0)
            reply.delayBeforeHeadersMs = 400;

        return reply;
    });

    auto client = makeClient (server, storedToken());

    // Two slow searches keep both search threads busy, so the next ones queue up
    // behind them; the slow ones are overtaken while they run.
    std::vector<juce::String> delivered;
    const auto record = [&] (Client::SearchResult r) { delivered.push_back (r.tracks.at (0).title); };

    for (int busy : { 1, 2 })
    {
        // The next search starts only when this one has reached the server. That proves a thread
        // is busy with it, where two quick calls might leave one still in the queue.
        client->search ("slow " + juce::String (busy), record);
        ASSERT_TRUE (pumpUntil ([&] { return server.countRequests (searchPath) == busy; }));
    }

    for (const auto* query : { "first", "second", "third" })
        client->search (query, record);

    ASSERT_TRUE (pumpUntil ([&] { return ! delivered.empty(); }));
    // Goes on for longer than the 400 ms the slow replies are held back, so that a result
    // delivered by an overtaken search would still be recorded.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);

    // The three requests are slow 1, slow 2 and third. The slow ones were sent but their results
    // are dropped, while "first" and "second" were overtaken in the queue.
    EXPECT_EQ (delivered, std::vector<juce::String> { "third" });
    EXPECT_EQ (server.countRequests (searchPath), 3) << "searches overtaken before they started send nothing";
}

TEST_F (ClientTest, aSearchNeverWaitsBehindStalledPreviews)
{
    // Previews that stall until the test lets them go, as a dead CDN does for up
    // to the preview time-out.
    std::mutex gate;
    std::condition_variable opened;
    // Stays true once set, so a preview request that reaches the server after the release isn't
    // held up.
    bool released = false;

    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& r)
    {
        if (r.path == searchPath)
            return Response::json (200, oneTrack);

        std::unique_lock<std::mutex> hold (gate);
        // The flag is tested under the lock before waiting, so a release that came first isn't
        // missed. The 30 s are a way out in case no release comes.
        opened.wait_for (hold, std::chrono::seconds (30), [&] { return released; });
        return Response { 200, {}, "late" };
    });

    const auto release = [&]
    {
        { const std::lock_guard<std::mutex> g (gate); released = true; }
        opened.notify_all();
    };

    Client::Limits patient;
    // Longer than the 30 s a handler can stall, so this limit doesn't cut off a request while the
    // test still needs it.
    patient.requestTimeoutMs = 60000;
    auto client = std::make_unique<Client> (juce::String (server.getOrigin()), patient);
    client->setCredentials (storedToken());

    // Counts callbacks, whether they bring a file or an error; the stalled replies carry no audio,
    // so their outcome doesn't matter here.
    int downloads = 0;

    // The ids have to differ, because downloads of one track share a single transfer and would
    // stall only one request.
    for (int id : { 1, 2, 3 })
        client->downloadPreview ({ id, "T", {}, {}, {}, {}, {}, {}, {}, {}, juce::String (server.getOrigin()) + "/stall.mp3" },
                                 [&] (juce::File, juce::String) { ++downloads; });

    // Two requests at the server are enough to go on; the third may still be waiting for its turn.
    // The outcome is kept and checked after release(), so that a failed check can't leave the
    // handlers stalled while client and server are torn down.
    const auto stalled = pumpUntil ([&] { return server.countRequests ("/stall.mp3") >= 2; });
    std::optional<Client::SearchResult> result;
    client->search ("house", [&] (Client::SearchResult r) { result = std::move (r); });
    const auto searched = pumpUntil ([&] { return result.has_value(); });
    release();

    EXPECT_TRUE (stalled);
    ASSERT_TRUE (searched) << "the search waited behind the previews";
    EXPECT_EQ (result->error, "");
    ASSERT_EQ (result->tracks.size(), 1u);
    EXPECT_EQ (downloads, 0) << "the previews were still stalled";

    // The callbacks refer to the local count, so the test waits for all three before it ends.
    EXPECT_TRUE (pumpUntil ([&] { return downloads == 3; }));
}

TEST_F (ClientTest, destroyingTheClientCancelsItsExchangesAndDropsTheirResults)
{
    // A reply without an end, slow enough not to reach the size limit soon. With the time-out of a
    // minute set below, neither exchange finishes by itself during the test.
    auto endless = Response::json (200, std::string (64, ' '));
    endless.framing = Response::Framing::chunked;
    endless.repeatBodyForever = true;
    endless.pieceIntervalMs = 50;

    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return endless; });

    Client::Limits patient;
    patient.requestTimeoutMs = 60000;
    auto client = std::make_unique<Client> (juce::String (server.getOrigin()), patient);
    client->setCredentials (storedToken());

    bool called = false;
    client->search ("x", [&] (Client::SearchResult) { called = true; });
    client->downloadPreview ({ 5, "T", {}, {}, {}, {}, {}, {}, {}, {}, juce::String (server.getOrigin()) + "/p.mp3" },
                             [&] (juce::File, juce::String) { called = true; });

    // Both exchanges have to be under way; destroying the client earlier might only drop jobs that
    // had not started.
    ASSERT_TRUE (pumpUntil ([&] { return server.getRequests().size() == 2; }));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    // Far less than the 60 s time-out, so the destructor must have broken the transfers off
    // instead of waiting for them.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);

    // Gives messages posted before the destruction a chance to run: they must not reach the
    // callbacks either.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_FALSE (called);
}
