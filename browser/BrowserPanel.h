#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <string>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser/BeatportView.h"
#include "library/Track.h"

class SornProcessor;

namespace ql
{
    /** The lower part of the main window: the tracks of one source (the whole
        collection, the play history of this run, one playlist or one music folder)
        in a sortable, searchable table with tempo, key, match and energy columns,
        and the buttons that hand the selected track to a deck.

        The "Match" column and the key and tempo colours compare every track with a
        reference deck: the loaded deck that is playing (the master first), else
        deck A. The owner calls refresh about ten times a second; the table is
        rebuilt only when the collection changed, and repainted only when a deck's
        track or the reference changed.

        Thread-safe: no, message thread only. Realtime-safe: no. */
    class BrowserPanel : public juce::Component,
                         public juce::FileDragAndDropTarget,
                         public juce::TableListBoxModel
    {
    public:
        /** What the sidebar lists and what the panel can show. */
        enum SourceKind : int
        {
            trackCollection = 0,
            history = 1,
            store = 2,
            playlistsHeader = 3,    // a heading in the sidebar, never shown
            playlist = 4,
            musicFoldersHeader = 5, // a heading in the sidebar, never shown
            musicFolder = 6
        };

        struct SidebarItem
        {
            int kind = trackCollection;
            int index = -1;         // playlist or folder index for kinds 4 and 6, else -1
            juce::String label;
        };

        /** Column ids of the table header. */
        enum ColumnId : int
        {
            numberColumn = 1, titleColumn = 2, artistColumn = 3, bpmColumn = 4, keyColumn = 5,
            timeColumn = 6, albumColumn = 7, genreColumn = 8, matchColumn = 9, energyColumn = 10
        };

        class Sidebar;

        explicit BrowserPanel (SornProcessor& processor);
        ~BrowserPanel() override;

        //==============================================================================
        /** The periodic step: follows the reference deck, the decks' tracks and the
            collection's changes, and keeps the status label current. */
        void refresh();

        /** Rebuilds the rows from the source, the search text and the sort, keeping
            the selected paths selected. */
        void rebuildRows();

        /** Shows another source and leaves no row selected. */
        void selectSource (const SidebarItem& item);

        /** Moves the selection by delta rows (-1 browse up, +1 browse down), clamped
            to the rows; with nothing selected the first row is selected. */
        void moveSelection (int delta);

        /** Loads the first selected track on deck 0 (A) or 1 (B); nothing without a
            selection. While the store is shown, the selected result's preview. */
        void loadSelectedOnDeck (int deck);

        /** Shift+Left loads the selection on deck A, Shift+Right on deck B; false for
            any other key. For the owner's key handler, so the keys work wherever the
            focus is in the window. */
        bool handleLoadKey (const juce::KeyPress& key);

        /** Paths of the selected rows in ascending row order. */
        juce::StringArray getSelectedPaths() const;

        /** The sidebar's list, built afresh from the collection: "Track
            Collection", "History", the store, the "Playlists" heading, each
            playlist with its entry count, the "Music Folders" heading and each
            folder by its last path component. */
        std::vector<SidebarItem> getSidebarItems() const;

        //==============================================================================
        /** The track menu for a row (nothing outside the rows): a row outside the
            selection is selected alone first; the menu acts on the selected paths
            as they were when it opened. Shown asynchronously at the mouse. */
        void showTrackMenu (int row);

        /** The "New playlist" dialog; on OK with a name the playlist is created,
            receives the paths (possibly none) and is shown. Asynchronous. */
        void showNewPlaylistDialog (const juce::StringArray& paths);

        /** The dialog's completion: creates the playlist for result 1 and a name
            that is not blank (trimmed), adds the paths and shows it. */
        void createPlaylistFromDialog (int result, const juce::String& name, const juce::StringArray& paths);

        /** The asynchronous "Add a music folder" chooser, started in the user's
            music folder; it replaces an open one. */
        void chooseMusicFolder();

        /** The chooser's completion: an existing folder is added (and scanned);
            an empty result (cancelled) does nothing. */
        void musicFolderChosen (const juce::File& result);

        /** The open music-folder chooser, or null. */
        juce::FileChooser* getFolderChooser() const noexcept { return folderChooser.get(); }

        /** -1 without a reference or for a track not yet analysed, else the key and
            tempo match against the reference, 0..1. */
        double getMatchScore (const Track& track) const;

        /** The reference deck's key (moved with the pitch when keylock is off) and
            tempo; false when no deck is loaded. */
        bool getReferenceKeyAndTempo (int& key, double& tempo) const;

        /** The value the current sort column orders this path by: lower-case text,
            or a number; the lower-case file name for a path without a record. */
        juce::var getSortValue (const juce::String& path) const;

        /** The sort's ordering: true when a comes before b. Rows without a record
            go after the others when the column orders by numbers. */
        bool compareRows (const juce::String& a, const juce::String& b) const;

        /** "3:07" for 187 seconds; empty for 0 seconds or less. */
        static juce::String formatLength (double seconds);

        static juce::Colour getMatchColour (double score);
        static juce::Colour getEnergyColour (int energy);

        //==============================================================================
        /** Hands a file to a deck. Set by the owner; loading reports nothing here,
            the deck shows the outcome. */
        std::function<void (int deck, const juce::File& file)> onLoadTrack;

        const SidebarItem& getSource() const noexcept { return source; }
        const std::vector<juce::String>& getRows() const noexcept { return rows; }
        int getSortColumnId() const noexcept { return sortColumnId; }
        bool isSortedForwards() const noexcept { return sortForwards; }

        juce::TableListBox& getTable() noexcept { return table; }
        juce::TextEditor& getSearchBox() noexcept { return searchBox; }
        juce::Label& getStatusLabel() noexcept { return statusLabel; }
        juce::TextButton& getLoadButton (int deck) noexcept { return deck == 0 ? loadAButton : loadBButton; }
        juce::TextButton& getAddFolderButton() noexcept { return addFolderButton; }
        juce::TextButton& getAddPlaylistButton() noexcept { return addPlaylistButton; }
        Sidebar& getSidebar() noexcept { return *sidebar; }
        BeatportView& getBeatportView() noexcept { return beatportView; }

        //==============================================================================
        void paint (juce::Graphics& g) override;
        void resized() override;

        bool isInterestedInFileDrag (const juce::StringArray& files) override;
        void filesDropped (const juce::StringArray& files, int x, int y) override;

        int getNumRows() override;
        void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
        void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
        void sortOrderChanged (int newSortColumnId, bool isForwards) override;
        void cellClicked (int row, int columnId, const juce::MouseEvent& event) override;
        void cellDoubleClicked (int row, int columnId, const juce::MouseEvent& event) override;
        void deleteKeyPressed (int lastRowSelected) override;
        juce::var getDragSourceDescription (const juce::SparseSet<int>& selectedRows) override;

    private:
        struct StringHash
        {
            size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
        };

        /** What the table needs of one collection track, kept in collection
            order beside the collection and brought up to date from it after each
            change, so that neither a keystroke, a sort nor a change touches the
            texts of every track again. The record's own strings are held to tell
            when the record changed (an unchanged record still holds the very same
            strings). */
        struct IndexedTrack
        {
            juce::String path, title, artist, album, genre;
            double duration = 0.0, bpm = 0.0;
            int key = -1, energy = 0;
            bool analyzed = false;
            bool inShownFolder = false;          // inside the shown music folder
            bool textsPending = false;           // haystack and keys not made yet (see textsReady)
            bool stringsPending = false;         // title, artist, album, genre not copied from the record yet
            bool textsShipped = false;           // copied for the background job (see shipTexts)
            std::string haystack;                // lower-case UTF-8 text the search looks in
            std::array<const std::string*, 4> textKeys {}; // natural sort keys of the lower-case title, artist, album, genre (pooled)
            std::array<juce::uint64, 8> keyHeads {};        // the first 16 bytes of each key, so a sort need not read them
            std::array<juce::uint32, 4> keyIds {};          // the keys' numbers in the pool
        };

        /** One row of a full rebuild: its collection track (-1 without a record)
            and its place in the source. */
        struct SourceRow
        {
            int track;
            int position;
        };

        /** A sort value: text (a natural sort key) or a number. */
        struct SortKey
        {
            bool isText = true;
            double number = 0.0;
            std::string text;
        };

        SortKey makeSortKey (const juce::String& path, const Track* record) const;
        int compareKeys (const SortKey& a, const SortKey& b) const;
        bool isBefore (const SortKey& a, const SortKey& b) const;
        double getMatchScore (bool analyzed, int key, double bpm) const;

        void syncIndex (std::vector<int>& changedTracks);
        bool updateIndexedTrack (IndexedTrack& entry, const Track& record, bool fresh);
        const std::string* poolKey (std::string&& key, juce::uint32& id);
        void makeTexts (IndexedTrack& entry);
        bool textsReady();
        bool shipTexts (double budgetMs);
        void postTextsShipping();
        void takeRecordStrings (size_t track);
        bool listCollectionAtOnce();
        bool fillIndex (double budgetMs);
        void postIndexFill();
        struct TextsBatch;
        class TextsJob;
        void textsArrived (TextsBatch& batch);
        bool isTextSort() const noexcept;
        void rankKeys();
        void updateShownFolder();
        bool isInSource (int track) const;
        bool matchesSearch (const std::string& haystack) const;
        void readSearchTokens();
        void narrowRows();
        int compareTrackValues (int a, int b) const;
        bool isTrackBefore (int a, int b) const;
        void updateRowsAfterChange (const std::vector<int>& changedTracks);
        void sortRows (std::vector<SourceRow>& order, const std::vector<juce::String>& paths) const;
        void collectSourceRows (std::vector<juce::String>& paths, std::vector<int>& trackIndexes) const;
        void restoreSelection (const std::vector<char>& selectedTracks, const std::unordered_set<juce::String, StringHash>& selectedPaths);
        void rememberSelection (std::vector<char>& selectedTracks, std::unordered_set<juce::String, StringHash>& selectedPaths) const;
        double getDeckTempo (int deck) const;
        void searchTextChanged();
        void searchEscapePressed();
        void loadOnDeck (int deck, const juce::String& path);

        /** An alert titled `title`, no icon, with a "name" field holding `text`
            and "OK" (1, Return) and "Cancel" (0, Escape), modal and asynchronous,
            deleted when dismissed, in the look of `lookSource`; `done` gets the
            result and the field's text. */
        static void showNameDialog (juce::Component& lookSource, const juce::String& title, const juce::String& text,
                                    std::function<void (int result, const juce::String& name)> done);
        void showStoreInPlaceOfTable (bool showStore);

        SornProcessor& processor;

        std::unique_ptr<Sidebar> sidebar; // first, so it goes last

        juce::TableListBox table;
        juce::TextEditor searchBox;
        juce::Label statusLabel;
        BeatportView beatportView; // in the table's place while the store is the source
        juce::TextButton addFolderButton { "+ FOLDER" };
        juce::TextButton addPlaylistButton { "+ PLAYLIST" };
        juce::TextButton loadAButton { "LOAD A" };
        juce::TextButton loadBButton { "LOAD B" };
        std::unique_ptr<juce::FileChooser> folderChooser;

        SidebarItem source { trackCollection, -1, "Track Collection" };
        std::vector<juce::String> rows;
        int sortColumnId = 0;
        bool sortForwards = true;
        int lastChangeCount = -1;
        std::array<juce::String, 2> lastDeckPaths;
        bool hasReference = false;
        int referenceKey = -1;
        double referenceTempo = 0.0;

        // The collection as the table last saw it (see IndexedTrack), and the
        // change count it was taken at.
        std::vector<IndexedTrack> indexed;
        int indexedChangeCount = 0;
        bool indexBuilt = false;
        juce::String indexedFolder; // the folder inShownFolder was worked out for
        bool deferTexts = false;    // the sync under way leaves new texts for later
        size_t pendingTexts = 0;    // entries whose texts wait
        bool fillingIndex = false;  // the index is being filled a slice per message (see listCollectionAtOnce)
        bool rebuildOnIndex = false;
        int fillChangeCount = -1;   // the collection's change count the slices fill from
        int listedSortColumnId = 0; // the sort the collection was listed in
        bool listedForwards = true;
        bool shippingPosted = false;
        size_t shipCursor = 0;      // where the next slice of copying goes on
        std::shared_ptr<TextsBatch> shipping; // filled a few milliseconds at a time, then handed to the job
        bool rebuildOnTexts = false; // a search or a text sort waits for them

        // Equal sort keys share one string, so that a sort sees at once, by
        // address, that two rows hold the same artist or genre. Each pooled key
        // has a number and, once ranked, its place among all pooled keys: a
        // sort by a text column then orders numbers, and only keys new since
        // the last ranking are placed by comparing texts.
        std::unordered_map<std::string, juce::uint32> keyPool;
        std::vector<const std::string*> pooledKeys;           // by number
        std::vector<std::array<juce::uint64, 2>> pooledHeads;  // the first 16 bytes of each, by number
        std::vector<juce::uint32> rankedKeys;                  // numbers in key order
        std::vector<juce::uint32> keyRanks;                    // place in rankedKeys, by number
        std::vector<juce::uint32> unrankedKeys;                // pooled since the last ranking

        // Beside the rows: each row's collection track as indexed (-1 for a path
        // without a record), and the search the rows were built for. While the
        // source is the collection or a music folder, a change moves only the
        // rows of the tracks that changed.
        std::vector<int> rowTracks;
        struct SearchToken
        {
            std::string text;
            size_t anchor = 0; // its least common byte, looked for first
        };

        std::vector<SearchToken> searchTokens;
        bool rowsFollowChanges = false;

        // What the rows were last fully built for: a search that only narrows
        // the last one (a letter typed) filters the rows as they stand.
        struct RowsBasis
        {
            int kind = -1, index = -1, sortColumnId = 0;
            bool sortForwards = true, hasReference = false;
            int referenceKey = -1;
            double referenceTempo = 0.0;
            juce::String folder;

            bool operator== (const RowsBasis& o) const
            {
                return kind == o.kind && index == o.index && sortColumnId == o.sortColumnId && sortForwards == o.sortForwards
                    && hasReference == o.hasReference && referenceKey == o.referenceKey && referenceTempo == o.referenceTempo
                    && folder == o.folder;
            }
        };

        RowsBasis rowsBasis;

        // Makes deferred texts from copies of the tracks' strings; last, so
        // that it stops first.
        juce::ThreadPool textsPool { 1 };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserPanel)
    };

    //==============================================================================
    /** The source list at the panel's left. It keeps no list of its own: every
        paint, click and drag asks the panel for the items, so it always shows the
        collection's playlists and folders. A click shows a source; the headings'
        "+" (or a right click on them) creates a playlist or adds a folder; a right
        click opens an item's menu; track drags drop onto a playlist (appended) or
        onto the "Playlists" heading (a new playlist).

        Thread-safe: no, message thread only. Realtime-safe: no. */
    class BrowserPanel::Sidebar : public juce::Component,
                                  public juce::DragAndDropTarget
    {
    public:
        static constexpr int itemHeight = 24;

        explicit Sidebar (BrowserPanel& owner);

        /** The listed item at this height, -1 below the last. */
        int getItemIndexAt (int y) const;
        int getDropTargetIndex() const noexcept { return dropTargetIndex; }

        void showItemMenu (const SidebarItem& item);
        void showRenameDialog (int playlistIndex);
        void renameDialogFinished (int result, int playlistIndex, const juce::String& name);
        void deletePlaylist (int playlistIndex);
        void confirmRemoveFolder (int folderIndex);
        void removeFolderConfirmed (int folderIndex, bool removeTracks);

        void mouseUp (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;

        bool isInterestedInDragSource (const SourceDetails& details) override;
        void itemDragMove (const SourceDetails& details) override;
        void itemDragExit (const SourceDetails& details) override;
        void itemDropped (const SourceDetails& details) override;

    private:
        BrowserPanel& owner;
        int dropTargetIndex = -1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sidebar)
    };
}
