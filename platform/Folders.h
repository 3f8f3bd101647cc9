#pragma once

#include <juce_core/juce_core.h>

namespace ql::platform
{
    /** The user's roaming application-data folder: the XDG config home on Linux
        (~/.config unless $XDG_CONFIG_HOME says otherwise). Never creates anything. */
    juce::File getRoamingAppDataFolder();

    /** The folder that holds this program's own files ("collection.xml",
        "beatport.json", the preview cache): <roaming>/Orbell/Sorn. Not created here;
        writers call ensureFolderExists first and cope with failure. */
    juce::File getProgramDataFolder();

    /** The standalone application's settings file (device set-up, window place,
        processor state): <roaming>/Sorn/Sorn.settings. Not created here. */
    juce::File getSettingsFile();

    /** The user's music folder: XDG_MUSIC_DIR from user-dirs.dirs, else ~/Music. */
    juce::File getMusicFolder();

    /** Creates the folder and its parents if needed. False when it cannot exist
        (a file in the way, no permission, read-only medium). */
    bool ensureFolderExists (const juce::File& folder);

    /** The value of an environment variable, or empty when it is not set. */
    juce::String getEnvironmentVariable (const juce::String& name);
}
