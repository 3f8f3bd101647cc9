/*
 * Drives the track browser through window events (clicks, context menus, keys, drags, file drops)
 * and checks what the decks, the collection and its playlists hold afterwards. Most tests share a
 * fixture that can put bare track records into the collection, refresh the panel so that they
 * become rows, and record the loads the panel asks for. Row numbers belong to the source shown at
 * that moment, so they mean other tracks once it changes. The last two tests do without the
 * fixture: one destroys its panel while a dialog is open, the other runs the whole editor with
 * playable files.
 */
#include "browser/BrowserWindowFixture.h"

#include "ui/SornEditor.h"

using ql::BrowserPanel;
using ql::test::pumpMessages;
using ql::test::pumpUntil;

namespace
{
    struct TrackActionsInWindow : ql::test::BrowserWindowTest
    {
        // Deck index and full path of each load asked for, in call order; deck A is 0 and deck B
        // is 1. Stays empty until recordLoads() has been called.
        std::vector<std::pair<int, juce::String>> loads;

        /** Records in the collection for paths that need not exist, in row order. */
        juce::StringArray putTracks (int count)
        {
            juce::StringArray paths;

            for (int i = 0; i < count; ++i)
            {
                ql::Track t;
                // Index 7 gives "/music/actions/07.wav". The returned array has the same order, so
                // paths[i] is row i while the unsorted collection is shown.
                t.path = "/music/actions/" + juce::String (i).paddedLeft ('0', 2) + ".wav";
                t.title = "Track " + juce::String (i);
                processor.collection.putTrack (t);
                paths.add (t.path);
            }

            // Without this the panel would not yet have the rows that the tests select and click
            // right afterwards.
            panel.refresh();
            return paths;
        }

        // Replaces the panel's load callback, so a load ends here as a list entry. That is what
        // lets the paths from putTracks() do without files behind them.
        void recordLoads()
        {
            panel.onLoadTrack = [this] (int deck, const juce::File& file) { loads.emplace_back (deck, file.getFullPathName()); };
        }

        // Makes exactly these rows the selection: the old one is cleared first, and the last
        // argument of selectRow keeps each row from clearing those before it.
        void select (std::initializer_list<int> rows)
        {
            panel.getTable().deselectAllRows();

            for (auto row : rows)
                panel.getTable().selectRow (row, false, false);
        }

        std::vector<int> selectedRows() { return ql::test::getSelectedRows (panel.getTable()); }

        // Goes in through the window's peer, so the key reaches whatever has the keyboard focus; a
        // caller must focus the table first. Pumping afterwards lets messages posted by the key
        // run before anything is checked.
        void pressKey (const juce::KeyPress& key)
        {
            window->getPeer()->handleKeyPress (key);
            pumpMessages (10);
        }
    };

    TEST_F (TrackActionsInWindow, theTrackMenuActsOnTheClickedRowOrOnTheWholeSelection)
    {
        const auto paths = putTracks (6);
        recordLoads();
        processor.collection.createPlaylist ("Set");
        // An entry that is already there shows below that added tracks go after the old entries
        // and do not replace them.
        processor.collection.addToPlaylist (0, { "/music/elsewhere/first.wav" });

        // An unselected row is chosen alone; a selected one keeps the selection.
        select ({ 1, 2, 3 });
        rightClickRow (4);
        EXPECT_EQ (selectedRows(), std::vector<int> { 4 });
        // The open menu is expected as the last of the desktop's components, hence the count minus
        // one.
        ql::test::snapshotToArtefact (*juce::Desktop::getInstance().getComponent (juce::Desktop::getInstance().getNumComponents() - 1),
                                      "browser-track-menu");
        // With the collection shown this item is absent altogether, unlike the collection item in
        // the history further down, which is there but disabled.
        EXPECT_EQ (findMenuItem ("Remove from playlist"), nullptr);
        EXPECT_TRUE (isMenuItemEnabled ("Remove from collection"));
        ASSERT_TRUE (chooseMenuItem ("Load on deck A"));

        select ({ 1, 2, 3 });
        rightClickRow (2);
        EXPECT_EQ (selectedRows(), (std::vector<int> { 1, 2, 3 }));
        ASSERT_TRUE (chooseMenuItem ("Load on deck B"));

        // Deck A got row 4, clicked alone. Deck B got row 1, the first of the selection, although
        // the click was on row 2.
        const std::vector<std::pair<int, juce::String>> expectedLoads { { 0, paths[4] }, { 1, paths[1] } };
        EXPECT_EQ (loads, expectedLoads);

        // Loading left rows 1 to 3 selected, so a click on one of them still acts on all three.
        rightClickRow (2);
        ASSERT_TRUE (chooseMenuItem ({ "Add to playlist", "Set" }));
        EXPECT_EQ (processor.collection.getPlaylists()[0].entries,
                   juce::StringArray ("/music/elsewhere/first.wav", paths[1], paths[2], paths[3]));

        rightClickRow (2);
        ASSERT_TRUE (chooseMenuItem ({ "Add to playlist", "New playlist..." }));
        // Stops the test here if no dialog came up, since the next line goes through the pointer.
        ASSERT_NE (getModalAlert(), nullptr);
        EXPECT_EQ (getModalAlert()->getTextEditorContents ("name"), "Playlist 2");
        answerDialog ("Peak", "OK");
        ASSERT_EQ (processor.collection.getPlaylists().size(), 2u);
        EXPECT_EQ (processor.collection.getPlaylists()[1].entries, juce::StringArray (paths[1], paths[2], paths[3]));
        // Answering the dialog also switches the panel to the new playlist, and the removal below
        // depends on that.
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::playlist);
        EXPECT_EQ (panel.getSource().index, 1);

