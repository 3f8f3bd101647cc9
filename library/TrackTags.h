#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** What the tag reader found in one file; empty texts and 0 mean not found. */
    struct TrackTags
    {
        juce::String title;
        juce::String artist;
        juce::String album;
        juce::String genre;
        double duration = 0.0; // seconds
    };
}
