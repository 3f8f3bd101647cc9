#include "platform/Folders.h"

#include <cstdlib>

namespace ql::platform
{
    juce::File getRoamingAppDataFolder()
    {
        // JUCE resolves this from $XDG_CONFIG_HOME with ~/.config as the fallback,
        // which is the Linux counterpart of the roaming profile folder.
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    }

    juce::File getProgramDataFolder()
    {
        return getRoamingAppDataFolder().getChildFile ("Orbell").getChildFile ("Sorn");
    }

    juce::File getMusicFolder()
    {
        // JUCE reads XDG_MUSIC_DIR from user-dirs.dirs and falls back to ~/Music.
        return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    }

    bool ensureFolderExists (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;

        return folder.createDirectory().wasOk() && folder.isDirectory();
    }

    juce::String getEnvironmentVariable (const juce::String& name)
    {
        if (const char* value = std::getenv (name.toRawUTF8()))
            return juce::String::fromUTF8 (value);

        return {};
    }
}
