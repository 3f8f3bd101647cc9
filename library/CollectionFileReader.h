#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "library/Playlist.h"
#include "library/Track.h"

namespace ql
{
    /** What "collection.xml" holds, as read. */
    struct CollectionFileContents
    {
        juce::StringArray folders;
        std::vector<Track> tracks;   // in file order, records without a path left out
        std::vector<Playlist> playlists;
    };

    /** The quick reader of "collection.xml" (pugixml). It gives exactly what JUCE's
        XML parser gives for the files it takes: plain documents of elements and
        attributes in valid UTF-8, as the program writes them. Anything it is not
        certain to read the same way (text or CDATA nodes, comments or processing
        instructions inside the document, entities other than the five named and
        numeric character references, names JUCE would refuse, other encodings,
        malformed XML that JUCE's lenient parser may still take) is left to JUCE's
        parser, so the two never disagree on what a file holds.

        Thread-safe: yes (no shared state). Realtime-safe: no. */
    enum class CollectionFileRead
    {
        read,            // contents filled
        notACollection,  // well-formed, but the root is neither collection tag
        useJuceParser    // outside what this reader takes: parse it with JUCE
    };

    /** Parses the file's bytes in place (the block is modified). */
    CollectionFileRead readCollectionFileQuickly (juce::MemoryBlock& data, CollectionFileContents& contents);
}
