#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/AudioRouting.h"

#include <array>
#include <functional>
#include <memory>

class SornProcessor;

namespace ql
{
    /** The content of the settings popup: which output pairs carry the master and
        the headphone cue, the crossfader curve, the link timing offset, and the
        MIDI part (inputs listened to, how many controls are mapped, the way into
        learn, clearing every mapping).

        Built fresh each time the popup opens; while open it follows changes made
        elsewhere (the device dialog, learn from a controller, "xfCurve" set by MIDI
        or a state restore) through a 500 ms timer and the curve's parameter
        attachment. Message thread only; the cue-before-main flag and the link
        offset it writes are atomics because the audio thread and the link read them. */
    class SettingsPanel : public juce::Component,
                          public juce::Timer
    {
    public:
        explicit SettingsPanel (SornProcessor& processor);
        ~SettingsPanel() override;

        /** Called by "MIDI Learn..."; the editor closes the popup and starts learn. */
        std::function<void()> onMidiLearn;

        void paint (juce::Graphics&) override;
        void resized() override;
        void timerCallback() override;

        /** Sets cue-before-main for the new routing before routing the device,
            reports a refusal in an "Audio outputs" alert, then reads the device
            back at once and again 300 ms later, as the device restarts. */
        void applyOutputs (int masterPair, int cuePair);

        /** Reads the device's pairs; rebuilds the lists (without notification)
            only when the device, its pair count or the routing changed. */
        void refreshAudioOutputs();

        /** Updates the mapped-count text and the clear button, rebuilds the input
            toggles when the set of inputs changed, and sets each toggle's state. */
        void refreshMidiInputs();

        /** Removes every MIDI binding at once, without asking. */
        void clearAllMappings();

        /** 400-px panel height for the number of MIDI inputs (room for at least one row). */
        static int heightForInputs (int numInputs) { return 490 + 24 * juce::jmax (1, numInputs); }

        // What the panel shows, for the window and its tests.
        const OutputPairs& getOutputs() const noexcept { return outputs; }
        const juce::String& getCueNote() const noexcept { return cueNote; }
        bool isCueActive() const noexcept { return cueActive; }
        const juce::String& getMappingText() const noexcept { return mappingText; }
        juce::ComboBox& getMasterList() noexcept { return masterList; }
        juce::ComboBox& getCueList() noexcept { return cueList; }
        juce::TextButton& getSettingsButton() noexcept { return settingsButton; }
        juce::TextButton& getCurveButton (int index) noexcept { return curveButtons[(size_t) index]; }
        juce::Slider& getTimingSlider() noexcept { return timingSlider; }
        juce::TextButton& getLearnButton() noexcept { return learnButton; }
        juce::TextButton& getClearButton() noexcept { return clearButton; }
        int getNumInputToggles() const noexcept { return inputToggles.size(); }
        juce::ToggleButton* getInputToggle (int index) const noexcept { return inputToggles[index]; }

    private:
        void masterListChanged();
        void cueListChanged();
        void layoutMidiInputs();
        void drawSectionTitle (juce::Graphics&, const juce::String& title, int y) const;

        SornProcessor& processor;
        OutputPairs outputs;
        juce::String cueNote;
        bool cueActive = false;

        juce::ComboBox masterList, cueList;
        juce::TextButton settingsButton { "Audio/MIDI Settings..." };
        std::array<juce::TextButton, 3> curveButtons;
        std::unique_ptr<juce::ParameterAttachment> curveAttachment;
        juce::Slider timingSlider;
        juce::TextButton learnButton { "MIDI Learn..." };
        juce::TextButton clearButton { "Clear all" };
        juce::String mappingText;
        juce::StringArray inputIdentifiers;
        juce::OwnedArray<juce::ToggleButton> inputToggles;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
    };
}
