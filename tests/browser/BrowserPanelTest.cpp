/*
 * Checks the track table of BrowserPanel: searching, sorting, selecting, loading, the choice of
 * reference deck, and the colours and bars it draws. BrowserInWindow holds a processor, a panel on
 * it and a host window; tests write tracks and deck states straight into the processor, then
 * refresh, search or sort the panel and read its rows, selection or pixels. Rows appear only after
 * a refresh or a choice of source, and keys, clicks and drawing need show() first. Loads end in a
 * callback that records the deck and path, so no audio file is opened. RenderedRows adds six fixed
 * rows for the colour checks.
 */
#include "browser/BrowserPanel.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "library/TrackMatch.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"

#include "browser/BrowserTestSupport.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::BrowserPanel;
using ql::test::coloursClose;
using ql::test::pumpMessages;

namespace
{
    // The index must lie inside the theme's table, as nothing checks it. Since expected colours
    // are looked up, a new palette value changes the expectation with it.
    juce::Colour palette (int index) { return juce::Colour (ql::theme::paletteArgb[(size_t) index]); }

    // The base from which rowBackground works out stripes and selection fills. It is written out
    // here and not read from the theme, so it has to be changed together with the table's own
    // background.
    const juce::Colour tableBackground { 0xff07090du };

    // The path is made from the title, so two tracks with the same title would share one path and
    // so one record. The file itself does not exist. A key of -1 stands for no key.
    ql::Track makeTrack (const juce::String& title, const juce::String& artist, const juce::String& album,
                         const juce::String& genre, double bpm, int key, int energy, double duration)
    {
        ql::Track t;
        t.path = "/music/test/" + title + ".flac";
        t.title = title;
        t.artist = artist;
        t.album = album;
        t.genre = genre;
        t.bpm = bpm;
        t.key = key;
        t.energy = energy;
        t.duration = duration;
        // Marks the values as measured. The sorting test clears this on one track to see it ranked
        // after the scored ones.
        t.analyzed = true;
        return t;
    }

    /** Routes keys as the main window does: what the focused table leaves
        unused reaches the window, which hands Shift+Left/Right to the panel. */
    struct KeyRoutingHost : juce::Component
    {
        explicit KeyRoutingHost (BrowserPanel& p) : panel (p) { addAndMakeVisible (panel); }
        void resized() override { panel.setBounds (getLocalBounds()); }
        // Returns whether the panel used the key, and pressKey stops walking up the parents on
        // true.
        bool keyPressed (const juce::KeyPress& key) override { return panel.handleLoadKey (key); }
        BrowserPanel& panel;
    };

    struct BrowserInWindow : ::testing::Test
    {
        // Members are built in this order and destroyed in reverse, so this is in place before the
        // processor is made and goes after it.
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
        BrowserPanel panel { processor };
        KeyRoutingHost host { panel };
        // Comes after the host, panel and look-and-feel that it uses, so it is destroyed before
        // them. It stays null until show() is called.
        std::unique_ptr<ql::test::TestWindow> window;
        // Filled by the callback set in SetUp, one entry per load in the order they happen, so a
        // test can compare the whole sequence.
        std::vector<std::pair<int, juce::String>> loads;

        void SetUp() override
        {
            panel.onLoadTrack = [this] (int deck, const juce::File& file) { loads.emplace_back (deck, file.getFullPathName()); };
        }

        void show (int width = 1300, int height = 420)
        {
            window = std::make_unique<ql::test::TestWindow> (host, width, height, &lookAndFeel);
        }

        void put (const ql::Track& t) { processor.collection.putTrack (t); }

        // Makes a deck look loaded by writing its slot directly. The audio object is empty but not
        // null, and no file is read, so the path may be invented.
        void loadDeck (int deck, const juce::String& path, double bpm, int key, bool playing)
        {
            auto& slot = processor.trackSlots[(size_t) deck];
            slot.audio = std::make_shared<ql::TrackAudio>();
            slot.path = path;
            slot.bpm = bpm;
            slot.key = key;
            ++slot.version;
            // Written directly because no audio runs here that would publish the playing state.
            processor.deckPlayers[(size_t) deck].playingPublished = playing;
        }

        void unloadDeck (int deck)
        {
            // Resets the whole slot, which also drops the audio object, so the deck counts as
            // empty for the reference.
            processor.trackSlots[(size_t) deck] = {};
            processor.deckPlayers[(size_t) deck].playingPublished = false;
        }

        // Takes the value in the parameter's own units and converts it to the 0 to 1 range that
        // hosts use. The id must exist, because getParameter returns null for an unknown one.
        void setParameter (const juce::String& id, float value)
        {
            auto* p = processor.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }

        /** The titles of the rows as drawn, or the file name for a row without a record. */
        juce::StringArray shownTitles()
        {
            juce::StringArray titles;

            for (const auto& path : panel.getRows())
            {
                const auto* t = processor.collection.getTrack (path);
                // Keeps what follows the last slash, so "/music/test/zz-missing.wav" is listed as
                // "zz-missing.wav".
                titles.add (t != nullptr ? t->title : path.fromLastOccurrenceOf ("/", false, false));
            }

            return titles;
        }

        void typeSearch (const juce::String& text)
        {
            // The true asks for a change notification, which the editor posts as a message.
            // Without the pumping, the rows would still belong to the old text.
            panel.getSearchBox().setText (text, true);
            pumpMessages (30);
        }

        void sortBy (int columnId, bool forwards)
        {
            // The header reports a new sort column on the message loop, so the rows are not in
            // their new order until messages have been pumped.
            panel.getTable().getHeader().setSortColumnId (columnId, forwards);
            pumpMessages (30);
        }

