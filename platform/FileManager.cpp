/*
 * Picks the folder to show for a path and hands it to xdg-open, or gives up when there is no such
 * folder.
 */
#include "platform/FileManager.h"

#include "platform/DesktopOpen.h"
#include "platform/FileAttributes.h"

namespace ql::platform
{
    juce::File getFolderToReveal (const juce::File& fileOrFolder)
    {
        const auto path = fileOrFolder.getFullPathName();

        if (path.isEmpty())
            return {};

        if (isExistingDirectory (path))
            return fileOrFolder;

        const auto parent = fileOrFolder.getParentDirectory();
        // Only one level up is tried: for /a/b/c.wav with /a/b missing the result is empty, even
        // when /a exists.
        return isExistingDirectory (parent.getFullPathName()) ? parent : juce::File();
    }

    bool revealInFileManager (const juce::File& fileOrFolder)
    {
        const auto folder = getFolderToReveal (fileOrFolder);

        if (folder == juce::File())
            return false;

        // A full path begins with "/", so xdg-open can never take it for an option.
        return startXdgOpen (folder.getFullPathName());
    }
}
