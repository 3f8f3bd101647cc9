#include <gtest/gtest.h>

#include "support/PrivateDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
    // Every test gets a message manager, fonts and timers, as the program has them.
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { juce::initialiseJuce_GUI(); }
        void TearDown() override { juce::shutdownJuce_GUI(); }
    };

    /** Points HOME and the XDG folders at a fresh folder for the whole run, so no
        test can touch the user's own collection, settings or previews, however
        the binary is started (ctest, by hand, from an IDE). Tests that need a
        folder of their own still make one. */
    class PrivateHome
    {
    public:
        PrivateHome()
        {
            char pattern[] = "/tmp/sorn-tests-XXXXXX";

            if (const char* made = ::mkdtemp (pattern))
            {
                root = made;
                ::setenv ("HOME", root.c_str(), 1);
                ::setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
                ::setenv ("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
                ::setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);

                // No session bus: without one, GLib would launch a D-Bus daemon
                // for the display (which outlives the test and starts a keyring
                // on demand), and with the user's own it would reach the user's
                // keyring. Tests that need a bus make a private one.
                ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").c_str(), 1);
            }
        }

        ~PrivateHome()
        {
            if (! root.empty())
                juce::File (root).deleteRecursively();
        }

    private:
        std::string root;
    };
}

int main (int argc, char** argv)
{
    const PrivateHome home;
    bool listingOnly = false;

    for (int i = 1; i < argc; ++i)
        listingOnly = listingOnly || std::string (argv[i]) == "--gtest_list_tests";

    // ctest runs each test in a process of its own, side by side with others.
    std::unique_ptr<ql::test::PrivateDisplay> display;

    if (! listingOnly)
        display = std::make_unique<ql::test::PrivateDisplay>();

    ql::test::internWindowManagerAtoms();

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
