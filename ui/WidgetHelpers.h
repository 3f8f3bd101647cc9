#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Small pieces the deck and mixer panels share. Message thread only. */
namespace ql
{
    /** Lit in `colour` with dark text when on, theme text when off; no keyboard
        focus, so that the window keeps its key shortcuts. */
    void applyButtonColours (juce::TextButton& button, juce::Colour colour);

    /** An attachment binding the combo box (whose items must already be added)
        to a choice parameter, or null when the id names no parameter. */
    std::unique_ptr<juce::ComboBoxParameterAttachment> makeComboAttachment (juce::AudioProcessorValueTreeState& state,
                                                                            const juce::String& parameterId,
                                                                            juce::ComboBox& box);

    /** Adds and shows a child built before it had a parent, then lets it and its
        children rebuild what they made from JUCE's default look (a slider's value
        box, a combo box's label) in the look they now inherit. JUCE tells a
        component of a look-and-feel change only when one is set, never when the
        component joins a parent that already has one. */
    void addAndShowInParentLook (juce::Component& parent, juce::Component& child);

    /** A panel title strip filling `strip`: a rounded panel-coloured band with an
        accent tick and the upper-case caption; an empty caption draws the band
        alone. */
    void paintTitleStrip (juce::Graphics& g, juce::Rectangle<int> strip, const juce::String& caption, juce::Colour accent);
}
