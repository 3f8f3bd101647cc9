#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ql
{
    /** Phrase section types, by their stored int value. */
    enum SectionType : int32_t
    {
        intro = 0,
        main = 1,
        breakdown = 2,
        buildUp = 3,
        drop = 4,
        outro = 5
    };

    /** One phrase section of a track: where it starts and what it is. */
    struct Section
    {
        double time = 0.0;   // seconds from the start of the track
        int32_t type = 0;    // a SectionType
    };

    /** Reads the stored text form ("I:0.000,M:32.500"). Malformed items are skipped;
        the order of the text is kept. */
    std::vector<Section> parseSections (const juce::String& text);

    /** Writes the stored text form; types outside 0..5 are clamped. */
    juce::String formatSections (const std::vector<Section>& sections);
}
