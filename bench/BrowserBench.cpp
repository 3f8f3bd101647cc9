#include <benchmark/benchmark.h>

#include "browser/BrowserPanel.h"
#include "engine/SornProcessor.h"

#include "tests/browser/BrowserTestSupport.h"

// The track table over a collection of 100,000 tracks, timed on the message
// thread: the work behind a keystroke in the search box or a click on a column
// header must fit in one frame (16 ms).
namespace
{
    constexpr int numTracks = 100000;

    ql::Track makeTrack (int i)
    {
        auto t = ql::test::makeGeneratedTrack (i, "/home/dj/Music/Library/Crate " + juce::String (i % 211));
        juce::Random random (i);
        juce::String word;

        for (int letter = 0; letter < 3 + random.nextInt (6); ++letter)
            word << juce::String::charToString ((juce::juce_wchar) ((letter == 0 ? 'A' : 'a') + random.nextInt (26)));

        t.title = word + " " + t.title;
        return t;
    }

    struct LargeBrowser
    {
        LargeBrowser()
        {
            // Titles are made distinct, as in a real library; artists, albums
            // and genres repeat.
            for (int i = 0; i < numTracks; ++i)
                processor.collection.putTrack (makeTrack (i));

            auto& slot = processor.trackSlots[0];
            const auto reference = ql::test::makeGeneratedTrack (7);
            slot.audio = std::make_shared<ql::TrackAudio>();
            slot.path = reference.path;
            slot.bpm = 124.0;
            slot.key = 21;
            processor.deckPlayers[0].playingPublished = true;

            panel.setSize (1400, 600);
            panel.refresh();
        }

        void reset()
        {
            panel.getSearchBox().setText ({}, false);
            panel.sortOrderChanged (0, true);
        }

        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        ql::BrowserPanel panel { processor };
    };

    LargeBrowser& getBrowser()
    {
        static LargeBrowser browser;
        return browser;
    }

    void buildRows (benchmark::State& state)
    {
        auto& b = getBrowser();
        b.reset();

        for (auto _ : state)
            b.panel.rebuildRows();

        state.counters["rows"] = (double) b.panel.getRows().size();
    }

    // Each keystroke narrows or widens the search by one letter, as typing does.
    void searchKeystroke (benchmark::State& state)
    {
        auto& b = getBrowser();
        b.reset();
        const juce::StringArray texts { "d", "de", "dee", "deep", "deep ", "deep h", "deep ho", "deep hou" };
        int i = 0;

        for (auto _ : state)
        {
            b.panel.getSearchBox().setText (texts[i++ % texts.size()], false);
            b.panel.rebuildRows(); // what the text-change callback does
        }

        b.reset();
    }

    // The same keystrokes while the table is sorted by title: each one sorts too.
    void searchKeystrokeSortedByTitle (benchmark::State& state)
    {
        auto& b = getBrowser();
        b.reset();
        b.panel.sortOrderChanged (ql::BrowserPanel::titleColumn, true);
        const juce::StringArray texts { "d", "de", "dee", "deep", "deep ", "deep h", "deep ho", "deep hou" };
        int i = 0;

        for (auto _ : state)
        {
            b.panel.getSearchBox().setText (texts[i++ % texts.size()], false);
            b.panel.rebuildRows();
        }

        b.reset();
    }

    void sortByColumn (benchmark::State& state)
    {
        auto& b = getBrowser();
        b.reset();
        const auto column = (int) state.range (0);
        bool forwards = true;

        for (auto _ : state)
        {
            b.panel.sortOrderChanged (column, forwards);
            forwards = ! forwards;
        }

        b.reset();
    }

    void refreshTick (benchmark::State& state)
    {
        auto& b = getBrowser();
        b.reset();
        b.panel.refresh();

        for (auto _ : state)
            b.panel.refresh();
    }

    // While the worker analyses, every tick finds the collection changed and
    // rebuilds: the cost of a tick during a scan, sorted by tempo.
    void refreshTickAfterAChange (benchmark::State& state)
    {
        auto& b = getBrowser();
        b.reset();
        b.panel.sortOrderChanged (ql::BrowserPanel::bpmColumn, true);
        int i = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            auto t = makeTrack (i);
            t.energy = 1 + (t.energy + 1) % 10;
            b.processor.collection.putTrack (t);
            ++i;
            state.ResumeTiming();
            b.panel.refresh();
        }

        b.reset();
    }
}

BENCHMARK (buildRows)->Unit (benchmark::kMillisecond);
BENCHMARK (searchKeystroke)->Unit (benchmark::kMillisecond);
BENCHMARK (searchKeystrokeSortedByTitle)->Unit (benchmark::kMillisecond);
BENCHMARK (sortByColumn)->DenseRange (2, 10)->Unit (benchmark::kMillisecond);
BENCHMARK (refreshTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (refreshTickAfterAChange)->Unit (benchmark::kMillisecond);
