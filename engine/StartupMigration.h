#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** The folder the earlier product kept its data in and this program keeps its
        own: the roaming application-data folder (the XDG config home). Empty when
        no home folder can be found. */
    juce::File getAppDataFolder();

    /** Renames from to to, only when from exists and to does not; to's parent
        folders are created first. Symbolic links are moved, not followed. Every
        error is ignored: returns whether the rename happened. */
    bool renameIfMissing (const juce::File& from, const juce::File& to);

    /** Moves the earlier product's data to this program's names, once:
        <appdata>/Orbell/Quillmar becomes <appdata>/Orbell/Sorn, and the earlier
        settings file <appdata>/Quillmar.settings becomes the file the standalone
        application reads, <appdata>/Sorn/Sorn.settings. Runs before anything else
        of the program; never fails. Thread-safe: no. */
    void migrateEarlierProductData();
}
