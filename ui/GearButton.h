#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ql
{
    /** The settings gear of the top bar: a 16-segment gear outline with a hole,
        accent while pressed or toggled on, text colour under the mouse, dim
        otherwise. The editor sets its click handler. Message thread only. */
    class GearButton : public juce::Button
    {
    public:
        GearButton();

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        /** The gear's outline with its hole, for a button of the given size; fill
            it with the even-odd rule. */
        static juce::Path makeGearPath (float width, float height);

    private:
        static juce::Point<float> pointAt (juce::Point<float> centre, float angle, float radius);
    };
}
