/*
 * Starts helper processes for tests and stops them again. A launch resolves the program, builds
 * the argument and environment arrays, then forks; the child ties its life to the parent, rewires
 * its descriptors and execs. A valid pid proves only that the fork worked: if a later check or the
 * exec fails, the child exits with 127, which the caller sees only by waiting for it. The caller
 * keeps the pid and hands it to the stop function, which also collects the exit status.
 */
#include "support/TestChild.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ql::test
{
    namespace
    {
        // A name containing a slash is returned unchecked; an empty result means no folder held an
        // executable match.
        std::string findProgram (const std::string& name)
        {
            if (name.find ('/') != std::string::npos)
                return name;

            const char* path = std::getenv ("PATH");
            std::string folders = path != nullptr ? path : "/usr/bin:/bin";

            // For "/usr/bin:/bin" the colon is at 8, so start moves to 9, then to 14, past the
            // size of 13, and the loop ends.
            for (size_t start = 0; start <= folders.size();)
            {
                auto end = folders.find (':', start);
                if (end == std::string::npos)
                    end = folders.size();

                const auto candidate = folders.substr (start, end - start) + "/" + name;

                if (::access (candidate.c_str(), X_OK) == 0)
                    return candidate;

                start = end + 1;
            }

            return {};
        }
    }

    pid_t startTestChild (const std::vector<std::string>& arguments,
                          const std::vector<std::string>* environment,
                          TestChildStreams streams)
    {
        if (arguments.empty())
            return -1;

        const auto program = findProgram (arguments.front());

        if (program.empty())
            return -1;

        // Everything the child needs is prepared here: between fork and exec a
        // threaded process may only make async-signal-safe calls (no malloc).
        std::vector<std::string> env;

        if (environment != nullptr)
        {
            env = *environment;

            if (const char* marker = std::getenv ("SORN_TEST_RUN"))
                env.push_back (std::string ("SORN_TEST_RUN=") + marker);
        }

        std::vector<char*> argv, envp;

        // These pointers borrow from arguments and env, so neither may change before the exec.
        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);

        for (auto& e : env)
            envp.push_back (const_cast<char*> (e.c_str()));

        envp.push_back (nullptr);
        char** const childEnvironment = environment != nullptr ? envp.data() : environ;

        const auto parent = ::getpid();
        const auto pid = ::fork();

        if (pid != 0)
            return pid; // the child, or -1

        ::prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (::getppid() != parent) // the test ended before the line above took hold
            ::_exit (127);

        // fd3 first: it may sit on 0 to 2 itself in a process that closed those.
        if (streams.fd3 == 3)
            ::fcntl (3, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
        else if (streams.fd3 >= 0 && ::dup2 (streams.fd3, 3) < 0)
            ::_exit (127);

        if (streams.input >= 0) ::dup2 (streams.input, 0);
        if (streams.output >= 0) ::dup2 (streams.output, 1);
        if (streams.error >= 0) ::dup2 (streams.error, 2);

        ::execve (program.c_str(), argv.data(), childEnvironment);
        ::_exit (127);
    }

    void stopTestChild (pid_t& pid, int graceMilliseconds)
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);

        // With 2000 ms this polls up to 200 times; zero goes straight to SIGKILL.
        for (int waited = 0; waited < graceMilliseconds; waited += 10)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                // Clearing the pid makes a second stop a no-op, so it can't signal an unrelated
                // process that reused the number.
                pid = -1;
                return;
            }

            ::usleep (10000);
        }

        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }
}
