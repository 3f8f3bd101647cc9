#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The store API's origin is a build setting: configure with
// -DCMAKE_CXX_FLAGS='-DSORN_STORE_API_ORIGIN="https://..."' to point the program at
// another server. It must be https; plain http is accepted only to a loopback host.
#ifndef SORN_STORE_API_ORIGIN
 #define SORN_STORE_API_ORIGIN "https://api.beatport.com"
#endif

namespace ql::beatport
{
    /** The program's client for the Beatport web API: access tokens (client
        credentials or a token the user stored), the track search, preview downloads
        into a cache, and the stored credentials, every failure turned into a short
        text for the user.

        Requests run on the client's own pools (two threads for previews, two for
        searches and the keyring, so that stalled downloads never hold up a search);
        results reach the caller's
        callback on the message thread through juce::MessageManager::callAsync, and
        never after the client is gone. The jobs hold the client's shared state, not
        the client: at destruction every exchange in flight is cancelled, so the wait
        for the pool stays short.

        What goes over the wire is kept safe: the API origin must be https (plain
        http is accepted only to a loopback address, which is what the tests use),
        the sign-in never follows a redirect, other requests follow redirects only
        to permitted addresses and carry the token only on the API's own origin,
        every reply is capped in size and time, and JSON that nests too deeply is
        rejected before it is parsed. Secrets are never logged, never put into an
        error text and never written to "beatport.json".

        Threads: construction, destruction, search, downloadPreview, setCredentials,
        hasCredentials and the *InBackground calls on the message thread. The
        synchronous calls (getAccessToken, sendAuthorisedRequest, runSearch,
        fetchPreview, loadCredentials, saveCredentials) block on the network or the
        keyring: call them only on a worker thread. Realtime-safe: no. */
    class Client
    {
    public:
        /** The user's API credentials. The access token, when set, is used as it is in
            place of a sign-in. */
        struct Credentials
        {
            juce::String clientId;
            juce::String clientSecret;
            juce::String accessToken;

            bool operator== (const Credentials& other) const
            {
                return clientId == other.clientId && clientSecret == other.clientSecret && accessToken == other.accessToken;
            }
        };

        /** One store track as the search lists it. */
        struct Track
        {
            int64_t id = 0;
            juce::String title;
            juce::String mix;
            juce::String artists;
            juce::String remixers;
            juce::String label;
            juce::String genre;
            juce::String key;
            juce::String release;
            juce::String imageUrl;
            juce::String previewUrl;
            double bpm = 0.0;
            int32_t lengthMs = 0;
            int32_t sampleStartMs = 0;
            int32_t sampleEndMs = 0;

            /** The title, with " (mix)" after it when there is a mix name. */
            juce::String getDisplayTitle() const;

            /** "Artists - Title (Mix)" made a legal file name, with an audio extension
                taken from the preview URL (".mp3" unless the URL names one the
                program decodes). */
            juce::String getPreviewFileName() const;

            /** "beatport:" and the id: how the preview player names this track. */
            juce::String getPreviewSourceId() const;
        };

        struct SearchResult
        {
            std::vector<Track> tracks;
            juce::String error;   ///< empty on success
        };

        struct TokenReply
        {
            juce::String accessToken;
            int32_t expiresInSeconds = 0;
            juce::String error;
        };

        /** Bounds on every exchange. The defaults are for the real store; tests shorten
            them to see the limits work. */
        struct Limits
        {
            int connectTimeoutMs = 15000;
            int requestTimeoutMs = 30000;
            int previewTimeoutMs = 120000;
            juce::int64 maxReplyBytes = 4 * 1024 * 1024;
            juce::int64 maxPreviewBytes = 50 * 1024 * 1024;
        };

        /** The store API's origin; the version path "/v4" is added to it. */
        static constexpr const char* defaultApiOrigin = SORN_STORE_API_ORIGIN;

        /** No network traffic happens here; the first request is made by a search. */
        Client();
        Client (const juce::String& apiOrigin, Limits limits);

        /** Stops delivering results, cancels every exchange in flight and waits up to
            15 s for the pools. */
        ~Client();

        //==============================================================================
        /** The program's settings folder (<roaming>/Orbell/Sorn). */
        static juce::File getSettingsFolder();

        /** One exchange with the default limits: returns the status (0 when no reply
            came), the body as text in `body`. A POST (postForm) follows no redirect; a
            GET follows up to 3, to https only. */
        static int performRequest (const juce::URL& url, bool postForm, const juce::String& extraHeaders, juce::String& body);

        /** A token to send, or empty with `error` set. Worker thread only. */
        juce::String getAccessToken (juce::String& error, bool forceRefresh);

        /** Authorised GET of the base URL + path; returns the status (0 when there was
            no token or no reply) and sets `error` unless the status is 2xx. A 401 on a
            token from the sign-in costs one new sign-in and one retry. Worker thread
            only. */
        int sendAuthorisedRequest (const juce::String& path, const juce::StringPairArray& parameters,
                                   juce::String& body, juce::String& error);

        static juce::String describeHttpError (int status, const juce::String& body);
        static TokenReply parseTokenReply (const juce::String& body);

        /** Also drops the cached sign-in token. Thread-safe: yes. */
        void setCredentials (const Credentials& newCredentials);
        Credentials getCredentials() const;
        bool hasCredentials() const;
        juce::File getPreviewsFolder() const;

        /** The API base URL in use (origin + "/v4"). */
        juce::String getBaseUrl() const;

        //==============================================================================
        /** Starts a search; only the newest search's result reaches its callback. */
        void search (const juce::String& query, std::function<void (SearchResult)> onFinished);

        SearchResult runSearch (const juce::String& query);

        static std::vector<Track> parseSearchReply (const juce::String& body);
        static Track parseTrack (const juce::var& item);

        //==============================================================================
        /** Fetches the track's preview into the cache (or finds it there). The
            callback gets the file, or a default file and an error text. */
        void downloadPreview (const Track& track, std::function<void (juce::File, juce::String)> onFinished);

        juce::File fetchPreview (const Track& track, juce::String& error);

        //==============================================================================
        /** "beatport.json" in the settings folder: the client id only. */
        static juce::File getCredentialsFile();

        /** Reads the file and the keyring, taking over a secret or token that an older
            file still holds (the file is rewritten only once the keyring has them).
            Blocks on the keyring: worker thread only. */
        static Credentials loadCredentials();

        static Credentials parseCredentials (const juce::String& json);
        static juce::String credentialsToJson (const Credentials& credentials);

        /** Writes the id to the file and the secret and token to the keyring; an empty
            id and token remove everything. True when every write succeeded. Blocks on
            the keyring: worker thread only. */
        static bool saveCredentials (const Credentials& credentials);

        /** loadCredentials and saveCredentials on the pool, for the message thread;
            the callback runs there while the client lives. */
        void loadCredentialsInBackground (std::function<void (Credentials)> onLoaded);
        void saveCredentialsInBackground (const Credentials& credentials, std::function<void (bool)> onSaved);

        struct Core;

    private:
        std::shared_ptr<Core> core;

        /** True while the client exists; every posted result checks it. Message
            thread only. */
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);

        /** Preview downloads, which may stall for up to the preview time-out each. */
        juce::ThreadPool pool { 2 };

        /** Searches and the keyring: a search never waits behind downloads. */
        juce::ThreadPool requestPool { 2 };

        JUCE_DECLARE_NON_COPYABLE (Client)
    };
}
