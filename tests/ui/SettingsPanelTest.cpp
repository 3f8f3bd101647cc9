/*
 * Runs the settings panel against a processor, with a JACK device behind it where outputs matter
 * and without one elsewhere. A choice in a list goes through the panel to the device and to the
 * processor's flag, the rig counts the save, and the panel then reads the device back; changes
 * made elsewhere reach it through its timer. That is why some results are checked at once and
 * others after pumping messages. The JACK tests build their fixture, check that JACK is there, and
 * open the panel after that.
 */
#include "ui/SettingsPanel.h"

#include "engine/SornProcessor.h"
#include "support/JackDeviceRig.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::JackDeviceRig;
using ql::test::OutputLevelsStandIn;
using ql::test::pumpUntil;

namespace
{
    // Keeps the list's order, so comparing two arrays checks the entries, their number and their
    // order together.
    juce::Array<int> itemIds (const juce::ComboBox& list)
    {
        juce::Array<int> ids;

        for (int i = 0; i < list.getNumItems(); ++i)
            ids.add (list.getItemId (i));

        return ids;
    }

    /** The panel in a real window, on a JACK device with the given outputs. */
    struct PanelOnDevice
    {
        // Members are initialised in the order they are declared, so processor exists before its
        // cueBeforeMain goes to the rig. Moving rig above it would break that.
        explicit PanelOnDevice (int playbackPorts) : rig (playbackPorts, processor.cueBeforeMain) {}

        // Kept out of the constructor so that a test can check for JACK, or close the device,
        // before the panel first reads it.
        void open()
        {
            panel = std::make_unique<ql::SettingsPanel> (processor);
            window = std::make_unique<ql::test::TestWindow> (*panel, panel->getWidth(), panel->getHeight(), &lookAndFeel);
        }

        // The window is built on *panel, so it goes first; both end while the rig, the look and
        // the processor still exist.
        ~PanelOnDevice()
        {
            window.reset();
            panel.reset();
        }

        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
        JackDeviceRig rig;
        std::unique_ptr<ql::SettingsPanel> panel;
        std::unique_ptr<ql::test::TestWindow> window;
    };

    // An item id is the stereo pair plus 100, and 1 means no cue. An id of 0 would not do, since
    // JUCE uses it for "nothing selected".
    struct ListChoice
    {
        bool cueList;   // which list the DJ picks from
        int itemId;
        int master;     // the routing that follows
        // -1 when the cue is off.
        int cue;
    };

