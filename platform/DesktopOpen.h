#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** Starts xdg-open (found on PATH) with one argument, directly: no shell ever
        reads the argument, so no character in it can run a command. The child
        gets no input and none of the program's open files or sockets; it is not
        waited for but reaped in the background. False when it could not be
        started. The caller makes sure the argument cannot be read as an option.
        Thread-safe: yes. Realtime-safe: no. */
    bool startXdgOpen (const juce::String& argument);
}
