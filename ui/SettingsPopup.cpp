/*
 * Places one content component below an anchor and paints a bubble with an arrow behind it.
 * Layout, painting and the outside-click test all take their box from getContentBounds(), so they
 * agree. Escape and outside clicks both end in requestClose(), which only calls the owner's
 * callback.
 */
#include "ui/SettingsPopup.h"

#include "ui/Theme.h"

namespace ql
{
    SettingsPopup::SettingsPopup (std::unique_ptr<juce::Component> contentToShow, juce::Rectangle<int> anchorBounds)
        : content (std::move (contentToShow)), anchor (anchorBounds)
    {
        setOpaque (false);
        setWantsKeyboardFocus (true);

        if (content != nullptr)
            addAndMakeVisible (*content);
    }

    SettingsPopup::~SettingsPopup() = default;

    juce::Rectangle<int> SettingsPopup::getContentBounds() const
    {
        const auto cw = content != nullptr ? content->getWidth() : 0;
        const auto ch = content != nullptr ? content->getHeight() : 0;
        const auto right = anchor.getRight() - cw + 6;
        // With a content width of 400, a popup width of 1000 and an anchor ending at 990, right is
        // 596 and is held to 594. In a popup too narrow for the content the left margin of 6 wins.
        const auto x = right < 6 ? 6 : juce::jmin (juce::jmax (getWidth() - cw - 6, 6), right);
        return { x, anchor.getBottom() + 8, cw, ch };
    }

    void SettingsPopup::resized()
    {
        if (content != nullptr)
            content->setBounds (getContentBounds());

        // After setAnchor() the arrow can move while size and content stay put, so nothing else
        // would redraw it.
        repaint();
    }

    void SettingsPopup::childBoundsChanged (juce::Component*)
    {
        repaint();
    }

    void SettingsPopup::paint (juce::Graphics& g)
    {
        const auto box = getContentBounds();
        const auto ax = (float) (anchor.getX() + anchor.getWidth() / 2);
        const auto top = (float) box.getY();

        juce::Path bubble;
        bubble.addRoundedRectangle (box.toFloat(), 6.0f);
        // The tip lies 8 px above the box, exactly on the anchor's bottom edge.
        bubble.addTriangle (ax - 8.0f, top + 0.5f, ax + 8.0f, top + 0.5f, ax, top - 8.0f);

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
        g.fillPath (bubble, juce::AffineTransform::translation (0.0f, 3.0f));

        g.setColour (theme::panel);
        g.fillPath (bubble);
        g.setColour (theme::outline);
        g.strokePath (bubble, juce::PathStrokeType (1.0f));
    }

    bool SettingsPopup::keyPressed (const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();

        if (key.getKeyCode() == juce::KeyPress::escapeKey
            && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        {
            requestClose();
            return true;
        }

        return false;
    }

    void SettingsPopup::mouseDown (const juce::MouseEvent& event)
    {
        if (! getContentBounds().contains (event.getPosition()))
            requestClose();
    }

    void SettingsPopup::requestClose()
    {
        if (onClose)
            onClose();
    }
}
