/*
 * The tests drive a real Collection and its worker over files in a temporary folder, then check
 * the tracks, the worker's status and the progress text. Jobs start on the worker, while their
 * results are applied through the message loop, so a test has to pump that loop before it reads
 * what a job changed. JobLog hooks into the start of jobs to record their order, and can hold the
 * first one so that the queues are filled in a known state. Tests about shutdown destroy the
 * collection at a chosen moment and open its file again to see what was stored.
 */
#include <gtest/gtest.h>

#include "library/Collection.h"
#include "library/TrackAnalysis.h"
#include "CollectionTestSupport.h"

#include <mutex>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using ql::test::TempFolder;

namespace
{
    /** Records the jobs the worker starts, and can hold the worker inside the
        first one until released, so that a test can fill the queues first. */
    class JobLog
    {
    public:
        // The log must be declared after its collection, because its destructor still calls the
        // collection's worker.
        explicit JobLog (ql::Collection& c, bool holdFirstJob) : collection (c), holding (holdFirstJob)
        {
            collection.getWorker().setJobListener ([this] (int kind, const juce::String& path)
            {
                {
                    // The inner block ends before the wait below, so get() can take the mutex
                    // while the worker is held.
                    const std::lock_guard<std::mutex> l (mutex);
                    // An entry is the kind's number and the bare file name: kind 1 with
                    // /x/gate.wav gives "1 gate.wav".
                    jobs.add (juce::String (kind) + " " + juce::File (path).getFileName());
                }

                // exchange returns the old value and clears it in one step, so the first job stops
                // here and later ones pass. With holdFirstJob false, no job is held.
                if (holding.exchange (false))
                {
                    held.signal();
                    // The limit of ten seconds lets the worker go on even when the test never
                    // releases it.
                    release.wait (10000);
                }
            });
        }

        ~JobLog()
        {
            // A failed ASSERT returns from the test early and may leave the worker held. It is
            // released before the listener, and the events that listener uses, go away.
            release.signal();
            collection.getWorker().setJobListener (nullptr);
        }

        // Returns false after ten seconds without a job. The event resets itself once a wait
        // succeeds, so this works once for one held job.
        bool waitUntilHeld() { return held.wait (10000); }
        void releaseWorker() { release.signal(); }

        juce::StringArray get() const
        {
            const std::lock_guard<std::mutex> l (mutex);
            return jobs;
        }

    private:
        ql::Collection& collection;
        std::atomic<bool> holding;
        // held goes from the worker to the test, release from the test to the worker.
        juce::WaitableEvent held, release;
        mutable std::mutex mutex;
        juce::StringArray jobs;
    };

    juce::StringArray trackPaths (const ql::Collection& c)
    {
        juce::StringArray paths;

        for (const auto& t : c.getTracks())
            paths.add (t.path);

        // Sorting with case makes the expected lists depend on byte order: "deep/C.MP3" comes
        // before "deep/er/b.flac", since capitals sort first.
        paths.sort (false);
        return paths;
    }
}

TEST (CollectionWorker, scansNestedFoldersAndSkipsOtherFilesAndLinkCycles)
{
    TempFolder temp;
    const auto root = temp / "music";

    // All four hold WAV data, so the scan is tested on extensions, including upper and mixed case,
    // and on depth.
    for (const auto* name : { "a.wav", "deep/er/b.flac", "deep/C.MP3", "deep/er/est/d.Ogg" })
        ql::test::writeWav (root.getChildFile (name), 0.05);

    root.getChildFile ("cover.jpg").replaceWithText ("jpeg");
    root.getChildFile ("deep/notes.txt").replaceWithText ("txt");
    // A folder with an audio extension must not become a track.
    root.getChildFile ("deep/folder.wav").createDirectory();
    // The link leads from deep/er back to the root. A scan that followed it would meet the same
    // files again under ever longer paths.
    ASSERT_EQ (::symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("deep/er/loop").getFullPathName().toRawUTF8()), 0);

    ql::Collection c (temp / "collection.xml");
    c.addFolder (root.getFullPathName());
    ASSERT_TRUE (ql::test::waitUntilIdle (c));

    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ (trackPaths (c), (juce::StringArray { root.getChildFile ("a.wav").getFullPathName(),
                                                    root.getChildFile ("deep/C.MP3").getFullPathName(),
                                                    root.getChildFile ("deep/er/b.flac").getFullPathName(),
                                                    root.getChildFile ("deep/er/est/d.Ogg").getFullPathName() }));
    EXPECT_EQ (c.getFolders(), juce::StringArray { root.getFullPathName() });

    // A rescan finds only what is new.
    ql::test::writeWav (root.getChildFile ("deep/new.wav"), 0.05);
    c.rescanFolders();
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    // Four tracks were known and one file is new; a scan that added known paths again would give
    // nine.
    EXPECT_EQ (c.getTracks().size(), 5u);
    EXPECT_EQ (c.getTracks().back().path, root.getChildFile ("deep/new.wav").getFullPathName());
}

