/*
 * Tests the settings file for round trips, for exchange with JUCE's own PropertiesFile, for
 * delayed saving and for surviving a kill during a write. Each test works in a folder of its own,
 * and scopes matter throughout: a settings object is closed before another reads the same file,
 * because its destructor writes pending changes. The kill test starts this same executable again,
 * with a filter that selects the endless saving test, and passes it the file's path in an
 * environment variable.
 */
#include <gtest/gtest.h>

#include "support/UniqueFolder.h"
#include "platform/SettingsFile.h"
#include "support/MessageLoop.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
    // Scratch space for one test. Just the root folder is created; the "Sorn" folder inside it is
    // left out, so a save has to create it or, in one test, finds a file in its place.
    struct SettingsFolder
    {
        SettingsFolder() { folder.createDirectory(); }
        ~SettingsFolder() { folder.deleteRecursively(); }

        juce::File folder = ql::test::makeUniqueFolder ("sorn-settings");
        // Must stay declared after folder, since members are initialised in declaration order and
        // this path is built from it.
        juce::File file = folder.getChildFile ("Sorn/Sorn.settings");
    };

    const char* const audioSetupXml = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:1\" audioDeviceRate=\"48000.0\"/>";

    // Each save writes one of these two, both large enough for a kill to land
    // inside a write.
    juce::String makeState (int generation)
    {
        // Even generations give all A, odd ones all B. A torn or mixed file therefore matches
        // neither state.
        return juce::String::repeatedString (generation % 2 == 0 ? "A" : "B", 200000);
    }

    const char* const childFileVariable = "SORN_SETTINGS_CHILD_FILE";
}

TEST (SettingsFile, keepsEveryValueAcrossASaveAndAReload)
{
    SettingsFolder scratch;

    {
        ql::platform::SettingsFile settings (scratch.file);
        settings.setValue ("filterState", "12.VC2!AbCd+/==");
        // The parsed element is a temporary that lives until the end of this statement, so the
        // pointer is valid just during the call.
        settings.setValue ("audioSetup", juce::parseXML (audioSetupXml).get());
        settings.setValue ("windowX", 120);
        // Characters that XML has to escape, to show that they come back unchanged.
        settings.setValue ("text", "a & b < c \"quoted\"");
        EXPECT_TRUE (settings.needsToBeSaved());
        ASSERT_TRUE (settings.save());
        EXPECT_FALSE (settings.needsToBeSaved());
    }

    ql::platform::SettingsFile reloaded (scratch.file);
    EXPECT_EQ (reloaded.getValue ("filterState"), "12.VC2!AbCd+/==");
    EXPECT_EQ (reloaded.getIntValue ("windowX"), 120);
    EXPECT_EQ (reloaded.getValue ("text"), "a & b < c \"quoted\"");

    const auto setup = reloaded.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "hw:1");

    // The device set-up stays an element of the file, as JUCE's wrapper writes it.
    const auto doc = juce::parseXML (scratch.file);
    // The raw document is checked as well as the getters, because a set-up stored as escaped text
    // could still read back correctly through getXmlValue.
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getTagName(), "PROPERTIES");
    EXPECT_NE (doc->getChildByAttribute ("name", "audioSetup")->getChildByName ("DEVICESETUP"), nullptr);
}

TEST (SettingsFile, readsTheFilesJuceItselfWritesAndJuceReadsOurs)
{
    for (auto format : { juce::PropertiesFile::storeAsXML, juce::PropertiesFile::storeAsBinary,
                         juce::PropertiesFile::storeAsCompressedBinary })
    {
        SettingsFolder scratch;
        // SettingsFolder creates the root alone, so the folder that will hold the file is made
        // here before JUCE writes into it.
        scratch.file.getParentDirectory().createDirectory();

        {
            juce::PropertiesFile::Options options;
            options.storageFormat = format;
            juce::PropertiesFile written (scratch.file, options);
            written.setValue ("filterState", "8.abc");
            written.setValue ("audioSetup", juce::parseXML (audioSetupXml).get());
            ASSERT_TRUE (written.save());
        }

        {
            ql::platform::SettingsFile settings (scratch.file);
            EXPECT_EQ (settings.getValue ("filterState"), "8.abc") << (int) format;
            EXPECT_NE (settings.getXmlValue ("audioSetup"), nullptr) << (int) format;
            // There is no save() here: the destructor at the closing brace has to write the
            // change, before JUCE reads the file below.
            settings.setValue ("windowY", 7);
        }

        juce::PropertiesFile readBack (scratch.file, {});
        EXPECT_EQ (readBack.getValue ("filterState"), "8.abc") << (int) format;
        EXPECT_EQ (readBack.getIntValue ("windowY"), 7) << (int) format;
    }
}

