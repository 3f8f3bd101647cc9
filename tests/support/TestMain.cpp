#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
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

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
