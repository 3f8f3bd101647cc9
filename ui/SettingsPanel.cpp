/*
 * Builds the settings controls and keeps them in step with the processor and the audio device. A
 * pick in either output list goes through applyOutputs() to the device and comes back through
 * refreshAudioOutputs(), whose snapshot in outputs is what the list handlers, the cue note and
 * paint() read. The timer repeats both refresh methods, which compare with what is shown before
 * they rebuild or repaint. The curve buttons follow their parameter instead, and the timing slider
 * is read once at construction and only writes after that. Positions are fixed pixels shared by
 * resized(), layoutMidiInputs() and paint(), so a row moves in all of them together.
 */
#include "ui/SettingsPanel.h"

#include "engine/SornProcessor.h"
#include "ui/Theme.h"

namespace ql
{
    namespace
    {
        // ComboBox keeps id 0 for "nothing selected", so pair 0 cannot use its own number as its
        // id.
        constexpr int pairItemBase = 100; // output pair n is item n + 100 in both lists
        // Lies below pairItemBase, so it cannot be mistaken for a pair.
        constexpr int cueOffItem = 1;

        // Rounds to whole milliseconds and marks only positive values: 12.4 gives "+12 ms", 0
        // gives "0 ms" and -5 gives "-5 ms".
        juce::String formatOffset (double value)
        {
            const auto rounded = juce::roundToInt (value);
            return (rounded > 0 ? "+" : "") + juce::String (rounded) + " ms";
        }

        // Reads back what formatOffset() writes: "+12 ms" is cut to "+12" and gives 12.
        double parseOffset (const juce::String& text)
        {
            // Whatever else was typed ("ms", spaces) is dropped; no digits reads as 0.
            return text.retainCharacters ("-+0123456789.").getDoubleValue();
        }
    }

