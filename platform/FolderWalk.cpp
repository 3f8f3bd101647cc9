/*
 * Walks a folder tree depth first and collects the path of whatever is not a folder.
 * listFilesBelow trims and checks the root, then one Walk object carries the file list, the
 * folders already entered and the stop flag through the recursion.
 */
#include "platform/FolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>

namespace ql::platform
{
    namespace
    {
        struct Walk
        {
            const std::function<bool()>& shouldStop;
            std::vector<std::string> files;
            std::set<std::pair<dev_t, ino_t>> walkedFolders;
            bool stopped = false;

            // A folder's entries are read whole and the folder closed before any
            // sub-folder is entered, so a deep tree never holds more than one open
            // descriptor.
            void walk (const std::string& folder, const struct stat& info)
            {
                // Device and inode identify a folder whatever path led to it, so a link back to a
                // parent is turned away here and the recursion ends.
                if (! walkedFolders.insert ({ info.st_dev, info.st_ino }).second)
                    return;

                std::vector<std::pair<std::string, unsigned char>> entries;

                // The root folder arrives as an empty string, so that joining gives /etc and not
                // //etc; only opendir needs the slash. A folder that cannot be opened just yields
                // no entries.
                if (auto* dir = ::opendir (folder.empty() ? "/" : folder.c_str()))
                {
                    while (auto* entry = ::readdir (dir))
                    {
                        const std::string name (entry->d_name);

                        if (name != "." && name != "..")
                            entries.emplace_back (name, entry->d_type);
                    }

                    ::closedir (dir);
                }

                for (const auto& [name, type] : entries)
                {
                    if (shouldStop && shouldStop())
                    {
                        stopped = true;
                        return;
                    }

                    const auto path = folder + "/" + name;

                    // Only a plain file can skip stat. Links must be resolved, and some file
                    // systems report DT_UNKNOWN for their entries.
                    if (type == DT_REG)
                    {
                        files.push_back (path);
                        continue;
                    }

                    struct stat target {};

                    if (::stat (path.c_str(), &target) != 0)
                        continue;

                    if (S_ISDIR (target.st_mode))
                        walk (path, target);
                    else
                        files.push_back (path);

                    // A stop deeper down unwinds through here without polling shouldStop again.
                    if (stopped)
                        return;
                }
            }
        };
    }

    std::vector<std::string> listFilesBelow (const std::string& folder, const std::function<bool()>& shouldStop)
    {
        Walk walk { shouldStop, {}, {}, false };
        struct stat info {};

        auto root = folder;

        // Turns /music// into /music but leaves a lone slash alone.
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();

        if (::stat (root.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            walk.walk (root == "/" ? std::string() : root, info);

        return std::move (walk.files);
    }
}
