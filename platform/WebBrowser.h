#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** True for an address the program hands to the desktop's web browser: https
        with a host, no white space or control characters, of a sane length. */
    bool isOpenableWebAddress (const juce::String& url);

    /** Opens an https address in the desktop's default browser through xdg-open
        (found on PATH), started directly with the address as its only argument:
        no shell ever sees the address, so no character in it can run a command.
        Refuses (false) any address isOpenableWebAddress refuses, and returns false
        when xdg-open could not be started. Does not wait for the browser; the
        child is reaped in the background. Thread-safe: yes. Realtime-safe: no. */
    bool openInWebBrowser (const juce::String& url);
}