TEST (CollectionWorker, servesScansThenTagReadsThenAnalysesAndKeepsOneOfEachDuplicate)
{
    TempFolder temp;
    ql::Collection c (temp / "collection.xml");
    JobLog log (c, true);
    auto& worker = c.getWorker();

    // The gate job occupies the worker, so everything added below stays queued and can be counted.
    worker.addJob (ql::Collection::readTags, "/x/gate.wav");
    ASSERT_TRUE (log.waitUntilHeld());

    worker.addJob (ql::Collection::analyze, "/x/a1.wav");
    worker.addJob (ql::Collection::readTags, "/x/t1.wav");
    // The kind is part of what makes a duplicate: this analysis stays beside the tag read of the
    // same path, while the next line's second tag read is dropped.
    worker.addJob (ql::Collection::analyze, "/x/t1.wav");
    worker.addJob (ql::Collection::readTags, "/x/t1.wav");
    worker.addJob (ql::Collection::analyze, "/x/a1.wav");
    worker.addJob (ql::Collection::readTags, "/x/t2.wav");
    worker.addJob (ql::Collection::scanFolder, temp.path ("empty1"));
    worker.addJob (ql::Collection::scanFolder, temp.path ("empty2"));
    worker.addJob (ql::Collection::scanFolder, temp.path ("empty1"));
    // 7 is none of the three kinds; the job appears in neither the counts nor the log.
    worker.addJob (7, "/x/bad-kind.wav");

    const auto status = worker.getStatus();
    EXPECT_EQ (status.scanQueueLength, 2);
    EXPECT_EQ (status.analyzeQueueLength, 2);
    EXPECT_EQ (status.pendingCount, 2 + 2 + 1) << "tag reads, analyses and the running job; scans do not count";
    EXPECT_EQ (worker.getPendingCount(), 5);
    EXPECT_TRUE (status.busy);
    EXPECT_EQ (status.currentKind, ql::Collection::readTags);
    // Waiting scans decide the text, even though the running job is a tag read.
    EXPECT_EQ (c.getProgressText(), "Scanning folders...");

    log.releaseWorker();
    ASSERT_TRUE (ql::test::waitUntilIdle (c));

    // The numbers are 0 for a scan, 1 for a tag read and 2 for an analysis. a1.wav was queued
    // first after the gate, yet runs after both scans and both tag reads; within a kind the order
    // of adding holds.
    EXPECT_EQ (log.get().joinIntoString (", "), "1 gate.wav, 0 empty1, 0 empty2, 1 t1.wav, 1 t2.wav, 2 a1.wav, 2 t1.wav");
    EXPECT_EQ (c.getProgressText(), "");
}

TEST (CollectionWorker, progressTextCountsAnalysesThenTagReads)
{
    TempFolder temp;
    ql::Collection c (temp / "collection.xml");
    JobLog log (c, true);
    auto& worker = c.getWorker();

    worker.addJob (ql::Collection::analyze, "/x/first.wav");
    ASSERT_TRUE (log.waitUntilHeld());
    EXPECT_EQ (c.getProgressText(), "Analyzing 1 track");

    worker.addJob (ql::Collection::analyze, "/x/second.wav");
    worker.addJob (ql::Collection::readTags, "/x/tags.wav");
    // The figure is the running analysis plus the waiting one. The tag read is left out, as
    // analyses take precedence in the text.
    EXPECT_EQ (c.getProgressText(), "Analyzing 2 tracks");

    worker.removeJobsInFolder ("/x");
    EXPECT_EQ (c.getProgressText(), "Analyzing 1 track") << "the running job is not affected";
    log.releaseWorker();
    ASSERT_TRUE (ql::test::waitUntilIdle (c));

    // The first log has used up its one hold, so a new log with its own hold takes over the
    // listener.
    JobLog second (c, true);
    worker.addJob (ql::Collection::readTags, "/x/one.wav");
    ASSERT_TRUE (second.waitUntilHeld());
    worker.addJob (ql::Collection::readTags, "/x/two.wav");
    // One tag read is held and one is waiting; the running job counts here too.
    EXPECT_EQ (c.getProgressText(), "Reading tags (2)");
}

