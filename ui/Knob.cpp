/*
 * Builds a rotary slider with a caption, ties it to one parameter and offers the whole knob as a
 * MIDI-learn target. The constructor settles style, caption and attachment; resized() then shares
 * the height between caption and slider and fits the value box to the width.
 */
#include "ui/Knob.h"

#include "ui/MidiLearnChoices.h"
#include "ui/Theme.h"

namespace ql
{
    double getParameterDefault (const juce::RangedAudioParameter& parameter)
    {
        // Clamped first, so a default outside 0..1 cannot map to a value beyond the parameter's
        // range.
        return (double) parameter.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue()));
    }

    Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                const juce::String& captionText, juce::Colour colour, bool showValueBox)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (showValueBox ? juce::Slider::TextBoxBelow : juce::Slider::NoTextBox, true, 60, 14);
        slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
        slider.setColour (juce::Slider::textBoxTextColourId, colour.withSaturation (0.25f).brighter (0.4f));
        slider.setWantsKeyboardFocus (false);
        addAndMakeVisible (slider);

        caption.setText (captionText.toUpperCase(), juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setFont (makeUiFont (10.0f));
        caption.setColour (juce::Label::textColourId, theme::textDim.brighter (0.4f));
        // Clicks on the caption fall through to the knob behind it.
        caption.setInterceptsMouseClicks (false, false);
        addChildComponent (caption);
        // An empty caption stays hidden, and resized() then gives the slider the full height.
        caption.setVisible (captionText.isNotEmpty());

        auto* parameter = state.getParameter (parameterId);

        if (parameter != nullptr)
        {
            attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, state.undoManager);
            // In the parameter's own units, which are also the slider's once it is attached.
            slider.setDoubleClickReturnValue (true, getParameterDefault (*parameter), juce::ModifierKeys::altModifier);
        }

        addMidiLearnChoice (*this, parameterId, 0, 0.0, parameter != nullptr ? parameter->getName (64) : juce::String());
    }

    // A captioned knob of 50 by 70 gives the caption the top 13 pixels and the slider the other
    // 57; its value box is set to the minimum width of 60.
    void Knob::resized()
    {
        auto area = getLocalBounds();

        if (caption.isVisible())
            caption.setBounds (area.removeFromTop (juce::jmin (getHeight(), 13)));

        // The value box takes the knob's width: the effect texts need all of it.
        if (slider.getTextBoxPosition() != juce::Slider::NoTextBox && slider.getTextBoxWidth() != juce::jmax (60, getWidth()))
            slider.setTextBoxStyle (slider.getTextBoxPosition(), true, juce::jmax (60, getWidth()), slider.getTextBoxHeight());

        slider.setBounds (area);
    }
}
