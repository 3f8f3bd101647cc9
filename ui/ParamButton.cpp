/*
 * Registers the button as a learn choice, then attaches it to its parameter; with an unknown id
 * the choice is still added, labelled with the id.
 */
#include "ui/ParamButton.h"

#include "ui/MidiLearnChoices.h"
#include "ui/WidgetHelpers.h"

namespace ql
{
    ParamButton::ParamButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                              const juce::String& buttonText, juce::Colour onColour)
        : juce::TextButton (buttonText)
    {
        auto* parameter = state.getParameter (parameterId);
        addMidiLearnChoice (*this, parameterId, 1, 0.0, parameter != nullptr ? parameter->getName (64) : juce::String());

        // Without this a click would not change the toggle state that the attachment passes on to
        // the parameter.
        setClickingTogglesState (true);
        applyButtonColours (*this, onColour);

        if (parameter != nullptr)
            attachment = std::make_unique<juce::ButtonParameterAttachment> (*parameter, *this, state.undoManager);
    }

    // The attachment listens to this button, so it must go before the button base.
    ParamButton::~ParamButton() { attachment.reset(); }
}