        // Shown playlist: the menu offers to take the rows out of it.
        panel.refresh();
        // In this playlist rows 0 and 2 are paths[1] and paths[3], so only paths[2] is left after
        // the removal.
        select ({ 0, 2 });
        rightClickRow (0);
        ASSERT_TRUE (chooseMenuItem ("Remove from playlist"));
        EXPECT_EQ (processor.collection.getPlaylists()[1].entries, juce::StringArray (paths[2]));

        // In the history the collection cannot be pruned.
        processor.collection.addToHistory (paths[5]);
        panel.selectSource ({ BrowserPanel::history, -1, "History" });
        panel.refresh();
        rightClickRow (0);
        ASSERT_NE (findMenuItem ("Remove from collection"), nullptr);
        EXPECT_FALSE (isMenuItemEnabled ("Remove from collection"));
        // Nothing was chosen from this menu, so it is still open and has to be closed before the
        // next right click.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (30);

        panel.selectSource ({ BrowserPanel::trackCollection, -1, "Track Collection" });
        panel.refresh();
        select ({ 0, 5 });
        rightClickRow (5);
        ASSERT_TRUE (chooseMenuItem ("Remove from collection"));
        // findTrack() gives -1 for a path without a record.
        EXPECT_EQ (processor.collection.findTrack (paths[0]), -1);
        EXPECT_EQ (processor.collection.findTrack (paths[5]), -1);
        EXPECT_EQ (processor.collection.getTracks().size(), 4u);

        // Below the last row there is no menu.
        panel.refresh();
        // Four rows are left, and a point 10 pixels above the table's lower edge lies below them.
        clickWith (panel.getTable(), { 120, panel.getTable().getHeight() - 10 },
                   juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        // The call returns whether a menu was there to dismiss, so false means that the click
        // opened none.
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    }

    TEST_F (TrackActionsInWindow, aDoubleClickLoadsTheIdleDeck)
    {
        const auto paths = putTracks (3);
        recordLoads();

        // Deck B is taken only while A plays and B does not. With both playing or both idle the
        // choice falls on A, as it does when only B plays.
        const struct { bool aPlaying, bPlaying; int deck; } cases[] {
            { false, false, 0 }, { true, false, 1 }, { true, true, 0 }, { false, true, 0 },
        };

        for (const auto& c : cases)
        {
            loads.clear();
            // The playing flags are set by hand, so the choice of deck can be checked with nothing
            // playing.
            processor.deckPlayers[0].playingPublished = c.aPlaying;
            processor.deckPlayers[1].playingPublished = c.bPlaying;
            doubleClick (panel.getTable(), rowPoint (1));
            const std::vector<std::pair<int, juce::String>> expected { { c.deck, paths[1] } };
            EXPECT_EQ (loads, expected) << c.aPlaying << c.bPlaying;
        }

        // Emptied so that the check below sees only loads from the double click under the rows.
        loads.clear();
        doubleClick (panel.getTable(), { 120, panel.getTable().getHeight() - 10 });
        EXPECT_TRUE (loads.empty());
    }

    TEST_F (TrackActionsInWindow, theDeleteKeyTakesSelectedRowsOutOfAShownPlaylistOnly)
    {
        const auto paths = putTracks (4);
        const auto set = processor.collection.createPlaylist ("Set");
        processor.collection.addToPlaylist (set, paths);

        // In the collection the key does nothing.
        select ({ 1 });
        // pressKey() delivers to the focused component, so without this the unchanged count would
        // prove nothing about the table.
        panel.getTable().grabKeyboardFocus();
        pressKey (juce::KeyPress (juce::KeyPress::deleteKey));
        EXPECT_EQ (processor.collection.getTracks().size(), 4u);

        panel.selectSource ({ BrowserPanel::playlist, set, "Set" });
        panel.refresh();
        select ({ 1, 3 });
        panel.getTable().grabKeyboardFocus();
        pressKey (juce::KeyPress (juce::KeyPress::deleteKey));
        // Both rows go by their positions before the removal. Taking out row 1 first and then
        // looking for row 3 would miss paths[3], which would have moved up to row 2.
        EXPECT_EQ (processor.collection.getPlaylists()[0].entries, juce::StringArray (paths[0], paths[2]));
        EXPECT_EQ (processor.collection.getTracks().size(), 4u);
    }

