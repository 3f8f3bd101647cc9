/*
 * Checks the platform layer against the real system: folders, environment variables, file
 * attributes, the clock and the host name. The tests work on real state, so those that set a
 * variable or create a folder put things back at their end. Except for that clean-up, no test
 * depends on another.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FileAttributes.h"
#include "platform/Folders.h"
#include "platform/HostName.h"

#include <cstdlib>

TEST (PlatformFolders, programFolderSitsUnderTheConfigHome)
{
    const auto roaming = ql::platform::getRoamingAppDataFolder();
    EXPECT_TRUE (roaming.getFullPathName().startsWithChar ('/'));
    EXPECT_EQ (ql::platform::getProgramDataFolder(), roaming.getChildFile ("Orbell").getChildFile ("Sorn"));
    EXPECT_TRUE (ql::platform::getMusicFolder().getFullPathName().startsWithChar ('/'));
}

TEST (PlatformFolders, configHomeFollowsXdgConfigHomeWhenItIsAbsolute)
{
    // An unset variable reads back as an empty string, which is how the end of the test chooses
    // between unsetting and restoring it. The checks in between are EXPECTs, so a failing one
    // still reaches the restore.
    const auto saved = ql::platform::getEnvironmentVariable ("XDG_CONFIG_HOME");

    ::setenv ("XDG_CONFIG_HOME", "/tmp/sorn-xdg-test", 1);
    EXPECT_EQ (ql::platform::getRoamingAppDataFolder().getFullPathName(), "/tmp/sorn-xdg-test");

    ::setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    // A relative value has to be ignored in favour of .config in the home directory, not resolved
    // against the working directory.
    EXPECT_EQ (ql::platform::getRoamingAppDataFolder(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config"));

    if (saved.isEmpty())
        ::unsetenv ("XDG_CONFIG_HOME");
    else
        ::setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
}

TEST (PlatformFolders, ensureFolderExistsReportsAFileInTheWay)
{
    // TemporaryFile supplies just an unused path here; the test makes a folder at it. That folder
    // ends up with contents, so it needs the recursive delete at the end.
    juce::TemporaryFile temp;
    const auto root = temp.getFile();
    ASSERT_TRUE (root.createDirectory());

    EXPECT_TRUE (ql::platform::ensureFolderExists (root.getChildFile ("a/b/c")));
    EXPECT_TRUE (root.getChildFile ("a/b/c").isDirectory());

    ASSERT_TRUE (root.getChildFile ("file").replaceWithText ("x"));
    // A regular file cannot have children, so creating "sub" below it must fail and be reported,
    // not silently accepted.
    EXPECT_FALSE (ql::platform::ensureFolderExists (root.getChildFile ("file/sub")));
    root.deleteRecursively();
}

TEST (PlatformFolders, environmentVariablesReadBackAndMissingOnesAreEmpty)
{
    ::setenv ("SORN_TEST_VARIABLE", "value", 1);
    EXPECT_EQ (ql::platform::getEnvironmentVariable ("SORN_TEST_VARIABLE"), "value");
    ::unsetenv ("SORN_TEST_VARIABLE");
    EXPECT_TRUE (ql::platform::getEnvironmentVariable ("SORN_TEST_VARIABLE").isEmpty());
}

TEST (PlatformFileAttributes, tellFilesFromFoldersAndMissingPaths)
{
    juce::TemporaryFile temp (".wav");
    ASSERT_TRUE (temp.getFile().replaceWithText ("data"));
    // The folder carries the same .wav extension as the file, so an answer guessed from the name
    // would fail; the file system has to be asked.
    const auto folder = temp.getFile().getSiblingFile ("sorn-attr-folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    EXPECT_TRUE (ql::platform::isExistingFile (temp.getFile().getFullPathName()));
    EXPECT_FALSE (ql::platform::isExistingDirectory (temp.getFile().getFullPathName()));
    EXPECT_TRUE (ql::platform::isExistingDirectory (folder.getFullPathName()));
    EXPECT_FALSE (ql::platform::isExistingFile (folder.getFullPathName()));
    EXPECT_FALSE (ql::platform::getFileAttributes (folder.getFullPathName() + "/missing").exists);
    EXPECT_FALSE (ql::platform::getFileAttributes ({}).exists);
    folder.deleteRecursively();
}

TEST (PlatformClock, isMonotonicAndAgreesWithItself)
{
    // The three clocks are read back to back, in the same order on both sides of the sleep, so
    // their differences cover nearly the same interval.
    const auto s0 = ql::platform::getHighResolutionSeconds();
    const auto us0 = ql::platform::getHighResolutionMicroseconds();
    const auto ms0 = ql::platform::getMillisecondCounter();
    ql::platform::sleepMilliseconds (20);
    const auto s1 = ql::platform::getHighResolutionSeconds();
    const auto us1 = ql::platform::getHighResolutionMicroseconds();
    const auto ms1 = ql::platform::getMillisecondCounter();

    // One millisecond of slack below the requested 20 allows for rounding, while the wide upper
    // limit tolerates a busy machine.
    EXPECT_GE (s1 - s0, 0.019);
    EXPECT_LT (s1 - s0, 1.0);
    // Microseconds are scaled to seconds first; the two clocks may differ by 5 ms over the
    // interval.
    EXPECT_NEAR ((double) (us1 - us0) * 1.0e-6, s1 - s0, 0.005);
    // The unsigned difference survives a wrap of the counter: from 0xfffffff6 to 10 it still gives
    // 20.
    EXPECT_GE ((uint32_t) (ms1 - ms0), 19u);
}

TEST (PlatformHostName, isNotEmpty)
{
    EXPECT_FALSE (ql::platform::getHostName().empty());
}