    TEST (SettingsPanel, theListsRouteMasterAndCueToThePairsTheDjPicks)
    {
        // Eight outputs make four stereo pairs, numbered 0 to 3.
        PanelOnDevice s (8);
        SORN_REQUIRE_JACK (s.rig);
        s.open();
        auto& panel = *s.panel;

        // Opened with the processor's four outputs on the first two pairs.
        EXPECT_EQ (itemIds (panel.getMasterList()), juce::Array<int> ({ 100, 101, 102, 103 }));
        EXPECT_EQ (panel.getMasterList().getSelectedId(), 100);
        EXPECT_EQ (itemIds (panel.getCueList()), juce::Array<int> ({ 1, 101, 102, 103 }));
        EXPECT_EQ (panel.getCueList().getSelectedId(), 101);
        // Pairs count from 0 and ports from 1, so pair 2 starts at port 2 * 2 + 1 = 5.
        EXPECT_EQ (panel.getMasterList().getItemText (2), "playback_5 + playback_6");
        EXPECT_EQ (panel.getCueList().getItemText (0), "Off (previews play on the master)");
        ql::test::snapshotToArtefact (panel, "settings-panel-8-outputs");

        // Each row starts from the routing the row before left, so the order matters: the third
        // moves the master from pair 2 to pair 0, where the cue was, and the cue takes over pair
        // 2.
        const ListChoice choices[] = {
            { false, 102, 2, 1 },  // a new master keeps the cue
            { true, 100, 2, 0 },   // cue below the master
            { false, 100, 0, 2 },  // the cue's pair as master: the two swap
            { true, 1, 0, -1 },    // cue off
            { true, 103, 0, 3 },
            { false, 101, 1, 3 },
        };

        for (const auto& choice : choices)
        {
            SCOPED_TRACE ((choice.cueList ? "cue list " : "master list ") + std::to_string (choice.itemId));
            const auto savesBefore = s.rig.saves;

            (choice.cueList ? panel.getCueList() : panel.getMasterList()).setSelectedId (choice.itemId, juce::sendNotificationSync);

            // True when the cue's pair lies below the master's, as for master 2 and cue 1; with
            // the cue off (-1) it is false. It is read straight after the synchronous
            // notification, before any wait for the device.
            EXPECT_EQ (s.processor.cueBeforeMain.load(), choice.cue >= 0 && choice.cue < choice.master);
            ASSERT_TRUE (s.rig.waitForActiveOutputs (JackDeviceRig::channelsOfPairs ({ choice.master, choice.cue })));
            EXPECT_EQ (s.rig.saves, savesBefore + 1);

            // The panel may read the device back later than the rig sees it change, so this needs
            // a wait of its own.
            ASSERT_TRUE (pumpUntil ([&] { return panel.getOutputs().masterPair == choice.master
                                              && panel.getOutputs().cuePair == choice.cue; }));
            EXPECT_EQ (panel.getMasterList().getSelectedId(), choice.master + 100);
            EXPECT_EQ (panel.getCueList().getSelectedId(), choice.cue < 0 ? 1 : choice.cue + 100);
            EXPECT_FALSE (itemIds (panel.getCueList()).contains (choice.master + 100)) << "the master's pair is no cue choice";

            s.rig.expectPairsCarry (choice.master, choice.cue);
        }

        // Picking what is already chosen changes nothing.
        const auto saves = s.rig.saves;
        // The last row left the master on 101, so the selection does not change and no save may
        // follow.
        panel.getMasterList().setSelectedId (101, juce::sendNotificationSync);
        EXPECT_EQ (s.rig.saves, saves);
    }

    struct NoteCase
    {
        int master;
        int cue;
        bool headphonesActive;
        const char* note;
        bool cueActive;
    };

    TEST (SettingsPanel, theCueNoteSaysWhereTheHeadphonesAre)
    {
        PanelOnDevice s (8);
        SORN_REQUIRE_JACK (s.rig);
        s.open();

        // The cue counts as active when it has a pair and headphonesActive is set; lacking either
        // gives the same note. The last row also covers a cue below the master.
        const NoteCase cases[] = {
            { 0, 1, true, "Cue (headphones) on playback_3 + playback_4", true },
            { 0, 1, false, "No cue output: previews play on the master.", false },
            { 0, -1, true, "No cue output: previews play on the master.", false },
            { 3, 2, true, "Cue (headphones) on playback_5 + playback_6", true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.note);
            // Set before applyOutputs, so that the refresh that follows sees the new flag together
            // with the new pairs.
            s.processor.headphonesActive = c.headphonesActive;
            s.panel->applyOutputs (c.master, c.cue);
            ASSERT_TRUE (pumpUntil ([&] { return s.panel->getCueNote() == c.note; })) << s.panel->getCueNote();
            EXPECT_EQ (s.panel->isCueActive(), c.cueActive);
        }

        ql::test::snapshotToArtefact (*s.panel, "settings-panel-cue-active");
    }

    TEST (SettingsPanel, aTwoChannelDeviceOffersNoCue)
    {
        PanelOnDevice s (2);
        SORN_REQUIRE_JACK (s.rig);
        s.open();
        auto& panel = *s.panel;

        EXPECT_TRUE (panel.getMasterList().isEnabled());
        EXPECT_EQ (itemIds (panel.getMasterList()), juce::Array<int> ({ 100 }));
        EXPECT_FALSE (panel.getCueList().isEnabled());
        // The master takes the one pair there is, which leaves the cue list with its "Off" entry
        // alone.
        EXPECT_EQ (itemIds (panel.getCueList()), juce::Array<int> ({ 1 }));
        EXPECT_EQ (panel.getCueList().getSelectedId(), 1);
        EXPECT_EQ (panel.getCueNote(), "This device has only 2 outputs: the cue needs 4.");
        ql::test::snapshotToArtefact (panel, "settings-panel-2-outputs");
    }

