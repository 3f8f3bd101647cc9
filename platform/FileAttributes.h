#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** What the file system says about one path, from a single stat call, so that
        "exists" and "is a folder" cannot disagree with each other in a race. */
    struct FileAttributes
    {
        bool exists = false;
        bool isDirectory = false;
        bool isHidden = false;   // the name starts with a dot
        bool isReadOnly = false; // no write permission for this user
    };

    /** Follows symbolic links. Any path that cannot be examined reads as not existing. */
    FileAttributes getFileAttributes (const juce::String& path);

    /** True for an existing path that is not a folder. */
    bool isExistingFile (const juce::String& path);

    /** True for an existing folder. */
    bool isExistingDirectory (const juce::String& path);
}