TEST (CollectionWorker, removingAFolderDropsItsWaitingJobsOfEveryKind)
{
    TempFolder temp;
    ql::Collection c (temp / "collection.xml");
    JobLog log (c, true);
    auto& worker = c.getWorker();

    worker.addJob (ql::Collection::readTags, "/music/gate.wav");
    ASSERT_TRUE (log.waitUntilHeld());

    worker.addJob (ql::Collection::scanFolder, "/music/sets/sub");
    worker.addJob (ql::Collection::readTags, "/music/sets/a.wav");
    worker.addJob (ql::Collection::analyze, "/music/sets/b.wav");
    // This path begins with the same characters as /music/sets but lies outside it, so a plain
    // prefix comparison would wrongly drop it.
    worker.addJob (ql::Collection::readTags, "/music/setsOther/c.wav");
    worker.addJob (ql::Collection::analyze, "/music/sets");
    // This differs from the job above by the trailing slash alone, which juce::File strips, so
    // either would be logged as "2 sets". The expected log has one such entry.
    worker.addJob (ql::Collection::analyze, "/music/sets/");
    worker.addJob (ql::Collection::readTags, "/music/keep.wav");
    worker.addJob (ql::Collection::readTags, "/music/sets/a.wav");
    worker.removeJobsInFolder ("/music/sets/");
    // Queued after the removal, b.wav joins the end of the analyses and so runs after "2 sets".
    worker.addJob (ql::Collection::analyze, "/music/sets/b.wav");

    log.releaseWorker();
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    EXPECT_EQ (log.get().joinIntoString (", "), "1 gate.wav, 1 c.wav, 1 keep.wav, 2 sets, 2 b.wav")
        << "inside means equal or below; a removed job can be queued again";
}

TEST (CollectionWorker, tagReadsFillTheRecordAndQueueAnAnalysisOnlyWithADuration)
{
    TempFolder temp;
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "Tagged Title");
    metadata.set (juce::WavAudioFormat::riffInfoArtist, "Tagged Artist");
    metadata.set (juce::WavAudioFormat::riffInfoProductName, "Tagged Album");
    ql::test::writeWav (temp / "music/file name.wav", 2.0, 44100.0, metadata);
    (temp / "music/Someone - Broken.mp3").replaceWithText ("not an mp3 at all");

    ql::Collection c (temp / "collection.xml");
    JobLog log (c, false);
    const auto wav = temp.path ("music/file name.wav"), mp3 = temp.path ("music/Someone - Broken.mp3");
    c.addFiles ({ wav, mp3 });
    // Nothing has pumped the message loop yet, so no tag result can have been applied.
    EXPECT_EQ (c.getTrack (wav)->title, "file name") << "named after the file until the tags arrive";

    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    const auto* t = c.getTrack (wav);
    EXPECT_EQ (t->title, "Tagged Title");
    EXPECT_EQ (t->artist, "Tagged Artist");
    EXPECT_EQ (t->album, "Tagged Album");
    EXPECT_NEAR (t->duration, 2.0, 1e-9);
    // The broken file yields no tags, so the artist comes from the part of its name before " - ".
    EXPECT_EQ (c.getTrack (mp3)->artist, "Someone");
    EXPECT_EQ (c.getTrack (mp3)->duration, 0.0);
    EXPECT_TRUE (log.get().contains ("2 file name.wav"));
    EXPECT_FALSE (log.get().contains ("2 Someone - Broken.mp3")) << "no analysis without a duration";
    EXPECT_TRUE (c.isDirty());
}

