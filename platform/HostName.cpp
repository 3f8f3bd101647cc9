/*
 * Asks the system for the host name through a fixed, zeroed buffer.
 */
#include "platform/HostName.h"

#include <unistd.h>

namespace ql::platform
{
    std::string getHostName()
    {
        char buffer[256] = {};

        // The last byte stays zero, so a cut name is still terminated.
        if (::gethostname (buffer, sizeof (buffer) - 1) != 0)
            return {};

        return std::string (buffer);
    }
}
