/*
 * Checks that a browser panel which lives through many changes, searches and sorts shows the right
 * rows and keeps the right selection. The fixture fills one processor with tracks, folders, a
 * playlist and a history, and the panel under test reads from it. Most tests take the expected
 * rows from a second panel built on the same processor for that one comparison; the folder test
 * and the last one work them out from the collection's tracks instead. Collection changes reach
 * the long-lived panel through refresh(), so that call comes between a change and the comparison.
 */
#include "browser/BrowserPanel.h"
#include "engine/SornProcessor.h"
#include "library/TrackAnalysis.h"

#include "browser/BrowserTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

using ql::BrowserPanel;

// The table follows the collection by moving only the rows of the tracks that
// changed, and sorts and searches through keys it keeps per track. Whatever it
// keeps, its rows must be those a panel built from scratch shows, in the same
// order, with the same rows selected.
namespace
{
    // Decodes the bytes as UTF-8; the plain constructor from a char pointer is meant for ASCII
    // only and would not take the accented texts.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** Titles and artists as tags hold them: shared starts and ends, case,
        accents, digits. */
    ql::Track makeTaggedTrack (int i, const juce::String& folder)
    {
        // Repeated and empty strings weight the draw: of the nine starts, three are empty and two
        // are "The ". This makes equal and nearly equal titles common.
        static const char* starts[] { "The ", "The ", "the ", "THE ", "A ", "Love ", "", "", "" };
        // One literal is split before its final "e" because a hex escape takes in every hex digit
        // that follows, and "e" is one.
        static const char* words[] { "Love", "Night", "Caf\xc3\xa9", "cafe", "\xc3\x89t\xc3\xa9", "Ete", "Deep", "deep",
                                     "Track 2", "Track 10", "Track 02", "Heart", "Stra\xc3\x9f" "e", "Se\xc3\xb1orita" };
        static const char* ends[] { " (Original Mix)", " (Original Mix)", " (Extended Mix)", " - Original Mix", "", "" };
        static const char* artists[] { "DJ Brandt", "dj brandt", "The Arcade", "Ren\xc3\xa9", "Rene", "Marlow Tey" };

        // Seeded from the track number alone, so a number gives the same tags in every run and a
        // failure can be repeated. Track 2, for example, uses seed 67.
        juce::Random random (i * 31 + 5);
        auto t = ql::test::makeGeneratedTrack (i, folder);
        t.title = utf8 (starts[random.nextInt ((int) std::size (starts))]) + utf8 (words[random.nextInt ((int) std::size (words))])
                + utf8 (ends[random.nextInt ((int) std::size (ends))]);
        t.artist = utf8 (artists[random.nextInt ((int) std::size (artists))]);
        // The track number at the end keeps paths apart when titles repeat. Track 7 lands in
        // subfolder "1" with a name ending in " 7.flac", so tracks lie at least one level below
        // the folder.
        t.path = folder + "/" + juce::String (i % 3) + "/" + t.title + " " + juce::String (i) + ".flac";
        return t;
    }

    // Members are built in the order they are declared: the folders come from the configuration
    // home, and the panel needs the processor. Destruction runs the other way, so the panel goes
    // before the processor it refers to. Keep this order when adding members.
    struct Rows : ::testing::Test
    {
        ql::test::ScopedConfigHome configHome;
        juce::File music = configHome.folder.getChildFile ("Music");
        juce::File other = configHome.folder.getChildFile ("Other");
        SornProcessor processor;
        BrowserPanel panel { processor };
        // Number for the next generated track. It only counts up, so each track added with it gets
        // a path of its own.
        int nextTrack = 0;