    SettingsPanel::SettingsPanel (SornProcessor& p) : processor (p)
    {
        masterList.setTooltip ("The outputs the master goes to");
        cueList.setTooltip ("The outputs for the headphones (cue)");
        masterList.onChange = [this] { masterListChanged(); };
        cueList.onChange = [this] { cueListChanged(); };
        addAndMakeVisible (masterList);
        addAndMakeVisible (cueList);

        settingsButton.onClick = [] { openAudioSettings(); };
        addAndMakeVisible (settingsButton);

        static const char* const curveNames[] = { "Smooth", "Power", "Cut" };
        static const char* const curveTips[] = {
            "Smooth: both decks dip a little in the middle",
            "Power: constant loudness through the middle (for long blends)",
            "Cut: the other deck comes in fully right away (cuts, scratching)"
        };
        const int edges[] = { juce::Button::ConnectedOnRight,
                              juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight,
                              juce::Button::ConnectedOnLeft };

        for (size_t i = 0; i < curveButtons.size(); ++i)
        {
            auto& b = curveButtons[i];
            b.setButtonText (curveNames[i]);
            // A click must not light the button by itself: it only sets the parameter, and the
            // attachment's callback lights the matching button, so clicks and changes from
            // elsewhere take the same path.
            b.setClickingTogglesState (false);
            b.setColour (juce::TextButton::buttonOnColourId, theme::accent);
            b.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));
            b.setConnectedEdges (edges[i]);
            b.setTooltip (curveTips[i]);
            addAndMakeVisible (b);
        }

        // Without the parameter there is no attachment and the buttons get no onClick, so no
        // handler can meet a null curveAttachment.
        if (auto* curve = processor.parameters.getParameter ("xfCurve"))
        {
            curveAttachment = std::make_unique<juce::ParameterAttachment> (*curve, [this] (float value)
            {
                // The attachment passes the parameter's real value, not the normalised 0..1 one: 2
                // lights the third button and puts out the other two.
                const auto index = juce::roundToInt (value);

                for (size_t i = 0; i < curveButtons.size(); ++i)
                    curveButtons[i].setToggleState ((int) i == index, juce::dontSendNotification);
            });

            for (size_t i = 0; i < curveButtons.size(); ++i)
                curveButtons[i].onClick = [this, i] { curveAttachment->setValueAsCompleteGesture ((float) i); };

            // Creating the attachment does not call back, so this lights the current curve when
            // the panel opens.
            curveAttachment->sendInitialUpdate();
        }

        timingSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        timingSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 24);
        timingSlider.setRange (-100.0, 100.0, 1.0);
        timingSlider.textFromValueFunction = formatOffset;
        timingSlider.valueFromTextFunction = parseOffset;
        timingSlider.setDoubleClickReturnValue (true, 0.0);
        // Set before onValueChange exists and without notification, so opening the panel writes
        // nothing back to the link offset.
        timingSlider.setValue (processor.linkHolder.linkOffsetMs.load(), juce::dontSendNotification);
        // A stored offset of 0 already is the slider's value, so setValue() changes nothing and
        // the box would keep text made before formatOffset() was installed.
        timingSlider.updateText();
        timingSlider.onValueChange = [this]
        {
            processor.linkHolder.linkOffsetMs.store (juce::jlimit (-100.0, 100.0, timingSlider.getValue()));
        };
        timingSlider.setTooltip ("Line up Sorn's beat with the other apps in Link by ear: + plays Sorn later, "
                                 "- earlier. Double-click: 0");
        addAndMakeVisible (timingSlider);

        learnButton.setTooltip ("Map knobs, faders and buttons of a MIDI controller: click a control, then move it on the controller");
        learnButton.onClick = [this]
        {
            if (onMidiLearn)
                onMidiLearn();
        };
        clearButton.setTooltip ("Remove all MIDI mappings");
        clearButton.onClick = [this] { clearAllMappings(); };
        addAndMakeVisible (learnButton);
        addAndMakeVisible (clearButton);

        // 514 is heightForInputs() for zero or one input. With no inputs refreshMidiInputs() sees
        // no change from the empty list and does not resize, so this height has to fit already.
        setSize (400, 514);
        refreshMidiInputs();
        refreshAudioOutputs();
        startTimer (500);
    }

    SettingsPanel::~SettingsPanel()
    {
        // The Timer base would stop itself only after this class's members are gone; stopping here
        // comes before that.
        stopTimer();
    }

    void SettingsPanel::resized()
    {
        masterList.setBounds (90, 92, 290, 28);
        cueList.setBounds (90, 126, 290, 28);
        settingsButton.setBounds (90, 182, 190, 26);
        curveButtons[0].setBounds (90, 254, 96, 28);
        curveButtons[1].setBounds (186, 254, 96, 28);
        curveButtons[2].setBounds (282, 254, 98, 28);
        timingSlider.setBounds (90, 326, 290, 28);
        learnButton.setBounds (90, 416, 150, 26);
        clearButton.setBounds (248, 416, 100, 26);
        layoutMidiInputs();
    }

    void SettingsPanel::layoutMidiInputs()
    {
        // Row i starts at 476 + 24 * i. With three inputs the last row ends at 548 and
        // heightForInputs() gives 562, which leaves 14 px below it.
        for (int i = 0; i < inputToggles.size(); ++i)
            inputToggles[i]->setBounds (90, 476 + 24 * i, 290, 24);
    }

    void SettingsPanel::drawSectionTitle (juce::Graphics& g, const juce::String& title, int y) const
    {
        g.setFont (makeUiFont (10.5f));
        g.setColour (theme::textDim);
        g.drawText (title, 20, y, 360, 16, juce::Justification::centredLeft, true);
        g.setColour (theme::outline);
        g.fillRect (20, y + 17, 360, 1);
    }

    void SettingsPanel::paint (juce::Graphics& g)
    {
        const auto left = juce::Justification::centredLeft;

        g.setFont (makeUiFont (15.0f));
        g.setColour (theme::text);
        g.drawText ("SETTINGS", 20, 14, 360, 22, left, true);

        drawSectionTitle (g, "AUDIO OUTPUTS", 50);
        drawSectionTitle (g, "CROSSFADER", 232);
        drawSectionTitle (g, "LINK", 304);
        drawSectionTitle (g, "MIDI CONTROLLER", 392);

        // drawSectionTitle() leaves its own font and the outline colour set in g, so both are
        // chosen again here.
        g.setFont (juce::Font (12.0f));
        g.setColour (theme::textDim);

        if (outputs.deviceName.isNotEmpty())
            g.drawText (outputs.deviceName, 20, 70, 360, 18, left, true);

        g.setFont (makeUiFont (11.0f));
        g.setColour (theme::text);
        g.drawText ("MASTER", 20, 92, 70, 28, left, true);
        g.drawText ("CUE", 20, 126, 70, 28, left, true);
        g.drawText ("CURVE", 20, 254, 70, 28, left, true);
        g.drawText ("TIMING", 20, 326, 70, 28, left, true);
        g.drawText ("INPUTS", 20, 476, 70, 24, left, true);

        g.setFont (juce::Font (12.0f));
        g.setColour (cueActive ? theme::cue : theme::textDim);
        g.drawText (cueNote, 90, 158, 290, 18, left, true);
        g.setColour (theme::textDim);
        g.drawText ("Nudge until the beats line up: + later, - earlier", 90, 358, 290, 18, left, true);
        g.drawText (mappingText, 90, 450, 290, 18, left, true);

        // The message takes the place of the first toggle, in the one row heightForInputs() keeps
        // even for zero inputs.
        if (inputToggles.isEmpty())
            g.drawText (hasDeviceManager() ? "No MIDI input devices found." : "MIDI inputs are set in the standalone app.",
                        90, 476, 290, 24, left, true);
    }

    void SettingsPanel::timerCallback()
    {
        refreshAudioOutputs();
        refreshMidiInputs();
    }

    //==============================================================================
    void SettingsPanel::masterListChanged()
    {
        // The id is 0 when nothing is selected, which the test below drops along with anything
        // else that is not a pair.
        const auto id = masterList.getSelectedId();

        if (id < pairItemBase)
            return;

        const auto master = id - pairItemBase;

        // Picking the pair already in use must not route the device again.
        if (master == outputs.masterPair)
            return;

        // Taking the cue's pair for the master swaps the two.
        const auto cue = master == outputs.cuePair ? outputs.masterPair : outputs.cuePair;
        // With the master on 0 and the cue on 1, picking 1 gives master 1 and cue 0. Had the cue
        // been on 2, it would stay there.
        applyOutputs (master, cue);
    }

    void SettingsPanel::cueListChanged()
    {
        const auto id = cueList.getSelectedId();

        if (id <= 0)
            return;

        // Item 1 becomes -1, which stands for no cue pair; item 102 becomes pair 2.
        const auto cue = id == cueOffItem ? -1 : id - pairItemBase;

        if (cue == outputs.cuePair)
            return;

        applyOutputs (juce::jmax (outputs.masterPair, 0), cue);
    }

    void SettingsPanel::applyOutputs (int masterPair, int cuePair)
    {
        // The processor writes its pairs in the device's channel order, so it must
        // know before the device restarts which of the two lies lower.
        processor.cueBeforeMain.store (cuePair >= 0 && cuePair < masterPair);

        const auto error = setOutputs (masterPair, cuePair);

        if (error.isNotEmpty())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle ("Audio outputs")
                                              .withMessage (error)
                                              .withButton ("OK")
                                              .withAssociatedComponent (this), // the window's look, over the window
                                          nullptr);

        // Show what the device really does, not what was asked for; it restarts
        // after the change, so look again once it has settled.
        outputs = {};
        // The emptied snapshot differs from one that has a device name or pairs, so this call
        // rebuilds both lists even if the routing came back as it was, and a refused pick
        // disappears from them.
        refreshAudioOutputs();

        // The popup may be closed within the 300 ms. The SafePointer turns null when the panel is
        // deleted, and the delayed call runs on the message thread, so the panel cannot vanish
        // between the test and the call.
        juce::Component::SafePointer<SettingsPanel> safeThis (this);
        juce::Timer::callAfterDelay (300, [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->refreshAudioOutputs();
        });
    }

    void SettingsPanel::refreshAudioOutputs()
    {
        const auto available = hasDeviceManager();
        auto snapshot = listOutputPairs (processor.cueBeforeMain.load());

        // Compared before outputs is overwritten below. The item count makes the first call fill
        // the lists even when the snapshot equals a default one, as the cue list needs its "Off"
        // item without a device too.
        const bool unchanged = snapshot.deviceName == outputs.deviceName
                            && snapshot.pairs.size() == outputs.pairs.size()
                            && snapshot.masterPair == outputs.masterPair
                            && snapshot.cuePair == outputs.cuePair
                            && masterList.getNumItems() > 0
                            // a refused pick can leave the list on it while the
                            // device, closed by the refusal, matches the reset state
                            && masterList.getSelectedId() == (snapshot.masterPair >= 0 ? snapshot.masterPair + pairItemBase : 0);

        // Kept apart from unchanged because paint() draws the name: a new device needs a repaint
        // even when the cue note reads the same.
        const auto deviceNameChanged = snapshot.deviceName != outputs.deviceName;
        outputs = std::move (snapshot);

        if (! unchanged)
        {
            // Filled without notification, so a rebuild does not arrive in masterListChanged() or
            // cueListChanged() as if the user had picked something.
            masterList.clear (juce::dontSendNotification);
            cueList.clear (juce::dontSendNotification);
            cueList.addItem ("Off (previews play on the master)", cueOffItem);

            for (const auto& pair : outputs.pairs)
            {
                // A ComboBox item needs text. Ids come from pair.index, not from the position in
                // the list, so a skipped pair does not shift the others: pairs 0 and 2 stay items
                // 100 and 102.
                if (pair.name.isEmpty())
                    continue;

                masterList.addItem (pair.name, pair.index + pairItemBase);

                // The master's pair is not offered for the cue; swapping the two is done from the
                // master list.
                if (pair.index != outputs.masterPair)
                    cueList.addItem (pair.name, pair.index + pairItemBase);
            }

            if (outputs.masterPair >= 0)
                masterList.setSelectedId (outputs.masterPair + pairItemBase, juce::dontSendNotification);

            cueList.setSelectedId (outputs.cuePair < 0 ? cueOffItem : outputs.cuePair + pairItemBase,
                                   juce::dontSendNotification);
        }

        // Set on each call, not only after a rebuild. A cue needs a second pair beside the
        // master's, hence the 2.
        const auto numPairs = (int) outputs.pairs.size();
        masterList.setEnabled (available && numPairs >= 1);
        cueList.setEnabled (available && numPairs >= 2);
        settingsButton.setEnabled (available);

        // A routed pair alone is not enough: the processor must also report its headphone output
        // active, and that can change while the routing stays the same.
        cueActive = outputs.cuePair >= 0 && processor.headphonesActive.load();

        // The first case that fits wins, so a missing device manager is reported before an empty
        // pair list. The cue case looks up pairs by cuePair, which relies on pair n sitting at
        // position n.
        juce::String note;

        if (! available)
            note = "Audio outputs are set in the standalone app.";
        else if (numPairs == 0)
            note = "No audio output device: open Audio/MIDI Settings.";
        else if (cueActive)
            note = "Cue (headphones) on " + outputs.pairs[(size_t) outputs.cuePair].name;
        else if (numPairs == 1)
            note = "This device has only 2 outputs: the cue needs 4.";
        else
            note = "No cue output: previews play on the master.";

        // cueActive needs no test of its own: when it flips, the note changes too, and the repaint
        // also updates the note's colour.
        if (note != cueNote || deviceNameChanged)
        {
            cueNote = note;
            repaint();
        }
    }

    void SettingsPanel::refreshMidiInputs()
    {
        const auto n = processor.midiMapper.getNumBindings();
        const auto text = n == 0 ? juce::String ("No MIDI mappings yet.")
                                 : juce::String (n) + (n == 1 ? " control mapped." : " controls mapped.");
        clearButton.setEnabled (n > 0);

        if (text != mappingText)
        {
            mappingText = text;
            repaint();
        }

        // Inputs are told apart by identifier, since two controllers of one model can share a
        // name. The comparison is order-sensitive, so toggle i keeps matching inputs[i].
        const auto inputs = listMidiInputs();
        juce::StringArray identifiers;

        for (const auto& input : inputs)
            identifiers.add (input.identifier);

        if (identifiers != inputIdentifiers)
        {
            inputIdentifiers = identifiers;
            // The OwnedArray deletes the old toggles, and each leaves the panel as it is
            // destroyed.
            inputToggles.clear();

            for (const auto& input : inputs)
            {
                auto* toggle = inputToggles.add (std::make_unique<juce::ToggleButton> (input.name));
                toggle->setTooltip ("Listen to " + input.name);
                // The toggle owns this lambda, so the raw pointer cannot outlive it; the
                // identifier is copied because inputs ends with this call. The state read on a
                // click is the one the click has just set.
                toggle->onClick = [toggle, identifier = input.identifier]
                {
                    setMidiInputEnabled (identifier, toggle->getToggleState());
                };
                addAndMakeVisible (toggle);
            }

            // setSize() calls resized() only when the size changes. If one input replaces another
            // the height stays 514, so the new toggles get their bounds only from the explicit
            // layout call.
            setSize (400, heightForInputs ((int) inputs.size()));
            layoutMidiInputs();
            repaint();
        }

        // Runs on each call, so a toggle shows what the input list reports, not merely what was
        // clicked. A notification here would run onClick and switch the input again.
        for (int i = 0; i < juce::jmin (inputToggles.size(), (int) inputs.size()); ++i)
            inputToggles[i]->setToggleState (inputs[(size_t) i].enabled, juce::dontSendNotification);
    }

    void SettingsPanel::clearAllMappings()
    {
        processor.midiMapper.clearBindings(); // rebuilds the lookup the audio thread reads
        // Updates the count and disables the button now instead of at the next timer tick.
        refreshMidiInputs();
    }
}
