// The worker's analyses run on several threads at once: each result must still
// reach the collection exactly once, a collection destroyed mid-way must stop all
// of them and apply nothing, and the audio device must not lose a block meanwhile.

#include <gtest/gtest.h>

#include "library/Collection.h"
#include "library/TrackAnalysis.h"
#include "library/AnalysisSignals.h"
#include "CollectionTestSupport.h"
#include "support/JackTestServer.h"

#include <map>
#include <mutex>
#include <unistd.h>

using ql::test::TempFolder;

namespace
{
    /** A stereo 16-bit WAV of kicks at the tempo, with a chord. */
    void writeKickTrack (const juce::File& file, double bpm, double seconds)
    {
        auto track = ql::test::makeKickTrack (44100.0, bpm, 0.1, seconds);
        track.addChord (0.0, seconds, { 57, 60, 64 });

        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0,
                                                                              2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (track.buffer, 0, track.buffer.getNumSamples());
    }

    /** Counts the jobs the worker dispatches, per file name. */
    struct DispatchCount
    {
        explicit DispatchCount (ql::Collection& c) : collection (c)
        {
            collection.getWorker().setJobListener ([this] (int kind, const juce::String& path)
            {
                const std::lock_guard<std::mutex> l (mutex);
                ++counts[juce::String (kind) + " " + juce::File (path).getFileName()];
            });
        }

        ~DispatchCount() { collection.getWorker().setJobListener (nullptr); }

        int get (int kind, const juce::String& name) const
        {
            const std::lock_guard<std::mutex> l (mutex);
            const auto it = counts.find (juce::String (kind) + " " + name);
            return it == counts.end() ? 0 : it->second;
        }

        ql::Collection& collection;
        mutable std::mutex mutex;
        std::map<juce::String, int> counts;
    };

    /** Puts the file in the collection as a track with a duration and queues its analysis. */
    void queueAnalysis (ql::Collection& c, const juce::File& file, double seconds)
    {
        ql::Track t;
        t.path = file.getFullPathName();
        t.duration = seconds;
        c.putTrack (t);
        c.queueJob (t.path, true);
    }

    /** One fewer than the cores, 1 to 8. */
    int expectedThreads()
    {
        return juce::jlimit (1, 8, juce::SystemStats::getNumCpus() - 1);
    }

    int expectedConcurrency (int tracks)
    {
        return std::min (tracks, expectedThreads());
    }

    /** The niceness of a thread of this process (field 19 of its stat; the
        fields after the parenthesised name start at 3). */
    int getNiceness (const juce::File& taskFolder)
    {
        const auto fields = juce::StringArray::fromTokens (taskFolder.getChildFile ("stat").loadFileAsString()
                                                               .fromLastOccurrenceOf (")", false, false), " ", "");
        return fields.size() > 16 ? fields[16].getIntValue() : -100;
    }
}

TEST (CollectionAnalysisThreads, threadCountIsOneFewerThanTheCoresAndAtMostEight)
{
    EXPECT_EQ (ql::Collection::Worker::getNumAnalysisThreads(), expectedThreads());
}

TEST (CollectionAnalysisThreads, severalAnalysesRunAtOnceAndEachResultArrivesOnceInTheCollection)
{
    TempFolder temp;
    const double tempos[] = { 120.0, 124.0, 128.0, 132.0, 136.0 };
    constexpr int numTracks = (int) std::size (tempos);

    for (int i = 0; i < numTracks; ++i)
        writeKickTrack (temp / ("music/t" + juce::String (i) + ".wav"), tempos[i], 90.0);

    ql::Collection c (temp / "collection.xml");
    DispatchCount dispatched (c);

    for (int i = 0; i < numTracks; ++i)
        queueAnalysis (c, temp / ("music/t" + juce::String (i) + ".wav"), 90.0);

    const auto changesBefore = c.getChangeCount();
    auto mostAtOnce = 0;

    ASSERT_TRUE (ql::test::pumpUntil ([&]
    {
        const auto status = c.getWorker().getStatus();
        mostAtOnce = std::max (mostAtOnce, status.runningAnalyses);
        EXPECT_LE (status.runningAnalyses, ql::Collection::Worker::getNumAnalysisThreads())
            << "never more decoded tracks than analysis threads";

        if (status.runningAnalyses > 0)
            EXPECT_TRUE (status.busy && status.currentKind == ql::Collection::analyze);

        return std::all_of (c.getTracks().begin(), c.getTracks().end(), [] (const ql::Track& t) { return t.analyzed; });
    }, 60000));

    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    EXPECT_EQ (mostAtOnce, expectedConcurrency (numTracks));

    for (int i = 0; i < numTracks; ++i)
    {
        const auto name = "t" + juce::String (i) + ".wav";
        const auto* t = c.getTrack (temp.path ("music/" + name));
        ASSERT_NE (t, nullptr);
        EXPECT_EQ (t->bpm, tempos[i]) << name;
        EXPECT_EQ (dispatched.get (ql::Collection::analyze, name), 1) << name;
    }

    EXPECT_EQ (c.getChangeCount() - changesBefore, numTracks) << "one stored result per track";
    EXPECT_EQ (c.getProgressText(), "");
}

