#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ql::platform
{
    /** The desktop's protected per-user store for secrets (the Secret Service on
        Linux, reached through libsecret), under a schema of this program's own with
        one entry per name. There is deliberately no fallback: when no service is
        running every write fails and every read gives an empty text, so a secret
        never lands anywhere in the clear.

        Every call is a synchronous D-Bus exchange that can block for a long time
        (the service may be starting, or may ask the user to unlock the keyring):
        never call it on the message thread or the audio thread.

        Thread-safe: yes (one store may be used from several threads; cancel may
        be called from any thread). Realtime-safe: no. */
    class SecretStore
    {
    public:
        SecretStore();
        ~SecretStore();

        /** Stores the value under the name, replacing what was there; an empty value
            removes the entry. True when the service took it. */
        bool write (const juce::String& name, const juce::String& value);

        /** The value stored under the name; empty when there is none or the service
            can't be reached. */
        juce::String read (const juce::String& name);

        /** Removes the entry; true when it is gone (also when it never existed). */
        bool remove (const juce::String& name);

        /** Makes the call in progress and every later one fail at once. Used when the
            owner is going away, so that no thread stays stuck in a keyring prompt. */
        void cancel();

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (SecretStore)
    };
}
