/*
 * Checks how output channels are grouped into stereo pairs, routed to master and cue, and read
 * back, and how MIDI inputs are listed and switched. Apart from the name test and the one without
 * a device manager, the tests build a JackDeviceRig, require JACK, change the set-up, and wait for
 * the active outputs before comparing anything. The active channels alone do not tell master from
 * cue: a cueBeforeMain flag says whether the cue is the lower of the two pairs. The routing tests
 * therefore keep that flag in step with the pairs they ask for.
 */
#include "ui/AudioRouting.h"

#include "support/JackDeviceRig.h"

#include <gtest/gtest.h>

using ql::test::JackDeviceRig;
using ql::test::OutputLevelsStandIn;

namespace
{
    // Two channel names as a device reports them and the pair name made from them, all as UTF-8
    // bytes.
    struct PairNameCase
    {
        const char* first;
        const char* second;
        const char* expected;
    };

    TEST (AudioRouting, pairNamesSayTheSharedWordsOnce)
    {
        // Sharing ends at a space: "Line Out L" and "Line Out R" share "Line Out", so the second
        // adds only "R". "Out" twice has no space and is written out in full both times, and an
        // underscore does not split words. Outer spaces are trimmed.
        const PairNameCase cases[] = {
            { "Speakers 1", "Speakers 2", "Speakers 1 + 2" },
            { "Left", "Right", "Left + Right" },
            { "Out", "Out", "Out + Out" },
            { "Out 1", "Out 2", "Out 1 + 2" },
            { " Main Out 3 ", " Main Out 4 ", "Main Out 3 + 4" },
            { "Line Out L", "Line Out R", "Line Out L + R" },
            { "Output12", "Output13", "Output12 + Output13" }, // no space: nothing is shared
            { "playback_1", "playback_2", "playback_1 + playback_2" },
            { "Sortie \xc3\xa9 1", "Sortie \xc3\xa9 2", "Sortie \xc3\xa9 1 + 2" },
        };

        // The accented case holds bytes above 127, which juce::String accepts only through
        // fromUTF8, not through its plain char constructor.
        for (const auto& c : cases)
            EXPECT_EQ (ql::makeOutputPairName (juce::String::fromUTF8 (c.first), juce::String::fromUTF8 (c.second)),
                       juce::String::fromUTF8 (c.expected)) << c.first << " / " << c.second;
    }

    TEST (AudioRouting, withoutADeviceManagerNothingIsListedAndRoutingIsRefused)
    {
        // The rest of the test depends on this: a device manager left registered by an earlier
        // test would give the calls below something to list.
        EXPECT_FALSE (ql::hasDeviceManager());

        const auto pairs = ql::listOutputPairs (false);
        EXPECT_TRUE (pairs.pairs.empty());
        // Pair indices start at 0, so -1 is what means "no pair".
        EXPECT_EQ (pairs.masterPair, -1);
        EXPECT_EQ (pairs.cuePair, -1);
        EXPECT_TRUE (pairs.deviceName.isEmpty());

        // setOutputs reports failure through its text; an empty string means the routing was
        // applied.
        EXPECT_EQ (ql::setOutputs (1, 0), "No audio device.");
        EXPECT_TRUE (ql::listMidiInputs().empty());
        ql::setMidiInputEnabled ("any", true); // does nothing, and does not crash
        ql::openAudioSettings();
    }

    //==============================================================================
    struct DeviceShape
    {
        // pairNames is in index order; masterPair and cuePair are indices into it, or -1 for none.
        int playbackPorts;
        std::vector<juce::String> pairNames;
        int masterPair;
        int cuePair;
    };

    class AudioRoutingOnDevices : public ::testing::TestWithParam<DeviceShape> {};

