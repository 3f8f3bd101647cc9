#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

#include "library/Section.h"
#include "library/TrackAudio.h"

namespace ql
{
    /** What a deck shows of its loaded track. Owned by the processor, one per deck,
        touched on the message thread only; the user interface polls `version`,
        which every change increments. */
    struct TrackSlot
    {
        std::shared_ptr<TrackAudio> audio;  // empty: no track
        juce::String path, title, artist;
        double bpm = 0.0;
        double firstBeat = 0.0;             // seconds
        double phraseStart = -1.0;          // seconds; -1 = unset
        double kickStart = -1.0;
        double kickEnd = -1.0;
        std::vector<Section> sections;
        int32_t key = -1;
        float gain = 0.0f;                  // auto-gain, dB
        std::array<double, 8> hotCues { -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0 };
        bool loading = false;
        juce::String errorText;             // e.g. "Can't read " + file name
        int32_t version = 0;

        /** The last load failed. The slot then still shows the track it held
            before (if any), so an empty `audio` is no sign of a failure. */
        bool hasLoadFailed() const noexcept { return ! loading && errorText.isNotEmpty(); }
    };
}