    TEST_F (TrackActionsInWindow, draggedRowsJoinAPlaylistInRowOrder)
    {
        const auto paths = putTracks (10);
        auto& collection = processor.collection;
        collection.createPlaylist ("Set");
        collection.addToPlaylist (0, { paths[7] });

        // With no rows the description is only its marker line.
        EXPECT_EQ (panel.getDragSourceDescription (juce::SparseSet<int>()).toString(), juce::String ("ql-tracks\n"));

        // Rows 5, 2 and 9 travel as 2, 5, 9, after what the playlist held.
        const auto playlistItem = indexOfItem (BrowserPanel::playlist, 0);
        select ({ 5, 2, 9 });
        dragRows (5, sidebar(), itemPoint (playlistItem), [&] { EXPECT_EQ (sidebar().getDropTargetIndex(), playlistItem); });
        // The index names the highlighted item while the drag is over it and is back at -1 once
        // the rows are dropped.
        EXPECT_EQ (sidebar().getDropTargetIndex(), -1);
        EXPECT_EQ (collection.getPlaylists()[0].entries, juce::StringArray (paths[7], paths[2], paths[5], paths[9]));

        // The heading shows no highlight but opens a new playlist holding the tracks.
        select ({ 3, 1 });
        dragRows (3, sidebar(), itemPoint (indexOfItem (BrowserPanel::playlistsHeader)),
                  [&] { EXPECT_EQ (sidebar().getDropTargetIndex(), -1); });
        answerDialog ("Dropped", "OK");
        ASSERT_EQ (collection.getPlaylists().size(), 2u);
        EXPECT_EQ (collection.getPlaylists()[1].entries, juce::StringArray (paths[1], paths[3]));

        // Anywhere else in the list takes nothing.
        select ({ 0 });
        dragRows (0, sidebar(), itemPoint (indexOfItem (BrowserPanel::history)));
        // A drop on the heading opens a dialog; here none may be waiting.
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_EQ (collection.getPlaylists()[0].entries.size(), 4);
        EXPECT_EQ (collection.getPlaylists()[1].entries.size(), 2);

        // A path holding a line break arrives as one entry.
        ql::Track odd;
        odd.path = "/music/actions/first\nsecond.wav";
        collection.putTrack (odd);
        panel.selectSource ({ BrowserPanel::trackCollection, -1, "Track Collection" }); // the new playlist was shown
        panel.refresh();
        // The ten tracks from putTracks() fill rows 0 to 9, so the record just added is row 10.
        select ({ 10 });
        dragRows (10, sidebar(), itemPoint (playlistItem));
        // The playlist held four entries, so the new one has index 4. Had the path been split at
        // its line break, the size would be 6 and not 5.
        EXPECT_EQ (collection.getPlaylists()[0].entries[4], odd.path);
        EXPECT_EQ (collection.getPlaylists()[0].entries.size(), 5);
    }

    TEST_F (TrackActionsInWindow, filesDroppedFromTheDesktopJoinTheCollectionAndTheShownPlaylist)
    {
        auto& collection = processor.collection;
        const auto listed = files.folder.getChildFile ("Listed");
        const auto fresh = files.folder.getChildFile ("Fresh");
        writeTrack ("Listed/old.wav");
        writeTrack ("Fresh/new.wav");
        const auto loose = writeTrack ("loose.wav");
        const auto notes = files.folder.getChildFile ("notes.txt");
        notes.replaceWithText ("not audio");

        collection.addFolder (listed.getFullPathName());
        // The first folder's scan has to be over before the listener below is set, or it could be
        // counted too.
        ASSERT_TRUE (ql::test::waitUntilIdle (collection));
        const auto set = collection.createPlaylist ("Set");
        panel.selectSource ({ BrowserPanel::playlist, set, "Set" });

        int scans = 0;
        collection.getWorker().setJobListener ([&] (int kind, const juce::String&) { scans += kind == ql::Collection::scanFolder; });

        // A drag of a text file alone is accepted; it is the drop that passes the file over.
        EXPECT_TRUE (panel.isInterestedInFileDrag ({ notes.getFullPathName() }));
        // One drop with four cases: a folder already listed, a new folder, a single audio file and
        // a file that is not audio.
        panel.filesDropped ({ listed.getFullPathName(), fresh.getFullPathName(), loose, notes.getFullPathName() }, 300, 200);
        ASSERT_TRUE (ql::test::waitUntilIdle (collection));
        // The listener holds a reference to the local counter, so it is taken off before the
        // counter goes out of scope.
        collection.getWorker().setJobListener ({});

        EXPECT_EQ (scans, 1); // the fresh folder only
        EXPECT_EQ (collection.getFolders(), juce::StringArray (listed.getFullPathName(), fresh.getFullPathName()));
        EXPECT_EQ (collection.getTracks().size(), 3u);
        EXPECT_EQ (collection.findTrack (notes.getFullPathName()), -1);
        // Only the file dropped by itself joins the shown playlist; the track found in the new
        // folder joins the collection alone.
        EXPECT_EQ (collection.getPlaylists()[0].entries, juce::StringArray (loose));
        EXPECT_EQ (panel.getSource().kind, BrowserPanel::playlist);
    }
}

