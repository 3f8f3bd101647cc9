#include "browser/BrowserWindowFixture.h"
#include "support/MessageLoop.h"

namespace
{
    using ql::BrowserPanel;
    using ql::test::BrowserWindowTest;
    using ql::test::pumpMessages;
    using ql::test::pumpUntil;

    struct ReferenceAndStore : BrowserWindowTest
    {
        void put (const juce::String& title, double bpm, int key)
        {
            ql::Track t;
            t.path = "/music/match/" + title + ".flac";
            t.title = title;
            t.analyzed = true;
            t.bpm = bpm;
            t.key = key;
            processor.collection.putTrack (t);
        }

        /** A deck holding a playing track: the browser's reference. */
        void playOnDeck (int deck, const juce::String& path, double bpm, int key)
        {
            auto& slot = processor.trackSlots[(size_t) deck];
            slot.audio = std::make_shared<ql::TrackAudio>();
            slot.path = path;
            slot.bpm = bpm;
            slot.key = key;
            ++slot.version;
            processor.deckPlayers[(size_t) deck].playingPublished = true;
        }

        juce::String firstTitle()
        {
            const auto& rows = panel.getRows();
            const auto* t = rows.empty() ? nullptr : processor.collection.getTrack (rows.front());
            return t != nullptr ? t->title : juce::String();
        }

        void pressReturnInSearchBox()
        {
            auto& box = panel.getSearchBox();
            box.grabKeyboardFocus();
            box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            pumpMessages (30);
        }
    };

    // Sorted by Match, the table orders itself anew when the reference changes,
    // on the panel's periodic refresh, without any change in the collection.
    TEST_F (ReferenceAndStore, aTableSortedByMatchReordersWhenTheReferenceDeckChanges)
    {
        put ("Minor126", 126.0, 21);
        put ("Major100", 100.0, 5);
        put ("Other140", 140.0, 10);
        playOnDeck (0, "/music/elsewhere/a.flac", 126.0, 21);
        panel.refresh();
        panel.getTable().getHeader().setSortColumnId (BrowserPanel::matchColumn, true);
        pumpMessages (30);
        ASSERT_EQ (panel.getRows().size(), 3u);
        EXPECT_EQ (firstTitle(), "Minor126");

        // The other deck takes over as the reference (it plays, the first stops).
        playOnDeck (1, "/music/elsewhere/b.flac", 100.0, 5);
        processor.deckPlayers[0].playingPublished = false;
        panel.refresh();
        EXPECT_EQ (firstTitle(), "Major100");

        // Sorted by another column, a new reference leaves the order alone.
        panel.getTable().getHeader().setSortColumnId (BrowserPanel::titleColumn, true);
        pumpMessages (30);
        const auto byTitle = panel.getRows();
        playOnDeck (0, "/music/elsewhere/c.flac", 140.0, 10);
        processor.deckPlayers[1].playingPublished = false;
        panel.refresh();
        EXPECT_EQ (panel.getRows(), byTitle);
    }

    // Return in the search box searches the store while the store is the source:
    // without credentials that asks for them, remembering the query. With the
    // collection as the source, Return only filters (nothing goes to the store).
    TEST_F (ReferenceAndStore, returnInTheSearchBoxSearchesTheStoreOnlyWhileItIsTheSource)
    {
        auto& store = panel.getBeatportView();

        panel.getSearchBox().setText ("deep house", true);
        pressReturnInSearchBox();
        pumpMessages (200);
        EXPECT_EQ (store.getCredentialsDialog(), nullptr);

        panel.selectSource ({ 2, -1, "Beatport" });
        pumpMessages (30);
        panel.getSearchBox().setText ("   ", true);
        pressReturnInSearchBox();
        pumpMessages (200);
        EXPECT_EQ (store.getCredentialsDialog(), nullptr);

        panel.getSearchBox().setText ("deep house", true);
        pressReturnInSearchBox();
        EXPECT_TRUE (pumpUntil ([&] { return store.getCredentialsDialog() != nullptr; }, 10000));
    }
}
