#pragma once

#include "support/MessageLoop.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace ql::test
{
    /** An "xdg-open" of the test's own, first on PATH while this lives, that writes
        each argument it was given on a line of its own into a file and opens
        nothing. */
    class FakeWebBrowser
    {
    public:
        FakeWebBrowser()
        {
            folder.createDirectory();
            auto script = folder.getChildFile ("xdg-open");
            script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + getLog().getFullPathName() + ".tmp\"\n"
                                    "mv \"" + getLog().getFullPathName() + ".tmp\" \"" + getLog().getFullPathName() + "\"\n",
                                    false, false, "\n");
            script.setExecutePermission (true);

            if (const char* old = std::getenv ("PATH"))
                savedPath = old;

            ::setenv ("PATH", (folder.getFullPathName().toStdString() + ":" + savedPath).c_str(), 1);
        }

        ~FakeWebBrowser()
        {
            ::setenv ("PATH", savedPath.c_str(), 1);
            folder.deleteRecursively();
        }

        juce::File getFolder() const { return folder; }
        juce::File getLog() const { return folder.getChildFile ("arguments.txt"); }

        /** The arguments of the last run, once it has written them (empty when it
            did not run within the time). */
        juce::StringArray waitForArguments (int timeoutMs = 5000) const
        {
            pumpUntil ([this] { return getLog().existsAsFile(); }, timeoutMs);
            juce::StringArray lines;
            lines.addLines (getLog().loadFileAsString());
            lines.removeEmptyStrings (false);
            return lines;
        }

    private:
        juce::File folder { juce::File::createTempFile ("sorn-fake-browser") };
        std::string savedPath;
    };
}
