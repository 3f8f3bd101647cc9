#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/Playlist.h"
#include "library/Track.h"
#include "library/TrackTags.h"

namespace ql
{
    namespace platform { class FileLock; }

    struct AnalysisResult;

    /** The track library: the tracks with their tags and analysis, the watched
        folders, the playlists and the history of this run, kept in
        "collection.xml" (saved 1500 ms after the last change and on destruction).

        Its background work (folder scans, tag reads, analyses) runs on its
        Worker, whose results come back as messages that check a weak reference
        first, so a collection that has gone simply drops them.

        A save takes a copy of the records on the message thread (about 15 ms
        at 100,000 tracks) and writes the file on the collection's own save thread,
        so a set never stalls while the library is written; save() and the save
        on destruction write before they return.

        The file is guarded: saves are atomic and durable (AtomicFile.h) and keep
        the replaced file as "collection.xml.bak"; a file that fails to load is
        never saved over (the collection falls back to what an interrupted save
        left and then to the backup, and moves the bad file aside before its first
        save); a second running instance finds the lock taken and works read-only.
        getFileStatusText says which of these happened.

        Thread-safe: no, message thread only (the worker's queues have their own
        lock). Realtime-safe: no. */
    class Collection : private juce::Timer
    {
    public:
        class Worker;

        /** Job kinds of the worker's three queues, in the order they are served. */
        enum JobKind : int32_t { scanFolder = 0, readTags = 1, analyze = 2 };

        /** Loads the file, starts the worker ("Sorn collection", low priority),
            queues tag reads or analyses for tracks not yet analysed and a scan of
            every folder. */
        explicit Collection (const juce::File& collectionFile = getDefaultFile());

        /** Stops the worker (cancelling a running analysis), waits for a background
            save still writing, then saves when there are unsaved changes. */
        ~Collection() override;

        /** True when the path is the folder or lies below it (exact, case-sensitive
            text comparison; no file-system access). */
        static bool isInsideFolder (const juce::String& path, const juce::String& folder);

        /** "collection.xml" in the program's data folder. */
        static juce::File getDefaultFile();

        //==============================================================================
        int findTrack (const juce::String& path) const;
        const Track* getTrack (const juce::String& path) const;

        /** Replaces the record with the same path, or appends it. */
        void putTrack (const Track& track);

        /** Folders are scanned (not watched); supported audio files not yet in the
            collection become new tracks named after the file, with a tag read. */
        void addFiles (const juce::StringArray& paths);

        void removeTrack (const juce::String& path);

        /** Queues a new analysis whose result replaces the stored one. */
        void reanalyze (const juce::String& path);

        void queueJob (const juce::String& path, bool analyzeTrack);

        void addFolder (const juce::String& path);
        void removeFolder (int index, bool removeTracks);

        /** Drops the folder's waiting jobs and removes its tracks that lie in none
            of the listed folders. */
        void removeTracksInFolder (const juce::String& folder);
        int countTracksOnlyInFolder (int folderIndex) const;
        void rescanFolders();

        int createPlaylist (const juce::String& name);
        void renamePlaylist (int index, const juce::String& name);
        void removePlaylist (int index);
        void addToPlaylist (int index, const juce::StringArray& paths);
        void removeFromPlaylist (int index, const juce::StringArray& paths);

        void setCuePoint (const juce::String& path, double seconds);
        void setHotcue (const juce::String& path, int slot, double seconds);
        void setBeatGrid (const juce::String& path, double bpm, double firstBeatSeconds);

        /** Stores a finished analysis (ignored when not ok or the path is absent).
            The worker's own results go through a check first: they are stored
            only while the track is not analysed, or after reanalyze. */
        void storeAnalysis (const juce::String& path, const AnalysisResult& result);

        void markPlayed (const juce::String& path);
        void addToHistory (const juce::String& path);

        /** "Scanning folders...", "Analyzing n tracks", "Reading tags (n)"; when the
            worker is idle, the audio files that the last scans had to skip (their
            names are not valid UTF-8) with their names; otherwise empty. */
        juce::String getProgressText() const;

        /** Why the file is not being saved normally (read-only, restored, damaged
            file kept aside, a failed save), for the browser's status; empty when
            all is well. */
        juce::String getFileStatusText() const;

        void markChanged (bool save);

        /** Reads the file (falling back as described above); false when nothing
            could be read, leaving the collection empty. */
        bool load();

        /** Writes the file now, after any background save still writing; false
            (and still dirty) when it could not be written, or when this instance
            is read-only. Blocks for the whole write (about a second at 100,000
            tracks, an 82 MB file): for shut-down and tests. */
        bool save();

        /** Takes a snapshot of what is to be saved and hands it to the save
            thread, which writes it exactly as save() would; the result comes
            back through the message loop. A snapshot still waiting there is
            replaced, since it would be overwritten anyway. A change made meanwhile
            keeps the collection dirty, so it goes into the next save.
            False when nothing was queued (read-only, or a damaged file that
            cannot be moved aside). The collection's own timer saves this way. */
        bool saveInBackground();

        /** True from saveInBackground until its result has come back. */
        bool isSaving() const;

        /** What the DJ must be told in an alert, once per session for each kind:
            that this instance is read-only, or the first failed save. Empty when
            there is nothing new to tell. */
        juce::String takeFileAlertText();

        //==============================================================================
        const std::vector<Track>& getTracks() const noexcept { return tracks; }
        const juce::StringArray& getFolders() const noexcept { return folders; }
        const std::vector<Playlist>& getPlaylists() const noexcept { return playlists; }
        const juce::StringArray& getHistory() const noexcept { return history; }
        int32_t getChangeCount() const noexcept { return changeCount; }
        bool isDirty() const noexcept { return dirty; }
        bool isReadOnly() const noexcept { return readOnly; }
        const juce::File& getFile() const noexcept { return file; }
        Worker& getWorker() noexcept { return *worker; }

