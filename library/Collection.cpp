/*
 * Holds the music library in memory and keeps it in step with one XML file. Changes go through
 * Collection's methods, which update tracks, playlists or folders and call markChanged; a timer
 * then posts a copy to the Saver thread, and the outcome comes back to the message thread through
 * applySaveResults. Scans, tag reads and analyses run as Worker jobs, and their results are fed
 * back through the apply methods, each of which can queue the next step. Collection takes no lock
 * around its own lists, so they belong to the message thread; only the Saver's small state is
 * shared under a mutex. At start the lock comes first, then the Saver, then load(), then the
 * Worker.
 */
#include "library/Collection.h"

#include "library/AttributeText.h"
#include "library/CollectionFileReader.h"
#include "library/CollectionFileWriter.h"
#include "library/SafeText.h"
#include "platform/AtomicFile.h"
#include "platform/FileAttributes.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"

#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace ql
{
    namespace
    {
        // Delay after the latest change, not the first, because markChanged restarts the timer.
        // Changes at 0, 1000 and 2000 ms lead to one save at about 3500 ms.
        constexpr int saveDelayMs = 1500;
        // Raising this makes stored analyses count as outdated. A track saved with version 6 loads
        // with analyzed false, and the constructor then queues it again if its file exists.
        constexpr int analysisVersion = 7;

        juce::File getBackupFile (const juce::File& file)  { return file.getSiblingFile (file.getFileName() + ".bak"); }
        juce::File getLockFile (const juce::File& file)    { return file.getSiblingFile (file.getFileName() + ".lock"); }

        // Used only by the slower JUCE route. The path is passed in because the caller has already
        // read it and checked it for empty and duplicate values.
        Track readTrackElement (const juce::XmlElement& e, const juce::String& path)
        {
            Track t;
            t.path = path;
            t.title = e.getStringAttribute ("title");
            t.artist = e.getStringAttribute ("artist");
            t.album = e.getStringAttribute ("album");
            t.genre = e.getStringAttribute ("genre");
            t.duration = e.getDoubleAttribute ("duration", 0.0);
            // A missing version attribute counts as 1, so such a track is analysed again. The old
            // tempo and beat values below are still loaded and stay in use until a new result
            // replaces them.
            t.analyzed = e.getBoolAttribute ("analyzed") && e.getIntAttribute ("analysisVersion", 1) >= analysisVersion;
            t.bpm = e.getDoubleAttribute ("bpm", 0.0);
            t.firstBeat = e.getDoubleAttribute ("firstBeat", 0.0);
            t.phraseStart = e.getDoubleAttribute ("phraseStart", -1.0);
            t.kickStart = e.getDoubleAttribute ("kickStart", -1.0);
            t.kickEnd = e.getDoubleAttribute ("kickEnd", -1.0);
            t.sections = parseSections (e.getStringAttribute ("sections"));
            t.key = e.getIntAttribute ("key", -1);
            t.gain = (float) e.getDoubleAttribute ("gain", 0.0);
            t.energy = e.getIntAttribute ("energy", 0);
            t.cue = e.getDoubleAttribute ("cue", 0.0);

            juce::StringArray slots;
            slots.addTokens (e.getStringAttribute ("hotcues"), ",", "");

            // At most eight slots are read, the size setHotcue allows too. A shorter list leaves
            // the remaining slots as Track initialises them.
            for (int i = 0; i < juce::jmin (8, slots.size()); ++i)
                t.hotcues[(size_t) i] = slots[i].getDoubleValue();

            t.playCount = e.getIntAttribute ("playCount", 0);
            // Read through a string to get 64 bits: the value is a time in milliseconds, which is
            // far beyond the 2147483647 an int attribute can hold.
            t.added = e.getStringAttribute ("added").getLargeIntValue();
            return t;
        }

        // Returns null for a missing file, for XML that does not parse and for a root element with
        // another name, so the caller has one failure case to handle. Both root names must stay
        // accepted for files that carry either.
        std::unique_ptr<juce::XmlElement> parseCollectionFile (const juce::File& source)
        {
            if (! source.existsAsFile())
                return {};

            auto root = juce::XmlDocument (source).getDocumentElement();

            if (root == nullptr || ! (root->hasTagName ("SornCollection") || root->hasTagName ("QuillmarCollection")))
                return {};

            return root;
        }
    }

    //==============================================================================
    /** What one save writes: a copy taken on the message thread, so the save
        thread never touches the live collection. */
    struct Collection::Snapshot
    {
        juce::StringArray folders;
        std::vector<Track> tracks;
        std::vector<Playlist> playlists;
        // The value of saveGeneration when the copy was taken. It travels through the write into
        // SaveOutcome, where applySaveResults compares it with the current value.
        uint64_t generation = 0;
    };

    namespace
    {
        struct SaveOutcome
        {
            uint64_t generation = 0;
            bool ok = false;
            juce::String error;
        };
    }

    //==============================================================================
    /** The thread that writes the collection file. One write runs at a time, on
        this thread or (for save()) on the caller's, so an older snapshot can
        never land after a newer one; a snapshot that waits is replaced by a newer
        one. The outcome of the last write waits here until the message thread
        takes it.

        Thread-safe: yes. Realtime-safe: no. */
    class Collection::Saver : private juce::Thread
    {
    public:
        Saver (const juce::File& target, bool removeLeftovers, std::function<void()> outcomeReadyCallback)
            : juce::Thread ("Sorn collection save"), file (target), holdsLock (removeLeftovers),
              onOutcomeReady (std::move (outcomeReadyCallback))
        {
            // Not low: a low thread can wait behind the analyses for seconds, and
            // what waits to be saved is what a crash would lose.
            startThread (juce::Thread::Priority::normal);
        }

        ~Saver() override
        {
            {
                // The flag is set under the mutex so that run() cannot test it, miss the change
                // and then sleep through the notification.
                const std::lock_guard<std::mutex> guard (mutex);
                exiting = true;
            }

            changed.notify_all();
            // Never cut a write short: the whole file or the old one must remain.
            stopThread (-1);
        }

        void post (std::unique_ptr<Snapshot> snapshot)
        {
            {
                const std::lock_guard<std::mutex> guard (mutex);
                // Assigning frees a snapshot that has not been started yet. Each snapshot holds
                // the whole library, so skipping an older one loses nothing.
                waiting = std::move (snapshot);
            }

            // All waiters are woken because run(), writeNow and waitUntilIdle sleep on the same
            // condition with different predicates; waking just one could pick a thread that cannot
            // proceed.
            changed.notify_all();
        }

        /** Drops what waits, lets a running write finish, then writes here. */
        SaveOutcome writeNow (const Snapshot& snapshot)
        {
            {
                std::unique_lock<std::mutex> guard (mutex);
                waiting.reset();
                changed.wait (guard, [this] { return ! writing; });
                // Claims the write before the mutex is released. The mutex is not held during disk
                // work, so this flag is what keeps run() from starting a second write while post()
                // and isBusy() stay quick.
                writing = true;
            }

            auto outcome = write (snapshot);

            {
                const std::lock_guard<std::mutex> guard (mutex);
                writing = false;
                // Discards the outcome of an earlier background write. This write is newer and
                // reports directly to its caller, so the older result must not be applied after
                // it.
                latest.reset();
            }

            changed.notify_all();
            return outcome;
        }

        /** Waits until nothing waits or runs. */
        void waitUntilIdle()
        {
            std::unique_lock<std::mutex> guard (mutex);
            changed.wait (guard, [this] { return ! writing && waiting == nullptr; });
        }

        std::optional<SaveOutcome> takeOutcome()
        {
            const std::lock_guard<std::mutex> guard (mutex);
            auto outcome = std::move (latest);
            // Moving out of an optional leaves it engaged with a moved-from value. Without the
            // reset, isBusy would stay true and the same outcome could be taken twice.
            latest.reset();
            return outcome;
        }

        /** A write waits, runs, or has an outcome not yet taken. */
        bool isBusy() const
        {
            const std::lock_guard<std::mutex> guard (mutex);
            return writing || waiting != nullptr || latest.has_value();
        }

    private:
        void run() override
        {
            for (;;)
            {
                std::unique_ptr<Snapshot> snapshot;

                {
                    std::unique_lock<std::mutex> guard (mutex);
                    // Waiting for writing to end as well keeps this thread out while writeNow is
                    // busy on another thread.
                    changed.wait (guard, [this] { return exiting || (waiting != nullptr && ! writing); });

                    // Reached only on exit, when there is nothing to write or writeNow owns the
                    // file. A snapshot that still waits at exit, with no write running, passes
                    // this test and is written before the next turn of the loop returns.
                    if (waiting == nullptr || writing)
                        return;

                    snapshot = std::move (waiting);
                    writing = true;
                }

                auto outcome = write (*snapshot);
                snapshot.reset();

                {
                    const std::lock_guard<std::mutex> guard (mutex);
                    writing = false;
                    latest = std::move (outcome);
                }

                changed.notify_all();
                // Runs the callback on the message thread. It is sent after the outcome is stored
                // and the mutex released, so applySaveResults can find the result and take the
                // lock.
                juce::MessageManager::callAsync (onOutcomeReady);
            }
        }

        SaveOutcome write (const Snapshot& snapshot) const
        {
            // The text is built from the snapshot alone, so in a background save this work is kept
            // off the message thread too.
            const auto text = writeCollectionDocument (snapshot.folders, snapshot.tracks, snapshot.playlists);
            SaveOutcome outcome;
            outcome.generation = snapshot.generation;
            juce::String error;

            if (! platform::replaceFileAtomically (file, text.data(), text.size(), getBackupFile (file), &error))
            {
                outcome.error = "Cannot save the collection: " + error;
                return outcome;
            }

            // While this instance holds the lock nobody else is writing: what
            // earlier interrupted saves left is stale now that a whole file is in place.
            if (holdsLock)
            {
                platform::removeTemporarySiblings (file);
                platform::removeTemporarySiblings (getBackupFile (file));
            }

            outcome.ok = true;
            return outcome;
        }

        const juce::File file;
        const bool holdsLock;
        const std::function<void()> onOutcomeReady;

        mutable std::mutex mutex;
        std::condition_variable changed;
        std::unique_ptr<Snapshot> waiting;
        // Both flags are read and changed only under the mutex. Writing means that some thread
        // owns the file, either this one or a caller of writeNow.
        bool writing = false, exiting = false;
        std::optional<SaveOutcome> latest;
    };

    //==============================================================================
    bool Collection::isInsideFolder (const juce::String& path, const juce::String& folder)
    {
        if (path == folder)
            return true;

        const auto separator = juce::File::getSeparatorString();
        // The separator is added so that only whole folder names match: "/Music" contains
        // "/Music/a.wav" but not "/Music2/a.wav". A root such as "/" already ends with one. The
        // test compares text only, is case-sensitive and does not touch the disk.
        return path.startsWith (folder.endsWith (separator) ? folder : folder + separator);
    }

    juce::String Collection::getFileStatusText() const
    {
        // The order is the priority: while the collection is read-only nothing is saved, so that
        // outranks a save error, and a save error outranks what happened at load.
        if (readOnly)
            return "The collection is open in another Sorn; changes made here are not saved";

        return saveError.isNotEmpty() ? saveError : loadStatus;
    }

    juce::File Collection::getDefaultFile()
    {
        return platform::getProgramDataFolder().getChildFile ("collection.xml");
    }

    Collection::Collection (const juce::File& collectionFile)
        : file (collectionFile)
    {
        // One writer per file: a second instance reads the collection but never
        // writes it, so two programs cannot overwrite each other's changes.
        // Where no lock file can be made at all, saves are still tried and say
        // for themselves whether they failed.
        fileLock = std::make_unique<platform::FileLock> (getLockFile (file));
        readOnly = fileLock->isHeldByAnother();

        // The callback can still be queued on the message thread when the collection is destroyed.
        // The weak reference then gives null and the call does nothing.
        juce::WeakReference<Collection> weakThis (this);
        saver = std::make_unique<Saver> (file, fileLock->isHeld(), [weakThis]
        {
            if (auto* collection = weakThis.get())
                collection->applySaveResults();
        });

        // Comes after the lock, because load() looks at readOnly before it schedules a restored
        // library for saving, and before the worker, so that jobs start from a filled list.
        load();

        worker = std::make_unique<Worker> (*this);
        worker->startThread (juce::Thread::Priority::low);

        for (const auto& track : tracks)
            if (! track.analyzed && platform::isExistingFile (track.path))
                worker->addJob (track.duration > 0.0 ? analyze : readTags, track.path);

        rescanFolders();
    }

    Collection::~Collection()
    {
        stopTimer();
        // The worker goes before the final save so that its jobs have ended before the last
        // snapshot is taken and the members are torn down.
        worker.reset();

        if (dirty)
            save();
        else
            saver->waitUntilIdle();

        saver.reset();
        // Turns the outstanding weak references to null, which disarms any save callback that has
        // not run yet.
        masterReference.clear();
    }

    void Collection::timerCallback()
    {
        stopTimer();

        if (dirty)
            saveInBackground();
    }

    void Collection::markChanged (bool saveLater)
    {
        // Counts every visible change, including ones that are not stored in the file, so that a
        // reader can compare numbers to see whether to refresh. With saveLater false nothing else
        // happens.
        ++changeCount;

        if (saveLater)
        {
            dirty = true;
            // Tells changes apart while a save runs; the dirty flag alone could not show that
            // something changed after the snapshot was taken.
            ++saveGeneration;
            startTimer (saveDelayMs);
        }
    }

    juce::String Collection::takeFileAlertText()
    {
        // Each flag is set as its text is handed out, so a caller that polls this method gets the
        // read-only notice and the save failure once each and an empty string otherwise.
        if (readOnly && ! readOnlyAlertTaken)
        {
            readOnlyAlertTaken = true;
            return getFileStatusText();
        }

        if (saveError.isNotEmpty() && ! saveFailureAlertTaken)
        {
            saveFailureAlertTaken = true;
            return saveError;
        }

        return {};
    }

    //==============================================================================
    int Collection::findTrack (const juce::String& path) const
    {
        // The index maps a path to a position in tracks, so a returned number holds only until a
        // track is erased or the list is replaced.
        const auto found = pathIndex.find (path);
        return found != pathIndex.end() ? found->second : -1;
    }

    const Track* Collection::getTrack (const juce::String& path) const
    {
        const auto index = findTrack (path);
        // The pointer leads into the vector. Adding or removing a track can invalidate it, so it
        // must not be kept across calls that change the collection.
        return index >= 0 ? &tracks[(size_t) index] : nullptr;
    }

    void Collection::rebuildIndex()
    {
        // Needed after tracks are erased, because every later track moves down: with index 2 gone,
        // the track at 3 is now at 2 and its old entry would point to its neighbour.
        pathIndex.clear();

        for (size_t i = 0; i < tracks.size(); ++i)
            pathIndex.emplace (tracks[i].path, (int) i);
    }

    void Collection::putTrack (const Track& track)
    {
        const auto index = findTrack (track.path);

        if (index >= 0)
        {
            tracks[(size_t) index] = track;
        }
        else
        {
            // The entry is made before the push, while size() is still the position the new track
            // is about to take.
            pathIndex.emplace (track.path, (int) tracks.size());
            tracks.push_back (track);
        }

        markChanged (true);
    }

    void Collection::addFiles (const juce::StringArray& paths)
    {
        bool added = false;

        for (const auto& path : paths)
        {
            if (platform::isExistingDirectory (path))
            {
                // A directory is not listed here. The worker scans it and applyScan hands the
                // found paths back to this method.
                worker->addJob (scanFolder, path);
                continue;
            }

            // The index grows inside the loop, so a path that appears twice in one call is added
            // once, and scanning a known folder again adds only new files.
            if (! isSupportedAudioFile (path) || findTrack (path) >= 0)
                continue;

            Track track;
            track.path = path;
            // The file name serves as the title until applyTags replaces it.
            track.title = makeSafeText (juce::File (path).getFileNameWithoutExtension());
            track.added = juce::Time::currentTimeMillis();
            pathIndex.emplace (path, (int) tracks.size());
            tracks.push_back (std::move (track));
            worker->addJob (readTags, path);
            added = true;
        }

        if (added)
            markChanged (true);
    }

    void Collection::removeTrack (const juce::String& path)
    {
        const auto index = findTrack (path);

        if (index < 0)
            return;

        tracks.erase (tracks.begin() + index);
        rebuildIndex();

        for (auto& playlist : playlists)
            playlist.entries.removeString (path);

        markChanged (true);
    }

    void Collection::reanalyze (const juce::String& path)
    {
        if (findTrack (path) < 0)
            return;

        // Remembered so that applyAnalysis lets this result replace a stored one. Nothing worth
        // saving has changed yet, so only changeCount moves.
        forcedAnalyses.insert (path);
        worker->addJob (analyze, path);
        ++changeCount;
    }

    void Collection::queueJob (const juce::String& path, bool analyzeTrack)
    {
        worker->addJob (analyzeTrack ? analyze : readTags, path);
    }

    //==============================================================================
    void Collection::addFolder (const juce::String& path)
    {
        if (! platform::isExistingDirectory (path) || folders.contains (path))
            return;

        folders.add (path);
        worker->addJob (scanFolder, path);
        markChanged (true);
    }

    void Collection::removeFolder (int index, bool removeTracks)
    {
        if (! juce::isPositiveAndBelow (index, folders.size()))
            return;

        // A copy, since the string is needed after its entry has been removed from the list.
        const auto removed = folders[index];
        // Must come before removeTracksInFolder, which keeps tracks that lie in a folder still
        // listed. Done the other way round, the folder would protect its own tracks.
        folders.remove (index);
        skippedByFolder.erase (removed);

        if (removeTracks)
            removeTracksInFolder (removed);

        markChanged (true);
    }

    bool Collection::isInsideListedFolder (const juce::String& path) const
    {
        for (const auto& folder : folders)
            if (isInsideFolder (path, folder))
                return true;

        return false;
    }

    void Collection::removeTracksInFolder (const juce::String& folder)
    {
        worker->removeJobsInFolder (folder);

        juce::StringArray removed;
        std::vector<Track> kept;
        kept.reserve (tracks.size());

        for (auto& track : tracks)
        {
            // Overlapping folders are respected: with "/Music" removed and "/Music/House" still
            // listed, "/Music/House/a.wav" stays.
            if (isInsideFolder (track.path, folder) && ! isInsideListedFolder (track.path))
                removed.add (track.path);
            else
                kept.push_back (std::move (track));
        }

        tracks = std::move (kept);

        // When nothing was removed, each track was moved back in the same order, so the positions
        // in pathIndex still hold and no rebuild is needed.
        if (removed.isEmpty())
            return;

        rebuildIndex();

        // A set keeps the playlist pass fast when a large folder goes: one lookup per entry
        // instead of one search through the playlist per removed track.
        const std::set<juce::String> gone (removed.begin(), removed.end());

        for (auto& playlist : playlists)
        {
            juce::StringArray entries;

            for (const auto& entry : playlist.entries)
                if (gone.count (entry) == 0)
                    entries.add (entry);

            playlist.entries = std::move (entries);
        }

        markChanged (true);
    }

    // Counts the tracks that removeFolder would delete for this index with removeTracks set. A
    // track that also lies in another listed folder is left out, and an invalid index gives 0.
    int Collection::countTracksOnlyInFolder (int folderIndex) const
    {
        if (! juce::isPositiveAndBelow (folderIndex, folders.size()))
            return 0;

        int count = 0;

        for (const auto& track : tracks)
        {
            if (! isInsideFolder (track.path, folders[folderIndex]))
                continue;

            bool elsewhere = false;

            for (int i = 0; i < folders.size() && ! elsewhere; ++i)
                elsewhere = i != folderIndex && isInsideFolder (track.path, folders[i]);

            if (! elsewhere)
                ++count;
        }

        return count;
    }

    void Collection::rescanFolders()
    {
        for (const auto& folder : folders)
            worker->addJob (scanFolder, folder);

        ++changeCount;
    }

    //==============================================================================
    int Collection::createPlaylist (const juce::String& name)
    {
        // The returned number is a position, not a lasting identifier: removing an earlier
        // playlist moves the later ones down by one.
        playlists.push_back ({ name, {} });
        markChanged (true);
        return (int) playlists.size() - 1;
    }

    void Collection::renamePlaylist (int index, const juce::String& name)
    {
        if (! juce::isPositiveAndBelow (index, (int) playlists.size()))
            return;

        playlists[(size_t) index].name = name;
        markChanged (true);
    }

    void Collection::removePlaylist (int index)
    {
        if (! juce::isPositiveAndBelow (index, (int) playlists.size()))
            return;

        playlists.erase (playlists.begin() + index);
        markChanged (true);
    }

    void Collection::addToPlaylist (int index, const juce::StringArray& paths)
    {
        if (! juce::isPositiveAndBelow (index, (int) playlists.size()))
            return;

        juce::StringArray missing;

        for (const auto& path : paths)
        {
            // Entries are plain paths and duplicates are allowed, so a track can appear in a
            // playlist more than once.
            playlists[(size_t) index].entries.add (path);

            if (findTrack (path) < 0)
                missing.add (juce::File (path).getFullPathName());
        }

        if (! missing.isEmpty())
            addFiles (missing);

        // Called even after addFiles, which marks a change only if it added a track; the playlist
        // itself has changed either way.
        markChanged (true);
    }

    void Collection::removeFromPlaylist (int index, const juce::StringArray& paths)
    {
        if (! juce::isPositiveAndBelow (index, (int) playlists.size()))
            return;

        for (const auto& path : paths)
            playlists[(size_t) index].entries.removeString (path);

        markChanged (true);
    }

    //==============================================================================
    void Collection::setCuePoint (const juce::String& path, double seconds)
    {
        const auto index = findTrack (path);

        // Differences below a tenth of a millisecond are ignored, so setting the same cue again
        // does not trigger a save. Moving from 12.0 to 12.00005 seconds is dropped, while 12.001
        // is stored.
        if (index < 0 || std::abs (tracks[(size_t) index].cue - seconds) < 0.0001)
            return;

        tracks[(size_t) index].cue = seconds;
        markChanged (true);
    }

    void Collection::setHotcue (const juce::String& path, int slot, double seconds)
    {
        const auto index = findTrack (path);

        if (index < 0 || ! juce::isPositiveAndBelow (slot, 8))
            return;

        // Any negative time is stored as exactly -1.0, so that negative values have one form in
        // the file.
        tracks[(size_t) index].hotcues[(size_t) slot] = seconds < 0.0 ? -1.0 : seconds;
        markChanged (true);
    }

    void Collection::setBeatGrid (const juce::String& path, double bpm, double firstBeatSeconds)
    {
        const auto index = findTrack (path);

        if (index < 0)
            return;

        tracks[(size_t) index].bpm = bpm;
        tracks[(size_t) index].firstBeat = firstBeatSeconds;
        markChanged (true);
    }

    void Collection::markPlayed (const juce::String& path)
    {
        const auto index = findTrack (path);

        if (index < 0)
            return;

        ++tracks[(size_t) index].playCount;
        addToHistory (path);
        markChanged (true);
    }

    void Collection::addToHistory (const juce::String& path)
    {
        // Removing the path first keeps it unique and moves it to the front: playing c with the
        // history a, b, c gives c, a, b. The history is not part of a Snapshot, so only
        // changeCount moves here.
        history.removeString (path);
        history.insert (0, path);
        ++changeCount;
    }

    juce::String Collection::getProgressText() const
    {
        // The worker does not exist yet while the constructor is loading, and is gone again during
        // destruction.
        if (worker == nullptr)
            return {};

        const auto status = worker->getStatus();

        if (status.scanQueueLength > 0 || (status.busy && status.currentKind == scanFolder))
            return "Scanning folders...";

        const auto analyses = status.analyzeQueueLength + status.runningAnalyses;

        if (analyses > 0)
            return "Analyzing " + juce::String (analyses) + (analyses == 1 ? " track" : " tracks");

        if (status.pendingCount > 0)
            return "Reading tags (" + juce::String (status.pendingCount) + ")";

        juce::StringArray skipped;

        for (const auto& [folder, paths] : skippedByFolder)
            if (folders.contains (folder))
                skipped.addArray (paths);

        if (skipped.isEmpty())
            return {};

        // The status line is one line: the first few names, then how many more.
        constexpr int namesShown = 3;
        auto text = juce::String (skipped.size()) + (skipped.size() == 1 ? " audio file skipped, its name is"
                                                                          : " audio files skipped, their names are")
                  + " not valid UTF-8: " + skipped.joinIntoString (", ", 0, namesShown);

        // With five skipped files the text names three and ends with "and 2 more".
        if (skipped.size() > namesShown)
            text << " and " << (skipped.size() - namesShown) << " more";

        return text;
    }

    //==============================================================================
    void Collection::applyScan (const juce::String& folder, const juce::StringArray& paths, const juce::StringArray& skippedPaths)
    {
        if (skippedPaths.isEmpty())
            skippedByFolder.erase (folder);
        else
            skippedByFolder[folder] = skippedPaths;

        addFiles (paths);
    }

    void Collection::applyTags (const juce::String& path, const TrackTags& tags)
    {
        const auto index = findTrack (path);

        // The job ran in the background, and the track may have been removed in the meantime; its
        // result is then dropped.
        if (index < 0)
            return;

        auto& track = tracks[(size_t) index];
        track.title = tags.title;
        track.artist = tags.artist;
        track.album = tags.album;
        track.genre = tags.genre;
        track.duration = tags.duration;

        // The second half of the chain that addFiles starts. A duration of 0 means there is no
        // length to work with, so no analysis is queued.
        if (! track.analyzed && track.duration > 0.0)
            worker->addJob (analyze, path);

        markChanged (true);
    }

    void Collection::storeAnalysis (const juce::String& path, const AnalysisResult& result)
    {
        const auto index = findTrack (path);

        // A failed analysis leaves the track as it was, including any earlier values.
        if (index < 0 || ! result.ok)
            return;

        copyAnalysisInto (tracks[(size_t) index], result);
        markChanged (true);
    }

    void Collection::applyAnalysis (const juce::String& path, const AnalysisResult& result)
    {
        // A queued analysis may finish long after the track was analysed some
        // other way and the DJ corrected its beat grid: only an explicit
        // re-analysis may replace a stored one.
        const bool requested = forcedAnalyses.erase (path) > 0;
        const auto* track = getTrack (path);

        if (track != nullptr && (requested || ! track->analyzed))
            storeAnalysis (path, result);
    }

    //==============================================================================
    bool Collection::readFrom (const juce::File& source)
    {
        juce::MemoryBlock data;

        if (! source.existsAsFile() || ! source.loadFileAsData (data))
            return false;

        CollectionFileContents contents;
        const auto result = readCollectionFileQuickly (data, contents);

        // The quick reader has three outcomes: a foreign file is refused here, one it leaves to
        // the full parser goes to readWithJuceParser, and otherwise its contents are taken over.
        if (result == CollectionFileRead::notACollection)
            return false;

        if (result == CollectionFileRead::useJuceParser)
            return readWithJuceParser (source);

        folders = std::move (contents.folders);
        playlists = std::move (contents.playlists);
        tracks.reserve (contents.tracks.size());
        pathIndex.reserve (contents.tracks.size());

        for (auto& track : contents.tracks)
            if (pathIndex.emplace (track.path, (int) tracks.size()).second)
                tracks.push_back (std::move (track));

        return true;
    }

    bool Collection::readWithJuceParser (const juce::File& source)
    {
        const auto root = parseCollectionFile (source);

        if (root == nullptr)
            return false;

        if (auto* list = root->getChildByName ("Folders"))
            for (auto* folder : list->getChildIterator())
                folders.add (folder->getStringAttribute ("path"));

        if (auto* list = root->getChildByName ("Tracks"))
        {
            for (auto* element : list->getChildIterator())
            {
                const auto path = element->getStringAttribute ("path");

                // Applies the same rule for duplicates as the quick route, so both ways of reading
                // keep the first track for a path.
                if (path.isEmpty() || pathIndex.count (path) != 0)
                    continue;

                pathIndex.emplace (path, (int) tracks.size());
                tracks.push_back (readTrackElement (*element, path));
            }
        }

        if (auto* list = root->getChildByName ("Playlists"))
        {
            for (auto* element : list->getChildIterator())
            {
                Playlist playlist;
                playlist.name = element->getStringAttribute ("name");

                for (auto* entry : element->getChildIterator())
                    playlist.entries.add (entry->getStringAttribute ("path"));

                playlists.push_back (std::move (playlist));
            }
        }

        return true;
    }

    bool Collection::load()
    {
        // Reading appends to tracks and checks against pathIndex, so all lists must start empty,
        // here and again before each candidate below.
        tracks.clear();
        pathIndex.clear();
        folders.clear();
        playlists.clear();
        damagedFileInPlace = false;
        loadStatus.clear();

        if (readFrom (file))
        {
            ++changeCount;
            return true;
        }

        // The file is missing or damaged. What an interrupted save left behind,
        // then the copy the last good save kept, may still hold the library.
        damagedFileInPlace = file.exists();
        auto candidates = platform::findTemporarySiblings (file);
        candidates.add (getBackupFile (file));

        for (const auto& candidate : candidates)
        {
            tracks.clear();
            pathIndex.clear();
            folders.clear();
            playlists.clear();

            if (readFrom (candidate))
            {
                loadStatus = "collection.xml could not be read; the collection was restored from "
                             + candidate.getFileName();
                ++changeCount;

                // Written back soon, with the bad file moved aside first.
                if (! readOnly)
                    markChanged (true);

                return true;
            }
        }

        tracks.clear();
        pathIndex.clear();
        folders.clear();
        playlists.clear();

        if (damagedFileInPlace)
            loadStatus = "collection.xml could not be read; it will be kept aside, not overwritten";

        return false;
    }

    bool Collection::moveDamagedFileAside()
    {
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        auto aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp);

        // The stamp has a resolution of one second, and on POSIX systems rename silently replaces
        // an existing target. A second file in the same second therefore gets the ending "-2",
        // then "-3".
        for (int n = 2; aside.exists(); ++n)
            aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp + "-" + juce::String (n));

        // ENOENT counts as success: if the file has vanished, nothing is left to protect. Any
        // other error blocks the save and leaves damagedFileInPlace set, so the next attempt tries
        // the move again.
        if (::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        {
            saveError = "collection.xml could not be read and cannot be moved aside ("
                         + juce::String (std::strerror (errno)) + "); the collection is not saved";
            return false;
        }

        damagedFileInPlace = false;
        loadStatus = "collection.xml could not be read; it is kept as " + aside.getFileName();
        return true;
    }

    bool Collection::prepareToSave()
    {
        if (readOnly)
            return false;

        // Never save over a file that failed to load: it may be the only copy of
        // someone's library that a newer or repaired program could still read.
        return ! damagedFileInPlace || moveDamagedFileAside();
    }

    std::unique_ptr<Collection::Snapshot> Collection::takeSnapshot()
    {
        auto snapshot = std::make_unique<Snapshot>();
        snapshot->folders = folders;
        snapshot->tracks = tracks;
        snapshot->playlists = playlists;
        snapshot->generation = saveGeneration;
        return snapshot;
    }

    void Collection::applySaveResults()
    {
        const auto outcome = saver->takeOutcome();

        // Normal when save() has already taken the outcome itself and the callback queued for it
        // runs later.
        if (! outcome.has_value())
            return;

        if (! outcome->ok)
        {
            // The dirty flag stays set, so the destructor or a later save still tries to write the
            // changes.
            saveError = outcome->error;
            return;
        }

        saveError.clear();

        // A change made while the file was written is not in it.
        if (outcome->generation == saveGeneration)
            dirty = false;
    }

    bool Collection::isSaving() const
    {
        return saver->isBusy();
    }

    bool Collection::saveInBackground()
    {
        if (! prepareToSave())
            return false;

        // A true result means only that the snapshot was handed over. Whether it reached the disk
        // is known once applySaveResults has run.
        saver->post (takeSnapshot());
        return true;
    }

    bool Collection::save()
    {
        if (! prepareToSave())
            return false;

        // A background save that finished meanwhile may already hold everything.
        saver->waitUntilIdle();
        // Called directly because the queued callback cannot run while this method occupies the
        // message thread; otherwise dirty would still show the state before that write.
        applySaveResults();

        // Generation 0 means no change has been marked since the start, so an explicit save()
        // still writes the file once. After an error the write is repeated too.
        if (! dirty && saveError.isEmpty() && saveGeneration > 0)
            return true;

        const auto outcome = saver->writeNow (*takeSnapshot());

        if (! outcome.ok)
        {
            saveError = outcome.error;
            return false;
        }

        saveError.clear();
        // No generation check is needed here: the snapshot was taken and written within this call,
        // so no change on the same thread can have come between.
        dirty = false;
        return true;
    }
}