    // The device opens with the processor's four outputs on its first channels.
    TEST_P (AudioRoutingOnDevices, pairsCoverChannelsTwoByTwoAndTheOpenRoutingIsRead)
    {
        const auto& shape = GetParam();
        std::atomic<bool> cueBeforeMain { false };
        JackDeviceRig rig (shape.playbackPorts, cueBeforeMain);
        SORN_REQUIRE_JACK (rig);

        const auto pairs = ql::listOutputPairs (false);
        EXPECT_EQ (pairs.deviceName, "system");
        // The loop below indexes both lists with the same i, so a different size has to end the
        // test here.
        ASSERT_EQ (pairs.pairs.size(), shape.pairNames.size());

        for (size_t i = 0; i < pairs.pairs.size(); ++i)
        {
            EXPECT_EQ (pairs.pairs[i].index, (int) i);
            EXPECT_EQ (pairs.pairs[i].name, shape.pairNames[i]);
        }

        EXPECT_EQ (pairs.masterPair, shape.masterPair);
        EXPECT_EQ (pairs.cuePair, shape.cuePair);
    }

    // An odd last port has no partner: five ports give two pairs and playback_5 is in neither.
    // With two ports the master takes the only pair and the cue gets -1. The port count names each
    // case, so it must be unique among the shapes.
    INSTANTIATE_TEST_SUITE_P (JackDummy, AudioRoutingOnDevices, ::testing::Values (
        DeviceShape { 8, { "playback_1 + playback_2", "playback_3 + playback_4", "playback_5 + playback_6", "playback_7 + playback_8" }, 0, 1 },
        DeviceShape { 5, { "playback_1 + playback_2", "playback_3 + playback_4" }, 0, 1 },
        DeviceShape { 2, { "playback_1 + playback_2" }, 0, -1 }),
        [] (const auto& info) { return std::to_string (info.param.playbackPorts) + "Outputs"; });

    //==============================================================================
    struct RoutingStep
    {
        // master and cue are what is asked for; listedMaster and listedCue are what reading the
        // device back gives, which differs when the cue is dropped.
        int master;
        int cue;
        std::initializer_list<int> activePairs;
        int listedMaster;
        int listedCue;
    };

    // Routed audio is measured where it lands: on the JACK playback ports.
    TEST (AudioRouting, masterAndCueReachThePairsTheyAreRoutedToAndTheSetUpIsSaved)
    {
        std::atomic<bool> cueBeforeMain { false };
        JackDeviceRig rig (8, cueBeforeMain);
        SORN_REQUIRE_JACK (rig);

        // The steps share one rig and run in order, so each starts from the routing the last one
        // left. Pair p covers channels 2p and 2p + 1, so { 0, 2 } means channels 0, 1, 4 and 5.
        const RoutingStep steps[] = {
            { 2, 0, { 0, 2 }, 2, 0 },   // cue below the master
            { 0, 2, { 0, 2 }, 0, 2 },   // and back
            { 3, 1, { 1, 3 }, 3, 1 },
            { 1, 1, { 1 }, 1, -1 },     // the cue on the master's pair is dropped
            { 0, -1, { 0 }, 0, -1 },    // no cue
            { 0, 1, { 0, 1 }, 0, 1 },
        };

        for (const auto& step : steps)
        {
            SCOPED_TRACE ("master " + std::to_string (step.master) + ", cue " + std::to_string (step.cue));
            // Taken anew in each step, so the check below asks for exactly one save per routing
            // call.
            const auto savesBefore = rig.saves;

            // The caller sets the flag before routing, as the settings panel does.
            cueBeforeMain = step.cue >= 0 && step.cue < step.master;
            EXPECT_EQ (ql::setOutputs (step.master, step.cue), "");

            const auto expected = JackDeviceRig::channelsOfPairs (step.activePairs);
            // The checks that follow compare against the new routing, so a set-up that does not
            // arrive ends the test here.
            ASSERT_TRUE (rig.waitForActiveOutputs (expected)) << rig.activeOutputs().toString (2);

            EXPECT_EQ (rig.saves, savesBefore + 1);
            EXPECT_EQ (rig.savedOutputChannels(), expected) << rig.savedOutputChannels().toString (2);

            const auto listed = ql::listOutputPairs (cueBeforeMain);
            EXPECT_EQ (listed.masterPair, step.listedMaster);
            EXPECT_EQ (listed.cuePair, step.listedCue);

            // With no cue there is only one active pair, and nothing to swap.
            if (step.listedCue >= 0)
            {
                // Read with the wrong flag, the two active pairs come out swapped.
                const auto misread = ql::listOutputPairs (! cueBeforeMain);
                EXPECT_EQ (misread.masterPair, step.listedCue);
                EXPECT_EQ (misread.cuePair, step.listedMaster);
            }

            // Uses the listed pairs, not the requested ones, so for master 1 with cue 1 no cue is
            // expected on the ports.
            rig.expectPairsCarry (step.listedMaster, step.listedCue);
        }
    }