    TEST (SettingsPanel, withTheDeviceClosedItPointsToTheDeviceDialog)
    {
        PanelOnDevice s (8);
        SORN_REQUIRE_JACK (s.rig);
        // Closed before open(), so the panel is built with no device present.
        s.rig.manager.closeAudioDevice();
        s.open();
        auto& panel = *s.panel;

        EXPECT_EQ (panel.getCueNote(), "No audio output device: open Audio/MIDI Settings.");
        EXPECT_FALSE (panel.getMasterList().isEnabled());
        EXPECT_FALSE (panel.getCueList().isEnabled());
        EXPECT_TRUE (panel.getSettingsButton().isEnabled());

        // Once a device is open again (from the dialog), the timer finds it.
        s.rig.manager.restartLastAudioDevice();
        EXPECT_TRUE (pumpUntil ([&] { return panel.getMasterList().isEnabled(); }, 1500));
        // Checked without a wait of its own, so the timer pass that enables the lists has to renew
        // the note as well.
        EXPECT_EQ (panel.getCueNote(), "No cue output: previews play on the master.");
    }

    TEST (SettingsPanel, withoutTheStandaloneDeviceEverythingAudioIsDisabled)
    {
        SornProcessor processor;
        ql::SettingsPanel panel (processor);

        EXPECT_FALSE (panel.getMasterList().isEnabled());
        EXPECT_FALSE (panel.getCueList().isEnabled());
        EXPECT_FALSE (panel.getSettingsButton().isEnabled());
        EXPECT_EQ (panel.getMasterList().getNumItems(), 0);
        EXPECT_EQ (panel.getCueNote(), "Audio outputs are set in the standalone app.");
        EXPECT_EQ (panel.getNumInputToggles(), 0);
        EXPECT_EQ (panel.getHeight(), 514);

        // The list handlers route nothing and report nothing without a device.
        panel.getMasterList().setSelectedId (101, juce::sendNotificationSync);
        EXPECT_FALSE (processor.cueBeforeMain.load());
    }

    // Routing changed elsewhere (the device dialog) shows up through the 500 ms
    // timer; after the panel's own change it looks again 300 ms later, because
    // the device may still be restarting when it first reads it back.
    TEST (SettingsPanel, itReadsTheDeviceAgainOnItsTimerAndAfterItsOwnChange)
    {
        PanelOnDevice s (8);
        SORN_REQUIRE_JACK (s.rig);
        s.open();
        auto& panel = *s.panel;

        // An empty string means success. The call goes past the panel, so the lists have to catch
        // up through the timer.
        ASSERT_EQ (ql::setOutputs (1, 3), "");
        EXPECT_TRUE (pumpUntil ([&] { return panel.getMasterList().getSelectedId() == 101; }, 1500));
        EXPECT_EQ (panel.getCueList().getSelectedId(), 103);

        // With the regular timer stopped, the later change can be noticed only if applyOutputs
        // sets the timer going again.
        panel.stopTimer();
        panel.applyOutputs (2, 0);
        EXPECT_EQ (panel.getOutputs().masterPair, 2) << "read back at once";

        // The device moves on behind the panel's back right after its change.
        ASSERT_EQ (ql::setOutputs (3, 0), "");
        EXPECT_TRUE (pumpUntil ([&] { return panel.getOutputs().masterPair == 3; }, 1500));
        EXPECT_EQ (panel.getMasterList().getSelectedId(), 103);
        EXPECT_EQ (panel.getCueList().getSelectedId(), 100);
    }

    //==============================================================================
    /** The panel in a real window with no device behind it. */
    struct PanelInWindow : ::testing::Test
    {
        // Declaration order matters: the panel needs the processor, the window needs the panel and
        // the look, and the mouse needs the window. Destruction runs the other way round.
        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
        ql::SettingsPanel panel { processor };
        ql::test::TestWindow window { panel, panel.getWidth(), panel.getHeight(), &lookAndFeel };
        ql::test::TestMouse mouse { window };
    };

