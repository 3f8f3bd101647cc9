/*
 * Converts phrase sections between their vector form and a compact text of comma-separated
 * "letter:seconds" items. Both directions share one letter table, so a letter's index in it is the
 * stored type number.
 */
#include "library/Section.h"

#include "library/AttributeText.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ql
{
    namespace
    {
        // The order must match the SectionType values: 'B' at index 2 is breakdown, 'U' at 3 is
        // buildUp. Reordering would change the meaning of stored text.
        constexpr const char* sectionLetters = "IMBUDO";
    }

    std::vector<Section> parseSections (const juce::String& text)
    {
        // Read in place: tokens and substrings cost more than the rest of a
        // track's record when 100,000 of them are loaded.
        std::vector<Section> sections;
        const auto* p = text.toRawUTF8();
        const auto* const end = p + std::strlen (p);

        if (p != end)
            sections.reserve ((size_t) std::count (p, end, ',') + 1);

        while (p < end)
        {
            const auto* tokenEnd = static_cast<const char*> (std::memchr (p, ',', (size_t) (end - p)));

            if (tokenEnd == nullptr)
                tokenEnd = end;

            // The letter is one ASCII character; anything else cannot match.
            if (tokenEnd - p >= 2 && p[1] == ':' && *p != 0)
                if (const auto* letter = std::strchr (sectionLetters, *p))
                    sections.push_back ({ readDoubleText (p + 2, tokenEnd), (int32_t) (letter - sectionLetters) });

            // After the last item this is one past the terminating zero, still a valid pointer to
            // form, and the loop ends.
            p = tokenEnd + 1;
        }

        return sections;
    }

    juce::String formatSections (const std::vector<Section>& sections)
    {
        std::string text;
        text.reserve (sections.size() * 12);

        for (const auto& section : sections)
        {
            // Testing the output instead of an index puts a comma before every item but the first.
            if (! text.empty())
                text += ',';

            text += sectionLetters[juce::jlimit (0, 5, (int) section.type)];
            text += ':';
            appendFixedText (text, section.time, 3);
        }

        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
}
