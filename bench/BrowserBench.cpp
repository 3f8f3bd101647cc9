#include <benchmark/benchmark.h>

#include "browser/BrowserPanel.h"
#include "engine/SornProcessor.h"
#include "library/TrackAnalysis.h"

#include "tests/browser/BrowserTestSupport.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

// The track table over a large collection (10,000 and 100,000 tracks), timed on
// the message thread: the work behind a keystroke in the search box, a click on
// a column header or a change to the collection must fit in one frame (16 ms).
//
// The texts are made the way real tags look, because that is what makes text
// sorts slow: titles that share their first words ("The ...", "Love ...") and
// their ends ("(Original Mix)"), artists such as "DJ ..." and "The ...", mixed
// case, accents, digits, and albums like "Remixes, Vol. 2".
namespace
{
    const char* const titleWords[] {
        "Love", "Night", "Light", "Dream", "Fire", "Heart", "Time", "Soul", "Dance", "Music", "Feel", "Body",
        "Deep", "Sun", "Moon", "Rain", "Gold", "Rise", "Fall", "Move", "Groove", "Shadow", "Summer", "Paradise",
        "Echo", "Motion", "Desire", "Freedom", "Tonight", "Forever", "Together", "Higher", "Burning", "Falling",
        "Running", "Waiting", "Lost", "Found", "Alive", "Electric", "Midnight", "City", "Ocean", "Sky", "Stars",
        "World", "Way", "Home", "Place", "Feeling", "Caf\xc3\xa9", "D\xc3\xa9j\xc3\xa0 Vu", "Se\xc3\xb1orita",
        "\xc3\x9c" "ber", "No\xc3\xabl", "Ma\xc3\xb1" "ana", "\xc3\x89t\xc3\xa9", "R\xc3\xaave", "Espa\xc3\xb1" "a",
        "Ni\xc3\xb1" "a", "Fa\xc3\xa7" "ade", "Blue", "Red", "Black", "White", "Silver", "Golden", "Wild", "Free",
        "Strange", "Sweet", "Cold", "Hot", "Sacred", "Secret", "Hidden", "Broken", "Endless", "Infinite", "Eternal",
        "Sunrise", "Sunset", "Horizon", "Journey", "Voyage", "Memory", "Memories", "Reflection", "Vision",
        "Illusion", "Emotion", "Devotion", "Revolution", "Evolution", "Gravity", "Energy", "System", "Machine",
        "Rhythm", "Bassline", "Jack", "House", "Acid", "Techno", "Disco", "Funk", "Jazz", "Samba", "Tango",
    };

    const char* const titleStarts[] { "The ", "The ", "A ", "Love ", "I ", "I Feel ", "In The ", "Let The ", "Don't ",
                                      "You ", "My ", "Into The ", "", "", "", "", "", "", "", "" };

    const char* const titleEnds[] { " (Original Mix)", " (Original Mix)", " (Original Mix)", " (Extended Mix)",
                                    " (Radio Edit)", " (Club Mix)", " (Dub Mix)", " (Remix)", " - Original Mix",
                                    " (Instrumental)", " (Vocal Mix)", " Pt. 2", " 2", " 10", "", "", "", "" };

    const char* const artistFirst[] { "DJ", "The", "MC", "Dr.", "Lady", "Little", "Big", "Kid", "Mr.", "Los", "Les",
                                      "Sven", "Anna", "Jos\xc3\xa9", "Ren\xc3\xa9", "Bj\xc3\xb6rn", "Mar\xc3\xad" "a",
                                      "Kassia", "Noor", "Ivo", "Lumen", "Marlow", "Saskia", "Tom", "Eva" };

    const char* const artistSecond[] { "Brandt", "Vell", "Field", "Tey", "Oyelaran", "Arcade", "Collective", "Sound System",
                                       "Orchestra", "Project", "Brothers", "Sisters", "M\xc3\xbcller", "Garc\xc3\xad" "a",
                                       "L\xc3\xb3pez", "Dupr\xc3\xa9", "Nilsson", "Kowalski", "Okafor", "Tanaka", "Rossi" };

    const char* const genres[] { "Deep House", "Techno", "Tech House", "Progressive House", "Minimal / Deep Tech",
                                 "Melodic House & Techno", "Afro House", "Nu Disco / Disco", "Drum & Bass", "Trance",
                                 "House", "Electronica", "Indie Dance", "Organic House / Downtempo", "Breaks" };

    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    template <size_t n>
    juce::String pick (juce::Random& random, const char* const (&list)[n])
    {
        return utf8 (list[(size_t) random.nextInt ((int) n)]);
    }

