/*
 * Pins the palette, the colour and font helpers and the look-and-feel to literal values, without
 * opening a window. The drawing tests set up one control, let paintWith render it at a chosen size
 * into an image, and compare pixels at fixed coordinates with the expected colour. Those
 * coordinates follow from the size passed in, so a change to a size or to the drawing geometry
 * means working them out again. Where a bar or arc must stand out, the test gives the control a
 * magenta that the palette does not contain.
 */
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"

#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;

namespace
{
    // One row ties a named constant, its position in the palette array and the literal value
    // together, so that neither the name nor the position can drift unnoticed.
    struct NamedColour
    {
        const char* name;
        juce::Colour colour;
        size_t index;
        juce::uint32 argb;
    };

    TEST (Theme, paletteRolesHoldTheirEntries)
    {
        namespace t = ql::theme;
        // Panel, tooltip and waveBorder have equal values but separate entries (8, 15 and 19), so
        // each can be changed without the others.
        const NamedColour table[] = {
            { "controlFace", t::controlFace, 0, 0xff2c2d30 }, { "waveLow", t::waveLow, 1, 0xff1d5fd6 },
            { "accent", t::accent, 2, 0xff22b8e6 },           { "deckHeaderText", t::deckHeaderText, 3, 0xffd2f1ff },
            { "meterOff", t::meterOff, 4, 0xff232427 },       { "text", t::text, 5, 0xffe2e3e5 },
            { "textDim", t::textDim, 6, 0xff85878c },         { "loop", t::loop, 7, 0xffffd23f },
            { "panel", t::panel, 8, 0xff1b1c1e },             { "logo", t::logo, 9, 0xff3ab4ff },
            { "outline", t::outline, 10, 0xff3a3b3f },        { "waveHigh", t::waveHigh, 11, 0xffdcfaff },
            { "deckB", t::deckB, 12, 0xff2fd08c },            { "cue", t::cue, 13, 0xffffb347 },
            { "waveMid", t::waveMid, 14, 0xff2fc9e0 },        { "tooltip", t::tooltip, 15, 0xff1b1c1e },
            { "window", t::window, 16, 0xff111213 },          { "deckA", t::deckA, 17, 0xff3a8dff },
            { "sliderTrack", t::sliderTrack, 18, 0xff38393d }, { "waveBorder", t::waveBorder, 19, 0xff1b1c1e },
        };

        // Fails as soon as the palette gains or loses an entry without a matching row here, and
        // stops before the loop indexes the array.
        ASSERT_EQ (std::size (table), t::paletteArgb.size());

        for (const auto& entry : table)
        {
            EXPECT_EQ (entry.colour.getARGB(), entry.argb) << entry.name;
            EXPECT_EQ (t::paletteArgb[entry.index], entry.argb) << entry.name;
        }

        // The glow is the logo colour 3ab4ff with alpha 0x8c, that is 140 / 255 or about 55
        // percent.
        EXPECT_EQ (t::logoGlow.getARGB(), 0x8c3ab4ffu);
        EXPECT_EQ (t::transparent.getARGB(), 0x00000000u);
    }

