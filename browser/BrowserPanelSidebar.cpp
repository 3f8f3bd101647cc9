/*
 * Draws the source list at the panel's left and turns clicks, menu choices and dropped tracks into
 * calls on the panel and the collection. getSidebarItems fixes the order of the list, and
 * painting, hit testing and dropping all work from that order and the one item height, so what is
 * drawn and what is hit agree. A click runs through mouseUp to the panel's selectSource, and a
 * right click goes on to the item's menu. Menus and dialogs finish later, so their completions
 * hold a safe pointer to the sidebar and an index. The one thing remembered between calls is the
 * item outlined during a drag.
 */
#include "browser/BrowserPanel.h"

#include "browser/TrackDragDescription.h"
#include "engine/SornProcessor.h"
#include "platform/FileManager.h"
#include "ui/Theme.h"

namespace ql
{
    namespace
    {
        // The index is not checked, so callers must pass a place that exists in the theme's
        // palette.
        juce::Colour palette (int index) { return juce::Colour (theme::paletteArgb[(size_t) index]); }

        // Shared by the top of the list and by the removals below, which fall back to this source.
        const BrowserPanel::SidebarItem trackCollectionItem { BrowserPanel::trackCollection, -1, "Track Collection" };

        /** The text after the last separator: what a folder is called in the list. */
        juce::String getLastPathComponent (const juce::String& path)
        {
            // "/Volumes/Music/House" gives "House"; a path without a separator comes back whole.
            return path.fromLastOccurrenceOf ("/", false, false);
        }

        // The menus of the store, a playlist and a folder share these ids, so one completion can
        // serve all three. Numbering starts at 1 because 0 means the menu was dismissed.
        enum ItemMenuEntry : int
        {
            storeSettingsEntry = 1,
            renameEntry,
            deletePlaylistEntry,
            rescanEntry,
            removeFolderEntry,
            revealFolderEntry
        };
    }

    //==============================================================================
    std::vector<BrowserPanel::SidebarItem> BrowserPanel::getSidebarItems() const
    {
        const auto& collection = processor.collection;
        std::vector<SidebarItem> items;

        // The order of these calls is the order on screen. With two playlists the "Music Folders"
        // heading is item 6, drawn from y = 144.
        items.push_back (trackCollectionItem);
        items.push_back ({ history, -1, "History" });
        items.push_back ({ store, -1, "Beatport" });
        items.push_back ({ playlistsHeader, -1, "Playlists" });

        const auto& playlists = collection.getPlaylists();

        // index is the place among the playlists, not in this list: the first playlist has index 0
        // but is listed as item 4. Calls on the collection need the former, the drop outline the
        // latter.
        for (size_t i = 0; i < playlists.size(); ++i)
            items.push_back ({ playlist, (int) i, playlists[i].name + "  (" + juce::String (playlists[i].entries.size()) + ")" });

        items.push_back ({ musicFoldersHeader, -1, "Music Folders" });

        const auto& folders = collection.getFolders();

        for (int i = 0; i < folders.size(); ++i)
            items.push_back ({ musicFolder, i, getLastPathComponent (folders[i]) });

        return items;
    }

    //==============================================================================
    BrowserPanel::Sidebar::Sidebar (BrowserPanel& o) : owner (o) {}

    int BrowserPanel::Sidebar::getItemIndexAt (int y) const
    {
        // Integer division rounds towards zero, so without this test a y of -5 would give 0 and
        // hit the first item.
        if (y < 0)
            return -1;

        const auto index = y / itemHeight;
        // With no playlists and no folders there are five items: y = 100 gives 4, the last
        // heading, and y = 120 gives 5, which is past the end.
        return index < (int) owner.getSidebarItems().size() ? index : -1;
    }