TEST (CollectionWorker, startupQueuesWorkForTracksNotYetAnalysed)
{
    TempFolder temp;
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "From Tags");
    ql::test::writeWav (temp / "music/untagged.wav", 0.5, 44100.0, metadata);
    ql::test::writeWav (temp / "watched/found.wav", 0.1);

    const auto file = temp / "collection.xml";
    file.replaceWithText ("<SornCollection><Folders><Folder path='" + temp.path ("watched") + "'/></Folders><Tracks>"
                          "<Track path='" + temp.path ("music/untagged.wav") + "' title='old'/>"
                          "<Track path='" + temp.path ("music/gone.wav") + "' title='gone'/>"
                          "</Tracks></SornCollection>");

    // Constructing the collection is enough to queue the work; the test adds nothing itself.
    ql::Collection c (file);
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    EXPECT_EQ (c.getTrack (temp.path ("music/untagged.wav"))->title, "From Tags");
    // The file does not exist on disk, yet its record and stored title survive the failed read.
    EXPECT_EQ (c.getTrack (temp.path ("music/gone.wav"))->title, "gone");
    EXPECT_NE (c.getTrack (temp.path ("watched/found.wav")), nullptr) << "every listed folder is rescanned";
}

TEST (CollectionWorker, resultsThatArriveAfterTheCollectionIsGoneAreDropped)
{
    TempFolder temp;
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "Late");
    ql::test::writeWav (temp / "late.wav", 0.1, 44100.0, metadata);

    auto c = std::make_unique<ql::Collection> (temp / "collection.xml");
    c->addFiles ({ temp.path ("late.wav") });
    c->addFolder (temp.folder.getFullPathName());

    // Let the jobs finish without running the message loop, so their results
    // are still waiting in it when the collection goes.
    for (int i = 0; i < 1000 && (c->getWorker().getStatus().busy || c->getWorker().getStatus().pendingCount > 0
                                 || c->getWorker().getStatus().scanQueueLength > 0); ++i)
        ::usleep (5000);

    // The order matters: the collection goes first, and the loop then delivers results that have
    // no owner left.
    c.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    ql::Collection reopened (temp / "collection.xml");
    ASSERT_EQ (reopened.getTracks().size(), 1u);
    // The title is read before the loop runs again, so a tag read queued by the reopened
    // collection cannot have changed it.
    EXPECT_EQ (reopened.getTracks()[0].title, "late") << "the late tag result was not applied anywhere";
}

TEST (CollectionWorker, aQueuedAnalysisNeverReplacesOneStoredMeanwhileButAReanalysisDoes)
{
    TempFolder temp;
    ql::test::writeWav (temp / "track.wav", 3.0);
    const auto path = temp.path ("track.wav");

    ql::Collection c (temp / "collection.xml");
    ql::Track t;
    t.path = path;
    t.duration = 3.0;
    c.putTrack (t);

    {
        // The deck loader analyses the track and the DJ corrects its grid while
        // the background analysis of the same file is running.
        JobLog log (c, true);
        c.queueJob (path, true);
        // The analysis has started but is stopped in the listener, so both stores below come
        // before its result.
        ASSERT_TRUE (log.waitUntilHeld());

        ql::AnalysisResult fromDeck;
        fromDeck.ok = true;
        fromDeck.bpm = 124.0;
        c.storeAnalysis (path, fromDeck);
        // This replaces the 124.0 just stored. The check for 128.0 therefore fails if either the
        // deck's value or the background result wins.
        c.setBeatGrid (path, 128.0, 0.25);
        log.releaseWorker();
        // Waiting inside the block keeps the log alive until the held job has finished and its
        // result has been handled.
        ASSERT_TRUE (ql::test::waitUntilIdle (c));
    }

    EXPECT_EQ (c.getTrack (path)->bpm, 128.0);
    EXPECT_EQ (c.getTrack (path)->firstBeat, 0.25);

    c.reanalyze (path);
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    EXPECT_NE (c.getTrack (path)->bpm, 128.0) << "an explicit re-analysis replaces the stored one";
    EXPECT_TRUE (c.getTrack (path)->analyzed);
}

TEST (CollectionWorker, tracksNotYetAnalysedAreAnalysedInTheBackground)
{
    TempFolder temp;
    ql::test::writeWav (temp / "music/a.wav", 2.0);
    ql::Collection c (temp / "collection.xml");
    c.addFiles ({ temp.path ("music/a.wav") });
    // One call covers the chain: the tag read supplies the duration, which in turn queues the
    // analysis.
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    EXPECT_TRUE (c.getTrack (temp.path ("music/a.wav"))->analyzed) << "tag read, then analysis, then stored";
}