        std::vector<int> selectedRows() { return ql::test::getSelectedRows (panel.getTable()); }

        /** Gives a component the keyboard focus for the keys that follow. */
        void focusOn (juce::Component& component)
        {
            component.grabKeyboardFocus();
            // Remembered here because pressKey starts from this component and not from the real
            // keyboard focus.
            keyTarget = &component;
        }

        /** Delivers a key as the window's peer does: to the focused component, then
            up through its parents until one uses it. Other test processes share the
            display and may take the X input focus at any moment, so the target is
            the component this test focused rather than whatever X says. */
        void pressKey (const juce::KeyPress& key)
        {
            // Starts at the host if nothing was focused. From the table, a key that is not used
            // climbs through the panel to KeyRoutingHost, which is how Shift+Left and Shift+Right
            // arrive at handleLoadKey.
            for (auto* c = keyTarget != nullptr ? keyTarget : static_cast<juce::Component*> (&host); c != nullptr; c = c->getParentComponent())
                if (c->keyPressed (key))
                    break;

            pumpMessages (10);
        }

        // Not owned. The component has to stay alive for as long as keys are sent to it.
        juce::Component* keyTarget = nullptr;

        /** The four sorting tracks in playlist order, then a path with no record. */
        void makeSortingPlaylist()
        {
            // The columns put the tracks in different orders, so a sort by the wrong column shows.
            // By tempo, for example, it is Dusk 118, Bridge 122, Coast 126, Amber 128, while by
            // title Amber comes first.
            const ql::Track tracks[] {
                makeTrack ("Amber", "Cole", "Beta", "Dub", 128.0, 3, 3, 300.0),     // 10d
                makeTrack ("Bridge", "Abel", "Delta", "Acid", 122.0, 7, 9, 200.0),  // 2d
                makeTrack ("Coast", "Dorn", "Alpha", "Bass", 126.0, 21, 5, 400.0),  // 1m
                makeTrack ("Dusk", "Bree", "Chill", "Chord", 118.0, -1, 1, 250.0),  // no key
            };

            juce::StringArray paths;

            for (const auto& t : tracks)
            {
                put (t);
                paths.add (t.path);
            }

            // Stays in the playlist without being put in the collection, which gives a row that
            // has a path but no tempo, key or other values.
            paths.add ("/music/test/zz-missing.wav");
            const auto index = processor.collection.createPlaylist ("Sorting");
            processor.collection.addToPlaylist (index, paths);
            panel.selectSource ({ BrowserPanel::playlist, index, "Sorting  (5)" });
        }
    };

    //==============================================================================
    TEST_F (BrowserInWindow, theTableStaysEmptyUntilTheFirstRefresh)
    {
        // The track is in the collection before the window opens, so the empty table is not simply
        // due to an empty collection.
        put (makeTrack ("Amber", "Cole", "Beta", "Dub", 128.0, 3, 3, 300.0));
        show();
        EXPECT_EQ (panel.getTable().getNumRows(), 0);

        panel.refresh();
        EXPECT_EQ (panel.getTable().getNumRows(), 1);
    }

    TEST_F (BrowserInWindow, searchKeepsOnlyRowsHoldingEveryWordInAnyField)
    {
        // "deep house" finds a track when both words occur somewhere in it. "Deep Water" has
        // "deep" in its title and "House" as its genre, and "House of Deep" has the words the
        // other way round. "Deep Space" has no "house" anywhere and drops out.
        auto water = makeTrack ("Deep Water", "Ana", "Blue", "House", 124.0, 1, 4, 200.0);
        auto houseOf = makeTrack ("House of Deep", "Ben", "Grey", "Techno", 125.0, 2, 5, 200.0);
        auto space = makeTrack ("Deep Space", "Cy", "Red", "Techno", 126.0, 3, 6, 200.0);
        auto quoted = makeTrack ("Night \"Deep House\" Dub", "Dee", "Gold", "Dub", 127.0, 4, 7, 200.0);
        auto untitled = makeTrack ("Untitled", "Eve", "Plain", "Ambient", 90.0, 5, 2, 200.0);
        // Neither word is in the title or the tags of this track. Both are in the path, "house" as
        // part of "warehouse", so the path is searched and parts of words count.
        untitled.path = "/music/test/warehouse-deep.flac";

        for (const auto& t : { water, houseOf, space, quoted, untitled })
            put (t);

        show();
        panel.refresh();

        // Covers case, extra spaces and blank searches, which keep all rows. The search with
        // quotation marks finds the one title that holds the phrase with its marks. In "deep zzz"
        // one word has no match, and that is enough to drop every row.
        const struct { const char* search; juce::StringArray expected; } cases[] {
            { "", { "Deep Water", "House of Deep", "Deep Space", "Night \"Deep House\" Dub", "Untitled" } },
            { "    ", { "Deep Water", "House of Deep", "Deep Space", "Night \"Deep House\" Dub", "Untitled" } },
            { "deep house", { "Deep Water", "House of Deep", "Night \"Deep House\" Dub", "Untitled" } },
            { "  DEEP   House ", { "Deep Water", "House of Deep", "Night \"Deep House\" Dub", "Untitled" } },
            { "\"deep house\"", { "Night \"Deep House\" Dub" } },
            { "techno", { "House of Deep", "Deep Space" } },
            { "warehouse", { "Untitled" } },
            { "deep zzz", {} },
        };

        for (const auto& c : cases)
        {
            typeSearch (c.search);
            EXPECT_EQ (shownTitles(), c.expected) << "search: " << c.search;
        }

        // Narrows the table to two rows first, so that Escape has a visible effect when it empties
        // the box and brings all five back.
        typeSearch ("techno");
        focusOn (panel.getSearchBox());
        pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (panel.getSearchBox().isEmpty());
        EXPECT_EQ (panel.getRows().size(), 5u);
    }