namespace
{
    TEST (BrowserDialogs, aDialogAnsweredAfterThePanelWentDoesNothing)
    {
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        processor.collection.createPlaylist ("Kept");

        for (int opener = 0; opener < 2; ++opener)
        {
            // Held by pointer so that the panel can be destroyed while its dialog is still open.
            auto panel = std::make_unique<BrowserPanel> (processor);
            panel->setSize (900, 400);

            if (opener == 0)
                panel->showNewPlaylistDialog ({ "/music/a.wav" });
            else
                panel->getSidebar().showRenameDialog (0);

            auto* alert = ql::test::BrowserWindowTest::getModalAlert();
            ASSERT_NE (alert, nullptr);
            panel.reset();

            ql::test::BrowserWindowTest::answerDialog ("Renamed", "OK");
            // The dialog must still close by itself although nobody is left to act on the answer.
            EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        }

        // Either dialog would leave a trace if its answer were carried out: the first a second
        // playlist, the other the name "Renamed".
        ASSERT_EQ (processor.collection.getPlaylists().size(), 1u);
        EXPECT_EQ (processor.collection.getPlaylists()[0].name, "Kept");
    }
}

namespace
{
    /** The whole main window: rows dragged from its browser onto its deck A. */
    TEST (BrowserInEditor, rowsDraggedOntoDeckALoadTheFirstOfThemWhateverThePathHolds)
    {
        ql::test::ScopedConfigHome configHome;
        ql::test::TempFolder files;
        SornProcessor processor;

        juce::StringArray paths;

        for (const auto* name : { "one.wav", "two.wav", "first\nsecond.wav" })
        {
            ql::Track t;
            t.path = files.path (name);
            t.title = name;
            // Unlike the bare records used elsewhere, these need real files, because the processor
            // loads the dropped one.
            ql::test::writeWav (juce::File (t.path), 0.5);
            processor.collection.putTrack (t);
            paths.add (t.path);
        }

        SornEditor editor (processor);
        ql::test::TestWindow window (editor, 1500, 900);
        ql::test::TestMouse mouse (window);
        auto& table = editor.browser.getTable();
        // Nothing refreshes the panel by hand here; the editor has to bring in the rows itself
        // while messages are pumped.
        ASSERT_TRUE (ql::test::pumpUntil ([&] { return editor.browser.getRows().size() == 3; }));

        // The lowest selected row is loaded, not the pressed one: with 1 and 2 selected and 2
        // pressed, row 1 goes to the deck. Successive cases load different rows, so a slot still
        // holding the previous track cannot pass.
        const struct { std::vector<int> selected; int pressed; int loaded; } cases[] {
            { { 2, 1 }, 2, 1 }, { { 2 }, 2, 2 }, { { 0, 2 }, 2, 0 },
        };

        for (const auto& c : cases)
        {
            table.deselectAllRows();

            for (auto row : c.selected)
                table.selectRow (row, false, false);

            const auto from = table.getRowPosition (c.pressed, true).getCentre().withX (120);
            // Both points are in the table's coordinates, so the centre of the deck is converted
            // from the editor to the table.
            mouse.dragFromTo (table, from, table.getLocalPoint (&editor.deckA, editor.deckA.getLocalBounds().getCentre()));
            ASSERT_TRUE (ql::test::pumpUntil ([&] { return ! editor.isDragAndDropActive(); }, 3000));
            ql::test::pumpMessages (150); // let the display's events from the drag image pass

            const auto& slot = processor.trackSlots[0];
            const auto& expected = paths[c.loaded];
            // The load ends some time after the drop, so the slot is polled until it is no longer
            // loading and names the expected path.
            EXPECT_TRUE (ql::test::pumpUntil ([&] { return ! slot.loading && slot.path == expected; }, 10000)) << expected;
            EXPECT_NE (slot.audio, nullptr);
        }
    }
}
