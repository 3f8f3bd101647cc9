#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace ql::test
{
    /** Points XDG_CONFIG_HOME at a fresh folder for the object's lifetime, so that
        a processor built inside it reads and saves a collection of its own and
        never the user's. Construct it before the processor. */
    struct PrivateConfigHome
    {
        PrivateConfigHome()
            : saved (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {})),
              hadValue (std::getenv ("XDG_CONFIG_HOME") != nullptr),
              folder (juce::File::createTempFile ("sorn-config"))
        {
            folder.createDirectory();
            ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~PrivateConfigHome()
        {
            if (hadValue)
                ::setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
            else
                ::unsetenv ("XDG_CONFIG_HOME");

            folder.deleteRecursively();
        }

        juce::String saved;
        bool hadValue;
        juce::File folder;
    };
}
