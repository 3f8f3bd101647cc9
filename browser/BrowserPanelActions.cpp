// What the user does to tracks from the table: the track menu, double clicks,
// the Delete key, dragging rows out, files dropped from the desktop, the new
// playlist dialog and the music-folder chooser. Every asynchronous completion
// holds a safe pointer to the panel and copies of what it acts on, taken when
// its menu or dialog opened.

#include "browser/BrowserPanel.h"

#include "browser/TrackDragDescription.h"
#include "engine/SornProcessor.h"
#include "library/TrackAudioLoader.h"
#include "platform/FileAttributes.h"
#include "platform/FileManager.h"
#include "platform/Folders.h"

namespace ql
{
    namespace
    {
        // Entries get ids from 1 up because a popup menu reports 0 when it is dismissed. Playlist
        // ids are open-ended above 1000, so the fixed entries must stay below that: playlist index
        // 3 is listed as 1003, and the default case below turns 1003 back into 3.
        enum TrackMenuItem : int
        {
            loadOnDeckAItem = 1,
            loadOnDeckBItem,
            newPlaylistItem,
            removeFromPlaylistItem,
            analyzeAgainItem,
            revealItem,
            removeFromCollectionItem,
            firstPlaylistItem = 1000 // + the playlist's index
        };
    }

    //==============================================================================
    void BrowserPanel::cellClicked (int row, int, const juce::MouseEvent& event)
    {
        // isPopupMenu also covers a ctrl-click on macOS. Plain clicks need nothing here, since the
        // table does the selecting itself.
        if (event.mods.isPopupMenu())
            showTrackMenu (row);
    }

    void BrowserPanel::cellDoubleClicked (int row, int, const juce::MouseEvent&)
    {
        // The row number indexes rows directly below, so a number outside them has to be turned
        // away first.
        if (! juce::isPositiveAndBelow (row, (int) rows.size()))
            return;

        // The idle deck: B while only A plays, else A.
        const bool aPlaying = processor.deckPlayers[0].playingPublished.load();
        const bool bPlaying = processor.deckPlayers[1].playingPublished.load();
        // With A playing and B idle the track goes to B. With both idle, both playing or just B
        // playing it goes to A. The clicked row is loaded, whatever else is selected.
        loadOnDeck (aPlaying && ! bPlaying ? 1 : 0, rows[(size_t) row]);
    }

    void BrowserPanel::deleteKeyPressed (int)
    {
        // Outside a playlist the key does nothing, so a key press cannot take a track out of the
        // collection. The whole selection goes, which is why the row passed in is ignored.
        if (source.kind == playlist)
            processor.collection.removeFromPlaylist (source.index, getSelectedPaths());
    }

    juce::var BrowserPanel::getDragSourceDescription (const juce::SparseSet<int>& selectedRows)
    {
        // Paths are handed over instead of row numbers, so the drag still means the same tracks if
        // the rows are rebuilt while it is under way.
        juce::StringArray paths;

        for (int i = 0; i < selectedRows.size(); ++i)
        {
            // The set is read by position and not by value: for the selected rows 2, 5 and 6,
            // size() is 3 and the positions 0 to 2 give 2, 5 and 6, so the paths keep the table's
            // order.
            const auto row = selectedRows[i];

            if (juce::isPositiveAndBelow (row, (int) rows.size()))
                paths.add (rows[(size_t) row]);
        }

        return makeTrackDragDescription (paths);
    }

    //==============================================================================
    bool BrowserPanel::isInterestedInFileDrag (const juce::StringArray&) { return true; }

    void BrowserPanel::filesDropped (const juce::StringArray& files, int, int)
    {
        // Two lists are filled because they serve different calls: fileList goes to the
        // collection, audioList to the shown playlist. Dropping a folder, a supported track and an
        // unsupported file adds the folder at once, puts two paths in fileList and one in
        // audioList.
        auto& collection = processor.collection;
        juce::StringArray fileList, audioList;

        for (const auto& path : files)
        {
            if (platform::isExistingDirectory (path))
                collection.addFolder (path);
            else
                fileList.add (juce::File (path).getFullPathName());

            if (isSupportedAudioFile (path))
                audioList.add (path);
        }

        // The collection is told of the files before the playlist, so the playlist's new entries
        // refer to paths the collection has already been given.
        collection.addFiles (fileList);

        if (source.kind == playlist && ! audioList.isEmpty())
            collection.addToPlaylist (source.index, audioList);
    }

