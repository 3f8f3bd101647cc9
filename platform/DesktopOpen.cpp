#include "platform/DesktopOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace ql::platform
{
    bool startXdgOpen (const juce::String& argument)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);

        const juce::String program ("xdg-open");
        char* const argv[] { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (argument.toRawUTF8()), nullptr };

        pid_t pid = -1;
        const auto error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);

        if (error != 0)
            return false;

        // xdg-open may run as long as the program it starts: waiting here would
        // block the caller, and never waiting would leave a zombie.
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
