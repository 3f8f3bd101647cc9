#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ql::platform
{
    /** The paths, as the file system's own bytes, of every file below a folder, in
        the order the folders list them (a sub-folder's files where the sub-folder
        is met). Paths are kept as bytes because a name need not be valid UTF-8, and
        text made from such a name would name another file or none; the caller
        decides what to do with those.

        Symbolic links are followed, but no folder is walked twice, so a link cycle
        ends. Entries that cannot be examined (a broken link, no permission) are left
        out. shouldStop is polled between entries; a stopped walk returns what it
        had found.

        Thread-safe: yes. Realtime-safe: no. */
    std::vector<std::string> listFilesBelow (const std::string& folder, const std::function<bool()>& shouldStop);
}
