#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Every test gets a message manager, fonts and timers, as the program has them.
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { juce::initialiseJuce_GUI(); }
        void TearDown() override { juce::shutdownJuce_GUI(); }
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
