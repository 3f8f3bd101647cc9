/*
 * Drives the sidebar of the browser panel and checks the entries it lists, what left and right
 * clicks do, and how playlists and music folders are made, renamed, rescanned and removed. A test
 * fills processor.collection, clicks an item through the window helpers, answers the menu or
 * dialog that opens, then compares the panel's source and the collection with what is expected.
 * Menus, dialogs and folder scans finish later on the message loop or in the background, so the
 * tests cancel or answer them and pump messages or wait for idle before the next step.
 */
#include "browser/BrowserWindowFixture.h"

#include "platform/FileAttributes.h"
#include "ui/Theme.h"

using ql::BrowserPanel;
using ql::test::pumpMessages;
using ql::test::pumpUntil;

namespace
{
    // The index must lie inside the theme's palette table, since nothing checks it here. Expected
    // colours are taken from the theme, so they follow a change of its values.
    juce::Colour palette (int index) { return juce::Colour (ql::theme::paletteArgb[(size_t) index]); }

    using SidebarInWindow = ql::test::BrowserWindowTest;

    TEST_F (SidebarInWindow, listsTheSourcesWithTheStoreBetweenHistoryAndPlaylists)
    {
        auto& collection = processor.collection;
        const auto warmUp = collection.createPlaylist ("Warm-up");
        juce::StringArray twelve;

        // Gives /music/set/0.wav to /music/set/11.wav. None of them gets a record in the
        // collection, yet the playlist must still count and show 12 rows.
        for (int i = 0; i < 12; ++i)
            twelve.add ("/music/set/" + juce::String (i) + ".wav");

        collection.addToPlaylist (warmUp, twelve);
        collection.createPlaylist ("Empty");
        collection.addFolder (files.folder.getFullPathName());

        // The index is a position among items of the same kind, so playlists and folders both
        // start at 0. Headings and fixed sources carry -1. A folder goes in by its full path but
        // is labelled with its last name alone.
        const struct { int kind, index; juce::String label; } expected[] {
            { BrowserPanel::trackCollection, -1, "Track Collection" },
            { BrowserPanel::history, -1, "History" },
            { BrowserPanel::store, -1, "Beatport" },
            { BrowserPanel::playlistsHeader, -1, "Playlists" },
            { BrowserPanel::playlist, 0, "Warm-up  (12)" },
            { BrowserPanel::playlist, 1, "Empty  (0)" },
            { BrowserPanel::musicFoldersHeader, -1, "Music Folders" },
            { BrowserPanel::musicFolder, 0, files.folder.getFileName() },
        };

        const auto items = panel.getSidebarItems();
        // Stops the test on a wrong count, because the loop below reads expected with the
        // positions of items.
        ASSERT_EQ (items.size(), std::size (expected));

        for (size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (items[i].kind, expected[i].kind) << i;
            EXPECT_EQ (items[i].index, expected[i].index) << i;
            EXPECT_EQ (items[i].label, expected[i].label) << i;
        }

        // Rows are 24 pixels high, so y 23 is still item 0 and y 24 is item 1. The last of the
        // eight items covers 168 to 191, and 192 is past the end. A bare division would turn -1 /
        // 24 into 0, so this case shows that a negative y is refused.
        const struct { int y, index; } hits[] { { 0, 0 }, { 23, 0 }, { 24, 1 }, { 7 * 24 + 23, 7 }, { 8 * 24, -1 }, { -1, -1 } };

        for (const auto& h : hits)
            EXPECT_EQ (sidebar().getItemIndexAt (h.y), h.index) << h.y;

        // A playlist is shown under its name alone in the panel's title.
        clickItem (BrowserPanel::playlist, 0);
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::playlist);
        EXPECT_EQ (panel.getSource().label, "Warm-up  (12)");
        EXPECT_EQ (panel.getRows().size(), 12u);

