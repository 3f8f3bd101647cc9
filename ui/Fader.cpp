/*
 * Binds a slider to one parameter of the tree state and offers it as a MIDI-learn target. The
 * attachment and the double-click default are set up only when the parameter exists.
 */
#include "ui/Fader.h"

#include "ui/Knob.h"
#include "ui/MidiLearnChoices.h"

namespace ql
{
    Fader::Fader (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                  juce::Slider::SliderStyle style, juce::Colour trackColour)
        : juce::Slider (style, juce::Slider::NoTextBox)
    {
        setColour (juce::Slider::trackColourId, trackColour);
        setWantsKeyboardFocus (false);

        auto* parameter = state.getParameter (parameterId);
        // Made before the null check, so an unknown id gets an entry as well, with an empty name.
        addMidiLearnChoice (*this, parameterId, 0, 0.0, parameter != nullptr ? parameter->getName (64) : juce::String());

        if (parameter != nullptr)
        {
            attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, *this, state.undoManager);
            setDoubleClickReturnValue (true, getParameterDefault (*parameter), juce::ModifierKeys::altModifier);
        }
    }

    // The attachment listens to this slider, so it must go before the slider base.
    Fader::~Fader() { attachment.reset(); }
}