        void SetUp() override
        {
            music.createDirectory();
            other.createDirectory();
            auto& collection = processor.collection;

            // Of these 40 tracks, every fourth, ten in all, goes to "Other" and thirty go to
            // "Music".
            for (int i = 0; i < 40; ++i)
                collection.putTrack (makeTaggedTrack (nextTrack++, (i % 4 == 0 ? other : music).getFullPathName()));

            // Paths that File tidies up before it compares them.
            auto odd = makeTaggedTrack (nextTrack++, music.getFullPathName() + "/sub/../sub");
            collection.putTrack (odd);
            odd = makeTaggedTrack (nextTrack++, music.getFullPathName() + "//twice");
            collection.putTrack (odd);
            // "MusicElsewhere" begins with the text of the music folder's path but is not inside
            // it, which a plain comparison of path starts would get wrong.
            odd = makeTaggedTrack (nextTrack++, music.getFullPathName() + "Elsewhere");
            collection.putTrack (odd);

            // The order matters to the tests: "Music" becomes folder 0 and "Other" folder 1.
            collection.addFolder (music.getFullPathName());
            collection.addFolder (other.getFullPathName());

            juce::StringArray entries;

            for (int i = 0; i < 12; ++i)
                entries.add (collection.getTracks()[(size_t) (i * 3)].path);

            entries.add (entries[2]);                              // listed twice
            entries.add (music.getChildFile ("gone.wav").getFullPathName()); // no record
            // Twelve tracks, one repeat and one path without a record make the 14 entries that the
            // first test names in its playlist item.
            collection.addToPlaylist (collection.createPlaylist ("Warm-up"), entries);

            for (int i = 0; i < 6; ++i)
                collection.addToHistory (collection.getTracks()[(size_t) (i * 5 + 1)].path);

            collection.addToHistory (other.getChildFile ("not in the collection.wav").getFullPathName());
        }

        // Picks tracks spread over the collection: with 43 tracks, 1 gives index 10 and 6 wraps
        // from 45 to 2. The result refers into the collection's own list, so a caller that goes on
        // to change the collection should copy it first.
        const ql::Track& someTrack (int i) const
        {
            const auto& tracks = processor.collection.getTracks();
            return tracks[(size_t) (i * 7 + 3) % tracks.size()];
        }

        // Puts a panel into a given state. The search text is set without a change message, so it
        // is the refresh at the end that must bring the rows up to date. Column 0 stands for no
        // sorting, which leaves the source's own order.
        void show (BrowserPanel& p, const BrowserPanel::SidebarItem& source, const juce::String& search, int column, bool forwards)
        {
            p.selectSource (source);
            p.getSearchBox().setText (search, false);
            p.sortOrderChanged (column, forwards);
            p.refresh();
        }

        // The panel exists only for this call, so nothing kept from earlier sorts or searches can
        // shape its rows. They are returned by value and outlive it.
        std::vector<juce::String> rowsOfAFreshPanel (const BrowserPanel::SidebarItem& source, const juce::String& search,
                                                     int column, bool forwards)
        {
            BrowserPanel fresh { processor };
            show (fresh, source, search, column, forwards);
            return fresh.getRows();
        }
    };

    // The first test runs from the first value to the last, so a new kind belongs between them. It
    // also needs a case in that test's switch, or its round would change nothing and pass.
    enum Change { tagRead, analysis, playCount, cuePoint, historyEntry, trackAdded, trackRemoved, trackAddedAndRemoved };

