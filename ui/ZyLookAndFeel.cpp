/*
 * Draws buttons, sliders, knobs, labels and combo boxes from the theme palette, leaving the rest
 * to JUCE's V4 look. The constructor fills a colour table, and the draw methods read it through
 * findColour, where a colour set on the component itself wins; other shades come straight from the
 * theme. JUCE calls the overrides when a component paints or builds its parts, so they keep no
 * state between calls. A slider's value box passes through two of them: one creates and colours
 * the label, the other later paints it in a font shrunk to fit.
 */
#include "ui/ZyLookAndFeel.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    namespace
    {
        // A disabled component never counts as hovered, and one being dragged still does after the
        // pointer has left it.
        bool isHovered (const juce::Component& c)
        {
            return c.isEnabled() && c.isMouseOverOrDragging();
        }
    }

    // The V4 base constructor has already filled the table, so these calls replace its entries.
    // Ids not set here, such as Slider::trackColourId, keep the V4 colour unless the slider sets
    // its own.
    ZyLookAndFeel::ZyLookAndFeel()
    {
        using namespace juce;
        // The cast picks the 0 to 255 overload of withAlpha, as a plain int would be ambiguous
        // with the float one; 0x66 is 102 of 255, or 40 % opaque.
        const auto accentHighlight = theme::accent.withAlpha ((uint8) 0x66);

        setColour (ResizableWindow::backgroundColourId, theme::window);
        setColour (Label::textColourId, theme::text);
        setColour (Slider::textBoxTextColourId, theme::textDim);
        setColour (Slider::textBoxOutlineColourId, theme::transparent);
        setColour (Slider::textBoxBackgroundColourId, theme::transparent);
        setColour (Slider::textBoxHighlightColourId, accentHighlight);
        setColour (TextEditor::backgroundColourId, theme::controlFace);
        setColour (TextEditor::textColourId, theme::text);
        setColour (TextEditor::highlightColourId, accentHighlight);
        setColour (CaretComponent::caretColourId, theme::accent);
        setColour (ComboBox::backgroundColourId, theme::controlFace);
        setColour (ComboBox::outlineColourId, theme::transparent);
        setColour (ComboBox::textColourId, theme::text);
        setColour (ComboBox::arrowColourId, theme::accent);
        setColour (PopupMenu::backgroundColourId, theme::panel);
        setColour (PopupMenu::textColourId, theme::text);
        setColour (PopupMenu::highlightedBackgroundColourId, theme::accent.withAlpha ((uint8) 0x59));
        setColour (PopupMenu::highlightedTextColourId, Colour (0xffffffff));
        setColour (TextButton::buttonColourId, theme::controlFace);
        setColour (TextButton::buttonOnColourId, theme::accent);
        setColour (TextButton::textColourOffId, theme::text);
        setColour (TextButton::textColourOnId, Colour (0xff111213));
        setColour (ToggleButton::textColourId, theme::text);
        setColour (ToggleButton::tickColourId, theme::accent);
        setColour (TooltipWindow::backgroundColourId, theme::tooltip);
        setColour (TooltipWindow::textColourId, theme::text);
        setColour (TooltipWindow::outlineColourId, theme::outline);
        setColour (AlertWindow::backgroundColourId, theme::panel);
        setColour (AlertWindow::textColourId, theme::text);
    }

    // Both comparisons are strict: -12 to 12 is bipolar, while 0 to 1 is not, because zero is then
    // an end of the range.
    bool ZyLookAndFeel::isBipolar (const juce::Slider& slider)
    {
        return slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    }

    //==============================================================================
    void ZyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool highlighted, bool down)
    {
        const auto w = (float) button.getWidth();
        const auto h = (float) button.getHeight();
        const juce::Rectangle<float> area (1.5f, 1.5f, std::max (w - 3.0f, 0.0f), std::max (h - 3.0f, 0.0f));

        const bool on = button.getToggleState();
        // The incoming background colour serves only the off state. The on colour is looked up on
        // the button, which is how a colour given through applyButtonColours shows.
        auto colour = on ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;

        // Disabled is tested first, so such a button shows neither press nor hover; its alpha is
        // halved, 255 becoming 128. A press outranks a hover, and it darkens a lit button but
        // brightens an unlit one, so both visibly change.
        if (! button.isEnabled())
            colour = colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * 0.5f)));
        else if (down)
            colour = on ? colour.darker (0.2f) : colour.brighter (0.25f);
        else if (highlighted)
            colour = on ? colour.brighter (0.1f) : colour.brighter (0.12f);

        g.setColour (colour);
        g.fillRoundedRectangle (area, 2.0f);
    }

    void ZyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
    {
        auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                 : juce::TextButton::textColourOffId);
        if (! button.isEnabled())
            colour = colour.withAlpha ((juce::uint8) 0x59);

        const auto w = button.getWidth();
        const auto h = button.getHeight();

        g.setColour (colour);
        // The text follows the button's height up to a limit: 20 px high gives 9.2, and 27 px
        // would give 12.42 but is held at 12.
        g.setFont (makeUiFont (std::min ((float) h * 0.46f, 12.0f)));
        g.drawText (button.getButtonText().toUpperCase(), juce::Rectangle<int> (4, 0, std::max (w - 8, 0), h),
                    juce::Justification::centred, true);
    }

    void ZyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
    {
        const auto w = button.getWidth();
        const auto h = button.getHeight();
        // The box side is 12 px from a height of 18 upwards, shrinks to 10 at a height of 16, and
        // stops at 0 rather than going negative below 6.
        const auto s = std::max (std::min (h - 6, 12), 0);

        auto box = button.getToggleState() ? button.findColour (juce::ToggleButton::tickColourId)
                                           : (highlighted ? theme::controlFace.brighter (0.15f) : theme::controlFace);
        g.setColour (box);
        g.fillRoundedRectangle (3.0f, (float) h / 2.0f - (float) s / 2.0f, (float) s, (float) s, 2.0f);

        g.setColour (button.findColour (juce::ToggleButton::textColourId));
        g.setFont (makeUiFont (12.0f));
        // The box ends at s + 3, so starting the text at s + 10 leaves a 7 px gap that holds when
        // the box shrinks.
        g.drawText (button.getButtonText().toUpperCase(), juce::Rectangle<int> (s + 10, 0, std::max (w - s - 10, 0), h),
                    juce::Justification::centredLeft, true);
    }

    //==============================================================================
    void ZyLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
    {
        // The fill is taken from the theme and not from PopupMenu::backgroundColourId, so changing
        // that id alone does not alter it.
        g.fillAll (theme::panel.brighter (0.05f));
    }

    juce::AlertWindow* ZyLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                         const juce::String& button1, const juce::String& button2,
                                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                                         int numButtons, juce::Component* associatedComponent)
    {
        auto* window = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                          numButtons, associatedComponent);
        // A top-level window has no parent to inherit from, so the look is set on the window
        // itself, once the base has built it.
        window->setLookAndFeel (this);
        return window;
    }

    //==============================================================================
    void ZyLookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int widthi, int heighti,
                                          float sliderPos, float, float, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
    {
        // Here sliderPos is a pixel coordinate along the track, in the same space as x and y,
        // whereas drawRotarySlider gets a proportion.
        const auto x = (float) xi, y = (float) yi, width = (float) widthi, height = (float) heighti;
        const auto cx = x + width / 2.0f;
        const auto cy = y + height / 2.0f;
        const bool vertical = style == juce::Slider::LinearVertical;
        const bool bipolar = isBipolar (slider);

        g.setColour (theme::textDim.withAlpha ((juce::uint8) 0x66));

        // Eleven ticks split the track into tenths, with the longer ones at both ends and the
        // middle (i = 0, 5 and 10).
        for (int i = 0; i <= 10; ++i)
        {
            const auto length = (i % 5 == 0) ? 6.0f : 4.0f;

            if (vertical)
                g.fillRect (cx - 12.0f, y + height * (float) i / 10.0f, length, 1.0f);
            else
                g.fillRect (x + width * (float) i / 10.0f, cy - 12.0f, 1.0f, length);
        }

        g.setColour (theme::sliderTrack);

        if (vertical)
            g.fillRect (cx - 1.5f, y, 3.0f, height);
        else
            g.fillRect (x, cy - 1.5f, width, 3.0f);

        g.setColour (slider.isEnabled() ? slider.findColour (juce::Slider::trackColourId) : theme::textDim);
        // A vertical slider has its minimum at the bottom, hence y + height. The bar may lie on
        // either side of the origin, so its start is the smaller coordinate. With y = 10, height =
        // 100 and sliderPos = 30, a unipolar bar has origin 110 and runs 80 px from 30; a bipolar
        // one has origin 60 and runs 30 px from 30.
        const auto origin = vertical ? (bipolar ? cy : y + height) : (bipolar ? cx : x);
        const auto barStart = std::min (sliderPos, origin);
        const auto barLength = std::abs (sliderPos - origin);

        if (vertical)
            g.fillRect (cx - 1.5f, barStart, 3.0f, barLength);
        else
            g.fillRect (barStart, cy - 1.5f, barLength, 3.0f);

        juce::Rectangle<float> thumb;

        if (vertical)
        {
            // The thumb is 12 px along the travel and centred on sliderPos; across it, 26 px is
            // cut down to the space available.
            const auto tw = std::min (26.0f, width);
            thumb = { cx - tw / 2.0f, sliderPos - 6.0f, tw, 12.0f };
        }
        else
        {
            const auto th = std::min (26.0f, height);
            thumb = { sliderPos - 6.0f, cy - th / 2.0f, 12.0f, th };
        }

        g.setColour (juce::Colour (isHovered (slider) ? 0xffd8d9dcu : 0xffb8babeu));
        g.fillRoundedRectangle (thumb, 1.5f);

        g.setColour (theme::window);

        // The 2 px grip line starts 5 px in, leaving 5 px after it, so it marks the exact centre
        // of the 12 px thumb.
        if (vertical)
            g.fillRect (thumb.getX() + 2.0f, thumb.getY() + 5.0f, thumb.getWidth() - 4.0f, 2.0f);
        else
            g.fillRect (thumb.getX() + 5.0f, thumb.getY() + 2.0f, 2.0f, thumb.getHeight() - 4.0f);
    }

    void ZyLookAndFeel::drawRotarySlider (juce::Graphics& g, int xi, int yi, int widthi, int heighti,
                                          float sliderPos, float startAngle, float endAngle, juce::Slider& slider)
    {
        const auto x = (float) xi, y = (float) yi, width = (float) widthi, height = (float) heighti;
        const auto m = std::min (width, height);
        // The knob is the largest circle in the area with a 3 px margin: 80 by 60 gives m = 60,
        // radius 27 and a centre 40 px from the left (10 + 3 + 27).
        const auto radius = std::max (m - 6.0f, 0.0f) / 2.0f;
        const auto centreX = x + (width - m) / 2.0f + 3.0f + radius;
        const auto centreY = y + (height - m) / 2.0f + 3.0f + radius;
        const auto angle = startAngle + sliderPos * (endAngle - startAngle);
        // The line scales with the knob between limits: radius 20 gives 2.6, radius 10 would give
        // 1.3 and is raised to 2, radius 27 would give 3.51 and is held at 3.5.
        const auto lineWidth = juce::jlimit (2.0f, 3.5f, radius * 0.13f);
        // A stroke is centred on its path, so moving the path in by half the line width puts the
        // outer edge exactly at radius.
        const auto arcRadius = radius - lineWidth / 2.0f;
        const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

        juce::Path track;
        track.addCentredArc (centreX, centreY, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
        g.setColour (theme::sliderTrack);
        g.strokePath (track, stroke);

        const auto origin = isBipolar (slider) ? (startAngle + endAngle) / 2.0f : startAngle;

        // At the origin there is no arc to show, and the tolerance absorbs float rounding in the
        // angle.
        if (std::abs (angle - origin) > 0.001f)
        {
            juce::Path value;
            // The arc is given from the smaller to the larger angle, so values below a bipolar
            // knob's origin draw the same way as those above it.
            value.addCentredArc (centreX, centreY, arcRadius, arcRadius, 0.0f,
                                 std::min (angle, origin), std::max (angle, origin), true);
            g.setColour (slider.isEnabled() ? slider.findColour (juce::Slider::rotarySliderFillColourId) : theme::textDim);
            g.strokePath (value, stroke);
        }

        // The gap between arc and body is 12 % of the radius but at least 2 px. Radius 27 leaves
        // 27 - 3.5 - 3.24 = 20.26; radius 4 leaves 4 - 2 - 2 = 0, and no body is drawn.
        const auto bodyRadius = radius - lineWidth - std::max (radius * 0.12f, 2.0f);

        if (bodyRadius > 0.0f)
        {
            g.setColour (isHovered (slider) ? theme::controlFace.brighter (0.12f) : theme::controlFace);
            g.fillEllipse (centreX - bodyRadius, centreY - bodyRadius, bodyRadius * 2.0f, bodyRadius * 2.0f);
        }

        // JUCE measures these angles clockwise from twelve o'clock and y grows downwards, so sine
        // gives x and minus cosine gives y: angle 0 points straight up, a quarter turn points
        // right.
        const auto pointAt = [&] (float r) {
            return juce::Point<float> (centreX + r * std::sin (angle), centreY - r * std::cos (angle));
        };

        g.setColour (slider.isEnabled() ? theme::text : theme::textDim);
        g.drawLine ({ pointAt (0.25f * bodyRadius), pointAt (bodyRadius) }, std::max (bodyRadius * 0.14f, 2.0f));
    }

    juce::Label* ZyLookAndFeel::createSliderTextBox (juce::Slider& slider)
    {
        auto* label = LookAndFeel_V4::createSliderTextBox (slider);
        label->setFont (juce::Font (11.0f)); // Label::setFont repaints only on a change
        // A slider that names its own value colour (a knob in its deck's tint) keeps it.
        label->setColour (juce::Label::textColourId, slider.isColourSpecified (juce::Slider::textBoxTextColourId)
                                                         ? slider.findColour (juce::Slider::textBoxTextColourId)
                                                         : theme::textDim);
        // Outline and background are transparent so that drawLabel shows bare text at rest; the
        // accent outline set below appears only while editing.
        label->setColour (juce::Label::outlineColourId, theme::transparent);
        label->setColour (juce::Label::backgroundColourId, theme::transparent);
        label->setColour (juce::Label::outlineWhenEditingColourId, theme::accent);
        label->setBorderSize ({ 1, 2, 1, 2 }); // the width is for the text
        return label;
    }

    juce::Font ZyLookAndFeel::getValueBoxFont (const juce::Label& valueBox)
    {
        // Effect texts such as "Level / Feedback 100%" are wider than a knob: the
        // whole text in a smaller size reads, an ellipsis or a squeeze does not.
        constexpr float smallest = 8.0f;
        // This is a copy, so shrinking it leaves the label's own font alone and each paint starts
        // again from full size.
        auto font = valueBox.getFont();
        const auto width = (float) valueBox.getBorderSize().subtractedFrom (valueBox.getLocalBounds()).getWidth();
        const auto needed = font.getStringWidthFloat (valueBox.getText());

        // Rounding down to quarter pixels keeps the result from growing past the fit: 11 px text
        // needing 70 in a width of 56 gives 8.8, then 8.75. Needing 100 would give 6 and is held
        // at 8. The second test keeps empty text from dividing by zero when the borders exceed the
        // box and width is negative.
        if (needed > width && needed > 0.0f)
            font.setHeight (juce::jmax (smallest, std::floor (font.getHeight() * width / needed * 4.0f) / 4.0f));

        return font;
    }

    void ZyLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
    {
        // A value box is recognised by its direct parent being a slider. During editing the V4
        // drawing takes over, since the editor then shows the text.
        if (dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr || label.isBeingEdited())
        {
            LookAndFeel_V4::drawLabel (g, label);
            return;
        }

        // Alpha is multiplied in rather than set, so a transparent outline stays transparent in a
        // disabled label.
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        g.fillAll (label.findColour (juce::Label::backgroundColourId));
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (getValueBoxFont (label));
        // One line at a minimum scale of 1 forbids wrapping and squeezing; the fitting has been
        // done by the font's height.
        g.drawFittedText (label.getText(), label.getBorderSize().subtractedFrom (label.getLocalBounds()),
                          label.getJustificationType(), 1, 1.0f);
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
        g.drawRect (label.getLocalBounds());
    }

    //==============================================================================
    void ZyLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                      juce::ComboBox& box)
    {
        const auto w = (float) width, h = (float) height;

        // Passing true counts focus held by a child too, such as the box's text label.
        g.setColour (box.hasKeyboardFocus (true) ? theme::controlFace.brighter (0.12f) : theme::controlFace);
        g.fillRoundedRectangle (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f), 2.0f);

        juce::Path arrow;
        // Measured from the right edge, the arrow spans w - 18 to w - 10 with its tip midway: in a
        // box 100 by 24 it runs from 82 to 90 at y = 10 and points down to (86, 15).
        arrow.addTriangle (w - 18.0f, h / 2.0f - 2.0f, w - 10.0f, h / 2.0f - 2.0f, w - 14.0f, h / 2.0f + 3.0f);
        g.setColour (theme::textDim);
        g.fillPath (arrow);
    }

    juce::Font ZyLookAndFeel::getComboBoxFont (juce::ComboBox&)
    {
        return makeUiFont (12.5f);
    }

    void ZyLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
    {
        // The label ends at 6 + (width - 26) = width - 20, 2 px short of the arrow in
        // drawComboBox, so the two sets of offsets must change together.
        label.setBounds (6, 1, box.getWidth() - 26, box.getHeight() - 2);
        label.setFont (getComboBoxFont (box));
    }
}
