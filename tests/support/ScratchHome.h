#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <string>

namespace ql::test
{
    /** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for as long as
        it lives, so that whatever a test saves in the program's data folder (the
        collection, the store's settings) starts empty and is removed afterwards.
        JUCE finds its config folder from HOME, the program from XDG_CONFIG_HOME. */
    class ScratchHome
    {
    public:
        ScratchHome()
        {
            root.createDirectory();

            for (const auto* name : { "HOME", "XDG_CONFIG_HOME" })
                if (const char* old = std::getenv (name))
                    saved[name] = old;

            ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
            ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        }

        ~ScratchHome()
        {
            for (const auto* name : { "HOME", "XDG_CONFIG_HOME" })
            {
                const auto old = saved.find (name);

                if (old != saved.end())
                    ::setenv (name, old->second.c_str(), 1);
                else
                    ::unsetenv (name);
            }

            root.deleteRecursively();
        }

        ScratchHome (const ScratchHome&) = delete;
        ScratchHome& operator= (const ScratchHome&) = delete;

        const juce::File root = juce::File::createTempFile ("sorn-home");

    private:
        std::map<std::string, std::string> saved;
    };
}