TEST (SettingsFile, aChangeIsSavedAfterTheDelayAndOnDestruction)
{
    SettingsFolder scratch;

    {
        ql::platform::SettingsFile settings (scratch.file, 50);
        settings.setValue ("windowX", 1);
        // Setting a value must not write at once; with a delay of 50 the file appears later,
        // without any call to save().
        EXPECT_FALSE (scratch.file.exists());
        EXPECT_TRUE (ql::test::pumpUntil ([&] { return scratch.file.existsAsFile(); }, 2000));
        EXPECT_FALSE (settings.needsToBeSaved());

        // This second change is still pending when the scope ends, so the 2 read below can come
        // just from the save on destruction.
        settings.setValue ("windowX", 2);
    }

    EXPECT_EQ (ql::platform::SettingsFile (scratch.file).getIntValue ("windowX"), 2);
}

TEST (SettingsFile, aFolderThatCannotExistFailsTheSaveAndKeepsTheValues)
{
    SettingsFolder scratch;
    // A regular file now occupies the name of the folder that the settings file needs, so the
    // folder cannot be created.
    ASSERT_TRUE (scratch.folder.getChildFile ("Sorn").replaceWithText ("a file in the way"));

    ql::platform::SettingsFile settings (scratch.file, 0);
    settings.setValue ("windowX", 3);

    EXPECT_FALSE (settings.save());
    // A failed save must leave the change marked as unsaved, so that a later attempt can still
    // write it.
    EXPECT_TRUE (settings.needsToBeSaved());
    EXPECT_EQ (settings.getIntValue ("windowX"), 3);
}

// Run by the test below in a child process of its own, which it kills.
TEST (SettingsFile, DISABLED_savesOverAndOverUntilKilled)
{
    const auto* path = std::getenv (childFileVariable);
    // Run by hand without the variable, the test stops here instead of entering the endless loop.
    ASSERT_NE (path, nullptr);

    ql::platform::SettingsFile settings (juce::File (juce::String::fromUTF8 (path)), 0);

    // The loop has no exit and calls no save(), so with the delay of 0 the writes have to come
    // from setValue itself. The content alternates A, B, A and so on until the process is killed.
    for (int generation = 0;; ++generation)
        settings.setValue ("filterState", makeState (generation));
}

TEST (SettingsFile, aKillInTheMiddleOfSavingNeverLeavesTheUserWithoutTheirSettings)
{
    SettingsFolder scratch;

    {
        ql::platform::SettingsFile settings (scratch.file, 0);
        // Seeds the file with the B state, so a child killed before its first write still leaves a
        // state that the check accepts.
        settings.setValue ("filterState", makeState (1));
    }

    // The child is this test executable itself, started with other arguments.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto variable = juce::String (childFileVariable) + "=" + scratch.file.getFullPathName();

    std::vector<std::string> environment;
    for (auto** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back (*entry);
    // The last string has to be added before the pointers are collected below: growing the vector
    // may move the strings and leave earlier pointers dangling.
    environment.push_back (variable.toStdString());

    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (entry.data());
    // Both envp and argv must end in a null pointer, which is how posix_spawn finds their end.
    envp.push_back (nullptr);

    // These are named, writable strings because argv takes char* and they must outlive every
    // round. The filter alone would not run a DISABLED_ test, hence the second flag.
    std::string program = self.toStdString(), filter = "--gtest_filter=SettingsFile.DISABLED_savesOverAndOverUntilKilled",
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { program.data(), filter.data(), disabled.data(), nullptr };

    // A fixed seed gives the same series of sleeps on every run, from 300 to 499 ms each, so the
    // kills fall at varied points of a save.
    juce::Random random (18);

    for (int round = 0; round < 12; ++round)
    {
        // The child's own report is of no interest; only what it leaves on disk.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        // Descriptors 1 and 2 are the child's standard output and error.
        posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&quiet, 2, "/dev/null", O_WRONLY, 0);

        pid_t child = 0;
        const auto spawned = ::posix_spawn (&child, program.c_str(), &quiet, nullptr, argv, envp.data());
        // Destroyed before the assertion, which would return from the test and skip it.
        posix_spawn_file_actions_destroy (&quiet);
        ASSERT_EQ (spawned, 0);

        // Long enough for JUCE to start and the saving to be well under way.
        juce::Thread::sleep (300 + random.nextInt (200));
        ::kill (child, SIGKILL);
        // Waiting reaps the child and guarantees that it is dead before the file is read. A child
        // that exited normally, for instance after a failed assertion, does not count as
        // signalled.
        int status = 0;
        ::waitpid (child, &status, 0);
        ASSERT_TRUE (WIFSIGNALED (status)) << "the saving child ended by itself";

        // Whole, and one of the two states: never missing, empty or torn.
        ql::platform::SettingsFile settings (scratch.file);
        // Each round goes on from the file the previous kill left behind, so the state has to hold
        // through all twelve.
        const auto state = settings.getValue ("filterState");
        EXPECT_TRUE (state == makeState (0) || state == makeState (1)) << "round " << round << ": " << state.length() << " characters";
    }

    // Each kill may leave the temporary file it was writing; none is the settings file.
    EXPECT_TRUE (scratch.file.existsAsFile());
}