    /** The same track for the same index every run. */
    ql::Track makeTrack (int i, const juce::String& root)
    {
        juce::Random random ((juce::int64) i * 104729 + 7);
        auto t = ql::test::makeGeneratedTrack (i, root);

        auto title = pick (random, titleStarts) + pick (random, titleWords);

        for (int w = random.nextInt (3); --w >= 0;)
            title << " " << pick (random, titleWords);

        title << pick (random, titleEnds);

        // Some tags come in capitals or in lower case.
        const auto caseStyle = random.nextInt (12);
        t.title = caseStyle == 0 ? title.toUpperCase() : (caseStyle == 1 ? title.toLowerCase() : title);

        t.artist = pick (random, artistFirst) + " " + pick (random, artistSecond);

        if (random.nextInt (6) == 0)
            t.artist << " & " << pick (random, artistFirst) + " " + pick (random, artistSecond);

        const auto albumKind = random.nextInt (4);
        t.album = albumKind == 0 ? juce::String ("Remixes, Vol. ") + juce::String (1 + random.nextInt (12))
                : albumKind == 1 ? pick (random, titleWords) + " EP"
                : albumKind == 2 ? "The " + pick (random, titleWords) + " " + pick (random, titleWords) + " LP"
                                 : title.upToFirstOccurrenceOf (" (", false, false);
        t.genre = pick (random, genres);

        // Artist folders holding album folders, as a tagger files them.
        t.path = root + "/" + t.artist + "/" + t.album + "/" + juce::String (1 + i % 14).paddedLeft ('0', 2) + " "
               + t.title + " " + juce::String (i) + ".flac";
        return t;
    }

    struct LargeBrowser
    {
        explicit LargeBrowser (int count) : numTracks (count)
        {
            musicFolder.createDirectory();

            for (int i = 0; i < numTracks; ++i)
                processor.collection.putTrack (makeTrack (i, musicFolder.getFullPathName()));

            processor.collection.addFolder (musicFolder.getFullPathName());

            auto& slot = processor.trackSlots[0];
            const auto reference = makeTrack (7, musicFolder.getFullPathName());
            slot.audio = std::make_shared<ql::TrackAudio>();
            slot.path = reference.path;
            slot.bpm = 124.0;
            slot.key = 21;
            processor.deckPlayers[0].playingPublished = true;

            panel.setSize (1400, 600);
            panel.refresh();

            // The panel fills its index and makes its texts through the message
            // loop: the other benchmarks time a panel that has them.
            panel.getSearchBox().setText ("d", false);
            panel.rebuildRows();
            const auto start = juce::Time::getMillisecondCounterHiRes();

            while (panel.getRows().size() == (size_t) numTracks && juce::Time::getMillisecondCounterHiRes() - start < 60000)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            panel.getSearchBox().setText ({}, false);
            panel.rebuildRows();
        }

        void reset()
        {
            panel.getSearchBox().setText ({}, false);
            panel.selectSource ({ ql::BrowserPanel::trackCollection, -1, "Track Collection" });
            panel.sortOrderChanged (0, true);
            panel.refresh();
        }

        void showMusicFolder()
        {
            panel.selectSource ({ ql::BrowserPanel::musicFolder, 0, musicFolder.getFileName() });
        }

        const ql::Track& someTrack (int i) const
        {
            const auto& tracks = processor.collection.getTracks();
            return tracks[(size_t) ((i * 7919) % (int) tracks.size())];
        }

        int numTracks;
        ql::test::ScopedConfigHome configHome;
        juce::File musicFolder = configHome.folder.getChildFile ("Music");
        SornProcessor processor;
        ql::BrowserPanel panel { processor };
        int added = 0;
    };

    // The panels live across benchmarks, but must go while JUCE still runs (their
    // timers and the processor need the message manager and the timer thread):
    // JUCE deletes this holder as it shuts down, before main returns, in the
    // reverse order of creation, so the holder is made after the first panel has
    // started the timer thread.
    struct LargeBrowsers : juce::DeletedAtShutdown
    {
        ~LargeBrowsers() override { clearSingletonInstance(); }

        std::map<int, std::unique_ptr<LargeBrowser>> browsers;

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (LargeBrowsers)
    };

    JUCE_IMPLEMENT_SINGLETON (LargeBrowsers)

    LargeBrowser& getBrowser (int numTracks)
    {
        if (auto* holder = LargeBrowsers::getInstanceWithoutCreating())
            if (auto found = holder->browsers.find (numTracks); found != holder->browsers.end())
                return *found->second;

        auto made = std::make_unique<LargeBrowser> (numTracks);
        auto& b = LargeBrowsers::getInstance()->browsers[numTracks];
        b = std::move (made);
        return *b;
    }

