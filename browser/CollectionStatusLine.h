#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ql
{
    class Collection;

    /** The text of the browser's status line while it shows the collection: the
        worker's progress, and after it whatever keeps the collection from being
        saved normally (read-only, a failed save, a damaged file kept aside or a
        collection restored from a backup). The first time this instance finds
        itself read-only, and the first time a save fails, it also opens an alert
        titled "Collection" with the reason, so the DJ hears of it without
        looking for it; the alert takes the look of `shownOver` and opens over it.

        Thread-safe: no, message thread only. Realtime-safe: no. */
    juce::String updateCollectionStatusLine (Collection& collection, juce::Component& shownOver);
}