    //==============================================================================
    void BrowserPanel::showTrackMenu (int row)
    {
        if (! juce::isPositiveAndBelow (row, (int) rows.size()))
            return;

        // A right click inside a multiple selection keeps it, so the menu can act on all of it;
        // selectRow would drop the other rows.
        if (! table.isRowSelected (row))
            table.selectRow (row);

        // This must come after the selection was settled above, or the paths would be those of the
        // earlier selection.
        const auto paths = getSelectedPaths();
        const auto& playlists = processor.collection.getPlaylists();
        const bool inPlaylist = source.kind == playlist;
        // Kept by value for the completion, because another source may be shown by the time an
        // entry is chosen.
        const auto shownPlaylist = source.index;

        juce::PopupMenu addTo;

        for (size_t i = 0; i < playlists.size(); ++i)
            addTo.addItem (firstPlaylistItem + (int) i, playlists[i].name);

        if (! playlists.empty())
            addTo.addSeparator();

        addTo.addItem (newPlaylistItem, "New playlist...");

        juce::PopupMenu menu;
        menu.addItem (loadOnDeckAItem, "Load on deck A");
        menu.addItem (loadOnDeckBItem, "Load on deck B");
        menu.addSeparator();
        menu.addSubMenu ("Add to playlist", addTo);

        if (inPlaylist)
            menu.addItem (removeFromPlaylistItem, "Remove from playlist");

        menu.addSeparator();
        menu.addItem (analyzeAgainItem, "Analyze again");
        menu.addItem (revealItem, "Show in file manager");
        // In the history the entry is still listed but greyed out.
        menu.addItem (removeFromCollectionItem, "Remove from collection", source.kind != history);

        juce::Component::SafePointer<BrowserPanel> safe (this);

        menu.setLookAndFeel (&getLookAndFeel());
        // This call returns at once, so the lambda has to own what it uses: the local menu, row
        // and playlist reference are gone when the choice arrives.
        menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [safe, paths, shownPlaylist] (int result)
        {
            auto* panel = safe.getComponent();

            // Besides a panel that has gone and a dismissed menu, this stops an empty path list,
            // so the cases below may read paths[0] without a check of their own.
            if (panel == nullptr || result == 0 || paths.isEmpty())
                return;

            auto& collection = panel->processor.collection;

            switch (result)
            {
                // A deck holds one track, so the first selected path is loaded and the others are
                // ignored.
                case loadOnDeckAItem:        panel->loadOnDeck (0, paths[0]); break;
                case loadOnDeckBItem:        panel->loadOnDeck (1, paths[0]); break;
                case newPlaylistItem:        panel->showNewPlaylistDialog (paths); break;
                case removeFromPlaylistItem: collection.removeFromPlaylist (shownPlaylist, paths); break;

                case analyzeAgainItem:
                    for (const auto& path : paths)
                        collection.reanalyze (path);
                    break;

                case revealItem:
                    if (paths[0].isNotEmpty())
                        platform::revealInFileManager (juce::File (paths[0]));
                    break;

                case removeFromCollectionItem:
                    // The loop runs over the copied paths and not over rows, so it does not depend
                    // on how the table changes as tracks go.
                    for (const auto& path : paths)
                        collection.removeTrack (path);
                    break;

                default:
                    if (result >= firstPlaylistItem)
                        collection.addToPlaylist (result - firstPlaylistItem, paths);
                    break;
            }
        });
    }

    //==============================================================================
    void BrowserPanel::showNameDialog (juce::Component& lookSource, const juce::String& title, const juce::String& text,
                                       std::function<void (int, const juce::String&)> done)
    {
        // A window of its own on the desktop: it has no parent to take the look from.
        auto* window = new juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon);
        window->setLookAndFeel (&lookSource.getLookAndFeel());
        // The field is found again by this "name" when the dialog closes, so both places must use
        // the same string.
        window->addTextEditor ("name", text);
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

        juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);

        // The callback runs before the window is deleted, so the field is still there.
        window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, done = std::move (done)] (int result)
        {
            // done is called for Cancel as well, with result 0 and whatever the field holds, so
            // the receiver has to test the result before it uses the name.
            done (result, safeWindow != nullptr ? safeWindow->getTextEditorContents ("name") : juce::String());
        }), true);
    }

    void BrowserPanel::showNewPlaylistDialog (const juce::StringArray& paths)
    {
        juce::Component::SafePointer<BrowserPanel> safe (this);
        // The proposal counts from one: with four playlists the field starts as "Playlist 5".
        const auto proposed = "Playlist " + juce::String ((int) processor.collection.getPlaylists().size() + 1);

        showNameDialog (*this, "New playlist", proposed, [safe, paths] (int result, const juce::String& name)
        {
            if (auto* panel = safe.getComponent())
                panel->createPlaylistFromDialog (result, name, paths);
        });
    }

    void BrowserPanel::createPlaylistFromDialog (int result, const juce::String& name, const juce::StringArray& paths)
    {
        const auto trimmed = name.trim();

        if (result != 1 || trimmed.isEmpty())
            return;

        auto& collection = processor.collection;
        const auto index = collection.createPlaylist (trimmed);

        // The list is empty when the dialog was opened from the sidebar's heading; the playlist is
        // then created without entries.
        if (! paths.isEmpty())
            collection.addToPlaylist (index, paths);

        // Showing the playlist comes last, so that its rows are built with the new entries already
        // in it.
        selectSource ({ playlist, index, trimmed });
    }

    //==============================================================================
    void BrowserPanel::chooseMusicFolder()
    {
        const auto music = platform::getMusicFolder();
        // Without an existing music folder an empty File is passed, which leaves the starting
        // place to the chooser.
        const auto start = platform::isExistingDirectory (music.getFullPathName()) ? music : juce::File();

        // A FileChooser must outlive its asynchronous dialog, so it is held in a member and not in
        // a local. Assigning a new one destroys the one before.
        folderChooser = std::make_unique<juce::FileChooser> ("Add a music folder", start, juce::String(), true);

        juce::Component::SafePointer<BrowserPanel> safe (this);

        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [safe] (const juce::FileChooser& chooser)
        {
            if (auto* panel = safe.getComponent())
                panel->musicFolderChosen (chooser.getResult());
        });
    }

    void BrowserPanel::musicFolderChosen (const juce::File& result)
    {
        // A cancelled chooser gives an empty File, whose path is empty and fails the test below.
        const auto path = result.getFullPathName();

        if (path.isNotEmpty() && platform::isExistingDirectory (path))
        {
            processor.collection.addFolder (path);
            // The sidebar reads the folders when it paints, so a repaint is all it takes to list
            // the new one.
            sidebar->repaint();
        }
    }
}