    private:
        friend class Worker;
        class Saver;
        struct Snapshot;

        void timerCallback() override;

        bool readFrom (const juce::File& source);
        bool readWithJuceParser (const juce::File& source);
        bool prepareToSave();
        std::unique_ptr<Snapshot> takeSnapshot();
        void applySaveResults();
        void rebuildIndex();
        bool moveDamagedFileAside();
        bool isInsideListedFolder (const juce::String& path) const;

        // Results of worker jobs, applied on the message thread.
        void applyScan (const juce::String& folder, const juce::StringArray& paths, const juce::StringArray& skippedPaths);
        void applyTags (const juce::String& path, const TrackTags& tags);
        void applyAnalysis (const juce::String& path, const AnalysisResult& result);

        std::unique_ptr<Worker> worker;
        juce::File file;
        std::vector<Track> tracks;
        struct StringHash
        {
            size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
        };

        // Hashed: an ordered map compares long paths character by character, a
        // quarter of the load time at 100,000 tracks.
        std::unordered_map<juce::String, int, StringHash> pathIndex;
        juce::StringArray folders;
        std::vector<Playlist> playlists;
        juce::StringArray history;
        int32_t changeCount = 0;
        bool dirty = false;
        uint64_t saveGeneration = 0;   // + 1 with every change that must be saved
        std::unique_ptr<Saver> saver;

        std::unique_ptr<platform::FileLock> fileLock;
        bool readOnly = false;
        bool damagedFileInPlace = false; // the file at `file` failed to load
        juce::String loadStatus, saveError;
        bool readOnlyAlertTaken = false, saveFailureAlertTaken = false;
        std::set<juce::String> forcedAnalyses; // paths whose next analysis replaces the stored one
        std::map<juce::String, juce::StringArray> skippedByFolder; // audio files the last scan of each folder could not add

        JUCE_DECLARE_WEAK_REFERENCEABLE (Collection)
        JUCE_DECLARE_NON_COPYABLE (Collection)
    };

    //==============================================================================
    /** The collection's background work: folder scans, tag reads and analyses
        from three FIFO queues, dispatched in that order, one job at a time, by the
        worker's own thread ("Sorn collection"). Scans and tag reads run on that
        thread; each analysis is handed to one of getNumAnalysisThreads() analysis
        threads ("Sorn analysis"), so that a library is analysed on every core but
        one. An analysis is dispatched only when one of those threads is free, so
        decoded audio in memory never exceeds one track per analysis thread, and
        a scan or tag read queued meanwhile is still served first. Every thread
        runs at low priority. Results are posted to the message thread behind the
        collection's weak reference.

        Thread-safe: addJob, removeJobsInFolder, getPendingCount and getStatus may
        be called from any thread. Realtime-safe: no. */
    class Collection::Worker : public juce::Thread
    {
    public:
        explicit Worker (Collection& owner);

        /** Cancels every running load or analysis, stops the threads (waiting up
            to 10 s each) and drops what is still queued. */
        ~Worker() override;

        /** One fewer than the processor's cores, 1 to 8. */
        static int getNumAnalysisThreads();

        /** Appends the path to that kind's queue unless it already waits there,
            and wakes the thread. Constant time (a hash set beside each queue). */
        void addJob (int kind, const juce::String& path);

        /** Drops every waiting job of any kind for a path inside the folder. */
        void removeJobsInFolder (const juce::String& folder);

        /** Waiting tag reads and analyses, plus the jobs running. */
        int getPendingCount() const;

        struct Status
        {
            int scanQueueLength = 0;
            int analyzeQueueLength = 0;
            int pendingCount = 0;
            int runningAnalyses = 0;
            bool busy = false;          // some job is running
            int32_t currentKind = -1;   // the worker thread's own job, else analyze while one runs, else -1
        };

        /** One consistent snapshot of the queues and the running job. */
        Status getStatus() const;

        /** Called on the worker thread as each job is dispatched, in the order of
            dispatch, for diagnostics and tests; while it runs, nothing further is
            dispatched. */
        void setJobListener (std::function<void (int kind, const juce::String& path)> listener);

        void run() override;

    private:
        struct StringHash
        {
            size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
        };

        // A FIFO with a set of what waits in it, so the duplicate check is not a
        // linear search (a scan of 100,000 files would be quadratic).
        struct Queue
        {
            std::deque<juce::String> order;
            std::unordered_set<juce::String, StringHash> waiting;

            bool add (const juce::String& path);
            juce::String takeFront();
        };

        class AnalysisThread;

        void scan (const juce::String& folder, juce::WeakReference<Collection> target);
        void readTagsOf (const juce::String& path, juce::WeakReference<Collection> target);
        void analyzeFile (const juce::String& path, juce::WeakReference<Collection> target);
        void startAnalysisThreads();
        void stopAnalysisThreads();
        AnalysisThread* findIdleAnalysisThread() const;   // under lock
        void analysisFinished (AnalysisThread& thread);

        juce::WeakReference<Collection> collection;
        mutable juce::CriticalSection lock;
        std::array<Queue, 3> queues;
        int32_t ownKind = -1;          // the job running on the worker thread itself, -1 none
        int runningAnalyses = 0;
        std::atomic<bool> cancelFlag { false };
        std::function<void (int, const juce::String&)> jobListener;
        std::vector<std::unique_ptr<AnalysisThread>> analysisThreads;

        JUCE_DECLARE_NON_COPYABLE (Worker)
    };
}
