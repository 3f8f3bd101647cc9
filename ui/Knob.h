#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ql
{
    /** A rotary control bound to one parameter, with an upper-case caption above
        it and an optional read-only value box below. Double-click or Alt-click
        returns the parameter to its default. Registers itself (not its slider)
        as a MIDI-learn target for the parameter.

        The slider and caption are public so that panels can set tooltips and
        value texts. An id the tree state does not hold leaves the knob drawn but
        unattached. Message thread only. */
    class Knob : public juce::Component
    {
    public:
        Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
              const juce::String& captionText, juce::Colour colour, bool showValueBox);

        void resized() override;

        bool isAttached() const noexcept { return attachment != nullptr; }

        juce::Slider slider;
        juce::Label caption;

    private:
        // Declared after the slider, so destroyed before it.
        std::unique_ptr<juce::SliderParameterAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
    };

    /** The parameter's default in its own units (the normalised default clamped
        to 0..1 and mapped through the parameter's range). */
    double getParameterDefault (const juce::RangedAudioParameter& parameter);
}
