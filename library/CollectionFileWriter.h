#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

#include "library/Playlist.h"
#include "library/Track.h"

namespace ql
{
    /** The text of "collection.xml" for these contents: byte for byte what
        building the document as juce::XmlElements and writing it with writeTo
        and its default format gives (XML header, CRLF, two-space indents,
        attributes wrapped after 60 characters, every character outside JUCE's
        plain set as a character reference), without building the tree: at
        100,000 tracks the tree alone took over a second.

        Every text that came from outside is made safe first (SafeText.h), so
        the file always parses back. Thread-safe: yes. Realtime-safe: no. */
    std::string writeCollectionDocument (const juce::StringArray& folders, const std::vector<Track>& tracks,
                                         const std::vector<Playlist>& playlists);
}
