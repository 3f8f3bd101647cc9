#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** Shows a file or folder in the desktop's file manager: a folder is opened
        itself, a file by opening the folder that holds it. xdg-open (found on
        PATH) is started directly with the folder's full path as its one
        argument, so no shell ever reads the path and no character in a file
        name can run a command. False for an empty path, a path whose folder
        does not exist, or when xdg-open could not be started. Does not wait for
        the file manager; the child is reaped in the background.
        Thread-safe: yes. Realtime-safe: no. */
    bool revealInFileManager (const juce::File& fileOrFolder);

    /** The folder revealInFileManager opens for the path (empty when none). */
    juce::File getFolderToReveal (const juce::File& fileOrFolder);
}
