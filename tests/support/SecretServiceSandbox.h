#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace ql::test
{
    /** A private Secret Service for tests: this process's own D-Bus session bus
        (a dbus-daemon that can't start any service by itself) and, on request, a
        gnome-keyring daemon on it with a fresh, unlocked keyring in a temporary
        folder. The desktop's real keyring is never touched.

        GDBus keeps one session-bus connection per process, so the bus is started
        once, before the first test uses it, and lives until the process ends; the
        keyring can be started and stopped on it at will. */
    class SecretServiceSandbox
    {
    public:
        static SecretServiceSandbox& get();

        /** Starts gnome-keyring with an empty keyring; false when it doesn't come up
            within a few seconds. */
        bool startKeyring();

        /** Stops the keyring; the bus stays, so the service is simply absent. */
        void stopKeyring();

        bool isBusRunning() const noexcept { return busPid > 0; }

        /** Where the keyring keeps its files (to search them for secrets). */
        juce::File getKeyringFolder() const { return keyringData; }

        ~SecretServiceSandbox();

    private:
        SecretServiceSandbox();
        bool isSecretServiceOnBus() const;
        void forgetLibsecretState();

        juce::File root;
        juce::File keyringData;
        juce::String busAddress;
        pid_t busPid = -1;
        pid_t keyringPid = -1;
    };
}
