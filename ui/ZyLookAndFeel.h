#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ql
{
    /** The window's look: JUCE's V4 drawing in the theme palette, with flat
        buttons and toggles whose captions are drawn in upper case, thin linear
        sliders with ticks, arc knobs and flat combo boxes.

        The editor owns one and sets it on itself only, so dialogs outside the
        window keep JUCE's defaults. It must outlive every component that uses it.
        Message thread only. */
    class ZyLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        ZyLookAndFeel();

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               juce::Slider::SliderStyle, juce::Slider&) override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                               juce::Slider&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

        /** A slider is bipolar (its value bar or arc grows from the centre) when
            its range straddles zero. */
        static bool isBipolar (const juce::Slider&);
    };
}
