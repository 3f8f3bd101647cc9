#include "browser/BrowserPanel.h"
#include "engine/SornProcessor.h"

#include "browser/BrowserTestSupport.h"
#include "library/CollectionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using ql::BrowserPanel;

// In a large collection the lower-case texts and sort keys of new tracks are
// made in the background, so that the first keystroke or text sort on a panel
// just shown does not wait for them. Whatever arrives, and whenever, the rows
// must end up those of matching and sorting the collection's texts as they are.
namespace
{
    constexpr int manyTracks = 8000; // enough that the texts are left to the background

    struct Texts : ::testing::Test
    {
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;

        void SetUp() override
        {
            for (int i = 0; i < manyTracks; ++i)
                processor.collection.putTrack (ql::test::makeGeneratedTrack (i));
        }

        /** The rows a search and a sort must give: the tracks whose lower-case
            texts hold every lower-case word, in collection order, stably sorted
            by compareNatural on the lower-case title when asked. */
        std::vector<juce::String> expectedRows (const juce::String& search, bool byTitle, bool forwards) const
        {
            juce::StringArray words;
            words.addTokens (search.toLowerCase(), " ", "\"");
            words.removeEmptyStrings();

            std::vector<const ql::Track*> found;

            for (const auto& t : processor.collection.getTracks())
            {
                const auto haystack = (t.title + " " + t.artist + " " + t.album + " " + t.genre + " "
                                       + t.path.fromLastOccurrenceOf ("/", false, false)).toLowerCase();

                if (std::all_of (words.begin(), words.end(), [&] (const juce::String& w) { return haystack.contains (w); }))
                    found.push_back (&t);
            }

            if (byTitle)
                std::stable_sort (found.begin(), found.end(), [&] (const ql::Track* a, const ql::Track* b)
                {
                    const auto c = a->title.toLowerCase().compareNatural (b->title.toLowerCase());
                    return forwards ? c < 0 : c > 0;
                });

            std::vector<juce::String> rows;

            for (const auto* t : found)
                rows.push_back (t->path);

            return rows;
        }

        static void type (BrowserPanel& panel, const juce::String& text)
        {
            panel.getSearchBox().setText (text, false);
            panel.rebuildRows(); // what the search box's change callback does
        }
    };

    TEST_F (Texts, aSearchAndASortMadeBeforeTheTextsExistShowTheRowsOfAFullRebuildOnceTheyArrive)
    {
        BrowserPanel panel { processor };
        panel.refresh(); // the panel's first tick lists the collection
        const auto listed = panel.getRows();
        ASSERT_EQ (listed, expectedRows ({}, false, true));

        // Tracks selected before the search stay selected where they match.
        panel.getTable().selectRangeOfRows (0, 40, true);
        const auto expected = expectedRows ("deep", true, false);
        std::vector<juce::String> selectedMatching;

        for (const auto& path : expected)
            if (std::find (listed.begin(), listed.begin() + 40, path) != listed.begin() + 40)
                selectedMatching.push_back (path);

        ASSERT_FALSE (selectedMatching.empty());

        // Neither the keystroke nor the click on the header waits for the texts
        // of every track: the rows stay as they are until the texts arrive.
        type (panel, "DEEP");
        EXPECT_EQ (panel.getRows(), listed);
        panel.sortOrderChanged (BrowserPanel::titleColumn, false);
        EXPECT_EQ (panel.getRows(), listed);

        ASSERT_TRUE (ql::test::pumpUntil ([&] { return panel.getRows() == expected; }, 30000))
            << panel.getRows().size() << " rows, " << expected.size() << " expected";

        const auto selected = panel.getSelectedPaths();
        EXPECT_EQ (std::vector<juce::String> (selected.begin(), selected.end()), selectedMatching);

        // Once made, the texts follow every later keystroke and sort at once.
        type (panel, "deep night");
        EXPECT_EQ (panel.getRows(), expectedRows ("deep night", true, false));
        panel.sortOrderChanged (BrowserPanel::titleColumn, true);
        EXPECT_EQ (panel.getRows(), expectedRows ("deep night", true, true));
    }

