#include "library/Collection.h"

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
#include <cstring>
#include <string>

namespace ql
{
    namespace
    {
        constexpr int saveDelayMs = 1500;
        constexpr int analysisVersion = 7;

        juce::File getBackupFile (const juce::File& file)  { return file.getSiblingFile (file.getFileName() + ".bak"); }
        juce::File getLockFile (const juce::File& file)    { return file.getSiblingFile (file.getFileName() + ".lock"); }

        // The shortest text that reads back as exactly the same double, with ".0"
        // on whole numbers. JUCE 7.0.5's double attributes stop at 15-16 digits,
        // so a stored value could come back a little different from the one kept.
        juce::String formatDouble (double value)
        {
            char buffer[64];
            const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
            juce::String text (buffer, (size_t) (result.ptr - buffer));

            if (std::isfinite (value) && ! text.containsAnyOf (".e"))
                text << ".0";

            return text;
        }

        juce::String formatHotcues (const std::array<double, 8>& hotcues)
        {
            // Four decimals in fixed notation, as juce::String (seconds, 4) writes
            // them, without its stream per number.
            std::string text;

            for (auto seconds : hotcues)
            {
                if (! text.empty())
                    text += ',';

                char buffer[48];

                if (seconds < 0.0)
                    text += "-1";
                else if (std::snprintf (buffer, sizeof (buffer), "%.4f", seconds) > 0)
                    text += buffer;
            }

            return juce::String (text);
        }

        // Identifiers made once: making one from text looks it up in JUCE's global
        // string pool, which costs more than the rest of a save at 100,000 tracks.
        struct TrackAttributeIds
        {
            const juce::Identifier path { "path" };
            const juce::Identifier title { "title" };
            const juce::Identifier artist { "artist" };
            const juce::Identifier album { "album" };
            const juce::Identifier genre { "genre" };
            const juce::Identifier duration { "duration" };
            const juce::Identifier analyzed { "analyzed" };
            const juce::Identifier analysisVersion { "analysisVersion" };
            const juce::Identifier bpm { "bpm" };
            const juce::Identifier firstBeat { "firstBeat" };
            const juce::Identifier phraseStart { "phraseStart" };
            const juce::Identifier kickStart { "kickStart" };
            const juce::Identifier kickEnd { "kickEnd" };
            const juce::Identifier sections { "sections" };
            const juce::Identifier key { "key" };
            const juce::Identifier gain { "gain" };
            const juce::Identifier energy { "energy" };
            const juce::Identifier cue { "cue" };
            const juce::Identifier hotcues { "hotcues" };
            const juce::Identifier playCount { "playCount" };
            const juce::Identifier added { "added" };
        };

        std::unique_ptr<juce::XmlElement> createTrackElement (const Track& t)
        {
            // Attribute order is part of the file's format; every text that came
            // from outside is made safe so the file always parses back.
            static const TrackAttributeIds ids;
            static const juce::Identifier trackTag ("Track");
            auto e = std::make_unique<juce::XmlElement> (trackTag);
            e->setAttribute (ids.path, makeSafeText (t.path));
            e->setAttribute (ids.title, makeSafeText (t.title));
            e->setAttribute (ids.artist, makeSafeText (t.artist));
            e->setAttribute (ids.album, makeSafeText (t.album));
            e->setAttribute (ids.genre, makeSafeText (t.genre));
            e->setAttribute (ids.duration, formatDouble (t.duration));
            e->setAttribute (ids.analyzed, t.analyzed ? "1" : "0");
            e->setAttribute (ids.analysisVersion, analysisVersion);
            e->setAttribute (ids.bpm, formatDouble (t.bpm));
            e->setAttribute (ids.firstBeat, formatDouble (t.firstBeat));
            e->setAttribute (ids.phraseStart, formatDouble (t.phraseStart));
            e->setAttribute (ids.kickStart, formatDouble (t.kickStart));
            e->setAttribute (ids.kickEnd, formatDouble (t.kickEnd));

            if (! t.sections.empty())
                e->setAttribute (ids.sections, formatSections (t.sections));

            e->setAttribute (ids.key, (int) t.key);
            e->setAttribute (ids.gain, formatDouble ((double) t.gain));

            if (t.energy >= 1)
                e->setAttribute (ids.energy, (int) t.energy);

            e->setAttribute (ids.cue, formatDouble (t.cue));
            e->setAttribute (ids.hotcues, formatHotcues (t.hotcues));
            e->setAttribute (ids.playCount, (int) t.playCount);
            e->setAttribute (ids.added, juce::String (t.added));
            return e;
        }

