#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ql::test
{
    /** Where a started helper's standard streams go (-1: inherited), and one more
        descriptor that it finds as number 3 (for servers that report readiness
        on a descriptor they are given). */
    struct TestChildStreams
    {
        int input = -1, output = -1, error = -1, fd3 = -1;
    };

    /** Starts a server a test needs (jackd, a D-Bus daemon, an X server) so that
        it cannot outlive the test process: the kernel kills it when the thread
        that started it ends, whether the test returns, fails an assertion,
        crashes or is killed on a time-out. Start such servers from the main
        thread, which lives as long as the process. `environment` replaces the
        process's environment when given; the suite's run marker
        (SORN_TEST_RUN) is passed on either way, so scripts/test.sh can tell
        what the suite left behind. Returns the pid, or -1. */
    pid_t startTestChild (const std::vector<std::string>& arguments,
                          const std::vector<std::string>* environment = nullptr,
                          TestChildStreams streams = {});

    /** SIGTERM, up to `graceMilliseconds` to exit, then SIGKILL; always reaped.
        Sets pid to -1. */
    void stopTestChild (pid_t& pid, int graceMilliseconds = 2000);
}
