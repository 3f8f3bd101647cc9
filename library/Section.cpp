#include "library/Section.h"

namespace ql
{
    namespace
    {
        constexpr const char* sectionLetters = "IMBUDO";
    }

    std::vector<Section> parseSections (const juce::String& text)
    {
        juce::StringArray tokens;
        tokens.addTokens (text, ",", "");

        std::vector<Section> sections;

        for (const auto& token : tokens)
        {
            if (token.isEmpty())
                continue;

            const auto type = juce::String (sectionLetters).indexOfChar (token[0]);

            if (type < 0 || token.length() < 2 || token[1] != ':')
                continue;

            sections.push_back ({ token.substring (2).getDoubleValue(), (int32_t) type });
        }

        return sections;
    }

    juce::String formatSections (const std::vector<Section>& sections)
    {
        juce::StringArray items;

        for (const auto& section : sections)
        {
            const auto type = juce::jlimit (0, 5, (int) section.type);
            items.add (juce::String::charToString ((juce::juce_wchar) sectionLetters[type]) + ":" + juce::String (section.time, 3));
        }

        return items.joinIntoString (",");
    }
}
