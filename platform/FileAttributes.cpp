/*
 * Turns the result of stat into a small record from which both yes/no helpers answer, so a path
 * that stat refuses is neither file nor folder.
 */
#include "platform/FileAttributes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ql::platform
{
    FileAttributes getFileAttributes (const juce::String& path)
    {
        FileAttributes result;

        if (path.isEmpty())
            return result;

        struct stat info {};
        if (::stat (path.toRawUTF8(), &info) != 0)
            return result;

        result.exists = true;
        result.isDirectory = S_ISDIR (info.st_mode);
        result.isHidden = juce::File::createFileWithoutCheckingPath (path).getFileName().startsWithChar ('.');
        // Any failure of access counts as read-only, for instance a file on a medium mounted
        // read-only.
        result.isReadOnly = ::access (path.toRawUTF8(), W_OK) != 0;
        return result;
    }

    bool isExistingFile (const juce::String& path)
    {
        const auto attributes = getFileAttributes (path);
        // Only folders are ruled out, so pipes, sockets and devices pass too.
        return attributes.exists && ! attributes.isDirectory;
    }

    bool isExistingDirectory (const juce::String& path)
    {
        const auto attributes = getFileAttributes (path);
        return attributes.exists && attributes.isDirectory;
    }
}
