/*
 * Styles and fills the small widgets that panels are built from, keeping no state of its own. The
 * functions are independent: two change components, one ties a combo box to plug-in state and one
 * draws. Colours come from the theme palette or from the caller.
 */
#include "ui/WidgetHelpers.h"

#include "ui/Theme.h"

namespace ql
{
    void applyButtonColours (juce::TextButton& button, juce::Colour colour)
    {
        button.setColour (juce::TextButton::buttonOnColourId, colour);
        button.setColour (juce::TextButton::textColourOnId, theme::window);
        button.setColour (juce::TextButton::textColourOffId, theme::text);
        button.setWantsKeyboardFocus (false);
    }

    void addAndShowInParentLook (juce::Component& parent, juce::Component& child)
    {
        parent.addAndMakeVisible (child);
        // This must follow the add: before it the child has no parent from which to find the
        // inherited look.
        child.sendLookAndFeelChange();
    }

    std::unique_ptr<juce::ComboBoxParameterAttachment> makeComboAttachment (juce::AudioProcessorValueTreeState& state,
                                                                            const juce::String& parameterId,
                                                                            juce::ComboBox& box)
    {
        // The attachment takes a reference to the parameter, so the null test has to precede the
        // dereference.
        if (auto* parameter = state.getParameter (parameterId))
            return std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, box, state.undoManager);

        return {};
    }

    void paintTitleStrip (juce::Graphics& g, juce::Rectangle<int> strip, const juce::String& caption, juce::Colour accent)
    {
        const auto x = (float) strip.getX(), y = (float) strip.getY();
        const auto w = (float) strip.getWidth(), h = (float) strip.getHeight();

        g.setColour (theme::panel);
        g.fillRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f);

        if (caption.isEmpty())
            return;

        g.setColour (accent);
        g.fillRect (x + 12.0f, y + 9.0f, 3.0f, 9.0f);

        g.setColour (theme::text);
        g.setFont (makeUiFont (11.5f));
        // The text box is centred at y + 13.5 (4 + 19 / 2), the same height as the tick's centre
        // (9 + 9 / 2), so moving one means moving the other.
        g.drawText (caption.toUpperCase(), juce::Rectangle<int> (strip.getX() + 25, strip.getY() + 4, 300, 19),
                    juce::Justification::centredLeft, true);
    }
}
