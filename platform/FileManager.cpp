#include "platform/FileManager.h"

#include "platform/FileAttributes.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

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
        return isExistingDirectory (parent.getFullPathName()) ? parent : juce::File();
    }

    bool revealInFileManager (const juce::File& fileOrFolder)
    {
        const auto folder = getFolderToReveal (fileOrFolder);

        if (folder == juce::File())
            return false;

        // A full path begins with "/", so xdg-open can never take it for an option.
        const auto path = folder.getFullPathName();

        // The file manager outlives this call: it gets no input and none of the
        // program's open files or sockets.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);

        const juce::String program ("xdg-open");
        char* const argv[] { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (path.toRawUTF8()), nullptr };

        pid_t pid = -1;
        const auto error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);

        if (error != 0)
            return false;

        // xdg-open may run as long as the file manager it starts: waiting here
        // would block the menu, and never waiting would leave a zombie.
        std::thread ([pid]
        {
            int status = 0;

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }).detach();

        return true;
    }
}
