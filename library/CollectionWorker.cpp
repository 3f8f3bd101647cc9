#include "library/Collection.h"

#include "library/SafeText.h"
#include "library/TagReader.h"

#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

#include "platform/FolderWalk.h"
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ql
{
    namespace
    {
        constexpr int idleWaitMs = 500;
        constexpr int stopTimeoutMs = 10000;

        // Niceness of the analysis threads. JUCE's thread priorities do nothing on
        // Linux, so without this a library analysed on every core would compete as
        // an equal with the audio callback's thread (which is not real-time under
        // a JACK server started without it) and with the interface.
        constexpr int analysisNiceness = 10;

        void lowerThisThreadsPriority()
        {
            // On Linux the niceness belongs to the thread, not the whole process.
            ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), analysisNiceness);
        }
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
    /** One thread that runs the analyses the worker hands it, one at a time. */
    class Collection::Worker::AnalysisThread final : public juce::Thread
    {
    public:
        AnalysisThread (Worker& ownerToUse, int number)
            : juce::Thread ("Sorn analysis " + juce::String (number)), owner (ownerToUse)
        {
        }

        ~AnalysisThread() override
        {
            stop();
        }

        void stop()
        {
            signalThreadShouldExit();
            wake.signal();
            stopThread (stopTimeoutMs);
        }

        /** Under the worker's lock: reserves the thread for the next analysis. */
        void reserve()  { idle = false; }

        /** Hands over the analysis reserved for this thread. */
        void start (const juce::String& path, juce::WeakReference<Collection> target)
        {
            {
                const juce::ScopedLock sl (owner.lock);
                job = path;
                jobTarget = target;
                hasJob = true;
            }

            wake.signal();
        }

        bool isIdle() const noexcept  { return idle; }   // under the worker's lock
        void release() noexcept        { idle = true; }   // under the worker's lock

        void run() override
        {
            lowerThisThreadsPriority();

            while (! threadShouldExit())
            {
                juce::String path;
                juce::WeakReference<Collection> target;

                {
                    const juce::ScopedLock sl (owner.lock);

                    if (hasJob)
                    {
                        path = std::move (job);
                        target = jobTarget;
                        job.clear();
                        jobTarget = nullptr;
                        hasJob = false;
                    }
                }

                if (path.isEmpty())
                {
                    wake.wait (idleWaitMs);
                    continue;
                }

                owner.analyzeFile (path, target);
                owner.analysisFinished (*this);
            }
        }

    private:
        Worker& owner;
        juce::WaitableEvent wake;

        // Guarded by the worker's lock.
        bool idle = true;
        bool hasJob = false;
        juce::String job;
        juce::WeakReference<Collection> jobTarget;
    };

    //==============================================================================
    Collection::Worker::Worker (Collection& owner)
        : juce::Thread ("Sorn collection"),
          collection (&owner)
    {
        for (int i = 0; i < getNumAnalysisThreads(); ++i)
            analysisThreads.push_back (std::make_unique<AnalysisThread> (*this, i + 1));
    }

    Collection::Worker::~Worker()
    {
        cancelFlag = true;
        signalThreadShouldExit();
        notify();
        stopThread (stopTimeoutMs);
        stopAnalysisThreads();
    }

    int Collection::Worker::getNumAnalysisThreads()
    {
        return juce::jlimit (1, 8, juce::SystemStats::getNumCpus() - 1);
    }

    void Collection::Worker::startAnalysisThreads()
    {
        // Low priority like the worker: the audio thread and the interface come first.
        for (auto& thread : analysisThreads)
            if (! thread->isThreadRunning())
                thread->startThread (juce::Thread::Priority::low);
    }

    void Collection::Worker::stopAnalysisThreads()
    {
        // All flags first, so that the analyses stop together rather than one by one.
        for (auto& thread : analysisThreads)
            thread->signalThreadShouldExit();

        for (auto& thread : analysisThreads)
            thread->stop();
    }

    Collection::Worker::AnalysisThread* Collection::Worker::findIdleAnalysisThread() const
    {
        for (auto& thread : analysisThreads)
            if (thread->isIdle())
                return thread.get();

        return nullptr;
    }

    void Collection::Worker::analysisFinished (AnalysisThread& thread)
    {
        {
            const juce::ScopedLock sl (lock);
            thread.release();
            --runningAnalyses;
        }

        // The worker may be waiting for a free analysis thread.
        notify();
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
        status.runningAnalyses = runningAnalyses;
        status.pendingCount = (int) (queues[readTags].order.size() + queues[analyze].order.size())
                            + (ownKind >= 0 ? 1 : 0) + runningAnalyses;
        status.currentKind = ownKind >= 0 ? ownKind : (runningAnalyses > 0 ? (int32_t) analyze : -1);
        status.busy = status.currentKind >= 0;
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
        startAnalysisThreads();

        while (! threadShouldExit())
        {
            juce::String path;
            int kind = -1;
            AnalysisThread* analyser = nullptr;
            std::function<void (int, const juce::String&)> listener;

            {
                const juce::ScopedLock sl (lock);

                for (int k = 0; k < (int) queues.size() && kind < 0; ++k)
                {
                    if (queues[(size_t) k].order.empty())
                        continue;

                    // An analysis waits for a free thread, but it stays at the front
                    // of its queue: a scan or tag read queued meanwhile goes first.
                    if (k == analyze && (analyser = findIdleAnalysisThread()) == nullptr)
                        break;

                    path = queues[(size_t) k].takeFront();
                    kind = k;
                }

                if (kind == analyze)
                {
                    analyser->reserve();
                    ++runningAnalyses;
                }
                else
                {
                    ownKind = kind;
                }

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
                default:         analyser->start (path, target); break;
            }

            const juce::ScopedLock sl (lock);
            ownKind = -1;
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

        // Runs on an analysis thread. The decoded audio is freed before the
        // result is posted: it may be hundreds of megabytes.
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