    TEST_F (BrowserInWindow, sortingOrdersEveryColumnBothWaysWithRowsWithoutRecordLastForNumbers)
    {
        show();
        // Supplies the reference that match sorting needs. Its path is not in the playlist, so no
        // row counts as the loaded track.
        loadDeck (0, "/music/elsewhere/reference.flac", 126.0, 21, true);
        panel.refresh();
        makeSortingPlaylist();

        // Best match first: the reference is 1m at 126, as "Coast" is.
        const struct { int column; juce::StringArray ascending, descending; } cases[] {
            { BrowserPanel::titleColumn, { "Amber", "Bridge", "Coast", "Dusk", "zz-missing.wav" },
                                         { "zz-missing.wav", "Dusk", "Coast", "Bridge", "Amber" } },
            { BrowserPanel::artistColumn, { "Bridge", "Dusk", "Amber", "Coast", "zz-missing.wav" },
                                          { "zz-missing.wav", "Coast", "Amber", "Dusk", "Bridge" } },
            { BrowserPanel::albumColumn, { "Coast", "Amber", "Dusk", "Bridge", "zz-missing.wav" },
                                         { "zz-missing.wav", "Bridge", "Dusk", "Amber", "Coast" } },
            { BrowserPanel::genreColumn, { "Bridge", "Coast", "Dusk", "Amber", "zz-missing.wav" },
                                         { "zz-missing.wav", "Amber", "Dusk", "Coast", "Bridge" } },
            // 01m, 02d, 10d, then the file name "zz-missing.wav" before "zzz" (no key).
            { BrowserPanel::keyColumn, { "Coast", "Bridge", "Amber", "zz-missing.wav", "Dusk" },
                                       { "Dusk", "zz-missing.wav", "Amber", "Bridge", "Coast" } },
            { BrowserPanel::bpmColumn, { "Dusk", "Bridge", "Coast", "Amber", "zz-missing.wav" },
                                       { "Amber", "Coast", "Bridge", "Dusk", "zz-missing.wav" } },
            { BrowserPanel::energyColumn, { "Dusk", "Amber", "Coast", "Bridge", "zz-missing.wav" },
                                          { "Bridge", "Coast", "Amber", "Dusk", "zz-missing.wav" } },
            { BrowserPanel::timeColumn, { "Bridge", "Dusk", "Amber", "Coast", "zz-missing.wav" },
                                        { "Coast", "Amber", "Dusk", "Bridge", "zz-missing.wav" } },
            { BrowserPanel::numberColumn, { "Amber", "Bridge", "Coast", "Dusk", "zz-missing.wav" },
                                          { "zz-missing.wav", "Dusk", "Coast", "Bridge", "Amber" } },
        };

        for (const auto& c : cases)
        {
            sortBy (c.column, true);
            EXPECT_EQ (shownTitles(), c.ascending) << "column " << c.column << " ascending";
            sortBy (c.column, false);
            EXPECT_EQ (shownTitles(), c.descending) << "column " << c.column << " descending";
        }

        // Match: scores fall from "Coast" (same key and tempo) down; checked
        // against the scores themselves, with the unanalysed row after them all.
        auto dusk = *processor.collection.getTrack ("/music/test/Dusk.flac");
        dusk.analyzed = false;
        put (dusk);
        panel.refresh();
        sortBy (BrowserPanel::matchColumn, true);
        const auto rows = panel.getRows();
        ASSERT_EQ (rows.size(), 5u);
        EXPECT_EQ (shownTitles()[0], "Coast");
        EXPECT_EQ (shownTitles()[3], "Dusk");
        EXPECT_EQ (shownTitles()[4], "zz-missing.wav");

        // Compares rows 0 with 1 and 1 with 2, the three analysed tracks. Dusk in row 3 is left
        // out because it is no longer analysed, and row 4 has no record to look up.
        for (size_t i = 0; i + 2 < 4; ++i)
            EXPECT_GE (panel.getMatchScore (*processor.collection.getTrack (rows[i])),
                       panel.getMatchScore (*processor.collection.getTrack (rows[i + 1])));
    }

