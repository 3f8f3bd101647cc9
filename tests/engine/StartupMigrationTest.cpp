/*
 * Checks that data kept under an earlier folder name moves to the new one at start-up and that
 * nothing already there is overwritten. Each test first builds a TemporaryHome, which points HOME
 * and XDG_CONFIG_HOME at a folder of its own, then lays out files with writeText, runs the
 * migration and looks at what ended up where. The environment belongs to the whole process, so
 * these tests must not run side by side on threads of one process.
 */
#include <gtest/gtest.h>

#include "support/UniqueFolder.h"
#include "engine/StartupMigration.h"
#include "platform/Folders.h"

#include <cstdlib>
#include <optional>

namespace
{
    /** A temporary HOME (and config home) for one test, with the environment put
        back afterwards. */
    class TemporaryHome
    {
    public:
        // Both variables are remembered before either is changed, so the destructor can restore
        // them whichever branch runs. The config folder is only named here, not created, which
        // lets a test prove that the migration did not create it.
        explicit TemporaryHome (bool setConfigHome = true)
        {
            home.createDirectory();
            remember ("HOME");
            remember ("XDG_CONFIG_HOME");
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

            if (setConfigHome)
                ::setenv ("XDG_CONFIG_HOME", getConfig().getFullPathName().toRawUTF8(), 1);
            else
                ::unsetenv ("XDG_CONFIG_HOME");
        }

        ~TemporaryHome()
        {
            // A variable that was not set before is removed again, not set to empty text, because
            // code reading the environment can tell the two apart.
            for (const auto& [name, value] : saved)
            {
                if (value.has_value())
                    ::setenv (name.toRawUTF8(), value->toRawUTF8(), 1);
                else
                    ::unsetenv (name.toRawUTF8());
            }

            home.deleteRecursively();
        }

        juce::File getConfig() const { return home.getChildFile ("config"); }

        juce::File home = ql::test::makeUniqueFolder ("sorn-migration-home");

    private:
        void remember (const juce::String& name)
        {
            // The text behind getenv's pointer may change with a later setenv, so it is copied
            // into a String at once. An unset variable is kept as nullopt, distinct from an empty
            // one.
            const char* value = std::getenv (name.toRawUTF8());
            saved.emplace_back (name, value != nullptr ? std::optional<juce::String> (value) : std::nullopt);
        }

        std::vector<std::pair<juce::String, std::optional<juce::String>>> saved;
    };

    // ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
    // calling test runs on. It also requires the helper to return void.
    void writeText (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
}

TEST (StartupMigration, movesTheEarlierFolderAndSettingsFileOnlyWhenTheNewOnesAreMissing)
{
    struct Case { bool oldExists, newExists; };
    const Case cases[] = { { true, false }, { false, true }, { true, true }, { false, false } };

    for (const auto& c : cases)
    {
        const auto label = juce::String ("old ") + (c.oldExists ? "exists" : "missing") + ", new "
                           + (c.newExists ? "exists" : "missing");
        // Built inside the loop, so each case starts with an empty home and the previous one's
        // files and environment are gone.
        TemporaryHome home;
        const auto config = home.getConfig();

        // The folder holds the collection; the settings file the window and state.
        const auto oldFolder = config.getChildFile ("Orbell/Quillmar");
        const auto newFolder = config.getChildFile ("Orbell/Sorn");
        const auto oldSettings = config.getChildFile ("Quillmar.settings");
        const auto newSettings = config.getChildFile ("Sorn/Sorn.settings");
        // Proves that the product code resolves its paths inside the temporary home; otherwise the
        // checks below would look in the wrong place.
        ASSERT_EQ (ql::platform::getSettingsFile(), newSettings);

        if (c.oldExists)
        {
            writeText (oldFolder.getChildFile ("collection.xml"), "old collection");
            writeText (oldSettings, "old settings");
        }

        if (c.newExists)
        {
            writeText (newFolder.getChildFile ("collection.xml"), "new collection");
            writeText (newSettings, "new settings");
        }

        ql::migrateEarlierProductData();

        // The new files are tested for first because they settle the outcome: their content stays,
        // and the old ones remain exactly as they were, present or not.
        if (c.newExists)
        {
            EXPECT_EQ (newFolder.getChildFile ("collection.xml").loadFileAsString(), "new collection") << label;
            EXPECT_EQ (newSettings.loadFileAsString(), "new settings") << label;
            EXPECT_EQ (oldFolder.isDirectory(), c.oldExists) << label;
            EXPECT_EQ (oldSettings.existsAsFile(), c.oldExists) << label;
        }
        else if (c.oldExists)
        {
            EXPECT_EQ (newFolder.getChildFile ("collection.xml").loadFileAsString(), "old collection") << label;
            EXPECT_EQ (newSettings.loadFileAsString(), "old settings") << label;
            EXPECT_FALSE (oldFolder.exists()) << label;
            EXPECT_FALSE (oldSettings.exists()) << label;
        }
        else
        {
            // Nothing to move: nothing is created either.
            EXPECT_FALSE (config.exists()) << label;
        }

        // Running again changes nothing more.
        const auto entries = config.findChildFiles (juce::File::findFilesAndDirectories, true);
        // The listing taken after the first run is compared with one taken after the second. It
        // holds paths, not contents, and is empty when there was nothing to move.
        ql::migrateEarlierProductData();
        EXPECT_EQ (config.findChildFiles (juce::File::findFilesAndDirectories, true), entries) << label;
    }
}

TEST (StartupMigration, eachMoveIsDecidedOnItsOwn)
{
    TemporaryHome home;
    const auto config = home.getConfig();
    writeText (config.getChildFile ("Orbell/Quillmar/collection.xml"), "old collection");
    writeText (config.getChildFile ("Quillmar.settings"), "old settings");
    writeText (config.getChildFile ("Sorn/Sorn.settings"), "new settings");

    ql::migrateEarlierProductData();

    // Only the settings already have a newer file, so the folder moves while the old settings file
    // stays behind with its text intact.
    EXPECT_EQ (config.getChildFile ("Orbell/Sorn/collection.xml").loadFileAsString(), "old collection");
    EXPECT_EQ (config.getChildFile ("Sorn/Sorn.settings").loadFileAsString(), "new settings");
    EXPECT_EQ (config.getChildFile ("Quillmar.settings").loadFileAsString(), "old settings");
}

TEST (StartupMigration, withoutAConfigHomeTheDefaultUnderHomeIsUsed)
{
    TemporaryHome home (false);
    // The path is spelled out because getConfig() names a "config" folder that no variable points
    // to in this test.
    writeText (home.home.getChildFile (".config/Orbell/Quillmar/collection.xml"), "old collection");

    ql::migrateEarlierProductData();

    EXPECT_EQ (home.home.getChildFile (".config/Orbell/Sorn/collection.xml").loadFileAsString(), "old collection");
}

TEST (StartupMigration, renameIfMissingNeverReplacesAndSwallowsErrors)
{
    TemporaryHome home;
    const auto root = home.home;
    const auto source = root.getChildFile ("a.txt");
    writeText (source, "a");

    // A file where the new parent folder should be: the move cannot happen.
    writeText (root.getChildFile ("blocker"), "x");
    EXPECT_FALSE (ql::renameIfMissing (source, root.getChildFile ("blocker/b.txt")));
    // A failed move must leave the source where it was, or the user's data would be lost.
    EXPECT_TRUE (source.existsAsFile());

    // A dangling symbolic link counts as an existing new path.
    const auto link = root.getChildFile ("link.txt");
    // The link's target is never created. An existence check that follows links would report
    // nothing here, and a POSIX rename would then replace the link.
    ASSERT_TRUE (root.getChildFile ("nowhere").createSymbolicLink (link, true));
    EXPECT_FALSE (ql::renameIfMissing (source, link));
    EXPECT_TRUE (source.existsAsFile());

    EXPECT_FALSE (ql::renameIfMissing (root.getChildFile ("missing"), root.getChildFile ("c.txt")));
    EXPECT_FALSE (root.getChildFile ("c.txt").exists());

    // The move that succeeds comes last because it uses up the source the earlier checks need. It
    // also has to create both missing parent folders.
    EXPECT_TRUE (ql::renameIfMissing (source, root.getChildFile ("deep/er/b.txt")));
    EXPECT_EQ (root.getChildFile ("deep/er/b.txt").loadFileAsString(), "a");
}
