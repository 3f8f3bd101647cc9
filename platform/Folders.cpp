#include "platform/Folders.h"

#include <cstdlib>

namespace ql::platform
{
    juce::File getRoamingAppDataFolder()
    {
        // The XDG config home is the Linux counterpart of the roaming profile
        // folder. JUCE 7.0.5's userApplicationDataDirectory is always ~/.config,
        // so $XDG_CONFIG_HOME is honoured here first (the XDG rules ignore a
        // relative value).
        const auto configHome = getEnvironmentVariable ("XDG_CONFIG_HOME");

        if (juce::File::isAbsolutePath (configHome))
            return juce::File (configHome);

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    }

    juce::File getProgramDataFolder()
    {
        return getRoamingAppDataFolder().getChildFile ("Orbell").getChildFile ("Sorn");
    }

    juce::File getSettingsFile()
    {
        return getRoamingAppDataFolder().getChildFile ("Sorn").getChildFile ("Sorn.settings");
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
