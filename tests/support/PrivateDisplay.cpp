#include "support/PrivateDisplay.h"

#include "support/TestChild.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace ql::test
{
    PrivateDisplay::PrivateDisplay()
    {
        int first = -1, last = -1;

        if (const char* range = std::getenv ("SORN_TEST_DISPLAYS"))
            if (std::sscanf (range, "%d-%d", &first, &last) < 2)
                last = first;

        if (first < 0 || last < first)
        {
            start (-1);
            return;
        }

        // Parallel test processes start at different numbers, so they seldom
        // knock on the same taken display one after another. When every number
        // is taken, one comes free as soon as another test ends.
        const int count = last - first + 1;
        const int offset = (int) (::getpid() % count);

        for (int round = 0; round < 300 && server <= 0; ++round)
        {
            for (int i = 0; i < count && server <= 0; ++i)
                start (first + (offset + i) % count);

            if (server <= 0)
                ::usleep (100000);
        }
    }

    PrivateDisplay::~PrivateDisplay()
    {
        stopTestChild (server);
    }

    bool PrivateDisplay::start (int displayNumber)
    {
        int ready[2];

        if (::pipe2 (ready, O_CLOEXEC) != 0)
            return false;

        const auto devNull = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> args { "Xvfb" };

        if (displayNumber >= 0)
            args.push_back (":" + std::to_string (displayNumber));

        for (const char* a : { "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp" })
            args.emplace_back (a);

        TestChildStreams streams;
        streams.output = streams.error = devNull;
        streams.fd3 = ready[1];
        server = startTestChild (args, nullptr, streams);
        ::close (ready[1]);

        if (devNull >= 0)
            ::close (devNull);

        // The server writes its display number once it accepts clients; a taken
        // number makes it exit, which closes the pipe unwritten.
        std::string number;
        pollfd waiting { ready[0], POLLIN, 0 };

        while (server > 0 && ::poll (&waiting, 1, 20000) > 0)
        {
            char c = 0;

            if (::read (ready[0], &c, 1) != 1 || c == '\n')
                break;

            number += c;
        }

        ::close (ready[0]);

        if (number.empty())
        {
            stopTestChild (server, 500);
            return false;
        }

        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
}
