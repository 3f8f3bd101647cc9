#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The window's visual vocabulary: the palette every panel paints with, the
    hot-cue and section colour tables, the deck colour rule and the two fonts.
    Everything here is constant; the functions are pure and may be called from
    any thread that may touch juce::Font (in practice the message thread). */
namespace ql::theme
{
    /** The palette as ARGB words, by index. The named colours below are these
        entries; some share a value but stay separate roles. */
    inline constexpr std::array<juce::uint32, 20> paletteArgb {
        0xff2c2d30, // 0  controlFace
        0xff1d5fd6, // 1  waveLow
        0xff22b8e6, // 2  accent
        0xffd2f1ff, // 3  deckHeaderText
        0xff232427, // 4  meterOff
        0xffe2e3e5, // 5  text
        0xff85878c, // 6  textDim
        0xffffd23f, // 7  loop
        0xff1b1c1e, // 8  panel
        0xff3ab4ff, // 9  logo
        0xff3a3b3f, // 10 outline
        0xffdcfaff, // 11 waveHigh
        0xff2fd08c, // 12 deckB
        0xffffb347, // 13 cue
        0xff2fc9e0, // 14 waveMid
        0xff1b1c1e, // 15 tooltip
        0xff111213, // 16 window
        0xff3a8dff, // 17 deckA
        0xff38393d, // 18 sliderTrack
        0xff1b1c1e  // 19 waveBorder
    };

    /** Faces of buttons, combo boxes, text editors, toggle boxes and knob bodies. */
    inline const juce::Colour controlFace    { paletteArgb[0] };
    inline const juce::Colour waveLow        { paletteArgb[1] };
    /** Button on colour, caret, combo-box arrow, the gear when active. */
    inline const juce::Colour accent         { paletteArgb[2] };
    inline const juce::Colour deckHeaderText { paletteArgb[3] };
    /** Unlit meter segments. */
    inline const juce::Colour meterOff       { paletteArgb[4] };
    inline const juce::Colour text           { paletteArgb[5] };
    /** Dim text, ticks and disabled value arcs. */
    inline const juce::Colour textDim        { paletteArgb[6] };
    /** Yellow: LOOP and loop regions. */
    inline const juce::Colour loop           { paletteArgb[7] };
    /** Panels, popup menus and alert windows. */
    inline const juce::Colour panel          { paletteArgb[8] };
    inline const juce::Colour logo           { paletteArgb[9] };
    /** Outlines and rules. */
    inline const juce::Colour outline        { paletteArgb[10] };
    inline const juce::Colour waveHigh       { paletteArgb[11] };
    inline const juce::Colour deckB          { paletteArgb[12] };
    /** Orange: CUE, the cue marker and warnings. */
    inline const juce::Colour cue            { paletteArgb[13] };
    inline const juce::Colour waveMid        { paletteArgb[14] };
    inline const juce::Colour tooltip        { paletteArgb[15] };
    /** The window background. */
    inline const juce::Colour window         { paletteArgb[16] };
    inline const juce::Colour deckA          { paletteArgb[17] };
    /** Slider and knob tracks. */
    inline const juce::Colour sliderTrack    { paletteArgb[18] };
    inline const juce::Colour waveBorder     { paletteArgb[19] };

    /** The logo colour at alpha 0x8c, for the glow behind the logo. Defined after
        `logo` so that it is initialised after it in every translation unit. */
    inline const juce::Colour logoGlow = logo.withAlpha ((juce::uint8) 0x8c);

    /** Where an outline or a background must not show. */
    inline const juce::Colour transparent { 0x00000000u };
}

namespace ql
{
    /** Colour of hot cue `index` (0 = hot cue 1); the index is clamped to 0..7. */
    juce::Colour getHotcueColour (int index);

    /** Colour of a phrase section by its ql::Section type (0 INTRO .. 5 OUTRO);
        any other type gives theme::textDim. */
    juce::Colour getSectionColour (int type);

    /** theme::deckA for deck 0, theme::deckB for every other value. */
    juce::Colour getDeckColour (int deck);

    /** The UI font: the default sans-serif typeface, bold, of the given height,
        with an extra kerning factor of 0.09. */
    juce::Font makeUiFont (float height);

    /** Glyph outlines of `text` in the logo typeface (bold, extra kerning 0.12),
        laid out as one line that starts at x on the given baseline. The logo
        typeface is "Segoe UI" where it is installed and the default sans-serif
        typeface otherwise, so that the outline is never empty. */
    juce::Path createTextPath (const juce::String& text, float height, float x, float baseline);

    /** The typeface name createTextPath sets its text in on this machine. */
    juce::String getLogoTypefaceName();

    /** A soft glow: a drop shadow of the path in the colour, radius 10, no offset. */
    void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour);
}