    // Rows without a record order by their file name, which cannot be weighed
    // against numbers: every ordering must still be a strict weak ordering, or
    // the sort's result depends on the order it happens to compare in.
    TEST_F (BrowserInWindow, rowsWithoutRecordKeepTheNumberSortsConsistent)
    {
        show();
        makeSortingPlaylist();
        // Rows with and without a record alternate. Names such as "5.wav" look like numbers, which
        // makes a mix-up with the numeric values easier to catch. Two of the paths are not in the
        // playlist, because compareRows is called on paths directly.
        const juce::StringArray paths { "/music/test/Amber.flac", "/music/test/zz-missing.wav", "/music/test/Bridge.flac",
                                        "/music/test/00-missing.wav", "/music/test/Coast.flac", "/music/test/5.wav" };

        for (int column : { (int) BrowserPanel::bpmColumn, (int) BrowserPanel::energyColumn, (int) BrowserPanel::timeColumn,
                            (int) BrowserPanel::matchColumn, (int) BrowserPanel::titleColumn })
        {
            for (bool forwards : { true, false })
            {
                sortBy (column, forwards);

                for (const auto& a : paths)
                {
                    // A row never comes before itself.
                    EXPECT_FALSE (panel.compareRows (a, a));

                    for (const auto& b : paths)
                    {
                        // Two rows cannot each come before the other.
                        EXPECT_FALSE (panel.compareRows (a, b) && panel.compareRows (b, a)) << a << " / " << b;

                        for (const auto& c : paths)
                        {
                            // If a comes before b and b before c, then a must come before c.
                            if (panel.compareRows (a, b) && panel.compareRows (b, c))
                                EXPECT_TRUE (panel.compareRows (a, c)) << column << ": " << a << " < " << b << " < " << c;

                            // Two rows are equivalent when neither comes before the other, which
                            // is how std::sort sees a tie.
                            const auto equivalent = [&] (const juce::String& x, const juce::String& y)
                            { return ! panel.compareRows (x, y) && ! panel.compareRows (y, x); };

                            // Ties must carry over as well. If the row without a record tied with
                            // both Amber at 128 and Bridge at 122, those two would have to tie
                            // too, which their tempos rule out.
                            if (equivalent (a, b) && equivalent (b, c))
                                EXPECT_TRUE (equivalent (a, c)) << column << ": " << a << " ~ " << b << " ~ " << c;
                        }
                    }
                }

                // In number columns a row without a record never comes before one with a record,
                // in either direction. The title column is left out, since "zz-missing.wav"
                // rightly comes first when the text order is reversed.
                if (column != BrowserPanel::titleColumn)
                    EXPECT_FALSE (panel.compareRows ("/music/test/zz-missing.wav", "/music/test/Amber.flac"));
            }
        }
    }

    // The table orders text the way String::compareNatural does, but decides
    // most comparisons from a packed start of each text: spaces, digits,
    // punctuation, accents and long shared starts must all still agree.
    TEST_F (BrowserInWindow, textSortsAgreeWithNaturalOrderingOnAwkwardTitles)
    {
        // JUCE expects plain ASCII when a String is made from a char pointer, so text with accents
        // has to be passed as UTF-8 explicitly.
        const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
        // Grouped around spaces, digits, punctuation, accents and long shared starts; two of the
        // titles differ only in their 16th letter. The UTF-8 literals are split after the escape,
        // because a following "b" is a hex digit and would be read as part of it.
        const std::vector<juce::String> titles {
            "a", "a b", "a  b", "ab", " ab", "  ", "", "abc def ghij klm", "abc def ghij kl", "abc def ghij klmn",
            "abc def ghij kl m", "abc def ghij k", "Track 2", "track 10", "track 02", "Track 1b", "Zebra", "zebra!",
            "zebra", utf8 ("z\xc3\xa8" "bre"), utf8 ("\xc3\xa9" "lan"), "[intro]", "a-b", "a_b", "a{b",
            "abcdefghijklmnop", "abcdefghijklmnoq", "love me do", "love me", "loveme", "love  me do", "love\tme",
            "9 to 5", "99 luftballons", "abc ", "abc",
        };

        juce::StringArray paths;

        for (size_t i = 0; i < titles.size(); ++i)
        {
            // Numbered titles give unique paths, and the title under test is set afterwards.
            // "Zebra" and "zebra", or a blank title, therefore cannot disturb the paths.
            auto t = makeTrack ("t" + juce::String ((int) i), "A", "B", "C", 120.0, 1, 1, 100.0);
            t.title = titles[i];
            put (t);
            paths.add (t.path);
        }

        show();
        panel.refresh();

        for (bool forwards : { true, false })
        {
            sortBy (BrowserPanel::titleColumn, forwards);

            for (const auto& a : paths)
                for (const auto& b : paths)
                {
                    const auto natural = processor.collection.getTrack (a)->title.toLowerCase().compareNatural (
                        processor.collection.getTrack (b)->title.toLowerCase());
                    // Descending order asks for natural > 0 and does not just negate the ascending
                    // answer. Equal titles must give false in both directions, including a row
                    // compared with itself.
                    EXPECT_EQ (panel.compareRows (a, b), forwards ? natural < 0 : natural > 0)
                        << processor.collection.getTrack (a)->title << " / " << processor.collection.getTrack (b)->title;
                }

            // Starts in the order in which the tracks were added, and the stable sort keeps that
            // order for ties. "Zebra" (t16) and "zebra" (t18) are equal in lower case, so t16 is
            // expected first both ascending and descending.
            auto expected = std::vector<juce::String> (paths.begin(), paths.end());
            std::stable_sort (expected.begin(), expected.end(), [&] (const juce::String& a, const juce::String& b)
            {
                const auto natural = processor.collection.getTrack (a)->title.toLowerCase().compareNatural (
                    processor.collection.getTrack (b)->title.toLowerCase());
                return forwards ? natural < 0 : natural > 0;
            });

            EXPECT_EQ (panel.getRows(), expected);
        }
    }

