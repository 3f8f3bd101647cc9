#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ql
{
    /** The window's look: JUCE's V4 drawing in the theme palette, with flat
        buttons and toggles whose captions are drawn in upper case, thin linear
        sliders with ticks, arc knobs and flat combo boxes.

        The editor owns one and sets it on itself only, so the standalone app's own
        windows keep JUCE's defaults. The program's own menus and dialogs are top-
        level windows that inherit nothing: they take this look by being given it
        (PopupMenu::setLookAndFeel, Component::setLookAndFeel), and alerts shown
        with a component of the window as their associated component get it from
        createAlertWindow. Components hold it by weak reference, so one that
        outlives the editor falls back to JUCE's default. Message thread only. */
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

        /** JUCE's alert window in this look (JUCE's own leaves it in the default one). */
        juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                              const juce::String& button1, const juce::String& button2,
                                              const juce::String& button3, juce::MessageBoxIconType iconType,
                                              int numButtons, juce::Component* associatedComponent) override;

        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               juce::Slider::SliderStyle, juce::Slider&) override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                               juce::Slider&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;
        /** A slider's value box shows its whole text (see getValueBoxFont); other
            labels are JUCE's V4 drawing. */
        void drawLabel (juce::Graphics&, juce::Label&) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

        /** The font a slider's value box draws its text in: the box's own (the
            theme's 11-px plain font), made smaller when the text would not fit
            the box's width, never below 8 px. */
        static juce::Font getValueBoxFont (const juce::Label& valueBox);

        /** A slider is bipolar (its value bar or arc grows from the centre) when
            its range straddles zero. */
        static bool isBipolar (const juce::Slider&);
    };
}
