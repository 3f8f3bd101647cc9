#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** A named list of track paths in play order. An entry may repeat and need not
        name a track of the collection. */
    struct Playlist
    {
        juce::String name;
        juce::StringArray entries;
    };
}