        // Pictured on the panel's own background; the checks read the sidebar's part.
        const auto whole = ql::test::snapshotToArtefact (panel, "browser-sidebar");
        // After clipping, pixel positions count from the sidebar's own corner instead of the
        // panel's.
        const auto picture = whole.getClippedImage (sidebar().getBounds());
        const auto w = sidebar().getWidth();
        // "Warm-up" is item 4 in the list above, so its row starts at y 96 and is sampled at its
        // middle, y 108.
        const auto rowY = indexOfItem (BrowserPanel::playlist, 0) * 24;

        // The shown playlist: a filled row with the accent bar at its left.
        EXPECT_TRUE (ql::test::coloursClose (picture.getPixelAt (3, rowY + 12), palette (2)));
        EXPECT_TRUE (ql::test::coloursClose (picture.getPixelAt (w - 8, rowY + 12), palette (0)));
        // The store's yellow dot, and no fill on rows that are not shown.
        EXPECT_TRUE (ql::test::coloursClose (picture.getPixelAt (w - 13, 2 * 24 + 12), palette (7), 20));
        // Reads the same x as the accent bar, but in the Track Collection row, which is not the
        // shown source.
        EXPECT_FALSE (ql::test::coloursClose (picture.getPixelAt (3, 12), palette (2)));
    }

    TEST_F (SidebarInWindow, headingsOpenTheirDialogOnlyFromThePlusOrARightClick)
    {
        // None of these names holds a number, so the "Playlist 4" suggested further down has to
        // come from the count of three.
        processor.collection.createPlaylist ("One");
        processor.collection.createPlaylist ("Two");
        processor.collection.createPlaylist ("Three");

        // Each heading gets a plain click on its text, a click on its plus and a right click. An
        // empty opens means that no dialog may appear.
        const struct { int kind; bool right, plus; const char* opens; } clicks[] {
            { BrowserPanel::playlistsHeader, false, false, "" },
            { BrowserPanel::playlistsHeader, false, true, "New playlist" },
            { BrowserPanel::playlistsHeader, true, false, "New playlist" },
            { BrowserPanel::musicFoldersHeader, false, false, "" },
            { BrowserPanel::musicFoldersHeader, false, true, "chooser" },
            { BrowserPanel::musicFoldersHeader, true, false, "chooser" },
        };

        for (const auto& c : clicks)
        {
            // Puts the source back to a known one before each click, so that a heading which
            // wrongly became the source would show in the check below.
            panel.selectSource ({ BrowserPanel::history, -1, "History" });
            clickItem (c.kind, -1, c.right, c.plus);
            const juce::String opens (c.opens);
            auto* alert = getModalAlert();

            if (opens == "New playlist")
            {
                ASSERT_NE (alert, nullptr);
                EXPECT_EQ (alert->getName(), "New playlist");
                EXPECT_EQ (alert->getTextEditorContents ("name"), "Playlist 4");
            }
            else if (opens == "chooser")
            {
                EXPECT_NE (panel.getFolderChooser(), nullptr);
            }
            else
            {
                EXPECT_EQ (alert, nullptr);
                // The folder chooser is no alert, so a null alert alone would not prove that
                // nothing opened. This looks for a modal component of whatever type.
                EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
            }

            // A heading never becomes the source.
            EXPECT_EQ (panel.getSource().kind, BrowserPanel::history) << c.kind;

            // A modal dialog left open would block the next round's click. Cancelling finishes on
            // the message loop, hence the pumping after it.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            pumpMessages (30);
        }

        // The chooser was cancelled: nothing was added.
        EXPECT_TRUE (processor.collection.getFolders().isEmpty());
        EXPECT_EQ (processor.collection.getPlaylists().size(), 3u);
    }

    TEST_F (SidebarInWindow, fixedSourcesAreShownByAnyClickAndOpenNoMenu)
    {
        for (auto kind : { BrowserPanel::history, BrowserPanel::trackCollection })
        {
            clickItem (kind, -1, true);
            EXPECT_EQ (panel.getSource().kind, kind);
            // dismissAllActiveMenus returns true if it had a menu to close, so false proves that
            // the right click opened none.
            EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false) << kind;
        }

        // The store entry shows the store in the table's place and offers its settings.
        auto& store = panel.getBeatportView();
        EXPECT_FALSE (store.isVisible());

        // Credentials already set: the dialog need not wait for the keyring.
        processor.storeClient.setCredentials ({ "id", "secret", {} });
        clickItem (BrowserPanel::store, -1, true);
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::store);
        EXPECT_TRUE (store.isVisible());
        EXPECT_FALSE (panel.getTable().isVisible());
        // The store and the table share one area and swap visibility, so their bounds must be
        // equal while just one of them shows.
        EXPECT_EQ (store.getBounds(), panel.getTable().getBounds());
        ASSERT_TRUE (chooseMenuItem ("Beatport API settings..."));
        // The dialog does not have to exist as soon as the menu item is chosen, so the test pumps
        // messages until it appears or the time runs out.
        EXPECT_TRUE (pumpUntil ([&] { return store.getCredentialsDialog() != nullptr; }, 5000));
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (30);

        // Going back to a track source has to undo both visibility changes, not just bring the
        // table forward.
        clickItem (BrowserPanel::trackCollection, -1);
        EXPECT_FALSE (store.isVisible());
        EXPECT_TRUE (panel.getTable().isVisible());
    }

    TEST_F (SidebarInWindow, playlistsAreCreatedRenamedAndDeletedFromTheirMenus)
    {
        // "+ PLAYLIST": blank names and Cancel create nothing; a name is trimmed.
        const struct { const char* name; const char* button; bool creates; } answers[] {
            { "   ", "OK", false }, { "Peak", "Cancel", false }, { "  Warm-up ", "OK", true },
        };

        // The two refused answers come before the accepted one, so the count must stay 0 until the
        // last round makes it 1.
        for (const auto& a : answers)
        {
            clickWith (panel.getAddPlaylistButton(), { 10, 10 });
            answerDialog (a.name, a.button);
            EXPECT_EQ (processor.collection.getPlaylists().size(), a.creates ? 1u : 0u) << a.name;
        }

        ASSERT_EQ (processor.collection.getPlaylists().size(), 1u);
        EXPECT_EQ (processor.collection.getPlaylists()[0].name, "Warm-up");
        // Creating a playlist through the dialog also makes it the shown source, at index 0
        // because it is the first.
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::playlist);
        EXPECT_EQ (panel.getSource().index, 0);

        // Goes straight into the collection without a dialog and gets index 1.
        processor.collection.createPlaylist ("Second");

        // A right click shows the playlist first, then its menu.
        clickItem (BrowserPanel::playlist, 1, true);
        EXPECT_EQ (panel.getSource().index, 1);
        // The desktop keeps its windows from back to front, so the last one is the menu that has
        // just opened.
        ql::test::snapshotToArtefact (*juce::Desktop::getInstance().getComponent (juce::Desktop::getInstance().getNumComponents() - 1),
                                      "browser-sidebar-playlist-menu");
        ASSERT_TRUE (chooseMenuItem ("Rename..."));
        ASSERT_NE (getModalAlert(), nullptr);
        EXPECT_EQ (getModalAlert()->getName(), "Rename playlist");
        // The editor starts with the bare name, without the count that the sidebar label adds.
        EXPECT_EQ (getModalAlert()->getTextEditorContents ("name"), "Second");
        answerDialog ("  Peak time  ", "OK");
        EXPECT_EQ (processor.collection.getPlaylists()[1].name, "Peak time");

        // A blank new name is ignored even when confirmed with OK, so the name from the first
        // rename stays.
        clickItem (BrowserPanel::playlist, 1, true);
        ASSERT_TRUE (chooseMenuItem ("Rename..."));
        answerDialog (" ", "OK");
        EXPECT_EQ (processor.collection.getPlaylists()[1].name, "Peak time");

        // Deleting the shown playlist returns to the collection.
        clickItem (BrowserPanel::playlist, 1, true);
        ASSERT_TRUE (chooseMenuItem ("Delete playlist"));
        ASSERT_EQ (processor.collection.getPlaylists().size(), 1u);
        EXPECT_EQ (processor.collection.getPlaylists()[0].name, "Warm-up");
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::trackCollection);
    }

    TEST_F (SidebarInWindow, aMenuOnAPlaylistThatWentMeanwhileLeavesTheOthersAlone)
    {
        processor.collection.createPlaylist ("A");
        processor.collection.createPlaylist ("B");

        clickItem (BrowserPanel::playlist, 1, true);
        // Removes "B" while its menu is open. Index 1 is then past the end, and the choice made
        // next must neither delete "A" nor leave the panel on a playlist that is gone.
        processor.collection.removePlaylist (1);
        ASSERT_TRUE (chooseMenuItem ("Delete playlist"));

        ASSERT_EQ (processor.collection.getPlaylists().size(), 1u);
        EXPECT_EQ (processor.collection.getPlaylists()[0].name, "A");
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::trackCollection);

        // One playlist is left, so index 5 matches nothing and no dialog may open.
        sidebar().showRenameDialog (5);
        EXPECT_EQ (getModalAlert(), nullptr);
    }

    /** Keeps the message of every alert that a component opens in its own look. */
    struct RecordingLookAndFeel : ql::ZyLookAndFeel
    {
        // Installs itself on the component for as long as this object lives. The component must
        // outlive it, because the destructor still uses the reference.
        explicit RecordingLookAndFeel (juce::Component& c) : component (c) { component.setLookAndFeel (this); }
        // Takes the look off again, since JUCE does not allow a look-and-feel to be destroyed
        // while a component still uses it.
        ~RecordingLookAndFeel() override { component.setLookAndFeel (nullptr); }

        juce::Component& component;

        // Notes the message on its way through and leaves the building of the window to the base
        // class, so alerts look and behave as usual.
        juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& b1,
                                              const juce::String& b2, const juce::String& b3, juce::MessageBoxIconType icon,
                                              int numButtons, juce::Component* associated) override
        {
            lastMessage = message;
            return ql::ZyLookAndFeel::createAlertWindow (title, message, b1, b2, b3, icon, numButtons, associated);
        }

        // Holds the text of the latest alert and is never cleared. Check that an alert is open
        // before reading it, or the text may belong to an earlier one.
        juce::String lastMessage;
    };

    TEST_F (SidebarInWindow, foldersAreAddedRescannedAndRemovedWithOrWithoutTheirTracks)
    {
        RecordingLookAndFeel alerts { sidebar() };
        auto& collection = processor.collection;
        const auto outer = files.folder.getChildFile ("Outer");
        const auto inner = outer.getChildFile ("Inner");
        const auto other = files.folder.getChildFile ("Other");
        // Three of the four files lie under Outer, one of them in Inner as well. The counts below
        // depend on this overlap.
        writeTrack ("Outer/one.wav");
        writeTrack ("Outer/two.wav");
        writeTrack ("Outer/Inner/three.wav");
        writeTrack ("Other/four.wav");

        // This part checks just that the button opens the chooser. The folders below go in through
        // direct calls to musicFolderChosen.
        clickWith (panel.getAddFolderButton(), { 10, 10 });
        EXPECT_NE (panel.getFolderChooser(), nullptr);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (30);

        // An empty File and a folder that does not exist must both be ignored.
        panel.musicFolderChosen (juce::File());
        panel.musicFolderChosen (files.folder.getChildFile ("missing"));
        EXPECT_TRUE (collection.getFolders().isEmpty());

        // Outer is passed twice but may be listed once. Inner is listed separately although it
        // lies inside Outer.
        for (const auto& folder : { outer, inner, other, outer })
            panel.musicFolderChosen (folder);

        ASSERT_TRUE (ql::test::waitUntilIdle (collection));
        EXPECT_EQ (collection.getFolders(), juce::StringArray (outer.getFullPathName(), inner.getFullPathName(),
                                                                other.getFullPathName()));
        // Four and not five: three.wav is reached through both Outer and Inner but gets one
        // record.
        EXPECT_EQ (collection.getTracks().size(), 4u);
        EXPECT_EQ (panel.getSidebarItems().back().label, "Other");

        // A rescan finds what came into any folder since.
        writeTrack ("Other/five.wav");
        clickItem (BrowserPanel::musicFolder, 0, true);
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::musicFolder);
        ASSERT_TRUE (chooseMenuItem ("Rescan music folders"));
        ASSERT_TRUE (ql::test::waitUntilIdle (collection));
        EXPECT_EQ (collection.getTracks().size(), 5u);

        // One entry comes from Outer and one from Other, so the last removal has one entry to take
        // out and one to leave.
        const auto playlistIndex = collection.createPlaylist ("Set");
        collection.addToPlaylist (playlistIndex, { outer.getChildFile ("one.wav").getFullPathName(),
                                                   other.getChildFile ("four.wav").getFullPathName() });

        // Every track of Inner lies in Outer too: the folder goes without a question.
        clickItem (BrowserPanel::musicFolder, 1, true);
        ASSERT_TRUE (chooseMenuItem ("Remove from music folders..."));
        EXPECT_EQ (getModalAlert(), nullptr);
        EXPECT_EQ (collection.getFolders().size(), 2);
        EXPECT_EQ (collection.getTracks().size(), 5u);
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::trackCollection);

        // Outer holds three tracks of its own; the DJ keeps them, then cancels, then removes them.
        const struct { const char* button; int folders; size_t tracks; int playlistEntries; } answers[] {
            { "Cancel", 2, 5, 2 }, { "Keep tracks", 1, 5, 2 },
        };

        // "Cancel" leaves both folders in place, so Outer is still folder 0 for the second round.
        // "Keep tracks" then drops the folder but none of the 5 tracks.
        for (const auto& a : answers)
        {
            clickItem (BrowserPanel::musicFolder, 0, true);
            ASSERT_TRUE (chooseMenuItem ("Remove from music folders..."));
            auto* alert = getModalAlert();
            ASSERT_NE (alert, nullptr);
            EXPECT_EQ (alert->getName(), "Remove \"Outer\" from music folders");
            // The 3 tracks are one.wav, two.wav and Inner/three.wav; with Inner off the list,
            // Outer is the listed folder that holds it.
            EXPECT_EQ (alerts.lastMessage, "Also remove its 3 tracks from the collection and playlists? (The files stay on disk.)");
            pressAlertButton (a.button);
            EXPECT_EQ (collection.getFolders().size(), a.folders) << a.button;
            EXPECT_EQ (collection.getTracks().size(), a.tracks) << a.button;
        }

        // With Outer gone Other is folder 0: it holds two tracks, one of them in the playlist.
        clickItem (BrowserPanel::musicFolder, 0, true);
        ASSERT_TRUE (chooseMenuItem ("Remove from music folders..."));
        ASSERT_NE (getModalAlert(), nullptr);
        EXPECT_EQ (alerts.lastMessage, "Also remove its 2 tracks from the collection and playlists? (The files stay on disk.)");
        pressAlertButton ("Remove tracks");
        EXPECT_TRUE (collection.getFolders().isEmpty());
        EXPECT_EQ (collection.findTrack (other.getChildFile ("four.wav").getFullPathName()), -1);
        // Of the 5 tracks, four.wav and five.wav went with Other. The three from Outer stay
        // although their folder is no longer listed.
        EXPECT_EQ (collection.getTracks().size(), 3u);
        EXPECT_EQ (collection.getPlaylists()[0].entries, juce::StringArray (outer.getChildFile ("one.wav").getFullPathName()));
        EXPECT_TRUE (other.getChildFile ("four.wav").existsAsFile());
    }

    TEST_F (SidebarInWindow, revealingAFolderRunsOnlyTheFileManagerWhateverItsNameHolds)
    {
        // A stand-in xdg-open first on PATH records its arguments, NUL-separated.
        const auto bin = files.folder.getChildFile ("bin");
        const auto record = files.folder.getChildFile ("xdg-open-arguments");
        bin.createDirectory();
        const auto fake = bin.getChildFile ("xdg-open");
        // Adds each argument and a NUL to the record, so a second argument or a second launch
        // would show as extra text. The "\n" line ends are asked for explicitly, because a
        // carriage return after /bin/sh would become part of the interpreter's name.
        fake.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" + record.getFullPathName() + "'\n", false, false, "\n");
        fake.setExecutePermission (true);

        // PATH and the working folder come back however the test ends.
        struct Restore
        {
            // Both values are read when the object is made, so it has to be declared before PATH
            // and the working folder change. Its destructor also runs when an ASSERT leaves the
            // test early.
            juce::String path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
            juce::File directory = juce::File::getCurrentWorkingDirectory();
            ~Restore() { directory.setAsCurrentWorkingDirectory(); ::setenv ("PATH", path.toRawUTF8(), 1); }
        } restore;

        ::setenv ("PATH", (bin.getFullPathName() + ":" + restore.path).toRawUTF8(), 1);
        // The touch commands in the names below use relative paths. If a shell ever ran one, its
        // file would appear in this empty folder, which is counted at the end.
        const auto work = files.folder.getChildFile ("work");
        work.createDirectory();
        work.setAsCurrentWorkingDirectory();

        const auto recordedArguments = [&]
        {
            juce::MemoryBlock written;
            record.loadFileAsData (written);
            // Built with an explicit size, as the text holds NUL characters that would otherwise
            // end the string early.
            return std::string (static_cast<const char*> (written.getData()), written.getSize());
        };

        // Covers command substitution in both spellings, leaving double quotes, leaving single
        // quotes, and a line break. None of the names holds a slash, so each is a valid folder
        // name on Linux.
        const juce::String names[] { "$(touch ran1)", "`touch ran2`", "a\"; touch ran3; \"b", "x' && touch ran4 '",
                                     "new\nline; touch ran5" };

        for (const auto& name : names)
        {
            const auto folder = files.folder.getChildFile (name);
            ASSERT_TRUE (folder.createDirectory().wasOk());
            // Clears the last round's record, so that its return proves a new launch.
            record.deleteFile();
            processor.collection.addFolder (folder.getFullPathName());
            ASSERT_TRUE (ql::test::waitUntilIdle (processor.collection));

            // The folder just added is the last in the list.
            clickItem (BrowserPanel::musicFolder, processor.collection.getFolders().size() - 1, true);
            ASSERT_TRUE (chooseMenuItem ("Show in file manager"));
            // The shell creates the file before printf writes to it, so existence alone could be
            // seen too early; the size is checked too.
            ASSERT_TRUE (pumpUntil ([&] { return record.existsAsFile() && record.getSize() > 0; }, 5000)) << name;
            // The whole path must arrive unchanged as a single argument, ended by exactly one NUL.
            EXPECT_EQ (recordedArguments(), std::string (folder.getFullPathName().toRawUTF8()) + '\0') << name;
        }

        // The track menu shows a file by opening the folder that holds it.
        const auto folder = files.folder.getChildFile (names[0]);
        ql::Track track;
        track.path = folder.getChildFile ("a;b.wav").getFullPathName();
        ql::test::writeWav (juce::File (track.path), 0.2);
        processor.collection.putTrack (track);
        panel.selectSource ({ BrowserPanel::trackCollection, -1, "Track Collection" });
        panel.refresh();
        // The record still holds the last folder of the loop and must go before the track menu is
        // tried.
        record.deleteFile();
        rightClickRow (0);
        ASSERT_TRUE (chooseMenuItem ("Show in file manager"));
        ASSERT_TRUE (pumpUntil ([&] { return record.existsAsFile() && record.getSize() > 0; }, 5000));
        EXPECT_EQ (recordedArguments(), std::string (folder.getFullPathName().toRawUTF8()) + '\0');

        // Leaves time for a command started late to create its file before the folder is counted.
        pumpMessages (200);
        EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}
