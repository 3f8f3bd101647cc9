#include "platform/WebBrowser.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace ql::platform
{
    bool isOpenableWebAddress (const juce::String& url)
    {
        if (url.length() > 4096 || ! url.startsWithIgnoreCase ("https://"))
            return false;

        for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c <= 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
                return false;
        }

        return juce::URL (url).getDomain().isNotEmpty();
    }

    bool openInWebBrowser (const juce::String& url)
    {
        if (! isOpenableWebAddress (url))
            return false;

        // The browser xdg-open starts outlives this call: it gets no input and none
        // of the program's open files or sockets.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);

        const juce::String program ("xdg-open");
        char* const argv[] { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (url.toRawUTF8()), nullptr };

        pid_t pid = -1;
        const auto error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);

        if (error != 0)
            return false;

        // xdg-open may run as long as the browser it starts; waiting for it here
        // would block the caller, and never waiting would leave a zombie.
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
