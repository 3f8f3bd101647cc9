#pragma once

#include "beatport/Client.h"
#include "beatport/HttpExchange.h"
#include "beatport/RequestWatch.h"
#include "platform/SecretStore.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace ql::beatport
{
    /** The state a Client shares with its pool jobs. Jobs hold it by shared pointer,
        so a job that is still finishing when the client goes away touches live
        memory; `closing` and the watch make it finish quickly.

        Thread-safe: yes (everything mutable is under `lock`, atomic, or owned by the
        watch and the secret store). */
    struct Client::Core
    {
        Core (const juce::String& apiOrigin, Limits limits);

        std::mutex lock;
        Credentials credentials;
        juce::String baseUrl;
        juce::File previewsFolder;
        juce::String cachedToken;
        int64_t tokenExpiry = 0;    ///< juce::Time::currentTimeMillis() scale
        std::atomic<int32_t> searchGeneration { 0 };

        const Limits limits;
        const bool originPermitted;     ///< https, or plain http to a loopback test server
        const bool allowLoopbackHttp;   ///< previews and redirects may use that test server too

        std::atomic<bool> closing { false };
        RequestWatch watch;
        platform::SecretStore secrets;

        std::mutex downloadsLock;
        std::condition_variable downloadsChanged;
        std::set<int64_t> downloading;

        /** One API exchange within the limits. Returns the status (0 without a reply);
            `failure` is set when the exchange itself went wrong (refused address,
            time-out, size, broken body), empty otherwise. */
        int exchange (const juce::URL& url, bool postForm, const juce::String& headers,
                      const juce::String& sensitiveHeaders, juce::String& body, juce::String& failure);

        juce::String getAccessToken (juce::String& error, bool forceRefresh);
        int sendAuthorisedRequest (const juce::String& path, const juce::StringPairArray& parameters,
                                   juce::String& body, juce::String& error);
        SearchResult runSearch (const juce::String& query);
        juce::File fetchPreview (const Track& track, juce::String& error);

        /** Called once by the client's destructor. */
        void close();
    };

    /** Parses JSON only when it is standard JSON nested within a sane depth:
        juce::JSON recurses once per level, so a hostile reply of a few hundred
        kilobytes would otherwise overflow a pool thread's stack, and it reads a
        looser dialect than JSON, in which no outside count of brackets can follow
        it. Void for anything else. Thread-safe: yes. */
    juce::var parseBoundedJson (const juce::String& text);

    /** A JSON object ({...}); juce::var counts arrays as objects too. */
    inline bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

    /** The trimmed text of a scalar JSON value; empty for void, objects and arrays. */
    juce::String getScalarText (const juce::var& value);

    /** Looks a key up; void when the value is no object. */
    juce::var getProperty (const juce::var& object, const char* key);

    /** Credentials against an explicit secret store (the client's, which it can
        cancel at shutdown, or a short-lived one for the static calls). */
    Client::Credentials loadCredentialsWith (platform::SecretStore& secrets);
    bool saveCredentialsWith (const Client::Credentials& credentials, platform::SecretStore& secrets);
}