    //==============================================================================
    // What happens to the collection while a DJ plays and the worker scans; each
    // is followed by the browser's next tick.
    enum ChangeKind { tagRead, analysis, playCount, cuePoint, historyEntry, trackAdded, trackRemoved };

    void makeChange (LargeBrowser& b, int kind, int i)
    {
        auto& collection = b.processor.collection;

        switch (kind)
        {
            case tagRead:
            {
                auto t = b.someTrack (i);
                const auto fresh = makeTrack (i + 500000, b.musicFolder.getFullPathName());
                t.title = fresh.title;
                t.artist = fresh.artist;
                t.album = fresh.album;
                t.genre = fresh.genre;
                t.duration = fresh.duration;
                collection.putTrack (t);
                break;
            }
            case analysis:
            {
                ql::AnalysisResult result;
                result.ok = true;
                result.bpm = 120.0 + (i % 900) / 100.0;
                result.key = i % 24;
                result.energy = 1 + i % 10;
                collection.storeAnalysis (b.someTrack (i).path, result);
                break;
            }
            case playCount:    collection.markPlayed (b.someTrack (i).path); break;
            case cuePoint:     collection.setCuePoint (b.someTrack (i).path, 1.0 + (i % 100)); break;
            case historyEntry: collection.addToHistory (b.someTrack (i).path); break;
            case trackAdded:   collection.putTrack (makeTrack (1000000 + b.added++, b.musicFolder.getFullPathName())); break;
            case trackRemoved: collection.removeTrack (b.someTrack (i).path); break;
            default: break;
        }
    }

    /** A change to the collection while a music folder is shown sorted by title:
        the cost of the browser's next tick. Arguments: tracks, change kind,
        1 with every row selected. */
    void collectionChange (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();
        b.showMusicFolder();
        b.panel.sortOrderChanged (ql::BrowserPanel::titleColumn, true);

        if (state.range (2) != 0)
            b.panel.getTable().selectRangeOfRows (0, b.panel.getTable().getNumRows() - 1, true);
        else
            b.panel.getTable().selectRow (b.panel.getTable().getNumRows() / 2);

        int i = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            makeChange (b, (int) state.range (1), i++);
            state.ResumeTiming();
            b.panel.refresh();
        }