    TEST_F (PanelInWindow, theCurveButtonsFollowAndSetTheCurveParameter)
    {
        auto* curve = processor.parameters.getParameter ("xfCurve");
        ASSERT_NE (curve, nullptr);

        // One digit per button, so "010" means that the middle one alone is lit. Comparing the
        // whole string also catches two lit at once, or none.
        const auto lit = [&]
        {
            juce::String s;
            for (int i = 0; i < 3; ++i)
                s << (panel.getCurveButton (i).getToggleState() ? "1" : "0");
            return s;
        };

        const auto initial = juce::roundToInt (processor.getRawParameter ("xfCurve")->load());
        EXPECT_EQ (lit(), juce::String (initial == 0 ? "100" : initial == 1 ? "010" : "001"));

        // The second click on button 0 shows that clicking the lit button leaves it lit instead of
        // switching it off.
        const std::pair<int, const char*> clicks[] = { { 1, "010" }, { 2, "001" }, { 0, "100" }, { 0, "100" } };

        for (const auto& [button, expected] : clicks)
        {
            auto& b = panel.getCurveButton (button);
            mouse.click (b, b.getLocalBounds().getCentre());
            EXPECT_EQ (processor.getRawParameter ("xfCurve")->load(), (float) button);
            EXPECT_EQ (lit(), expected);
        }

        // Set from elsewhere (MIDI, a restored state).
        curve->setValueNotifyingHost (curve->convertTo0to1 (2.0f));
        // A change from elsewhere may arrive through the message loop, whereas the clicks above
        // must show at once.
        EXPECT_TRUE (pumpUntil ([&] { return lit() == "001"; }));
    }

    struct TimingCase
    {
        const char* typed;
        double value;
        const char* shown;
    };

    TEST (SettingsPanel, theTimingSliderSnapsToWholeMillisecondsWithinItsRange)
    {
        SornProcessor processor;
        // Stored before the panel exists, so the slider has to take its starting value from the
        // holder.
        processor.linkHolder.linkOffsetMs = -12.0;
        ql::SettingsPanel panel (processor);
        auto& slider = panel.getTimingSlider();

        EXPECT_EQ (slider.getValue(), -12.0);
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "-12 ms");