TEST (CollectionAnalysisThreads, destroyingTheCollectionWithSeveralAnalysesRunningStopsThemAndAppliesNothing)
{
    TempFolder temp;
    constexpr int numTracks = 3;
    // Five minutes each: well over a second of decoding and analysis apiece.
    for (int i = 0; i < numTracks; ++i)
        ql::test::writeWav (temp / ("long" + juce::String (i) + ".wav"), 300.0);

    auto c = std::make_unique<ql::Collection> (temp / "collection.xml");

    for (int i = 0; i < numTracks; ++i)
        queueAnalysis (*c, temp / ("long" + juce::String (i) + ".wav"), 300.0);

    c->save();
    const auto wanted = expectedConcurrency (numTracks);
    ASSERT_TRUE (ql::test::pumpUntil ([&] { return c->getWorker().getStatus().runningAnalyses >= wanted; }, 20000));

    // The results must still be waiting in the message loop, or never posted, when
    // the collection goes.
    c.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    ql::Collection reopened (temp / "collection.xml");
    ASSERT_EQ (reopened.getTracks().size(), (size_t) numTracks);

    for (const auto& t : reopened.getTracks())
        EXPECT_FALSE (t.analyzed) << t.path << ": a cancelled analysis posts nothing";
}

TEST (CollectionAnalysisThreads, analysisThreadsRunBelowTheAudioDeviceAndItLosesNoBlockMeanwhile)
{
    // A private JACK server with a long period: scheduling noise from other work
    // on a shared machine stays well inside it, while analysis threads that took
    // the cores from the audio callback would not.
    ql::test::JackTestServer server (2, 48000, 2048);
    ASSERT_TRUE (server.isRunning()) << "jackd could not be started";

    juce::AudioDeviceManager manager;
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", "JACK");
    state.setAttribute ("audioOutputDeviceName", "system");
    ASSERT_EQ (manager.initialise (0, 2, &state, false), "");
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getTypeName(), "JACK");

    struct BlockCounter : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int ch = 0; ch < numOutputs; ++ch)
                juce::FloatVectorOperations::fill (outputs[ch], 0.1f, numSamples);
            ++blocks;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        std::atomic<int> blocks { 0 };
    } counter;

    manager.addAudioCallback (&counter);
    ASSERT_TRUE (ql::test::pumpUntil ([&] { return counter.blocks.load() > 4; }, 10000));

    TempFolder temp;
    const auto numThreads = expectedThreads();
    const auto numTracks = numThreads + 2;

    for (int i = 0; i < numTracks; ++i)
        writeKickTrack (temp / ("music/t" + juce::String (i) + ".wav"), 120.0 + i, 40.0);

    ql::Collection c (temp / "collection.xml");
    const auto xrunsBefore = device->getXRunCount();
    const auto blocksBefore = counter.blocks.load();

    for (int i = 0; i < numTracks; ++i)
        queueAnalysis (c, temp / ("music/t" + juce::String (i) + ".wav"), 40.0);

    auto mostAtOnce = 0;
    std::map<juce::String, int> niceness;   // of each analysis thread, read while it works

    ASSERT_TRUE (ql::test::pumpUntil ([&]
    {
        mostAtOnce = std::max (mostAtOnce, c.getWorker().getStatus().runningAnalyses);

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();
            if (name.startsWith ("Sorn analysis"))
                niceness[name] = getNiceness (task);
        }

        return std::all_of (c.getTracks().begin(), c.getTracks().end(), [] (const ql::Track& t) { return t.analyzed; });
    }, 120000));

    EXPECT_EQ (mostAtOnce, numThreads);
    EXPECT_GT (counter.blocks.load(), blocksBefore) << "the device kept running";
    EXPECT_EQ (device->getXRunCount() - xrunsBefore, 0) << "blocks lost while the library was analysed";

    // The audio callback's thread (libjack's, not real-time under this server)
    // runs at the process's own niceness, as the message thread does.
    const auto ownNiceness = getNiceness (juce::File ("/proc/self/task").getChildFile (juce::String ((int) ::getpid())));
    ASSERT_EQ ((int) niceness.size(), numThreads);
    for (const auto& [name, nice] : niceness)
        EXPECT_GT (nice, ownNiceness) << name << " runs at the audio callback's priority";

    manager.removeAudioCallback (&counter);
    manager.closeAudioDevice();
}