    void BrowserPanel::Sidebar::paint (juce::Graphics& g)
    {
        const auto items = owner.getSidebarItems();
        const auto& shown = owner.getSource();
        const auto w = getWidth();
        // Keeps widths from going negative when the sidebar is narrower than its margins.
        const auto clamp0 = [] (int v) { return juce::jmax (0, v); };

        for (int i = 0; i < (int) items.size(); ++i)
        {
            const auto& item = items[(size_t) i];
            const auto y = i * itemHeight;
            // Both parts are needed: the first playlist and the first music folder share index 0
            // and differ in kind alone.
            const bool selected = item.kind == shown.kind && item.index == shown.index;

            if (selected)
            {
                g.setColour (palette (0));
                g.fillRect (2, y + 1, clamp0 (w - 4), 22);
                g.setColour (palette (2));
                g.fillRect (2, y + 1, 3, 22);
            }

            // Drawn after the selection's fill, so the outline stays visible when the drop target
            // is also the shown source.
            if (i == dropTargetIndex)
            {
                g.setColour (palette (2));
                g.drawRoundedRectangle (juce::Rectangle<int> (2, y + 1, clamp0 (w - 4), 22).toFloat(), 4.0f, 1.5f);
            }

            // A heading takes the same height as any other item, which lets getItemIndexAt work
            // with a plain division.
            if (item.kind == playlistsHeader || item.kind == musicFoldersHeader)
            {
                const juce::Rectangle<int> area (8, y, clamp0 (w - 16), itemHeight);
                g.setColour (palette (6));
                g.setFont (makeUiFont (10.0f));
                g.drawText (item.label.toUpperCase(), area, juce::Justification::bottomLeft, true);
                g.setColour (palette (2));
                g.drawText ("+", area, juce::Justification::bottomRight, false);
                continue;
            }

            g.setColour (selected ? juce::Colours::white : palette (5));
            g.setFont (juce::Font (13.0f, item.kind == trackCollection ? juce::Font::bold : juce::Font::plain));

            if (item.kind == store)
            {
                g.setColour (palette (7));
                g.fillEllipse ((float) (w - 16), (float) (y + 9), 6.0f, 6.0f);
                // The dot changed the colour, so the text colour has to be set again before the
                // label is drawn.
                g.setColour (selected ? juce::Colours::white : palette (5));
            }

            // Playlists and folders are indented beneath their headings. The inset is taken off
            // both sides: at a width of 200 their labels get 164 pixels, the others 184.
            const auto x = item.kind == playlist || item.kind == musicFolder ? 18 : 8;
            // A long label is squeezed to no less than 80 percent of its width on its one line
            // before it is cut short.
            g.drawFittedText (item.label, juce::Rectangle<int> (x, y, clamp0 (w - 2 * x), itemHeight),
                              juce::Justification::centredLeft, 1, 0.8f);
        }
    }

    //==============================================================================
    void BrowserPanel::Sidebar::mouseUp (const juce::MouseEvent& event)
    {
        const auto index = getItemIndexAt (event.y);

        if (index < 0)
            return;

        // Copied, since the list is a temporary that ends with this statement.
        const auto item = owner.getSidebarItems()[(size_t) index];
        // The zone is wider than the drawn "+" to make it easier to hit: in a sidebar 200 wide it
        // starts at x = 177.
        const bool inPlusZone = event.x > getWidth() - 24;
        const bool menuClick = event.mods.isPopupMenu();

        // Both headings return early, so selectSource is not called with a heading, which has no
        // tracks to show. A plain click left of the "+" does nothing.
        if (item.kind == playlistsHeader)
        {
            if (inPlusZone || menuClick)
                owner.showNewPlaylistDialog ({});

            return;
        }

        if (item.kind == musicFoldersHeader)
        {
            if (inPlusZone || menuClick)
                owner.chooseMusicFolder();

            return;
        }

        // A right click shows the source too, so the menu opens for the item that is now
        // highlighted.
        owner.selectSource (item);

        if (menuClick)
            showItemMenu (item);
    }