        // Text is read with or without a sign or unit, rounded to whole milliseconds and held
        // within -100 to 100: "7.6" becomes 8, "250 ms" becomes 100 and "-1000" becomes -100. Text
        // without a number counts as 0.
        const TimingCase cases[] = {
            { "7.6", 8.0, "+8 ms" },
            { "abc", 0.0, "0 ms" },
            { "100", 100.0, "+100 ms" },
            { "250 ms", 100.0, "+100 ms" },
            { "-3ms", -3.0, "-3 ms" },
            { "-1000", -100.0, "-100 ms" },
            { "+5", 5.0, "+5 ms" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.typed);
            // What the slider's text box does with typed text.
            slider.setValue (slider.getValueFromText (c.typed), juce::sendNotificationSync);
            EXPECT_EQ (slider.getValue(), c.value);
            EXPECT_EQ (slider.getTextFromValue (slider.getValue()), c.shown);
            EXPECT_EQ (processor.linkHolder.linkOffsetMs.load(), c.value);
        }

        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_EQ (slider.getDoubleClickReturnValue(), 0.0);
    }

    //==============================================================================
    juce::ValueTree makeMidiMap (int bindings)
    {
        // Each entry is a controller (note is false) on channel 1, numbered from 0 upwards so that
        // no two are alike. Even numbers drive "xfader" and odd ones "master".
        juce::ValueTree map ("MidiMap");

        for (int i = 0; i < bindings; ++i)
        {
            juce::ValueTree entry ("Map");
            entry.setProperty ("note", false, nullptr);
            entry.setProperty ("ch", 1, nullptr);
            entry.setProperty ("num", i, nullptr);
            entry.setProperty ("target", i % 2 == 0 ? "xfader" : "master", nullptr);
            entry.setProperty ("mode", 0, nullptr);
            entry.setProperty ("value", 0.0, nullptr);
            map.appendChild (entry, nullptr);
        }

        return map;
    }

    TEST_F (PanelInWindow, theMappedCountFollowsLearningAndClearAllRemovesEveryMapping)
    {

        // setState must replace the map and not add to it: the last row expects 12, not 0 + 1 + 2
        // + 12 = 15.
        const std::pair<int, const char*> counts[] = {
            { 0, "No MIDI mappings yet." }, { 1, "1 control mapped." }, { 2, "2 controls mapped." }, { 12, "12 controls mapped." }
        };

        for (const auto& [n, text] : counts)
        {
            processor.midiMapper.setState (makeMidiMap (n));
            // Bindings learned elsewhere show up through the timer.
            EXPECT_TRUE (pumpUntil ([&] { return panel.getMappingText() == text; }, 1500)) << panel.getMappingText();
            EXPECT_EQ (panel.getClearButton().isEnabled(), n > 0);
        }

        auto& clear = panel.getClearButton();
        mouse.click (clear, clear.getLocalBounds().getCentre());
        EXPECT_EQ (processor.midiMapper.getNumBindings(), 0);
        // Checked without waiting for the timer, so the click itself has to refresh the text.
        EXPECT_EQ (panel.getMappingText(), "No MIDI mappings yet.");
        EXPECT_FALSE (clear.isEnabled());

        // The lookup the audio thread reads was rebuilt: a mapped controller no longer acts.
        const auto before = processor.getRawParameter ("xfader")->load();
        juce::MidiBuffer midi;
        // Controller 0 on channel 1 is the one makeMidiMap ties to "xfader". The value is the end
        // away from the current position, so a binding still in force would move the parameter; a
        // value it already had would prove nothing.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, before > 0.5f ? 0 : 127), 0);
        processor.midiMapper.processMidi (midi);
        EXPECT_EQ (processor.getRawParameter ("xfader")->load(), before);
    }

    // Whatever MIDI inputs this machine has (none is a valid case).
    TEST (SettingsPanel, thereIsOneToggleForEachMidiInputAndEachSwitchIsSaved)
    {
        PanelOnDevice s (2);
        SORN_REQUIRE_JACK (s.rig);
        s.open();
        auto& panel = *s.panel;
        ql::test::TestMouse mouse (*s.window);

        const auto inputs = ql::listMidiInputs();
        ASSERT_EQ (panel.getNumInputToggles(), (int) inputs.size());
        EXPECT_EQ (panel.getHeight(), ql::SettingsPanel::heightForInputs ((int) inputs.size()));
        EXPECT_EQ (ql::SettingsPanel::heightForInputs (0), 514);
        EXPECT_EQ (ql::SettingsPanel::heightForInputs (1), 514);
        // The 514 px already hold one row of 24 px, so 12 inputs add 11 rows: 514 + 11 * 24 = 778.
        EXPECT_EQ (ql::SettingsPanel::heightForInputs (12), 778);

        for (int i = 0; i < (int) inputs.size(); ++i)
        {
            auto* toggle = panel.getInputToggle (i);
            SCOPED_TRACE (inputs[(size_t) i].name);
            EXPECT_EQ (toggle->getButtonText(), inputs[(size_t) i].name);
            // The first row ends at 476 + 24 = 500, which leaves 14 px below it at a height of
            // 514; heightForInputs keeps that margin as rows are added.
            EXPECT_EQ (toggle->getBounds(), juce::Rectangle<int> (90, 476 + 24 * i, 290, 24));

            const auto savesBefore = s.rig.saves;
            mouse.click (*toggle, toggle->getLocalBounds().getCentre());
            EXPECT_TRUE (s.rig.manager.isMidiInputDeviceEnabled (inputs[(size_t) i].identifier));
            EXPECT_EQ (s.rig.saves, savesBefore + 1);
        }

        // Switched elsewhere (the device dialog): the toggles follow on the timer.
        for (const auto& input : inputs)
            s.rig.manager.setMidiInputDeviceEnabled (input.identifier, false);

        // Waits until no toggle is lit; with no inputs the loop is empty and this holds at once.
        EXPECT_TRUE (pumpUntil ([&]
        {
            for (int i = 0; i < panel.getNumInputToggles(); ++i)
                if (panel.getInputToggle (i)->getToggleState())
                    return false;
            return true;
        }, 1500));
    }
}
