#pragma once

#include <sys/types.h>

namespace ql::test
{
    /** An X server of the test process's own, set as DISPLAY before JUCE opens
        one. Window tests run side by side: on a shared display one test's window
        takes the input focus or lies over another's at the moment it is clicked.
        SORN_TEST_DISPLAYS ("70-79") names the display numbers it may take;
        without it the server picks a free one. When no server starts, DISPLAY is
        left as it was. */
    class PrivateDisplay
    {
    public:
        PrivateDisplay();
        ~PrivateDisplay();

        PrivateDisplay (const PrivateDisplay&) = delete;
        PrivateDisplay& operator= (const PrivateDisplay&) = delete;

    private:
        bool start (int displayNumber); // -1: any free one
        pid_t server = -1;
    };

    /** Makes the display named by DISPLAY ready for JUCE's windows (see the
        source for why); call it once the display is chosen, before JUCE opens it. */
    void internWindowManagerAtoms();
}