    TEST (AudioRouting, aPairWithOneActiveChannelStillCountsAsActive)
    {
        std::atomic<bool> cueBeforeMain { false };
        JackDeviceRig rig (8, cueBeforeMain);
        SORN_REQUIRE_JACK (rig);

        // The device dialog can leave one channel of a pair on its own.
        auto setup = rig.manager.getAudioDeviceSetup();
        // While this is true JUCE picks the output channels itself and ignores the mask set below.
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.outputChannels.setBit (0);
        setup.outputChannels.setBit (1);
        // Channel 5 is the second half of pair 2 (channels 4 and 5). Channel 4 stays off, yet the
        // cue must still be read as pair 2.
        setup.outputChannels.setBit (5);
        ASSERT_EQ (rig.manager.setAudioDeviceSetup (setup, true), "");
        ASSERT_TRUE (rig.waitForActiveOutputs (setup.outputChannels));

        const auto listed = ql::listOutputPairs (false);
        EXPECT_EQ (listed.masterPair, 0);
        EXPECT_EQ (listed.cuePair, 2);
    }

    TEST (AudioRouting, aTwoChannelDeviceCarriesTheMasterAndNoCue)
    {
        std::atomic<bool> cueBeforeMain { false };
        JackDeviceRig rig (2, cueBeforeMain);
        SORN_REQUIRE_JACK (rig);

        // Asking for a cue pair the device does not have leaves the master alone.
        ql::setOutputs (0, 1);
        ASSERT_TRUE (rig.waitForActiveOutputs (JackDeviceRig::channelsOfPairs ({ 0 })));

        const auto listed = ql::listOutputPairs (false);
        ASSERT_EQ (listed.pairs.size(), 1u);
        EXPECT_EQ (listed.masterPair, 0);
        EXPECT_EQ (listed.cuePair, -1);

        rig.expectPairsCarry (0, -1);
    }

    //==============================================================================
    // Whatever MIDI inputs this machine has (none is a valid case): each is listed
    // with the device manager's flag, and switching one saves the set-up.
    TEST (AudioRouting, midiInputsAreListedAndSwitchedOneByOne)
    {
        std::atomic<bool> cueBeforeMain { false };
        JackDeviceRig rig (2, cueBeforeMain);
        SORN_REQUIRE_JACK (rig);

        const auto available = juce::MidiInput::getAvailableDevices();
        const auto inputs = ql::listMidiInputs();
        ASSERT_EQ (inputs.size(), (size_t) available.size());

        for (size_t i = 0; i < inputs.size(); ++i)
        {
            SCOPED_TRACE (inputs[i].name);
            EXPECT_EQ (inputs[i].identifier, available[(int) i].identifier);
            EXPECT_EQ (inputs[i].name, available[(int) i].name);
            EXPECT_FALSE (inputs[i].enabled);

            // On first, then off, so each input is left as it was found.
            for (bool on : { true, false })
            {
                const auto savesBefore = rig.saves;
                ql::setMidiInputEnabled (inputs[i].identifier, on);
                EXPECT_EQ (rig.manager.isMidiInputDeviceEnabled (inputs[i].identifier), on);
                // Listed again because inputs was filled before the switch and still holds the old
                // flag.
                EXPECT_EQ (ql::listMidiInputs()[i].enabled, on);
                EXPECT_EQ (rig.saves, savesBefore + 1);
            }
        }
    }
}
