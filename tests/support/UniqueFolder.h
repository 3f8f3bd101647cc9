#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace ql::test
{
    /** Creates a new, empty folder with a unique name inside `parent` (the
        temporary folder by default) and returns it. Tests run in parallel
        processes: a name that is merely "not there yet" can be picked by two of
        them at once, so the name comes from mkdtemp, which creates atomically. */
    inline juce::File makeUniqueFolder (const juce::String& prefix,
                                        const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory))
    {
        parent.createDirectory();
        std::string pattern = parent.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) == nullptr)
            return {};

        return juce::File (juce::String (pattern));
    }
}
