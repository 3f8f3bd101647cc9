#include "engine/StartupMigration.h"

#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace ql
{
    namespace
    {
        bool pathExists (const juce::File& file)
        {
            struct stat info {};
            return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        }

        // "Only when the new one does not exist" must hold at the moment of the
        // rename too: another instance may be starting at the same time, and a
        // plain rename would replace a settings file it had just written.
        bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
        {
            const auto* source = from.getFullPathName().toRawUTF8();
            const auto* target = to.getFullPathName().toRawUTF8();

            if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
                return true;

            // Some file systems cannot refuse to replace; the check before stands.
            if (errno == EINVAL || errno == ENOSYS)
                return ::rename (source, target) == 0;

            return false;
        }
    }

    juce::File getAppDataFolder()
    {
        const auto folder = platform::getRoamingAppDataFolder();
        return folder.getParentDirectory() == folder ? juce::File() : folder;
    }

    bool renameIfMissing (const juce::File& from, const juce::File& to)
    {
        if (from == juce::File() || to == juce::File() || ! pathExists (from) || pathExists (to))
            return false;

        if (! platform::ensureFolderExists (to.getParentDirectory()))
            return false;

        return renameWithoutReplacing (from, to);
    }

    void migrateEarlierProductData()
    {
        const auto appData = getAppDataFolder();

        if (appData == juce::File())
            return;

        const auto maker = appData.getChildFile ("Orbell");
        renameIfMissing (maker.getChildFile ("Quillmar"), maker.getChildFile ("Sorn"));
        renameIfMissing (appData.getChildFile ("Quillmar.settings"), platform::getSettingsFile());
    }
}
