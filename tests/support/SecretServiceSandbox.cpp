/*
 * Runs a private D-Bus session bus for the test process and, on request, a gnome-keyring daemon on
 * it that serves libsecret. The first get() starts the bus and points the process's session bus
 * variable at it, so it has to come before anything connects to the session bus. startKeyring()
 * and stopKeyring() then replace or remove the daemon while the bus stays up. Both wait until the
 * bus confirms the change and then drop what libsecret has cached.
 */
#include "support/SecretServiceSandbox.h"

#include "support/TestChild.h"

#include <libsecret/secret.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ql::test
{
    namespace
    {
        // @DIR@ becomes the sandbox folder, where the bus creates its socket. The open policy lets
        // the keyring daemon claim its well-known name.
        constexpr const char* busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

        pid_t spawn (const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd, int stdoutFd)
        {
            TestChildStreams streams;
            streams.input = stdinFd;
            streams.output = stdoutFd;
            return startTestChild (args, &env, streams);
        }

        void stopChild (pid_t& pid) { stopTestChild (pid); }
    }

    SecretServiceSandbox& SecretServiceSandbox::get()
    {
        static SecretServiceSandbox sandbox;
        return sandbox;
    }

    SecretServiceSandbox::SecretServiceSandbox()
    {
        // createTempFile only picks an unused name; the folder is made here and closed to other
        // users, as it holds the bus socket and the keyrings.
        root = juce::File::createTempFile ("sorn-secrets");
        root.createDirectory();
        ::chmod (root.getFullPathName().toRawUTF8(), 0700);

        const auto config = root.getChildFile ("bus.conf");
        config.replaceWithText (juce::String (busConfig).replace ("@DIR@", root.getFullPathName()));

        int out[2];

        if (::pipe2 (out, O_CLOEXEC) != 0)
            return;

        // --nofork keeps the daemon in the process whose pid is stored, so stopping that pid stops
        // the bus. The address arrives on its stdout, which is the pipe.
        busPid = spawn ({ "dbus-daemon", "--nofork", "--print-address=1",
                          "--config-file=" + config.getFullPathName().toStdString() },
                        { "PATH=/usr/bin:/bin" }, -1, out[1]);
        ::close (out[1]);

        std::string address;
        char c;

        // Blocks until the daemon has printed its address line or closed the pipe by exiting. The
        // parent's copy of the write end must be closed by now, or that end of file would never
        // come.
        while (busPid > 0 && ::read (out[0], &c, 1) == 1 && c != '\n')
            address += c;

        ::close (out[0]);

        // Returning here leaves the session bus variable as it was.
        if (address.empty())
        {
            stopChild (busPid);
            return;
        }

        busAddress = address;

        // From here on everything in this process that asks for "the session bus"
        // (libsecret included) gets this private one.
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    SecretServiceSandbox::~SecretServiceSandbox()
    {
        // The keyring is a client of the bus, so it goes first; the folder goes last because both
        // use it.
        stopChild (keyringPid);
        stopChild (busPid);
        root.deleteRecursively();
    }

    // Also false when the bus cannot be reached or does not answer within 2 seconds.
    bool SecretServiceSandbox::isSecretServiceOnBus() const
    {
        // A connection of its own, so the process's shared one isn't disturbed.
        GError* error = nullptr;
        auto* connection = g_dbus_connection_new_for_address_sync (
            busAddress.toRawUTF8(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);

        if (connection == nullptr)
        {
            g_clear_error (&error);
            return false;
        }

        bool owned = false;
        // The question goes to the bus itself, not to the secrets name, so asking cannot start a
        // service.
        auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner",
                                                   g_variant_new ("(s)", "org.freedesktop.secrets"),
                                                   G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);

        if (reply != nullptr)
        {
            gboolean value = FALSE;
            g_variant_get (reply, "(b)", &value);
            owned = value != FALSE;
            g_variant_unref (reply);
        }

        g_clear_error (&error);
        g_dbus_connection_close_sync (connection, nullptr, nullptr);
        g_object_unref (connection);
        return owned;
    }

    void SecretServiceSandbox::forgetLibsecretState()
    {
        // libsecret caches its service proxy and its session with the daemon; a new
        // daemon knows neither.
        secret_service_disconnect();
    }

    // Each successful call leaves a new daemon with an empty keyring, and true means that its name
    // is already on the bus.
    bool SecretServiceSandbox::startKeyring()
    {
        if (busPid <= 0)
            return false;

        // The old name must be gone first, or the polling below could take the previous daemon for
        // the new one.
        stopKeyring();

        // An unused folder name for each start keeps the keyrings of an earlier daemon out of this
        // one.
        keyringData = root.getNonexistentChildFile ("keyring", {});
        const auto runtime = keyringData.getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

        int in[2];

        if (::pipe2 (in, O_CLOEXEC) != 0)
            return false;

        const auto home = keyringData.getFullPathName().toStdString();
        const int devNull = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        // --unlock makes the daemon read the password from stdin. HOME and the XDG folders all lie
        // inside keyringData, so the user's own keyrings stay untouched.
        keyringPid = spawn ({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
                            { "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                              "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(),
                              "DBUS_SESSION_BUS_ADDRESS=" + busAddress.toStdString() },
                            in[0], devNull);
        ::close (in[0]);
        ::close (devNull);

        // The password of the new login keyring, then end of input: it is created
        // unlocked, so nothing ever prompts.
        const char password[] = "sorn-test-keyring";
        // One byte less than the array, so that the terminating zero does not become part of the
        // password.
        const auto written = ::write (in[1], password, sizeof (password) - 1);
        juce::ignoreUnused (written);
        ::close (in[1]);

        // Up to 100 checks with 50 ms pauses, so about 5 seconds plus the time the checks take.
        for (int i = 0; i < 100 && keyringPid > 0; ++i)
        {
            if (isSecretServiceOnBus())
            {
                forgetLibsecretState();
                return true;
            }

            juce::Thread::sleep (50);
        }

        // A daemon that is merely slow must not turn up on the bus after false was returned.
        stopKeyring();
        return false;
    }

    void SecretServiceSandbox::stopKeyring()
    {
        stopChild (keyringPid);

        // The bus may notice the daemon's exit a little later, so this waits up to about 2 seconds
        // for the name to vanish.
        for (int i = 0; i < 100 && busPid > 0 && isSecretServiceOnBus(); ++i)
            juce::Thread::sleep (20);

        forgetLibsecretState();
    }
}
