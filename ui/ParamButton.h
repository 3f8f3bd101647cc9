#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ql
{
    /** A toggling text button bound to a bool parameter: a click flips the
        parameter, and the parameter moved elsewhere (MIDI, the Auto DJ) flips the
        button. Lit in the given on colour. An unknown id leaves it unattached.
        Message thread only. */
    class ParamButton : public juce::TextButton
    {
    public:
        ParamButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                     const juce::String& buttonText, juce::Colour onColour);
        ~ParamButton() override;

        bool isAttached() const noexcept { return attachment != nullptr; }

    private:
        std::unique_ptr<juce::ButtonParameterAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamButton)
    };
}