        Track readTrackElement (const juce::XmlElement& e, const juce::String& path)
        {
            Track t;
            t.path = path;
            t.title = e.getStringAttribute ("title");
            t.artist = e.getStringAttribute ("artist");
            t.album = e.getStringAttribute ("album");
            t.genre = e.getStringAttribute ("genre");
            t.duration = e.getDoubleAttribute ("duration", 0.0);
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

            for (int i = 0; i < juce::jmin (8, slots.size()); ++i)
                t.hotcues[(size_t) i] = slots[i].getDoubleValue();

            t.playCount = e.getIntAttribute ("playCount", 0);
            t.added = e.getStringAttribute ("added").getLargeIntValue();
            return t;
        }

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
    bool Collection::isInsideFolder (const juce::String& path, const juce::String& folder)
    {
        if (path == folder)
            return true;

        const auto separator = juce::File::getSeparatorString();
        return path.startsWith (folder.endsWith (separator) ? folder : folder + separator);
    }

    juce::String Collection::getFileStatusText() const
    {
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
        worker.reset();

        if (dirty)
            save();

        masterReference.clear();
    }

    void Collection::timerCallback()
    {
        stopTimer();

        if (dirty)
            save();
    }

    void Collection::markChanged (bool saveLater)
    {
        ++changeCount;

        if (saveLater)
        {
            dirty = true;
            startTimer (saveDelayMs);
        }
    }

    //==============================================================================
    int Collection::findTrack (const juce::String& path) const
    {
        const auto found = pathIndex.find (path);
        return found != pathIndex.end() ? found->second : -1;
    }

    const Track* Collection::getTrack (const juce::String& path) const
    {
        const auto index = findTrack (path);
        return index >= 0 ? &tracks[(size_t) index] : nullptr;
    }

    void Collection::rebuildIndex()
    {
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
                worker->addJob (scanFolder, path);
                continue;
            }

            if (! isSupportedAudioFile (path) || findTrack (path) >= 0)
                continue;

            Track track;
            track.path = path;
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

        const auto removed = folders[index];
        folders.remove (index);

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
            if (isInsideFolder (track.path, folder) && ! isInsideListedFolder (track.path))
                removed.add (track.path);
            else
                kept.push_back (std::move (track));
        }

        tracks = std::move (kept);

        if (removed.isEmpty())
            return;

        rebuildIndex();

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
            playlists[(size_t) index].entries.add (path);

            if (findTrack (path) < 0)
                missing.add (juce::File (path).getFullPathName());
        }

        if (! missing.isEmpty())
            addFiles (missing);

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
        history.removeString (path);
        history.insert (0, path);
        ++changeCount;
    }

    juce::String Collection::getProgressText() const
    {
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

        return {};
    }

    //==============================================================================
    void Collection::applyScan (const juce::StringArray& paths)
    {
        addFiles (paths);
    }

    void Collection::applyTags (const juce::String& path, const TrackTags& tags)
    {
        const auto index = findTrack (path);

        if (index < 0)
            return;

        auto& track = tracks[(size_t) index];
        track.title = tags.title;
        track.artist = tags.artist;
        track.album = tags.album;
        track.genre = tags.genre;
        track.duration = tags.duration;

        if (! track.analyzed && track.duration > 0.0)
            worker->addJob (analyze, path);

        markChanged (true);
    }

    void Collection::storeAnalysis (const juce::String& path, const AnalysisResult& result)
    {
        const auto index = findTrack (path);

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

        for (int n = 2; aside.exists(); ++n)
            aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp + "-" + juce::String (n));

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

    bool Collection::save()
    {
        if (readOnly)
            return false;

        // Never save over a file that failed to load: it may be the only copy of
        // someone's library that a newer or repaired program could still read.
        if (damagedFileInPlace && ! moveDamagedFileAside())
            return false;

        juce::XmlElement root ("SornCollection");
        root.setAttribute ("version", 1);

        auto* folderList = root.createNewChildElement ("Folders");

        for (const auto& folder : folders)
            folderList->createNewChildElement ("Folder")->setAttribute ("path", makeSafeText (folder));

        auto* trackList = root.createNewChildElement ("Tracks");

        // Built back to front: JUCE appends a child by walking its list of
        // children, which is quadratic for a large library; prepending is not.
        for (auto track = tracks.rbegin(); track != tracks.rend(); ++track)
            trackList->prependChildElement (createTrackElement (*track).release());

        auto* playlistList = root.createNewChildElement ("Playlists");

        for (const auto& playlist : playlists)
        {
            auto* element = playlistList->createNewChildElement ("Playlist");
            element->setAttribute ("name", makeSafeText (playlist.name));

            for (const auto& entry : playlist.entries)
                element->createNewChildElement ("Entry")->setAttribute ("path", makeSafeText (entry));
        }

        juce::MemoryOutputStream text;
        root.writeTo (text);

        juce::String error;

        if (! platform::replaceFileAtomically (file, text.getData(), text.getDataSize(), getBackupFile (file), &error))
        {
            saveError = "Cannot save the collection: " + error;
            return false;
        }

        // While this instance holds the lock nobody else is writing: what earlier
        // interrupted saves left is stale now that a whole file is in place.
        if (fileLock->isHeld())
        {
            platform::removeTemporarySiblings (file);
            platform::removeTemporarySiblings (getBackupFile (file));
        }

        saveError.clear();
        dirty = false;
        return true;
    }
}