    // Runs 4 sources, 8 sort orders, 3 searches and 8 kinds of change, 768 rounds in all, on the
    // same panel and collection. Each round starts from what the earlier ones left behind.
    TEST_F (Rows, afterEveryKindOfChangeTheRowsAndTheSelectionAreThoseOfAFullRebuild)
    {
        const BrowserPanel::SidebarItem sources[] {
            { BrowserPanel::trackCollection, -1, "Track Collection" },
            { BrowserPanel::history, -1, "History" },
            { BrowserPanel::playlist, 0, "Warm-up  (14)" },
            { BrowserPanel::musicFolder, 0, "Music" },
        };

        const struct { int column; bool forwards; } sorts[] {
            { 0, true }, { BrowserPanel::numberColumn, false }, { BrowserPanel::titleColumn, true },
            { BrowserPanel::artistColumn, false }, { BrowserPanel::bpmColumn, true }, { BrowserPanel::keyColumn, false },
            { BrowserPanel::matchColumn, true }, { BrowserPanel::timeColumn, false },
        };

        const char* searches[] { "", "the", "mix deep" };

        // A reference deck, so that the "Match" column has scores to order by.
        auto& slot = processor.trackSlots[0];
        slot.audio = std::make_shared<ql::TrackAudio>();
        slot.path = "/elsewhere/reference.flac";
        slot.bpm = 124.0;
        slot.key = 21;

        auto& collection = processor.collection;
        int step = 0;

        // The step counts on through all rounds, so successive changes pick different tracks and
        // different values.
        const auto change = [&] (int kind)
        {
            ++step;
            // A copy, not a reference: the cases below change the collection and still need the
            // path afterwards.
            const auto t = someTrack (step);

            switch (kind)
            {
                case tagRead:
                {
                    auto changed = t;
                    // Only tags are taken from this track, and the changed record keeps its path.
                    // Its number is above 1000, while those given to added tracks stay below 400
                    // in this test, so the tags are not simply those of another track.
                    const auto tags = makeTaggedTrack (1000 + step, music.getFullPathName());
                    changed.title = tags.title;
                    changed.artist = tags.artist;
                    changed.album = tags.album;
                    changed.duration = tags.duration + 1.0;
                    collection.putTrack (changed);
                    break;
                }
                case analysis:
                {
                    ql::AnalysisResult result;
                    result.ok = true;
                    // Tempos run from 118 to 130 around the reference deck's 124, and keys from 0
                    // to 23. Step 14, for example, gives 119, key 14 and energy 5.
                    result.bpm = 118.0 + step % 13;
                    result.key = step % 24;
                    result.energy = 1 + step % 10;
                    collection.storeAnalysis (t.path, result);
                    break;
                }
                case playCount:    collection.markPlayed (t.path); break;
                case cuePoint:     collection.setCuePoint (t.path, 1.0 + step); break;
                case historyEntry: collection.addToHistory (t.path); break;
                case trackAdded:   collection.putTrack (makeTaggedTrack (nextTrack++, music.getFullPathName())); break;
                case trackRemoved: collection.removeTrack (t.path); break;
                case trackAddedAndRemoved:
                    // Two additions around a removal, all before a single refresh: the panel has
                    // to take in several changes at once, with the remaining tracks shifted in the
                    // list. A full cycle of changes leaves the collection one track larger, so the
                    // removals do not empty it.
                    collection.putTrack (makeTaggedTrack (nextTrack++, music.getFullPathName()));
                    collection.removeTrack (t.path);
                    collection.putTrack (makeTaggedTrack (nextTrack++, other.getFullPathName()));
                    break;
                default: break;
            }
        };

        for (const auto& source : sources)
        {
            for (const auto& sort : sorts)
            {
                for (const auto* search : searches)
                {
                    for (int kind = tagRead; kind <= trackAddedAndRemoved; ++kind)
                    {
                        show (panel, source, search, sort.column, sort.forwards);
                        // Checks the state before the change as well, so that a failure further
                        // down can be put down to the change.
                        ASSERT_EQ (panel.getRows(), rowsOfAFreshPanel (source, search, sort.column, sort.forwards));

                        // Every third row selected, and the last.
                        auto& table = panel.getTable();
                        table.deselectAllRows();

                        for (int row = 0; row < (int) panel.getRows().size(); row += 3)
                            table.selectRow (row, false, false);

                        // With no rows the index would be -1.
                        if (! panel.getRows().empty())
                            table.selectRow ((int) panel.getRows().size() - 1, false, false);

                        // Kept as paths, because the change may move the rows or remove them.
                        const auto selectedBefore = panel.getSelectedPaths();

                        change (kind);
                        panel.refresh();

                        const auto what = "source " + juce::String (source.kind) + ", column " + juce::String (sort.column)
                                        + (sort.forwards ? " up" : " down") + ", search \"" + search + "\", change "
                                        + juce::String (kind);

                        const auto expected = rowsOfAFreshPanel (source, search, sort.column, sort.forwards);
                        ASSERT_EQ (panel.getRows(), expected) << what;
                        EXPECT_EQ (panel.getSortColumnId(), sort.column) << what;
                        EXPECT_EQ (panel.isSortedForwards(), sort.forwards) << what;

                        std::vector<int> expectedSelection;

                        // The selection is expected to follow the path, not the row. A playlist
                        // that lists a track twice must show both rows selected even if only one
                        // was, and a path no longer listed drops out.
                        for (int row = 0; row < (int) expected.size(); ++row)
                            if (selectedBefore.contains (expected[(size_t) row]))
                                expectedSelection.push_back (row);

                        EXPECT_EQ (ql::test::getSelectedRows (table), expectedSelection) << what;
                    }
                }
            }
        }
    }

