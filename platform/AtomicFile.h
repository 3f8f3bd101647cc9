#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** Replaces the contents of a file so that a crash, a kill or a power cut at
        any moment leaves either the old file or the new one whole, never a torn
        or empty one.

        The data goes to a uniquely named sibling ("<name>.tmp-<pid>-<n>", so two
        writers never share one), which is flushed and fsynced, then renamed over
        the target with rename(2) (atomic on POSIX, unlike juce::File::moveFileTo,
        which deletes the target first), and the folder is fsynced so the rename
        itself survives a power cut. The folder is created when missing.

        When backup is not juce::File(), the file being replaced is kept there
        first (a hard link, or a copy where links are not possible); failing to
        keep the backup does not stop the write.

        Returns false, with a reason in error when given, when anything failed;
        the target is then untouched and the temporary file removed.
        Thread-safe: yes (for different targets). Realtime-safe: no. */
    bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes,
                                const juce::File& backup = {}, juce::String* error = nullptr);

    /** Temporary siblings that interrupted writes of this target left behind,
        newest first. A whole one may hold newer data than a damaged target. */
    juce::Array<juce::File> findTemporarySiblings (const juce::File& target);

    /** Deletes what interrupted writes of this target left behind. Only the one
        writer that holds the target's lock (FileLock.h) may call this. */
    void removeTemporarySiblings (const juce::File& target);
}