    //==============================================================================
    TEST_F (BrowserInWindow, selectionMovesByKeysAndByBrowseActionsWithinTheRows)
    {
        for (int i = 0; i < 6; ++i)
            put (makeTrack ("Track " + juce::String (i), "A", "B", "C", 120.0 + i, i, 1 + i, 200.0));

        show();
        panel.refresh();

        // With nothing selected, either direction goes to row 0. At rows 5 and 0 the selection
        // stops and does not wrap round. With 1 and 3 selected, the step counts from the first, 1
        // + 1 = 2, and leaves a single row selected.
        const struct { std::vector<int> selected; int delta; int expected; } moves[] {
            { {}, 1, 0 },  { {}, -1, 0 }, { { 2 }, 1, 3 }, { { 3 }, -1, 2 },
            { { 5 }, 1, 5 }, { { 0 }, -1, 0 }, { { 1, 3 }, 1, 2 },
        };

        for (const auto& m : moves)
        {
            panel.getTable().deselectAllRows();

            // The last false keeps the rows already selected, so that { 1, 3 } really selects
            // both.
            for (auto row : m.selected)
                panel.getTable().selectRow (row, false, false);

            panel.moveSelection (m.delta);
            EXPECT_EQ (selectedRows(), std::vector<int> { m.expected });
        }

        panel.getTable().selectRow (1);
        focusOn (panel.getTable());
        pressKey (juce::KeyPress (juce::KeyPress::downKey));
        EXPECT_EQ (selectedRows(), std::vector<int> { 2 });
        // Two presses go from row 2 to row 0, one row for each.
        pressKey (juce::KeyPress (juce::KeyPress::upKey));
        pressKey (juce::KeyPress (juce::KeyPress::upKey));
        EXPECT_EQ (selectedRows(), std::vector<int> { 0 });

        // A search that empties the table leaves the browse actions nothing to do.
        typeSearch ("nothing like this");
        panel.moveSelection (1);
        EXPECT_TRUE (selectedRows().empty());
    }

    TEST_F (BrowserInWindow, shiftArrowsAndTheLoadButtonsLoadTheFirstSelectedTrack)
    {
        for (int i = 0; i < 4; ++i)
            put (makeTrack ("Track " + juce::String (i), "A", "B", "C", 120.0, i, 3, 200.0));

        show();
        panel.refresh();

        // Nothing selected: nothing to load.
        focusOn (panel.getTable());
        pressKey (juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0));
        EXPECT_TRUE (loads.empty());