    // A letter typed narrows the search: the panel then filters the rows it
    // shows instead of building them again. Letter by letter, forwards and
    // back, the rows and the selection must be those of a panel that builds
    // them from scratch.
    TEST_F (Rows, typingAndErasingASearchLetterByLetterShowsTheRowsOfAFullRebuild)
    {
        // A space inside quotes does not part words, so typing or erasing a quote can change how
        // the rest of the text is split. That makes this harder than a search that simply gains
        // letters.
        const juce::String typed = "the \"love (\" MIX";

        for (const auto& source : { BrowserPanel::SidebarItem { BrowserPanel::trackCollection, -1, "Track Collection" },
                                    BrowserPanel::SidebarItem { BrowserPanel::musicFolder, 0, "Music" } })
        {
            // No sorting, a text column and a number column.
            for (int column : { 0, (int) BrowserPanel::titleColumn, (int) BrowserPanel::bpmColumn })
            {
                show (panel, source, {}, column, false);
                std::vector<juce::String> steps;

                // From the empty text to all 16 characters, and then back from 15 to none: 33
                // steps in all.
                for (int n = 0; n <= typed.length(); ++n)
                    steps.push_back (typed.substring (0, n));

                for (int n = typed.length(); --n >= 0;)
                    steps.push_back (typed.substring (0, n));

                for (const auto& text : steps)
                {
                    auto& table = panel.getTable();

                    // The selection is not cleared first, so rows that stayed selected from the
                    // step before are part of it too.
                    for (int row = 0; row < (int) panel.getRows().size(); row += 2)
                        table.selectRow (row, false, false);

                    const auto selectedBefore = panel.getSelectedPaths();
                    panel.getSearchBox().setText (text, false);
                    panel.rebuildRows(); // what the search box's change callback does

                    const auto expected = rowsOfAFreshPanel (source, text, column, false);
                    ASSERT_EQ (panel.getRows(), expected) << "search \"" << text << "\", column " << column;

                    std::vector<int> expectedSelection;

                    for (int row = 0; row < (int) expected.size(); ++row)
                        if (selectedBefore.contains (expected[(size_t) row]))
                            expectedSelection.push_back (row);

                    EXPECT_EQ (ql::test::getSelectedRows (table), expectedSelection) << "search \"" << text << "\"";
                }
            }
        }
    }

    // A text sort orders ranks of the texts, worked out once and then kept:
    // texts that came since (tags read) take their place among the others, and
    // the order must be that of a panel that ranks everything afresh.
    TEST_F (Rows, textsReadAfterASortTakeTheirPlaceInTheNextSort)
    {
        auto& collection = processor.collection;

        for (int i = 0; i < 400; ++i)
            collection.putTrack (makeTaggedTrack (nextTrack++, music.getFullPathName()));

        const BrowserPanel::SidebarItem everything { BrowserPanel::trackCollection, -1, "Track Collection" };
        // This first sort comes before any of the changes below, so each new text arrives when the
        // others have already been sorted.
        show (panel, everything, {}, BrowserPanel::titleColumn, true);

        for (int round = 0; round < 12; ++round)
        {
            // A copy that is edited and put back under the same path, so that the texts change but
            // no track is added.
            auto t = someTrack (round * 13);
            t.title = makeTaggedTrack (5000 + round, music.getFullPathName()).title + " " + juce::String (round % 3);
            // Even rounds bring an artist near the end of the order, such as "Zed 4". Odd rounds
            // all use "Aaron" at the front, a new text the first time and one already met from
            // then on, which also makes ties.
            t.artist = round % 2 == 0 ? "Zed " + juce::String (round) : juce::String ("Aaron");
            collection.putTrack (t);
            panel.refresh();

            for (int column : { (int) BrowserPanel::titleColumn, (int) BrowserPanel::artistColumn })
            {
                const bool forwards = round % 2 == 0;
                // No refresh follows, so the sort alone must leave the rows in the right order,
                // also when it turns from one column to the other.
                panel.sortOrderChanged (column, forwards);
                ASSERT_EQ (panel.getRows(), rowsOfAFreshPanel (everything, {}, column, forwards)) << "round " << round;
            }
        }
    }

    // The folder's rows are the tracks that File counts as inside it, at any
    // depth, in collection order; a folder whose name starts like it does not
    // count, and paths File tidies up count as File tidies them.
    TEST_F (Rows, aMusicFolderListsTheTracksFileCountsAsInsideIt)
    {
        for (int index = 0; index < 2; ++index)
        {
            show (panel, { BrowserPanel::musicFolder, index, "folder" }, {}, 0, true);
            const juce::File folder (processor.collection.getFolders()[index]);
            std::vector<juce::String> expected;

            for (const auto& t : processor.collection.getTracks())
                if (juce::File (t.path).isAChildOf (folder))
                    expected.push_back (t.path);

            // Two empty lists would be equal too, so this makes sure that there is something to
            // compare.
            EXPECT_FALSE (expected.empty());
            EXPECT_EQ (panel.getRows(), expected) << folder.getFullPathName();
        }
    }

