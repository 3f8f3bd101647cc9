/*
 * Replaces a file so that its name refers to either the complete old content or the complete new
 * content, even across a crash. The new bytes go to a uniquely named sibling and are flushed to
 * disk, the old file is optionally kept as a backup, and a rename then swaps the new one in.
 * Syncing the folder last makes the rename itself durable. A process that dies midway can leave
 * temporary siblings behind, which the last two functions find and delete by their shared name
 * prefix.
 */
#include "platform/AtomicFile.h"

#include "platform/Folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ql::platform
{
    namespace
    {
        // Reads errno, so it has to run before any clean-up call that could change it.
        juce::String describeErrno (const juce::String& what, const juce::File& file)
        {
            return what + " " + file.getFullPathName() + ": " + juce::String (std::strerror (errno));
        }

        void setError (juce::String* error, const juce::String& text)
        {
            if (error != nullptr)
                *error = text;
        }

        // Used both to create temporaries and to search for leftovers, so the two cannot drift
        // apart.
        juce::String getTemporaryPrefix (const juce::File& target)
        {
            return target.getFileName() + ".tmp";
        }

        juce::File makeUniqueSibling (const juce::File& target)
        {
            // pid and a process-wide counter: unique between instances and between
            // threads, and O_EXCL below catches anything left from a recycled pid.
            static std::atomic<uint32_t> counter { 0 };
            // For "map.xml" this gives a name like "map.xml.tmp-4321-1". It must be in the
            // target's folder, because rename works only within one file system.
            return target.getSiblingFile (getTemporaryPrefix (target) + "-" + juce::String ((int) ::getpid())
                                          + "-" + juce::String (++counter));
        }

        // write may accept only part of the data: if it takes 4096 of 10000 bytes, the loop goes
        // on with the remaining 5904. Zero bytes succeed at once and leave an empty file.
        bool writeAll (int fd, const char* data, size_t numBytes)
        {
            while (numBytes > 0)
            {
                const auto written = ::write (fd, data, numBytes);

                if (written < 0)
                {
                    if (errno == EINTR)
                        continue;

                    return false;
                }

                data += written;
                numBytes -= (size_t) written;
            }

            return true;
        }

        // Writes a new file whole and on disk under a fresh unique name.
        juce::File writeTemporary (const juce::File& target, const void* data, size_t numBytes, juce::String* error)
        {
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                const auto temp = makeUniqueSibling (target);
                const auto fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

                if (fd < 0)
                {
                    if (errno == EEXIST)
                        continue;

                    setError (error, describeErrno ("Cannot create", temp));
                    return {};
                }

                // Without the fsync, the rename could reach the disk before the data, and a crash
                // would leave a truncated file under the target's name.
                bool ok = writeAll (fd, static_cast<const char*> (data), numBytes) && ::fsync (fd) == 0;
                auto failure = errno;

                // close can report a late write error, so it counts as a failure too, but it must
                // not mask an earlier one.
                if (::close (fd) != 0 && ok)
                {
                    ok = false;
                    failure = errno;
                }

                if (ok)
                    return temp;

                // close may have changed errno, so the saved cause is restored for the message.
                errno = failure;
                setError (error, describeErrno ("Cannot write", temp));
                ::unlink (temp.getFullPathName().toRawUTF8());
                return {};
            }

            setError (error, "No free temporary name beside " + target.getFullPathName());
            return {};
        }

        // The rename changes the folder rather than the file, so it needs its own fsync to survive
        // a power loss.
        bool syncFolder (const juce::File& folder)
        {
            const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (fd < 0)
                return false;

            // Some file systems cannot sync a folder; the rename has happened anyway.
            const bool ok = ::fsync (fd) == 0 || errno == EINVAL || errno == ENOTSUP;
            ::close (fd);
            return ok;
        }

        // Best effort: a failed backup is not reported and does not stop the replacement. The
        // target keeps its name throughout, so there is no moment without it.
        void keepBackup (const juce::File& target, const juce::File& backup)
        {
            struct stat info {};
            // With no regular file to preserve, an existing backup is left alone.
            if (::stat (target.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
                return;

            // A hard link costs nothing and cannot tear; rename puts it in place whole.
            const auto link = makeUniqueSibling (backup);

            // link refuses an existing name, so the link is made under a fresh one and then
            // renamed over the previous backup.
            if (::link (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0)
            {
                if (::rename (link.getFullPathName().toRawUTF8(), backup.getFullPathName().toRawUTF8()) != 0)
                    ::unlink (link.getFullPathName().toRawUTF8());

                return;
            }

            // Reached when linking fails, for example across file systems. The copy is written
            // with the same atomic steps but names no backup of its own, so the recursion ends
            // there.
            juce::MemoryBlock old;

            if (target.loadFileAsData (old))
                replaceFileAtomically (backup, old.getData(), old.getSize());
        }
    }

    bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes,
                                const juce::File& backup, juce::String* error)
    {
        const auto folder = target.getParentDirectory();

        if (! ensureFolderExists (folder))
        {
            setError (error, "Cannot create the folder " + folder.getFullPathName());
            return false;
        }

        const auto temp = writeTemporary (target, data, numBytes, error);

        if (temp == juce::File())
            return false;

        // Done only once the new content is safely on disk, so a failed write leaves the previous
        // backup untouched.
        if (backup != juce::File())
            keepBackup (target, backup);

        if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            setError (error, describeErrno ("Cannot replace", target));
            ::unlink (temp.getFullPathName().toRawUTF8());
            return false;
        }

        // By now the target already has the new content, so false from here does not mean the old
        // file is still in place.
        if (! syncFolder (folder))
        {
            setError (error, describeErrno ("Cannot sync the folder of", target));
            return false;
        }

        return true;
    }

    juce::Array<juce::File> findTemporarySiblings (const juce::File& target)
    {
        const auto prefix = getTemporaryPrefix (target);
        juce::Array<juce::File> found;

        for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, prefix + "*",
                                                                juce::File::findFiles))
            found.add (entry.getFile());

        // Newest first, so a caller looking for the latest leftover can take the first element.
        std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getLastModificationTime() > b.getLastModificationTime();
        });

        return found;
    }

    // Matches by name alone, whichever process made the file, so it must not run while a
    // replacement of the same target is under way.
    void removeTemporarySiblings (const juce::File& target)
    {
        for (const auto& file : findTemporarySiblings (target))
            file.deleteFile();
    }
}