    TEST (Theme, colourHelpersClampAndFallBack)
    {
        struct Case { const char* what; juce::Colour actual; juce::uint32 expected; };
        // Hot cue indices are clamped to 0..7, so -3 gives the colour of 0 and 12 that of 7.
        // Sections outside 0..5 fall back to a grey equal to textDim instead. For decks only 0
        // gives the deck A colour; 1, 2 and -1 all give that of deck B.
        const Case cases[] = {
            { "hot cue -3", ql::getHotcueColour (-3), 0xffff3b4a }, { "hot cue 0", ql::getHotcueColour (0), 0xffff3b4a },
            { "hot cue 1", ql::getHotcueColour (1), 0xffff8a3d },   { "hot cue 2", ql::getHotcueColour (2), 0xffffd23f },
            { "hot cue 3", ql::getHotcueColour (3), 0xff4fd18b },   { "hot cue 4", ql::getHotcueColour (4), 0xff3fc6ff },
            { "hot cue 5", ql::getHotcueColour (5), 0xff7a6bff },   { "hot cue 6", ql::getHotcueColour (6), 0xffd66bff },
            { "hot cue 7", ql::getHotcueColour (7), 0xffff6bb5 },   { "hot cue 12", ql::getHotcueColour (12), 0xffff6bb5 },
            { "intro", ql::getSectionColour (0), 0xff5f7f9f },      { "main", ql::getSectionColour (1), 0xff3a8dff },
            { "break", ql::getSectionColour (2), 0xff9b6bff },      { "build", ql::getSectionColour (3), 0xffff9a3c },
            { "drop", ql::getSectionColour (4), 0xff22e0cf },       { "outro", ql::getSectionColour (5), 0xff707884 },
            { "section 6", ql::getSectionColour (6), 0xff85878c },  { "section -1", ql::getSectionColour (-1), 0xff85878c },
            { "deck 0", ql::getDeckColour (0), 0xff3a8dff },        { "deck 1", ql::getDeckColour (1), 0xff2fd08c },
            { "deck 2", ql::getDeckColour (2), 0xff2fd08c },        { "deck -1", ql::getDeckColour (-1), 0xff2fd08c },
        };

        for (const auto& c : cases)
            EXPECT_EQ (c.actual.getARGB(), c.expected) << c.what;
    }

