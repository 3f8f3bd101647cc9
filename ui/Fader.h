#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ql
{
    /** A linear slider without a text box, bound to one parameter; its value bar
        takes the given track colour. Double-click or Alt-click returns the
        parameter to its default. An unknown id leaves it unattached.
        Message thread only. */
    class Fader : public juce::Slider
    {
    public:
        Fader (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
               juce::Slider::SliderStyle style, juce::Colour trackColour);
        ~Fader() override;

        bool isAttached() const noexcept { return attachment != nullptr; }

    private:
        std::unique_ptr<juce::SliderParameterAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fader)
    };
}