        panel.getTable().selectRow (2);
        // Adds row 3 to the selection. Since the loads below all name Track 2, the first selected
        // row is the one that counts.
        panel.getTable().selectRow (3, false, false);
        focusOn (panel.getTable());
        pressKey (juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0));
        pressKey (juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0));
        // Right without Shift must load nothing. It would otherwise show up as a fifth entry in
        // loads.
        pressKey (juce::KeyPress (juce::KeyPress::rightKey));

        ql::test::TestMouse mouse (*window);
        mouse.click (panel.getLoadButton (1), { 10, 10 });
        mouse.click (panel.getLoadButton (0), { 10, 10 });

        // In order: Shift+Left to deck 0, Shift+Right to deck 1, the button of deck 1, then the
        // button of deck 0.
        const std::vector<std::pair<int, juce::String>> expected {
            { 0, "/music/test/Track 2.flac" }, { 1, "/music/test/Track 2.flac" },
            { 1, "/music/test/Track 2.flac" }, { 0, "/music/test/Track 2.flac" } };
        EXPECT_EQ (loads, expected);
    }

    TEST_F (BrowserInWindow, selectionSurvivesRebuildsAndASourceChoiceClearsIt)
    {
        show();
        makeSortingPlaylist();
        // Holds Amber twice, which shows whether the selection is kept by row or by path.
        auto index = processor.collection.createPlaylist ("Twice");
        processor.collection.addToPlaylist (index, { "/music/test/Amber.flac", "/music/test/Bridge.flac",
                                                     "/music/test/Amber.flac" });
        panel.selectSource ({ BrowserPanel::playlist, index, "Twice  (3)" });
        EXPECT_TRUE (selectedRows().empty());

        panel.getTable().selectRow (0);
        panel.refresh(); // the collection changed: a rebuild
        // Only row 0 was selected, but the rebuild restores the selection by path, and row 2 holds
        // the same path.
        EXPECT_EQ (selectedRows(), (std::vector<int> { 0, 2 }));

        // Titles in descending order put Bridge first, so the two Amber rows move and the
        // selection has to move with them.
        sortBy (BrowserPanel::titleColumn, false);
        EXPECT_EQ (panel.getSelectedPaths(), juce::StringArray ({ "/music/test/Amber.flac", "/music/test/Amber.flac" }));

        // Choosing a source clears the selection even if it is the one already shown. A refresh,
        // as above, keeps it.
        panel.selectSource (panel.getSource());
        EXPECT_TRUE (selectedRows().empty());

        // An index past the last playlist must give an empty table.
        panel.selectSource ({ BrowserPanel::playlist, 99, "Gone" });
        EXPECT_TRUE (panel.getRows().empty());
    }

    //==============================================================================
    TEST_F (BrowserInWindow, theReferenceIsTheLoadedDeckThatPlaysAndItsKeyFollowsThePitch)
    {
        // Deck 0 has key 1 and deck 1 has key 2, so the key tells which deck was chosen; -99 means
        // that none is expected. A playing deck wins over a stopped one, even if the stopped one
        // is the master. Between two equals the master wins, and with no master (-1) it is deck 0.
        const struct { bool loadA, loadB, playA, playB; int master; int expectedKey; } decks[] {
            { false, false, false, false, -1, -99 },
            { true, false, false, false, -1, 1 },
            { false, true, false, false, -1, 2 },
            { true, true, false, false, -1, 1 },
            { true, true, false, true, -1, 2 },
            { true, true, false, false, 1, 2 },
            { true, true, true, false, 1, 1 },   // 3 beats 2
            { true, true, true, true, 1, 2 },
            { true, true, true, true, -1, 1 },
        };

        for (const auto& d : decks)
        {
            // Empties both decks, so that no load or playing state from the previous row carries
            // over.
            unloadDeck (0);
            unloadDeck (1);

            if (d.loadA) loadDeck (0, "/a.flac", 124.0, 1, d.playA);
            if (d.loadB) loadDeck (1, "/b.flac", 124.0, 2, d.playB);

            processor.masterDeck = d.master;
            int key = -99;
            double tempo = 0.0;
            const bool found = panel.getReferenceKeyAndTempo (key, tempo);
            EXPECT_EQ (found, d.expectedKey != -99);

            if (found)
                EXPECT_EQ (key, d.expectedKey);
        }

        // Leaves deck 0 as the single candidate, so the cases below depend on its pitch alone.
        unloadDeck (1);
        processor.masterDeck = -1;
        setParameter (ql::makeDeckParamId ("tempoRange", 0), 1.0f); // 8 %

        // 12 x log2 of the speed-up, rounded: 1.009, 0.512 and 0.495 semitones.
        const struct { float fader; bool keylock; int expectedKey; } pitches[] {
            { 0.75f, false, 1 + 1 }, { 0.375f, false, 1 + 1 }, { 0.3625f, false, 1 },
            { 0.75f, true, 1 }, { -0.75f, false, 0 },
        };

        for (const auto& p : pitches)
        {
            loadDeck (0, "/a.flac", 124.0, 1, true);
            setParameter (ql::makeDeckParamId ("tempo", 0), p.fader);
            setParameter (ql::makeDeckParamId ("keylock", 0), p.keylock ? 1.0f : 0.0f);
            int key = -1;
            double tempo = 0.0;
            ASSERT_TRUE (panel.getReferenceKeyAndTempo (key, tempo));
            EXPECT_EQ (key, p.expectedKey) << p.fader;
            // The tempo follows the fader with keylock on or off: at 0.75 it is 124 x 1.06 =
            // 131.44.
            EXPECT_NEAR (tempo, 124.0 * (1.0 + p.fader * 0.08), 0.02);
        }
    }

    //==============================================================================
    struct RenderedRows : BrowserInWindow
    {
        // Row numbers in the playlist built by SetUp. They also index its tracks array, so the
        // order there must match; missing is the path added after the five tracks.
        static constexpr int onA = 0, onB = 1, played = 2, matching = 3, clashing = 4, missing = 5;

        void SetUp() override
        {
            // The base SetUp installs the load callback. It has to be called here because this
            // override replaces it.
            BrowserInWindow::SetUp();
            // Matching Track has the reference's tempo and key, 126 and 21. Clashing Track is at
            // 139, about 10.3 % faster, and in another key. The energies 6, 10, 1 and 0 serve the
            // segment checks.
            const ql::Track tracks[] {
                makeTrack ("Deck A Track", "One", "X", "House", 126.0, 21, 6, 300.0),
                makeTrack ("Deck B Track", "Two", "X", "House", 126.0, 21, 6, 300.0),
                makeTrack ("Played Track", "Three", "X", "House", 100.0, 5, 10, 300.0),
                makeTrack ("Matching Track", "Four", "X", "House", 126.0, 21, 1, 300.0),
                makeTrack ("Clashing Track", "Five", "X", "House", 139.0, 3, 0, 300.0),
            };

            juce::StringArray paths;

            for (const auto& t : tracks)
            {
                put (t);
                paths.add (t.path);
            }

            paths.add ("/music/test/Unknown File.wav");
            processor.collection.addToHistory (tracks[played].path);
            const auto index = processor.collection.createPlaylist ("Colours");
            processor.collection.addToPlaylist (index, paths);

            show (1300, 300);
            // Deck A plays and deck B is stopped, so the reference comes from deck A, while both
            // rows still count as loaded.
            loadDeck (0, tracks[onA].path, 126.0, 21, true);
            loadDeck (1, tracks[onB].path, 126.0, 21, false);
            panel.selectSource ({ BrowserPanel::playlist, index, "Colours" });
            panel.refresh();
        }

        juce::Image render (const juce::String& name)
        {
            // Lets pending layout and table updates finish before the picture is taken.
            pumpMessages (30);
            return ql::test::snapshotToArtefact (panel, name);
        }

        juce::Rectangle<int> cell (int column, int row)
        {
            // getCellPosition with true counts from the table's corner. Adding the table's
            // position turns that into panel coordinates, which is what the pictures use.
            return panel.getTable().getCellPosition (column, row, true) + panel.getTable().getPosition();
        }

        juce::Colour rowBackground (int row, bool selected = false)
        {
            // The selection fill lies directly on the base colour, so selected rows show no
            // stripe. An alpha of 0x47 is 71 / 255, about 28 %.
            if (selected)
                return tableBackground.overlaidWith (palette (2).withAlpha ((juce::uint8) 0x47));

            // Odd rows get a veil of about 2 % white. Even rows show the plain base colour.
            return (row & 1) != 0 ? tableBackground.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x05))
                                  : tableBackground;
        }

        /** The inked pixel of a text cell that stands out most from the row. */
        static juce::Colour inkOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
        {
            // Starting from the background means that a cell with nothing drawn in it returns the
            // background, which then fails the colour check.
            juce::Colour best = background;
            int bestDistance = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    // Sums the differences of the three channels. Smoothed edges of letters are
                    // blends between ink and background, so the pixel farthest away comes closest
                    // to the pure text colour.
                    const auto d = std::abs (c.getRed() - background.getRed()) + std::abs (c.getGreen() - background.getGreen())
                                 + std::abs (c.getBlue() - background.getBlue());

                    if (d > bestDistance)
                    {
                        bestDistance = d;
                        best = c;
                    }
                }

            return best;
        }

        juce::Colour inkAt (const juce::Image& image, int column, int row, bool selected = false)
        {
            // Shrinks the cell by 2 pixels on each side, so that lines along its edge are not
            // taken for text.
            return inkOf (image, cell (column, row).reduced (2), rowBackground (row, selected));
        }

        // Reads one pixel at the cell's middle height, x pixels from its left edge.
        juce::Colour barPixel (const juce::Image& image, int column, int row, int x)
        {
            const auto c = cell (column, row);
            return image.getPixelAt (c.getX() + x, c.getCentreY());
        }
    };

    TEST_F (RenderedRows, textTellsTheDeckThePlayedStateAndTheKeyAndTempoMatch)
    {
        const auto image = render ("browser-colours");
        const auto deckA = palette (17).brighter (0.2f), deckB = palette (12).brighter (0.2f);
        const juce::Colour good { 0xff2fd08cu }, poor { 0xffe0605au };

        // Deck A matches the reference exactly, yet its tempo and key must keep the deck colour
        // and not turn green. For rows that are not loaded, the match colours the key and tempo
        // cells but leaves the title alone.
        const struct { int row, column; juce::Colour expected; const char* what; } texts[] {
            { onA, BrowserPanel::titleColumn, deckA, "deck A title" },
            { onA, BrowserPanel::bpmColumn, deckA, "deck A tempo keeps the deck colour" },
            { onA, BrowserPanel::keyColumn, deckA, "deck A key keeps the deck colour" },
            { onB, BrowserPanel::titleColumn, deckB, "deck B title" },
            { onB, BrowserPanel::keyColumn, deckB, "deck B key" },
            { played, BrowserPanel::titleColumn, palette (6).brighter (0.25f), "played title" },
            { played, BrowserPanel::artistColumn, palette (6).brighter (0.25f), "played artist" },
            { matching, BrowserPanel::titleColumn, palette (5), "plain title" },
            { matching, BrowserPanel::keyColumn, good, "same key" },
            { matching, BrowserPanel::bpmColumn, good, "same tempo" },
            { clashing, BrowserPanel::keyColumn, poor, "clashing key" },
            { clashing, BrowserPanel::bpmColumn, poor, "tempo 10 % away" },
            { clashing, BrowserPanel::titleColumn, palette (5), "clashing title" },
            { missing, BrowserPanel::titleColumn, palette (6), "no record" },
        };

        for (const auto& t : texts)
            EXPECT_TRUE (coloursClose (inkAt (image, t.column, t.row), t.expected, 8))
                << t.what << ": " << inkAt (image, t.column, t.row).toDisplayString (true) << " vs "
                << t.expected.toDisplayString (true);

        // Match bars: none for loaded rows and rows without a record, a full
        // green bar for the match, a short red one for the clash.
        const auto width = cell (BrowserPanel::matchColumn, 0).getWidth();
        // Samples each bar near both ends. A full bar is green at 7 pixels from the left and at 10
        // from the right. The clash is red on the left but shows the empty bar colour on the
        // right.
        const struct { int row, x; juce::Colour expected; } bars[] {
            { onA, 8, rowBackground (onA) },         { onB, 8, rowBackground (onB) },
            { missing, 8, rowBackground (missing) }, { matching, 7, good },
            { matching, width - 10, good },          { clashing, 7, poor },
            { clashing, width - 10, palette (0) },
        };

        for (const auto& b : bars)
            EXPECT_TRUE (coloursClose (barPixel (image, BrowserPanel::matchColumn, b.row, b.x), b.expected))
                << "row " << b.row << " x " << b.x;

        // Energy: drawn for loaded rows too; 10 lights every segment in red, 1
        // one in blue, 0 nothing.
        const auto energyWidth = cell (BrowserPanel::energyColumn, 0).getWidth();
        // Repeats the layout of the energy cell: ten segments starting 28 pixels in, each at least
        // 1.5 wide. In a cell 134 wide the pitch would be 10, so segment 0 is read at x 33 and
        // segment 9 at x 123. A change to the drawing has to be repeated here.
        const auto pitch = juce::jmax ((energyWidth - 34) / 10.0f, 1.5f);
        const auto segment = [&] (int row, int i)
        { return barPixel (image, BrowserPanel::energyColumn, row, (int) (28 + (float) i * pitch + pitch * 0.5f)); };
        // Lit segments are drawn at an alpha of 0xe6, about 90 %, so the expected colour has to be
        // blended over that row's own background.
        const auto lit = [&] (int row, int energy)
        { return rowBackground (row).overlaidWith (BrowserPanel::getEnergyColour (energy).withAlpha ((juce::uint8) 0xe6)); };

        EXPECT_TRUE (coloursClose (segment (played, 0), lit (played, 10)));
        EXPECT_TRUE (coloursClose (segment (played, 9), lit (played, 10)));
        EXPECT_TRUE (coloursClose (segment (matching, 0), lit (matching, 1)));
        // Energy 1 lights segment 0 alone, so the next one shows the unlit colour. In the same way
        // energy 6 lights segments 0 to 5.
        EXPECT_TRUE (coloursClose (segment (matching, 1), palette (0)));
        EXPECT_TRUE (coloursClose (segment (onA, 5), lit (onA, 6)));
        EXPECT_TRUE (coloursClose (segment (onA, 6), palette (0)));
        // With energy 0 not even unlit segments are drawn, so the plain row background shows
        // through.
        EXPECT_TRUE (coloursClose (segment (clashing, 0), rowBackground (clashing)));
        EXPECT_GT (lit (played, 10).getRed(), lit (played, 10).getBlue());
        EXPECT_GT (lit (matching, 1).getBlue(), lit (matching, 1).getRed());
    }

    TEST_F (RenderedRows, selectedRowsAreFilledAndBrightenedAndNoReferenceMeansPlainColours)
    {
        // Selects a loaded row, so that the deck colour and the selection have to combine.
        panel.getTable().selectRow (onB);
        auto image = render ("browser-colours-selected");

        // A point 2 pixels inside the cell's corner shows the row fill and not the number.
        EXPECT_TRUE (coloursClose (image.getPixelAt (cell (BrowserPanel::numberColumn, onB).getX() + 2,
                                                     cell (BrowserPanel::numberColumn, onB).getY() + 2),
                                   rowBackground (onB, true)));
        // Brightened twice, by 0.2 for the deck and then by 0.3 for the selection. The order of
        // the steps matters for the result, and one step of 0.5 would give another colour.
        EXPECT_TRUE (coloursClose (inkAt (image, BrowserPanel::titleColumn, onB, true),
                                   palette (12).brighter (0.2f).brighter (0.3f), 8));
        EXPECT_TRUE (coloursClose (image.getPixelAt (cell (BrowserPanel::numberColumn, played).getX() + 2,
                                                     cell (BrowserPanel::numberColumn, played).getY() + 2),
                                   tableBackground));

        panel.getTable().deselectAllRows();
        // With both decks empty there is no reference. The refresh below has to come after this,
        // so that the panel draws from the new deck state.
        unloadDeck (0);
        unloadDeck (1);
        panel.refresh();
        image = render ("browser-colours-no-reference");

        // Without a reference, the row that was red before goes back to the plain text colour, as
        // does the green tempo below.
        EXPECT_TRUE (coloursClose (inkAt (image, BrowserPanel::keyColumn, clashing), palette (5), 8));
        EXPECT_TRUE (coloursClose (inkAt (image, BrowserPanel::bpmColumn, matching), palette (5), 8));
        EXPECT_TRUE (coloursClose (barPixel (image, BrowserPanel::matchColumn, matching, 8), rowBackground (matching)));
        // The row of the track that was on deck A also loses its deck colour.
        EXPECT_TRUE (coloursClose (inkAt (image, BrowserPanel::titleColumn, onA), palette (5), 8));
    }

    TEST (BrowserColours, matchAndEnergyColoursFollowTheirThresholds)
    {
        // Both limits belong to the better colour: 0.8 is still green and 0.7999 amber, 0.45 is
        // still amber and 0.4499 red.
        const struct { double score; juce::uint32 argb; } matches[] {
            { 1.0, 0xff2fd08c }, { 0.8, 0xff2fd08c }, { 0.7999, 0xffffc04d }, { 0.45, 0xffffc04d },
            { 0.4499, 0xffe0605a }, { 0.0, 0xffe0605a },
        };

        for (const auto& m : matches)
            EXPECT_EQ (BrowserPanel::getMatchColour (m.score).getARGB(), m.argb) << m.score;

        // The hue runs from blue at energy 1 to red at energy 10, and values above 10 are drawn as
        // 10.
        EXPECT_NEAR (BrowserPanel::getEnergyColour (1).getHue(), 0.62f, 0.01f);
        EXPECT_NEAR (BrowserPanel::getEnergyColour (10).getHue(), 0.0f, 0.01f);
        EXPECT_EQ (BrowserPanel::getEnergyColour (15).getARGB(), BrowserPanel::getEnergyColour (10).getARGB());

        // Seconds are rounded before they are split, so 59.6 becomes 60 and reads "1:00". Minutes
        // run on past the hour: 3665 = 61 x 60 + 5. Zero and negative lengths give an empty text.
        const struct { double seconds; const char* text; } lengths[] {
            { 0.0, "" }, { -3.0, "" }, { 187.0, "3:07" }, { 3665.0, "61:05" }, { 59.6, "1:00" },
        };

        for (const auto& l : lengths)
            EXPECT_EQ (BrowserPanel::formatLength (l.seconds), juce::String (l.text));
    }

    //==============================================================================
    TEST_F (BrowserInWindow, aCollectionOfSomeHundredTracksIsPictured)
    {
        for (int i = 0; i < 300; ++i)
            put (ql::test::makeGeneratedTrack (i));

        // Relies on the generator giving the same track for the same number, so these paths match
        // two records put in above.
        const auto a = ql::test::makeGeneratedTrack (3), b = ql::test::makeGeneratedTrack (8);
        loadDeck (0, a.path, a.bpm, a.key, true);
        loadDeck (1, b.path, b.bpm, b.key, false);

        for (int i : { 11, 12, 15 })
            processor.collection.addToHistory (ql::test::makeGeneratedTrack (i).path);

        show (1400, 620);
        panel.refresh();
        panel.getTable().selectRow (4);
        ql::test::snapshotToArtefact (panel, "browser-collection");

        sortBy (BrowserPanel::matchColumn, true);
        ql::test::snapshotToArtefact (panel, "browser-collection-by-match");

        typeSearch ("deep");
        sortBy (BrowserPanel::bpmColumn, false);
        ql::test::snapshotToArtefact (panel, "browser-search-deep-by-bpm");
        // The pictures are not compared with anything. The checks here only make sure that the
        // search kept a fair number of rows and dropped at least one.
        EXPECT_GT (panel.getRows().size(), 10u);
        EXPECT_LT (panel.getRows().size(), 300u);
    }
}