    TEST (Theme, uiFontIsBoldKernedAndResolvesToAnInstalledFace)
    {
        const auto font = ql::makeUiFont (12.5f);

        EXPECT_FLOAT_EQ (font.getHeight(), 12.5f);
        EXPECT_TRUE (font.isBold());
        // JUCE takes this factor as a proportion of the font height: 0.09 x 12.5 adds about 1.1 px
        // after each character.
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.09f);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        // A typeface name can match even when no usable face was found, so the width of real text
        // is measured too.
        EXPECT_GT (font.getStringWidthFloat ("CPU 12%"), 20.0f) << "no glyphs: the fallback face is missing";
    }

    TEST (Theme, logoTextPathStartsAtItsOriginOnTheBaseline)
    {
        const auto path = ql::createTextPath ("SORN", 20.0f, 16.0f, 30.0f);
        const auto bounds = path.getBounds();

        // An empty path has empty bounds, which would make the checks below fail with misleading
        // numbers; the typeface name is printed to help.
        ASSERT_FALSE (path.isEmpty()) << "typeface " << ql::getLogoTypefaceName();
        // The first letter's outline may start slightly right of the origin because of its side
        // bearing, hence the 3 px of slack.
        EXPECT_NEAR (bounds.getX(), 16.0f, 3.0f);
        EXPECT_NEAR (bounds.getBottom(), 30.0f, 1.0f); // capitals sit on the baseline
        // Capitals fill only part of the 20 px font height, so their outline must be taller than
        // half of it but shorter than the whole.
        EXPECT_GT (bounds.getHeight(), 10.0f);
        EXPECT_LT (bounds.getHeight(), 20.0f);
        EXPECT_GT (bounds.getWidth(), 40.0f);
    }

    TEST (ZyLookAndFeel, setsEveryThemedColour)
    {
        using namespace juce;
        namespace t = ql::theme;
        // Colours are asked of the look itself, with no component in between whose own colours
        // could take precedence.
        const ql::ZyLookAndFeel lf;
        // Alpha 0x66 is 102 / 255, or 40 percent; the highlighted menu row below uses 0x59, about
        // 35 percent.
        const auto accent66 = t::accent.withAlpha ((uint8) 0x66);

        const std::pair<int, Colour> cases[] = {
            { ResizableWindow::backgroundColourId, t::window },
            { Label::textColourId, t::text },
            { Slider::textBoxTextColourId, t::textDim },
            { Slider::textBoxOutlineColourId, t::transparent },
            { Slider::textBoxBackgroundColourId, t::transparent },
            { Slider::textBoxHighlightColourId, accent66 },
            { TextEditor::backgroundColourId, t::controlFace },
            { TextEditor::textColourId, t::text },
            { TextEditor::highlightColourId, accent66 },
            { CaretComponent::caretColourId, t::accent },
            { ComboBox::backgroundColourId, t::controlFace },
            { ComboBox::outlineColourId, t::transparent },
            { ComboBox::textColourId, t::text },
            { ComboBox::arrowColourId, t::accent },
            { PopupMenu::backgroundColourId, t::panel },
            { PopupMenu::textColourId, t::text },
            { PopupMenu::highlightedBackgroundColourId, t::accent.withAlpha ((uint8) 0x59) },
            { PopupMenu::highlightedTextColourId, Colour (0xffffffff) },
            { TextButton::buttonColourId, t::controlFace },
            { TextButton::buttonOnColourId, t::accent },
            { TextButton::textColourOffId, t::text },
            { TextButton::textColourOnId, Colour (0xff111213) },
            { ToggleButton::textColourId, t::text },
            { ToggleButton::tickColourId, t::accent },
            { TooltipWindow::backgroundColourId, t::tooltip },
            { TooltipWindow::textColourId, t::text },
            { TooltipWindow::outlineColourId, t::outline },
            { AlertWindow::backgroundColourId, t::panel },
            { AlertWindow::textColourId, t::text },
        };

        // The id is printed in hex because JUCE's headers declare colour ids that way, which makes
        // a failing one easy to find.
        for (const auto& [id, colour] : cases)
            EXPECT_EQ (lf.findColour (id).getARGB(), colour.getARGB()) << "colour id 0x" << String::toHexString (id);
    }

    //==============================================================================
    // Drawing: paint single controls into images and read the pixels the look fixes.
    juce::Image paintWith (ql::ZyLookAndFeel& lf, juce::Component& c, int w, int h)
    {
        // The look is set before the bounds, so that any layout done on resizing already uses it.
        c.setLookAndFeel (&lf);
        c.setBounds (0, 0, w, h);
        // Taken at scale 1, so image and component coordinates are the same. Areas a non-opaque
        // control leaves unpainted stay transparent, which the alpha checks rely on.
        auto image = c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
        // Detached again so that the control does not keep referring to a look that may be
        // destroyed before it.
        c.setLookAndFeel (nullptr);
        return image;
    }

    TEST (ZyLookAndFeel, buttonBackgroundFollowsToggleAndEnablement)
    {
        ql::ZyLookAndFeel lf;
        struct Case { bool on, enabled; juce::Colour expected; };
        // A disabled button keeps the colour of its toggle state and loses half its opacity: 0.5 x
        // 255 = 127.5, which rounds to 128.
        const Case cases[] = {
            { false, true, ql::theme::controlFace },
            { true, true, ql::theme::accent },
            { true, false, ql::theme::accent.withAlpha ((juce::uint8) 128) }, // half alpha, rounded
            { false, false, ql::theme::controlFace.withAlpha ((juce::uint8) 128) },
        };

        for (const auto& c : cases)
        {
            juce::TextButton button ("Link");
            button.setToggleState (c.on, juce::dontSendNotification);
            button.setEnabled (c.enabled);
            const auto image = paintWith (lf, button, 60, 26);

            // The point (4, 4) is past the margin yet far from the middle where the label goes, so
            // it shows the plain face.
            EXPECT_TRUE (coloursClose (image.getPixelAt (4, 4), c.expected))
                << "on " << c.on << " enabled " << c.enabled << ": " << image.getPixelAt (4, 4).toDisplayString (true);
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "the 1.5 px margin stays clear";
        }
    }

    TEST (ZyLookAndFeel, toggleBoxShowsStateAndVanishesWhenTooShort)
    {
        ql::ZyLookAndFeel lf;

        for (bool on : { false, true })
        {
            juce::ToggleButton toggle ("Smooth");
            toggle.setToggleState (on, juce::dontSendNotification);
            // At 24 px high the 12 px box is centred at (24 - 12) / 2 = 6 from the top, so its
            // middle is x = 3 + 6 = 9, y = 6 + 6 = 12.
            const auto image = paintWith (lf, toggle, 100, 24);
            // The box is 12 px at (3, 6): its centre shows the state.
            EXPECT_TRUE (coloursClose (image.getPixelAt (9, 12), on ? ql::theme::accent : ql::theme::controlFace)) << on;
        }

        juce::ToggleButton tooShort ("Smooth");
        // Switched on so that even a sliver of the box would show up in the accent colour.
        tooShort.setToggleState (true, juce::dontSendNotification);
        const auto image = paintWith (lf, tooShort, 8, 6); // box size 0 and no room for text
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 6; ++y)
                EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
    }

    TEST (ZyLookAndFeel, rotaryValueArcGrowsFromTheOriginOnly)
    {
        ql::ZyLookAndFeel lf;
        // Set on the knob itself, so the value arc cannot be mistaken for a colour of the theme.
        const auto fill = juce::Colour (0xffff00ff);

        struct Case { double minimum, maximum, value; bool arcAtTopRight; bool arcAtLeft; };
        const Case cases[] = {
            { -1.0, 1.0, 0.0, false, false }, // bipolar at the centre: no arc at all
            { 0.0, 1.0, 0.0, false, false },  // unipolar at the start: no arc
            { -1.0, 1.0, 1.0, true, false },  // bipolar at full: the right half only
            { -1.0, 1.0, -1.0, false, true }, // bipolar at minimum: the left half only
            { 0.0, 1.0, 1.0, true, true },    // unipolar at full: the whole arc
        };

        for (const auto& c : cases)
        {
            juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            // The range comes before the value: setValue limits to the current range, and a new
            // slider's range starts at 0, so -1 would be lost.
            knob.setRange (c.minimum, c.maximum);
            knob.setValue (c.value, juce::dontSendNotification);
            knob.setColour (juce::Slider::rotarySliderFillColourId, fill);
            const auto image = paintWith (lf, knob, 66, 66);

            // 66 px: R = 30, L = 3.5, arc radius 28.25 around (33, 33).
            const auto onArc = [&] (float angle) {
                // Angle 0 points up and grows clockwise, hence sine for x and minus cosine for y.
                // At 0.4 pi this reads 33 + 26.9 and 33 - 8.7, pixel (60, 24); at -0.5 pi it reads
                // pixel (5, 33).
                return image.getPixelAt (juce::roundToInt (33.0f + 28.25f * std::sin (angle)),
                                         juce::roundToInt (33.0f - 28.25f * std::cos (angle)));
            };
            const auto topRight = onArc (juce::MathConstants<float>::pi * 0.4f);
            const auto left = onArc (-juce::MathConstants<float>::pi * 0.5f);

            // Comparing the two booleans checks absence as well as presence of the arc. The wide
            // tolerance of 40 allows for antialiasing at the sampled pixel.
            EXPECT_EQ (coloursClose (topRight, fill, 40), c.arcAtTopRight) << c.minimum << ".." << c.maximum << " at " << c.value;
            EXPECT_EQ (coloursClose (left, fill, 40), c.arcAtLeft) << c.minimum << ".." << c.maximum << " at " << c.value;

            // Where no value arc is due the track must show, which proves that the sample really
            // lies on the ring and not in empty space.
            if (! c.arcAtTopRight)
                EXPECT_TRUE (coloursClose (topRight, ql::theme::sliderTrack, 40)) << topRight.toDisplayString (true);

            EXPECT_TRUE (coloursClose (image.getPixelAt (40, 27), ql::theme::controlFace)) << "knob body, off the pointer";
        }
    }

    TEST (ZyLookAndFeel, tinyKnobDrawsWithoutBody)
    {
        ql::ZyLookAndFeel lf;
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setRange (0.0, 1.0);
        const auto image = paintWith (lf, knob, 10, 10);

        // The track colour 38393d is 12 or 13 levels from the body colour in red, green and blue,
        // so a tolerance of 1 does not take it for the body.
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y)
                EXPECT_FALSE (coloursClose (image.getPixelAt (x, y), ql::theme::controlFace, 1)) << x << "," << y;
    }

    TEST (ZyLookAndFeel, linearSliderBarRunsFromTheBottomOrTheCentre)
    {
        ql::ZyLookAndFeel lf;
        const auto bar = juce::Colour (0xffff00ff);

        struct Case { double minimum, value; bool litNearBottom, litAboveCentre; };
        // Ignoring the insets at the ends, 0.75 on 0..1 and 0.5 on -1..1 both put the thumb near y
        // = 50 of 200. The first bar spans 50..200 and covers both samples, at 185 and 90; the
        // second spans 50..100 and covers only 90. At -0.5 the thumb is near 150, and the span
        // 100..150 covers neither.
        const Case cases[] = {
            { 0.0, 0.75, true, true },   // unipolar: from the bottom up to the thumb
            { -1.0, 0.5, false, true },  // bipolar: from the centre up
            { -1.0, -0.5, false, false } // bipolar below the centre: not above it
        };

        for (const auto& c : cases)
        {
            juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            fader.setRange (c.minimum, 1.0);
            fader.setValue (c.value, juce::dontSendNotification);
            fader.setColour (juce::Slider::trackColourId, bar);
            const auto image = paintWith (lf, fader, 40, 200);
            const auto centreX = 20;

            EXPECT_EQ (coloursClose (image.getPixelAt (centreX, 185), bar), c.litNearBottom) << c.minimum << " " << c.value;
            EXPECT_EQ (coloursClose (image.getPixelAt (centreX, 90), bar), c.litAboveCentre) << c.minimum << " " << c.value;
        }
    }

    TEST (ZyLookAndFeel, comboBoxIsFlatWithADimArrow)
    {
        ql::ZyLookAndFeel lf;
        juce::ComboBox box;
        box.addItem ("4%", 1);
        const auto image = paintWith (lf, box, 100, 26);

        // Close to the corner, where an outline or a shaded border would be most likely to show.
        EXPECT_TRUE (coloursClose (image.getPixelAt (3, 3), ql::theme::controlFace));
        // The arrow is a small antialiased shape, so its pixel may be blended with the face; hence
        // the tolerance of 20.
        EXPECT_TRUE (coloursClose (image.getPixelAt (86, 12), ql::theme::textDim, 20)) << image.getPixelAt (86, 12).toDisplayString (true);
        EXPECT_EQ (lf.getComboBoxFont (box).getHeight(), 12.5f);
    }
}

