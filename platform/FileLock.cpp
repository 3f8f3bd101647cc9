/*
 * Opens the lock file and takes flock on it in the constructor, then gives it up in the
 * destructor; a descriptor of -1 means the lock is not held.
 */
#include "platform/FileLock.h"

#include "platform/Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ql::platform
{
    FileLock::FileLock (const juce::File& lockFile)
    {
        if (! ensureFolderExists (lockFile.getParentDirectory()))
            return;

        fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

        if (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            // Read errno before close, which may overwrite it.
            heldByAnother = errno == EWOULDBLOCK;
            ::close (fd);
            fd = -1;
        }
    }

    FileLock::~FileLock()
    {
        if (fd >= 0)
            ::close (fd); // closing the last descriptor releases the lock
    }
}
