#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

#include "library/Section.h"

namespace ql
{
    /** The collection's record of one audio file. A plain value: copying it is the
        way it travels between the collection, the loader and the views. */
    struct Track
    {
        juce::String path;          // absolute path; the record's unique key (exact, case-sensitive)
        juce::String title;
        juce::String artist;
        juce::String album;
        juce::String genre;
        double duration = 0.0;      // seconds; 0 = not yet known
        bool analyzed = false;      // an analysis of the current version is stored
        double bpm = 0.0;           // 0 = not known
        double firstBeat = 0.0;     // seconds of the first beat
        double phraseStart = -1.0;  // seconds; -1 = none
        double kickStart = -1.0;    // seconds; -1 = none
        double kickEnd = -1.0;      // seconds; -1 = none
        std::vector<Section> sections;
        int32_t key = -1;           // key index (MusicalKey.h); -1 = not known
        int32_t energy = 0;         // 1..10; 0 = none
        float gain = 0.0f;          // auto-gain, dB
        double cue = 0.0;           // main cue point, seconds
        std::array<double, 8> hotcues { -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0 }; // seconds; -1 = empty
        int32_t playCount = 0;
        int64_t added = 0;          // milliseconds since 1970-01-01 UTC
    };
}