    void BrowserPanel::Sidebar::showItemMenu (const SidebarItem& item)
    {
        juce::PopupMenu menu;
        juce::String folderPath;

        switch (item.kind)
        {
            case store:
                menu.addItem (storeSettingsEntry, "Beatport API settings...");
                break;

            case playlist:
                menu.addItem (renameEntry, "Rename...");
                menu.addItem (deletePlaylistEntry, "Delete playlist");
                break;

            case musicFolder:
                // The path is taken now because the folder at this index may be another one by the
                // time an entry is chosen.
                folderPath = owner.processor.collection.getFolders()[item.index];
                menu.addItem (rescanEntry, "Rescan music folders");
                menu.addItem (removeFolderEntry, "Remove from music folders...");
                menu.addItem (revealFolderEntry, "Show in file manager");
                break;

            default:
                // The whole collection and the history have no menu.
                return;
        }

        juce::Component::SafePointer<Sidebar> safe (this);
        // Copied out because the item is a reference to the caller's variable, which is gone when
        // the choice arrives.
        const auto index = item.index;

        menu.setLookAndFeel (&getLookAndFeel());
        menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [safe, index, folderPath] (int result)
        {
            // The reveal needs nothing but the path taken when the menu opened.
            if (result == revealFolderEntry)
            {
                if (folderPath.isNotEmpty())
                    platform::revealInFileManager (juce::File (folderPath));

                return;
            }

            auto* sidebar = safe.getComponent();

            if (sidebar == nullptr)
                return;

            switch (result)
            {
                case storeSettingsEntry:  sidebar->owner.beatportView.showCredentialsDialog(); break;

                case renameEntry:         sidebar->showRenameDialog (index); break;
                case deletePlaylistEntry: sidebar->deletePlaylist (index); break;
                // This covers all the music folders and not just the clicked one, so it needs no
                // index.
                case rescanEntry:         sidebar->owner.processor.collection.rescanFolders(); break;
                case removeFolderEntry:   sidebar->confirmRemoveFolder (index); break;
                default: break;
            }
        });
    }

    //==============================================================================
    void BrowserPanel::Sidebar::showRenameDialog (int playlistIndex)
    {
        const auto& playlists = owner.processor.collection.getPlaylists();

        // The index was taken when the menu opened, and the list may have become shorter since.
        if (! juce::isPositiveAndBelow (playlistIndex, (int) playlists.size()))
            return;

        juce::Component::SafePointer<Sidebar> safe (this);

        showNameDialog (*this, "Rename playlist", playlists[(size_t) playlistIndex].name,
                        [safe, playlistIndex] (int result, const juce::String& name)
        {
            if (auto* sidebar = safe.getComponent())
                sidebar->renameDialogFinished (result, playlistIndex, name);
        });
    }

    void BrowserPanel::Sidebar::renameDialogFinished (int result, int playlistIndex, const juce::String& name)
    {
        const auto trimmed = name.trim();

        // The collection leaves an index that has gone alone.
        if (result == 1 && trimmed.isNotEmpty())
            owner.processor.collection.renamePlaylist (playlistIndex, trimmed);

        // The label is read from the collection at paint time, so the new name appears with this
        // repaint. After Cancel it merely draws the same list again.
        repaint();
    }

    void BrowserPanel::Sidebar::deletePlaylist (int playlistIndex)
    {
        owner.processor.collection.removePlaylist (playlistIndex);
        // Playlists are known by their place, so a removal can leave the shown index pointing at a
        // different playlist or at none. Going back to the whole collection avoids that.
        owner.selectSource (trackCollectionItem);
    }

    void BrowserPanel::Sidebar::confirmRemoveFolder (int folderIndex)
    {
        const auto& collection = owner.processor.collection;
        // Counts the tracks that no other music folder accounts for; those are the ones the
        // question is about.
        const auto n = collection.countTracksOnlyInFolder (folderIndex);

        // With no such tracks there is nothing to decide, so the folder goes without a question.
        if (n == 0)
        {
            removeFolderConfirmed (folderIndex, false);
            return;
        }

        const auto name = getLastPathComponent (collection.getFolders()[folderIndex]);
        // The order of the three buttons sets their results: the first gives 1, the second 2 and
        // the last 0. Reordering them would change what the completion below does.
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                 .withTitle ("Remove \"" + name + "\" from music folders")
                                 .withMessage ("Also remove its " + juce::String (n) + (n == 1 ? " track" : " tracks")
                                               + " from the collection and playlists? (The files stay on disk.)")
                                 .withButton ("Remove tracks")
                                 .withButton ("Keep tracks")
                                 .withButton ("Cancel")
                                 .withAssociatedComponent (this);

        juce::Component::SafePointer<Sidebar> safe (this);

        juce::AlertWindow::showAsync (options, [safe, folderIndex] (int result)
        {
            // Result 1 removes the folder with its tracks and 2 removes the folder alone; 0, the
            // cancelled dialog, leaves both.
            if (auto* sidebar = safe.getComponent(); sidebar != nullptr && result != 0)
                sidebar->removeFolderConfirmed (folderIndex, result == 1);
        });
    }

    void BrowserPanel::Sidebar::removeFolderConfirmed (int folderIndex, bool removeTracks)
    {
        owner.processor.collection.removeFolder (folderIndex, removeTracks);
        // Folders are known by their place as well, so the shown index may no longer fit after a
        // removal.
        owner.selectSource (trackCollectionItem);
    }

    //==============================================================================
    bool BrowserPanel::Sidebar::isInterestedInDragSource (const SourceDetails& details)
    {
        // A description that yields no track paths, such as that of some other drag, is refused
        // here, so the drag methods below are not called for it.
        return ! parseTrackDragDescription (details.description).isEmpty();
    }

    void BrowserPanel::Sidebar::itemDragMove (const SourceDetails& details)
    {
        const auto index = getItemIndexAt (details.localPosition.y);
        const auto items = owner.getSidebarItems();
        // The index is tested before it is used, since it is -1 below the last item.
        const auto target = index >= 0 && items[(size_t) index].kind == playlist ? index : -1;

        // Moves arrive continuously during a drag; repainting just when the target changes saves
        // drawing the same list over and over.
        if (target != dropTargetIndex)
        {
            dropTargetIndex = target;
            repaint();
        }
    }

    void BrowserPanel::Sidebar::itemDragExit (const SourceDetails&)
    {
        dropTargetIndex = -1;
        repaint();
    }

    void BrowserPanel::Sidebar::itemDropped (const SourceDetails& details)
    {
        // JUCE does not send itemDragExit after a drop, so the outline has to be cleared here too.
        dropTargetIndex = -1;
        const auto paths = parseTrackDragDescription (details.description);
        // The target is worked out from the drop position and not from the outlined item, because
        // the outline marks playlists alone while the "Playlists" heading accepts tracks as well.
        const auto index = getItemIndexAt (details.localPosition.y);

        if (index >= 0 && ! paths.isEmpty())
        {
            const auto item = owner.getSidebarItems()[(size_t) index];

            if (item.kind == playlist)
                owner.processor.collection.addToPlaylist (item.index, paths);
            else if (item.kind == playlistsHeader)
                owner.showNewPlaylistDialog (paths);
        }

        // Runs for every drop, even one that hit nothing, to take the outline away and show a
        // playlist's new entry count.
        repaint();
    }
}
