/*
 * Turns indices into palette colours and builds the fonts, logo outline and glow used for
 * painting. Out-of-range indices are absorbed here, so callers can pass them unchecked. The logo
 * is a glyph path, not drawn text, so that one shape can serve both the glow and the fill.
 */
#include "ui/Theme.h"

#include <algorithm>

namespace ql
{
    juce::Colour getHotcueColour (int index)
    {
        static constexpr std::array<juce::uint32, 8> colours { 0xffff3b4a, 0xffff8a3d, 0xffffd23f, 0xff4fd18b,
                                                               0xff3fc6ff, 0xff7a6bff, 0xffd66bff, 0xffff6bb5 };
        // An index of 9 gives the last colour and -1 the first.
        return juce::Colour (colours[(size_t) std::clamp (index, 0, 7)]);
    }

    juce::Colour getSectionColour (int type)
    {
        // Ordered by section type, in step with the names in getSectionName(): entry 4 is the
        // colour of DROP. A new type needs an entry in both tables.
        static constexpr std::array<juce::uint32, 6> colours { 0xff5f7f9f, 0xff3a8dff, 0xff9b6bff,
                                                               0xffff9a3c, 0xff22e0cf, 0xff707884 };
        if (type < 0 || type >= (int) colours.size())
            return theme::textDim;

        return juce::Colour (colours[(size_t) type]);
    }

    juce::Colour getDeckColour (int deck)
    {
        return deck == 0 ? theme::deckA : theme::deckB;
    }

    juce::Font makeUiFont (float height)
    {
        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold)
            .withExtraKerningFactor (0.09f);
    }

    juce::String getLogoTypefaceName()
    {
        // FreeType finds no face at all for a family that is not installed, which
        // would leave the logo blank, so fall back on the default sans-serif face.
        static const juce::String name = juce::Font::findAllTypefaceNames().contains ("Segoe UI")
                                             ? juce::String ("Segoe UI")
                                             : juce::Font::getDefaultSansSerifFontName();
        return name;
    }

    juce::Path createTextPath (const juce::String& text, float height, float x, float baseline)
    {
        const auto font = juce::Font (getLogoTypefaceName(), "Bold", height).withExtraKerningFactor (0.12f);

        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, x, baseline);

        juce::Path path;
        glyphs.createPath (path);
        return path;
    }

    void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
    {
        // Only the blurred shadow is drawn, so the caller fills the path afterwards.
        juce::DropShadow (colour, 10, {}).drawForPath (g, path);
    }
}
