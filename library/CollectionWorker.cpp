#include "library/Collection.h"

#include "library/SafeText.h"
#include "library/TagReader.h"

#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

#include "platform/FolderWalk.h"

namespace ql
{
    namespace
    {
        constexpr int idleWaitMs = 500;
        constexpr int stopTimeoutMs = 10000;
    }

    //==============================================================================
    bool Collection::Worker::Queue::add (const juce::String& path)
    {
        if (! waiting.insert (path).second)
            return false;

        order.push_back (path);
        return true;
    }

    juce::String Collection::Worker::Queue::takeFront()
    {
        auto path = std::move (order.front());
        order.pop_front();
        waiting.erase (path);
        return path;
    }

    //==============================================================================
    Collection::Worker::Worker (Collection& owner)
        : juce::Thread ("Sorn collection"),
          collection (&owner)
    {
    }

    Collection::Worker::~Worker()
    {
        cancelFlag = true;
        signalThreadShouldExit();
        notify();
        stopThread (stopTimeoutMs);
    }

    void Collection::Worker::addJob (int kind, const juce::String& path)
    {
        if (! juce::isPositiveAndBelow (kind, (int) queues.size()))
            return;

        {
            const juce::ScopedLock sl (lock);

            if (! queues[(size_t) kind].add (path))
                return;
        }

        notify();
    }

    void Collection::Worker::removeJobsInFolder (const juce::String& folder)
    {
        const juce::ScopedLock sl (lock);

        for (auto& queue : queues)
        {
            std::deque<juce::String> kept;

            for (auto& path : queue.order)
            {
                if (isInsideFolder (path, folder))
                    queue.waiting.erase (path);
                else
                    kept.push_back (std::move (path));
            }

            queue.order = std::move (kept);
        }
    }

    int Collection::Worker::getPendingCount() const
    {
        return getStatus().pendingCount;
    }

    Collection::Worker::Status Collection::Worker::getStatus() const
    {
        const juce::ScopedLock sl (lock);
        Status status;
        status.scanQueueLength = (int) queues[scanFolder].order.size();
        status.analyzeQueueLength = (int) queues[analyze].order.size();
        status.pendingCount = (int) (queues[readTags].order.size() + queues[analyze].order.size()) + (busy ? 1 : 0);
        status.busy = busy;
        status.currentKind = currentKind;
        return status;
    }

    void Collection::Worker::setJobListener (std::function<void (int, const juce::String&)> listener)
    {
        const juce::ScopedLock sl (lock);
        jobListener = std::move (listener);
    }

    //==============================================================================
    void Collection::Worker::run()
    {
        while (! threadShouldExit())
        {
            juce::String path;
            int kind = -1;
            std::function<void (int, const juce::String&)> listener;

            {
                const juce::ScopedLock sl (lock);

                for (int k = 0; k < (int) queues.size() && kind < 0; ++k)
                {
                    if (! queues[(size_t) k].order.empty())
                    {
                        path = queues[(size_t) k].takeFront();
                        kind = k;
                    }
                }

                busy = kind >= 0;
                currentKind = kind;
                listener = jobListener;
            }

            if (kind < 0)
            {
                wait (idleWaitMs);
                continue;
            }

            if (listener)
                listener (kind, path);

            const auto target = collection;

            switch (kind)
            {
                case scanFolder: scan (path, target); break;
                case readTags:   readTagsOf (path, target); break;
                default:         analyzeFile (path, target); break;
            }

            const juce::ScopedLock sl (lock);
            busy = false;
        }
    }

    void Collection::Worker::scan (const juce::String& folder, juce::WeakReference<Collection> target)
    {
        // File names are case-sensitive here, so a wildcard of the extensions
        // would miss "TRACK.MP3": every file is listed and its extension compared
        // in lower case. A path that is not valid UTF-8 cannot be kept as text
        // and opened again by it, so such audio files are named to the user
        // (undecodable bytes shown as U+FFFD) instead of being added.
        const auto& extensions = getSupportedExtensions();
        juce::StringArray found, skipped;

        const auto files = platform::listFilesBelow (folder.toStdString(), [this] { return threadShouldExit(); });

        if (threadShouldExit())
            return;

        for (const auto& raw : files)
        {
            const auto valid = isValidUtf8 (raw.data(), raw.size());
            const juce::File file (valid ? juce::String::fromUTF8 (raw.data(), (int) raw.size())
                                         : decodeUtf8 (raw.data(), raw.size()));

            if (! extensions.contains (file.getFileExtension().toLowerCase()))
                continue;

            (valid ? found : skipped).add (file.getFullPathName());
        }

        skipped.sort (false);

        juce::MessageManager::callAsync ([target, folder, found, skipped]
        {
            if (auto* c = target.get())
                c->applyScan (folder, found, skipped);
        });
    }

    void Collection::Worker::readTagsOf (const juce::String& path, juce::WeakReference<Collection> target)
    {
        auto tags = readTrackTags (juce::File (path));

        juce::MessageManager::callAsync ([target, path, tags]
        {
            if (auto* c = target.get())
                c->applyTags (path, tags);
        });
    }

    void Collection::Worker::analyzeFile (const juce::String& path, juce::WeakReference<Collection> target)
    {
        AnalysisResult result;

        // The decoded audio is freed before the result is posted: it may be
        // hundreds of megabytes.
        if (auto audio = loadTrackAudio (juce::File (path), &cancelFlag))
            result = analyzeTrack (audio->samples, audio->sampleRate, &cancelFlag);

        if (! result.ok || cancelFlag)
            return;

        juce::MessageManager::callAsync ([target, path, result]
        {
            if (auto* c = target.get())
                c->applyAnalysis (path, result);
        });
    }
}
