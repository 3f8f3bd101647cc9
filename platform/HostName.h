#pragma once

#include <string>

namespace ql::platform
{
    /** This computer's host name as the network knows it (gethostname), or an empty
        string when it cannot be read. */
    std::string getHostName();
}