        state.counters["rows"] = (double) b.panel.getRows().size();
        b.panel.getTable().deselectAllRows();
        b.reset();
    }

    /** While the worker analyses, every tick finds the collection changed: the
        whole collection shown, sorted by tempo. */
    void collectionChangeSortedByTempo (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();
        b.panel.sortOrderChanged (ql::BrowserPanel::bpmColumn, true);
        int i = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            makeChange (b, analysis, i++);
            state.ResumeTiming();
            b.panel.refresh();
        }

        b.reset();
    }

    /** Showing the music folder: a click in the sidebar. */
    void showFolder (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();

        for (auto _ : state)
            b.showMusicFolder();

        state.counters["rows"] = (double) b.panel.getRows().size();
        b.reset();
    }

    /** A panel shown for the first time (the window opening): built and given
        its first tick, which lists the collection. */
    void showPanel (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();

        for (auto _ : state)
        {
            auto panel = std::make_unique<ql::BrowserPanel> (b.processor);
            panel->setSize (1400, 600);
            panel->refresh();

            state.PauseTiming();
            panel.reset();
            state.ResumeTiming();
        }
    }

    /** A click on the title header right after a tag read changed a title. */
    void sortAfterATagRead (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();
        bool forwards = true;
        int i = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            makeChange (b, tagRead, i++);
            b.panel.refresh();
            state.ResumeTiming();

            b.panel.sortOrderChanged (ql::BrowserPanel::titleColumn, forwards);
            forwards = ! forwards;
        }

        b.reset();
    }

    //==============================================================================
    /** The first letter typed into a panel that was just shown. */
    void firstSearchKeystroke (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();

        for (auto _ : state)
        {
            state.PauseTiming();
            auto panel = std::make_unique<ql::BrowserPanel> (b.processor);
            panel->setSize (1400, 600);
            panel->refresh();
            state.ResumeTiming();

            panel->getSearchBox().setText ("d", false);
            panel->rebuildRows(); // what the text-change callback does

            state.PauseTiming();
            panel.reset();
            state.ResumeTiming();
        }
    }

    /** The first letter typed into a panel shown a few seconds ago: its ticks
        (about ten a second) have run meanwhile. */
    void firstSearchKeystrokeAfterTicks (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();

        for (auto _ : state)
        {
            state.PauseTiming();
            auto panel = std::make_unique<ql::BrowserPanel> (b.processor);
            panel->setSize (1400, 600);

            // The panel's texts are made in the background and handed over
            // through the message loop, which runs between ticks.
            for (int tick = 0; tick < 100; ++tick)
            {
                panel->refresh();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            }

            state.ResumeTiming();

            panel->getSearchBox().setText ("d", false);
            panel->rebuildRows();

            state.PauseTiming();
            panel.reset();
            state.ResumeTiming();
        }
    }

    double getThreadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    /** The first letter typed right after the panel's first tick, before its
        index and texts exist: the keystroke itself, then the message loop
        until the rows show the search. longestMessageMs bounds from above the
        longest the message thread was held meanwhile (index slices, copies for
        the background job, the texts' arrival and the rebuild), in the message
        thread's own CPU time, so that a wait for the scheduler on a loaded
        machine does not count; shownAfterMs is
        how long after the keystroke the rows showed the search. */
    void searchBeforeTheIndexIsReady (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();
        double longest = 0.0, shownAfter = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            auto panel = std::make_unique<ql::BrowserPanel> (b.processor);
            panel->setSize (1400, 600);
            panel->refresh();
            const auto listed = panel->getRows().size();
            state.ResumeTiming();

            panel->getSearchBox().setText ("d", false);
            panel->rebuildRows();

            state.PauseTiming();
            const auto typed = juce::Time::getMillisecondCounterHiRes();

            while (panel->getRows().size() == listed && juce::Time::getMillisecondCounterHiRes() - typed < 20000)
            {
                const auto before = getThreadCpuMs();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                longest = std::max (longest, getThreadCpuMs() - before);
            }

            shownAfter = std::max (shownAfter, juce::Time::getMillisecondCounterHiRes() - typed);
            panel.reset();
            state.ResumeTiming();
        }

        state.counters["longestMessageMs"] = longest;
        state.counters["shownAfterMs"] = shownAfter;
    }

    const juce::StringArray keystrokes { "d", "de", "dee", "deep", "deep ", "deep h", "deep ho", "deep hou",
                                         "deep ho", "deep h", "deep ", "deep", "dee", "de", "d", "" };

    // Each keystroke narrows or widens the search by one letter, as typing does.
    void searchKeystroke (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();

        if (state.range (1) != 0)
            b.panel.sortOrderChanged (ql::BrowserPanel::titleColumn, true);

        b.panel.getSearchBox().setText ("x", false);
        b.panel.rebuildRows();
        int i = 0;

        for (auto _ : state)
        {
            b.panel.getSearchBox().setText (keystrokes[i++ % keystrokes.size()], false);
            b.panel.rebuildRows();
        }

        b.reset();
    }

    /** A click on a column header; both directions in turn. */
    void sortByColumn (benchmark::State& state)
    {
        auto& b = getBrowser ((int) state.range (0));
        b.reset();
        const auto column = (int) state.range (1);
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
        auto& b = getBrowser ((int) state.range (0));
        b.reset();
        b.panel.refresh();

        for (auto _ : state)
            b.panel.refresh();
    }

    void changeArguments (benchmark::internal::Benchmark* bench)
    {
        for (int tracks : { 10000, 100000 })
        {
            for (int kind = tagRead; kind <= trackRemoved; ++kind)
                bench->Args ({ tracks, kind, 0 });

            bench->Args ({ tracks, tagRead, 1 });
        }
    }

    void sortArguments (benchmark::internal::Benchmark* bench)
    {
        for (int tracks : { 10000, 100000 })
            for (int column = 2; column <= 10; ++column)
                bench->Args ({ tracks, column });
    }
}

BENCHMARK (collectionChange)->Apply (changeArguments)->ArgNames ({ "tracks", "kind", "allSelected" })
    ->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (collectionChangeSortedByTempo)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (40);
BENCHMARK (showFolder)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (showPanel)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (sortAfterATagRead)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (firstSearchKeystroke)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (firstSearchKeystrokeAfterTicks)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (searchBeforeTheIndexIsReady)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (searchKeystroke)->ArgsProduct ({ { 10000, 100000 }, { 0, 1 } })->ArgNames ({ "tracks", "sortedByTitle" })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (sortByColumn)->Apply (sortArguments)->ArgNames ({ "tracks", "column" })->Unit (benchmark::kMillisecond);
BENCHMARK (refreshTick)->Arg (10000)->Arg (100000)->Unit (benchmark::kMicrosecond);
