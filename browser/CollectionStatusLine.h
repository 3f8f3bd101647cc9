#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    class Collection;

    /** The text of the browser's status line while it shows the collection: the
        worker's progress, and after it whatever keeps the collection from being
        saved normally (read-only, a failed save, a damaged file kept aside or a
        collection restored from a backup). The first time this instance finds
        itself read-only, and the first time a save fails, it also opens an alert
        titled "Collection" with the reason, so the DJ hears of it without
        looking for it.

        Thread-safe: no, message thread only. Realtime-safe: no. */
    juce::String updateCollectionStatusLine (Collection& collection);
}