    // Sorting and searching go through keys made once per track. The order and
    // the matches must stay those of comparing the lower-case texts with
    // compareNatural in a stable sort, and of finding each lower-case word, for
    // titles that share long starts, differ in case and accents only, or hold
    // numbers; enough rows that every stage of the sort takes part.
    TEST_F (Rows, sortsAndSearchesAgreeWithNaturalOrderingAndLowerCaseMatchingOnTrickyTitles)
    {
        auto& collection = processor.collection;

        for (int i = 0; i < 5200; ++i)
        {
            auto t = makeTaggedTrack (nextTrack++, music.getFullPathName());
            // Separate from the generator inside makeTaggedTrack() and seeded by the loop index,
            // so these titles and albums also repeat from run to run.
            juce::Random random (i);

            // Long shared starts that only differ far in, or not at all.
            if (i % 2 == 0)
                t.title = "The Love Of The Night In The City " + juce::String (random.nextInt (40))
                        + (random.nextBool() ? " (Original Mix)" : utf8 (" (\xc3\x89t\xc3\xa9 Mix)"));

            // Some of these albums differ only in a space at the end.
            if (i % 5 == 0)
                t.album = "Remixes, Vol. " + juce::String (random.nextInt (12)) + (random.nextBool() ? " " : "");

            collection.putTrack (t);
        }

        // Lower-case texts by path, made once so that the many comparisons below need not convert
        // them again.
        std::map<juce::String, std::array<juce::String, 4>> lowerTexts;

        for (const auto& t : collection.getTracks())
            lowerTexts[t.path] = { t.title.toLowerCase(), t.artist.toLowerCase(), t.album.toLowerCase(), t.genre.toLowerCase() };

        // Returns a reference into the map. Elements of a std::map stay where they are, so the
        // sort below can hold pointers to these texts.
        const auto lowerValue = [&] (const juce::String& path, int column) -> const juce::String&
        {
            const auto& texts = lowerTexts[path];

            switch (column)
            {
                case BrowserPanel::titleColumn:  return texts[0];
                case BrowserPanel::artistColumn: return texts[1];
                case BrowserPanel::albumColumn:  return texts[2];
                default:                         return texts[3];
            }
        };

        for (const auto* search : { "", "the", utf8 ("\xc3\xa9t\xc3\xa9").toRawUTF8(), "CAF", "mix ORIGINAL", "\"(original\"" })
        {
            const auto tokens = [&]
            {
                juce::StringArray words;
                // Splits at spaces except inside quotes: "mix ORIGINAL" becomes "mix" and
                // "original". An empty search gives no words at all.
                words.addTokens (juce::String (juce::CharPointer_UTF8 (search)).toLowerCase(), " ", "\"");
                words.removeEmptyStrings();
                return words;
            }();

            std::vector<juce::String> found;

            for (const auto& t : collection.getTracks())
            {
                // Of the path only the file name is searched, so the name of a folder does not
                // make its tracks match. The spaces keep a word from matching across the end of
                // one text and the start of the next.
                const auto haystack = (t.title + " " + t.artist + " " + t.album + " " + t.genre + " "
                                       + t.path.fromLastOccurrenceOf ("/", false, false)).toLowerCase();

                // Each word may stand anywhere, so "mix" and "original" both match "(Original
                // Mix)". With no words the condition holds for every track, which is what an empty
                // search should show.
                if (std::all_of (tokens.begin(), tokens.end(), [&] (const juce::String& w) { return haystack.contains (w); }))
                    found.push_back (t.path);
            }

            for (int column : { (int) BrowserPanel::titleColumn, (int) BrowserPanel::artistColumn,
                                (int) BrowserPanel::albumColumn, (int) BrowserPanel::genreColumn })
            {
                for (bool forwards : { true, false })
                {
                    show (panel, { BrowserPanel::trackCollection, -1, "Track Collection" }, juce::CharPointer_UTF8 (search),
                          column, forwards);

                    std::vector<std::pair<const juce::String*, juce::String>> byValue;

                    // The pairs start out in collection order, and the stable sort keeps that
                    // order among equal texts.
                    for (const auto& path : found)
                        byValue.emplace_back (&lowerValue (path, column), path);

                    std::stable_sort (byValue.begin(), byValue.end(), [&] (const auto& a, const auto& b)
                    {
                        const auto c = a.first->compareNatural (*b.first);
                        // Sorting backwards turns the comparison round and does not reverse the
                        // finished list. Two tracks with the same title therefore stay in
                        // collection order in both directions.
                        return forwards ? c < 0 : c > 0;
                    });

                    std::vector<juce::String> expected;

                    for (const auto& v : byValue)
                        expected.push_back (v.second);

                    ASSERT_EQ (panel.getRows(), expected) << "search \"" << search << "\", column " << column
                                                          << (forwards ? " up" : " down");
                }
            }
        }
    }
}