namespace
{
    TEST (ZyLookAndFeel, popupMenusAndSliderTextBoxesTakeThePanelLook)
    {
        ql::ZyLookAndFeel lf;

        // Cleared to transparent first, so the colours read below can only come from the look's
        // drawing call.
        juce::Image menu (juce::Image::ARGB, 40, 20, true);
        {
            // The inner scope ends the Graphics object before the pixels are read, so that any
            // pending drawing has reached the image.
            juce::Graphics g (menu);
            lf.drawPopupMenuBackground (g, 40, 20);
        }
        EXPECT_TRUE (coloursClose (menu.getPixelAt (20, 10), ql::theme::panel.brighter (0.05f), 1));
        EXPECT_TRUE (coloursClose (menu.getPixelAt (0, 0), ql::theme::panel.brighter (0.05f), 1)) << "no outline";

        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        // The caller owns the label that the look returns. It is never added to the slider, so it
        // has no parent from which to take colours.
        std::unique_ptr<juce::Label> box (lf.createSliderTextBox (slider));

        EXPECT_FLOAT_EQ (box->getFont().getHeight(), 11.0f);
        EXPECT_FALSE (box->getFont().isBold());

        // The outline is invisible at rest and turns to the accent colour only while the value is
        // being edited.
        const std::pair<int, juce::Colour> colours[] = {
            { juce::Label::textColourId, ql::theme::textDim },
            { juce::Label::outlineColourId, ql::theme::transparent },
            { juce::Label::backgroundColourId, ql::theme::transparent },
            { juce::Label::outlineWhenEditingColourId, ql::theme::accent },
        };

        for (const auto& [id, colour] : colours)
            EXPECT_EQ (box->findColour (id).getARGB(), colour.getARGB()) << juce::String::toHexString (id);
    }
}