TEST (CollectionWorker, destroyingTheCollectionStopsARunningAnalysisQuickly)
{
    TempFolder temp;
    // Twenty minutes: several seconds of decoding and analysis when not cancelled.
    ql::test::writeWav (temp / "long.wav", 1200.0);
    const auto path = temp.path ("long.wav");

    auto c = std::make_unique<ql::Collection> (temp / "collection.xml");
    ql::Track t;
    t.path = path;
    t.duration = 1200.0;
    c->putTrack (t);

    juce::WaitableEvent started;
    c->getWorker().setJobListener ([&] (int kind, const juce::String&) { if (kind == ql::Collection::analyze) started.signal(); });
    c->queueJob (path, true);
    ASSERT_TRUE (started.wait (10000));
    // The listener fires as the job starts; the pause lets the analysis get into its work, so that
    // destruction meets a running job.
    juce::Thread::sleep (300);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    c.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_LT (elapsed, 1000.0);
    // Gives a result posted during shutdown the chance to run before the file is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    ql::Collection reopened (temp / "collection.xml");
    EXPECT_FALSE (reopened.getTrack (path)->analyzed) << "a cancelled analysis stores nothing";
}

TEST (CollectionWorker, audioFilesWhoseNamesAreNotUtf8AreNamedInTheStatusAndNeverKeptUnderAWrongPath)
{
    TempFolder temp;
    const auto root = temp / "music";
    ql::test::writeWav (root.getChildFile ("ok.wav"), 0.05);
    ql::test::writeWav (temp / "source.wav", 0.05);

    // The bytes are copied by hand because the names below cannot be expressed as juce text paths.
    juce::MemoryBlock wav;
    ASSERT_TRUE ((temp / "source.wav").loadFileAsData (wav));

    // Names in ISO-8859-1, as old rips and some file systems leave them: the
    // collection's paths are text, so such a file could not be opened again by
    // the name the collection would keep.
    const auto rawRoot = root.getFullPathName().toStdString();
    ASSERT_EQ (::mkdir ((rawRoot + "/Caf\xe9").c_str(), 0755), 0);

    // Three cases: an audio file with a bad name, a well-named one inside a badly named folder,
    // and a text file, which must not be reported.
    for (const auto* rawName : { "/Caf\xe9 del Mar.wav", "/Caf\xe9/inner.flac", "/notes-\xe9.txt" })
    {
        auto* out = std::fopen ((rawRoot + rawName).c_str(), "wb");
        ASSERT_NE (out, nullptr) << rawName;
        std::fwrite (wav.getData(), 1, wav.getSize(), out);
        std::fclose (out);
    }

    ql::Collection c (temp / "collection.xml");
    c.addFolder (root.getFullPathName());
    ASSERT_TRUE (ql::test::waitUntilIdle (c));

    // Builds a path as the notice prints it, where the bytes ef bf bd, the replacement character
    // U+FFFD, stand in place of the invalid e9.
    const auto shown = [&root] (const char* utf8Name) { return root.getFullPathName() + juce::String (juce::CharPointer_UTF8 (utf8Name)); };

    EXPECT_EQ (trackPaths (c), juce::StringArray { root.getChildFile ("ok.wav").getFullPathName() });
    EXPECT_EQ (c.getProgressText(), "2 audio files skipped, their names are not valid UTF-8: "
                                        + shown ("/Caf\xef\xbf\xbd del Mar.wav") + ", " + shown ("/Caf\xef\xbf\xbd/inner.flac"));

    // Renamed, they are added by the next scan and the notice goes.
    ASSERT_EQ (::rename ((rawRoot + "/Caf\xe9 del Mar.wav").c_str(), (rawRoot + "/Cafe del Mar.wav").c_str()), 0);
    // Renaming the folder is enough for inner.flac, whose own name was valid.
    ASSERT_EQ (::rename ((rawRoot + "/Caf\xe9").c_str(), (rawRoot + "/Cafe").c_str()), 0);
    c.rescanFolders();
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    // A space sorts before a slash, so "Cafe del Mar.wav" precedes "Cafe/inner.flac".
    EXPECT_EQ (trackPaths (c), (juce::StringArray { shown ("/Cafe del Mar.wav"), shown ("/Cafe/inner.flac"), shown ("/ok.wav") }));
    EXPECT_EQ (c.getProgressText(), "");
}