    // Records edited, added and removed while the background job works from its
    // copies: the texts it made of an edited record's old strings are never
    // shown.
    TEST_F (Texts, changesMadeWhileTheTextsAreMadeInTheBackgroundAreShown)
    {
        auto& collection = processor.collection;
        BrowserPanel panel { processor };
        panel.refresh();
        type (panel, "zyzzyva"); // no track matches yet; the job starts from the texts as they are now
        ASSERT_EQ (panel.getRows().size(), (size_t) manyTracks);

        auto edited = collection.getTracks()[5];
        edited.title = "Zyzzyva Dub";
        collection.putTrack (edited);

        auto retagged = collection.getTracks()[77];
        retagged.album = "ZYZZYVA EP";
        collection.putTrack (retagged);

        // So many new tracks at once that their texts and the edited ones are
        // left to the background too.
        for (int i = 0; i < 2500; ++i)
        {
            auto t = ql::test::makeGeneratedTrack (manyTracks + i);

            if (i == 1234)
                t.genre = "Zyzzyva Techno";

            collection.putTrack (t);
        }

        collection.removeTrack (collection.getTracks()[manyTracks - 10].path);
        panel.refresh();

        const auto expected = expectedRows ("zyzzyva", false, true);
        ASSERT_EQ (expected.size(), (size_t) 3);
        EXPECT_TRUE (ql::test::pumpUntil ([&] { return panel.getRows() == expected; }, 30000))
            << panel.getRows().size() << " rows";

        // And the index holds the texts of every record as it is now.
        for (const auto* search : { "deep", "extended", "zyzzyva techno" })
        {
            type (panel, search);
            EXPECT_EQ (panel.getRows(), expectedRows (search, false, true)) << search;
        }
    }

    // The first tick lists the collection before its index exists; a sort
    // asked for before the index is filled, and changes after, give the rows a
    // full rebuild gives.
    TEST_F (Texts, aSortAskedForWhileTheIndexIsFilledAndLaterChangesShowTheRowsOfAFullRebuild)
    {
        auto& collection = processor.collection;
        BrowserPanel panel { processor };
        panel.refresh();
        panel.sortOrderChanged (BrowserPanel::bpmColumn, false);

        const auto byTempo = [&]
        {
            std::vector<const ql::Track*> tracks;

            for (const auto& t : collection.getTracks())
                tracks.push_back (&t);

            std::stable_sort (tracks.begin(), tracks.end(), [] (const ql::Track* a, const ql::Track* b) { return a->bpm > b->bpm; });
            std::vector<juce::String> rows;

            for (const auto* t : tracks)
                rows.push_back (t->path);

            return rows;
        };

        ASSERT_TRUE (ql::test::pumpUntil ([&] { return panel.getRows() == byTempo(); }, 30000));

        auto faster = collection.getTracks()[10];
        faster.bpm = 174.0;
        faster.analyzed = true;
        collection.putTrack (faster);
        collection.removeTrack (collection.getTracks()[20].path);
        panel.refresh();
        EXPECT_EQ (panel.getRows(), byTempo());
        EXPECT_EQ (panel.getRows().front(), faster.path);

        panel.sortOrderChanged (BrowserPanel::numberColumn, true);
        std::vector<juce::String> listed;

        for (const auto& t : collection.getTracks())
            listed.push_back (t.path);

        EXPECT_EQ (panel.getRows(), listed);
    }

    TEST_F (Texts, aPanelDeletedWhileItsTextsAreMadeLeavesNothingBehind)
    {
        for (int waitMs : { 0, 1500 })
        {
            auto panel = std::make_unique<BrowserPanel> (processor);
            panel->refresh();
            type (*panel, "deep");

            // Deleted while the job runs, or after it posted its texts to a
            // panel that is gone before they are delivered.
            juce::Thread::sleep (waitMs);
            panel.reset();

            const auto until = juce::Time::getMillisecondCounterHiRes() + 500;
            ql::test::pumpUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > until; });
        }

        BrowserPanel panel { processor };
        panel.refresh();
        type (panel, "deep");
        const auto expected = expectedRows ("deep", false, true);
        EXPECT_TRUE (ql::test::pumpUntil ([&] { return panel.getRows() == expected; }, 30000));
    }
}
