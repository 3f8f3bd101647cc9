#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** The text every track drag inside the program begins with. */
    inline const juce::String trackDragPrefix { "ql-tracks\n" };

    /** The description of a drag of tracks: the prefix, then one path a line,
        joined by single line feeds with none after the last.

        A Linux path may itself hold a line feed or a carriage return, which the
        line-separated list cannot carry: such a path (or one that begins with
        "file:") is written as a percent-encoded file URL instead, which no full
        path can be mistaken for, since those begin with "/". Every other path is
        written exactly as it stands. Thread-safe: yes. Realtime-safe: no. */
    juce::var makeTrackDragDescription (const juce::StringArray& paths);

    /** The paths a drag description carries: none unless it is a text beginning
        with the prefix; then one path a line (line feed, carriage return or
        both), blank lines dropped, file URLs decoded back to their paths.
        Thread-safe: yes. Realtime-safe: no. */
    juce::StringArray parseTrackDragDescription (const juce::var& description);
}
