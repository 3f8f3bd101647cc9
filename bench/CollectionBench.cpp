/*
 * Times the collection's saves, its load and its folder scan, and the tag reader, on made-up data
 * in a temporary folder. The save and load benchmarks fill a collection with synthetic tracks from
 * a fixed seed, as many as the benchmark's argument says; the scan and the tag reads create small
 * files instead. Setup is done before the timed loop, and a collection lives in an inner scope so
 * that it is destroyed before its folder is deleted. Functions that wait for background work pump
 * the JUCE message loop, so they have to run on the message thread.
 */
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "library/Collection.h"
#include "library/TagReader.h"

#include <random>

namespace
{
    // Records with the lengths a real library has: long nested paths, a full
    // analysis with a dozen sections, a few hot cues.
    ql::Track makeTrack (int n, std::mt19937& random)
    {
        static const juce::StringArray genres { "Tech House", "Techno", "Deep House", "Drum & Bass", "Disco" };
        ql::Track t;
        // The different moduli make labels, artists and albums repeat at different rates, while n
        // in the file name keeps each path unique. n = 1100 gives label 33, artist 87 and album
        // 1100.
        t.path = "/home/dj/Music/Library/Label Name " + juce::String (n % 97) + "/Artist Name " + juce::String (n % 1013)
               + "/Album Title " + juce::String (n % 4999) + "/" + juce::String (n) + " - Track Title (Extended Mix).flac";
        t.title = "Track Title " + juce::String (n) + " (Extended Mix)";
        t.artist = "Artist Name " + juce::String (n % 1013) + " feat. Someone";
        t.album = "Album Title " + juce::String (n % 4999);
        t.genre = genres[n % genres.size()];
        // The random draws stand in separate statements, so their order is fixed and the same
        // generator state gives the same track.
        std::uniform_real_distribution<double> seconds (180.0, 480.0);
        t.duration = seconds (random);
        t.analyzed = true;
        t.bpm = 118.0 + std::uniform_real_distribution<double> (0.0, 12.0) (random);
        t.firstBeat = std::uniform_real_distribution<double> (0.0, 0.5) (random);
        t.phraseStart = t.firstBeat + 16.0;
        t.kickStart = t.phraseStart;
        t.kickEnd = t.duration - 30.0;

        // Sections start 30 s apart, shifted by the first beat, and their second value runs
        // through 0 to 5 twice: s = 7 gives 210.0 + firstBeat and 1.
        for (int s = 0; s < 12; ++s)
            t.sections.push_back ({ s * 30.0 + t.firstBeat, s % 6 });

        t.key = n % 24;
        t.energy = 1 + n % 10;
        // Runs from -4.25 to 3.75 in steps of 1.
        t.gain = -4.25f + (float) (n % 9);
        t.cue = t.firstBeat;
        t.hotcues = { t.firstBeat, 32.0 + t.firstBeat, 64.5, -1.0, -1.0, 200.125, -1.0, -1.0 };
        t.playCount = n % 17;
        t.added = 1700000000000LL + n;
        return t;
    }

    juce::File makeScratchFolder()
    {
        // createTempFile only picks a name that is not in use, so the folder still has to be
        // created. The caller deletes it.
        auto folder = juce::File::createTempFile ("sorn-bench");
        folder.createDirectory();
        return folder;
    }

    void fillCollection (ql::Collection& c, int count)
    {
        // A fixed seed gives the same tracks on each run, so timings of different runs compare the
        // same data.
        std::mt19937 random (42);

        for (int i = 0; i < count; ++i)
            c.putTrack (makeTrack (i, random));
    }

    // A whole save on the caller's thread (save(), as at shut-down): what every
    // timed save cost the message thread before saves went to their own thread.
    void collectionSave (benchmark::State& state)
    {
        const auto folder = makeScratchFolder();
        {
            ql::Collection c (folder.getChildFile ("collection.xml"));
            fillCollection (c, (int) state.range (0));

            double cue = 0.0;

            for (auto _ : state)
            {
                // A new cue value in each iteration (1.0, 2.0, 3.0) makes the collection differ
                // from what was last saved. The path comes from the first track, so the collection
                // must not be empty.
                c.setCuePoint (c.getTracks().front().path, cue += 1.0);
                benchmark::DoNotOptimize (c.save());
            }

            state.counters["file_MB"] = (double) c.getFile().getSize() / 1.0e6;
        }
        folder.deleteRecursively();
    }

    // How long a timed save blocks the message thread: the snapshot and the
    // hand-over. The write itself is waited for outside the timing.
    void collectionSaveMessageThreadBlock (benchmark::State& state)
    {
        const auto folder = makeScratchFolder();
        {
            ql::Collection c (folder.getChildFile ("collection.xml"));
            fillCollection (c, (int) state.range (0));

            double cue = 0.0;

            for (auto _ : state)
            {
                c.setCuePoint (c.getTracks().front().path, cue += 1.0);
                benchmark::DoNotOptimize (c.saveInBackground());

                // The save has to finish before the next iteration changes the collection and
                // hands over again, but that wait must not count.
                state.PauseTiming();
                while (c.isSaving())
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                state.ResumeTiming();
            }
        }
        folder.deleteRecursively();
    }

    // From the hand-over until the save thread's result is back.
    void collectionBackgroundSave (benchmark::State& state)
    {
        const auto folder = makeScratchFolder();
        {
            ql::Collection c (folder.getChildFile ("collection.xml"));
            fillCollection (c, (int) state.range (0));

            double cue = 0.0;

            for (auto _ : state)
            {
                c.setCuePoint (c.getTracks().front().path, cue += 1.0);
                c.saveInBackground();

                // Here the wait is part of the result. The end of the save is noticed only between
                // two calls of about 1 ms, which is the resolution of this measurement.
                while (c.isSaving())
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            }
        }
        folder.deleteRecursively();
    }

    // Reading the file as at start-up, in the processor's constructor.
    void collectionLoad (benchmark::State& state)
    {
        const auto folder = makeScratchFolder();
        {
            ql::Collection c (folder.getChildFile ("collection.xml"));
            fillCollection (c, (int) state.range (0));
            // The file has to be complete before the first load, hence the save that runs on this
            // thread.
            c.save();

            for (auto _ : state)
                benchmark::DoNotOptimize (c.load());
        }
        folder.deleteRecursively();
    }

    // From addFolder until every file found is a track (the scan on the worker,
    // then addFiles and the de-duplicated queueing of tag reads here).
    void collectionScan (benchmark::State& state)
    {
        const auto folder = makeScratchFolder();
        const auto count = (int) state.range (0);

        // The files are empty and spread over 50 subfolders, so 10000 files make 200 in each.
        // create() also makes the missing parent folders.
        for (int i = 0; i < count; ++i)
            folder.getChildFile ("d" + juce::String (i % 50)).getChildFile (juce::String (i) + ".wav").create();

        for (auto _ : state)
        {
            state.PauseTiming();
            // Without its file the new collection has no earlier tracks to read, so each iteration
            // adds all the files again.
            folder.getChildFile ("collection.xml").deleteFile();
            {
                ql::Collection c (folder.getChildFile ("collection.xml"));
                c.getWorker().setJobListener ([] (int kind, const juce::String&)
                {
                    // Tag reads of the empty files are not what is measured.
                    if (kind != ql::Collection::scanFolder)
                        juce::Thread::sleep (1000);
                });
                state.ResumeTiming();

                c.addFolder (folder.getFullPathName());

                // This is the loop's only exit, so every file created above must be of a kind the
                // scan accepts. Pumping messages lets results reach this thread.
                while ((int) c.getTracks().size() < count)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

                state.PauseTiming();
                // Jobs still queued for the folder are dropped before the collection is destroyed,
                // with the clock stopped for both.
                c.getWorker().removeJobsInFolder (folder.getFullPathName());
            }
            state.ResumeTiming();
        }

        // The total over all iterations, divided by the measured time: 3 iterations of 10000 files
        // count as 30000.
        state.counters["files_per_s"] = benchmark::Counter ((double) count * (double) state.iterations(), benchmark::Counter::kIsRate);
        folder.deleteRecursively();
    }

    void tagReads (benchmark::State& state)
    {
        const auto folder = makeScratchFolder();
        juce::Array<juce::File> files;

        // ID3v2.3 MP3s with four frames and an ID3v1 tag; JUCE's reader is tried
        // on each as the program does.
        for (int i = 0; i < 100; ++i)
        {
            juce::MemoryOutputStream frames;
            // Writes one text frame: a four-letter id, the size, two flag bytes, then a
            // text-encoding byte and the text.
            const auto frame = [&frames] (const char* id, const juce::String& text)
            {
                const auto bytes = text.toStdString();
                frames.write (id, 4);
                // The size counts the encoding byte but not the ten header bytes, so "Artist Name"
                // with 11 characters is written as 12.
                frames.writeIntBigEndian ((int) bytes.size() + 1);
                frames.writeShort (0);
                frames.writeByte (0);
                frames.write (bytes.data(), bytes.size());
            };

            frame ("TIT2", "Track Title " + juce::String (i));
            frame ("TPE1", "Artist Name");
            frame ("TALB", "Album Title");
            frame ("TCON", "(18)Techno");

            juce::MemoryOutputStream out;
            const auto size = (int) frames.getDataSize();
            out.write ("ID3\x03\x00\x00", 6);
            // The tag size is stored with seven bits in each of four bytes, highest first, unlike
            // the plain 32-bit frame sizes. A size of 200 becomes 0, 0, 1, 72.
            for (int shift : { 21, 14, 7, 0 })
                out.writeByte ((char) ((size >> shift) & 0x7f));
            out << frames.getMemoryBlock();
            // Filler after the tag, in place of audio.
            out.writeRepeatedByte (0x55, 4096);

            const auto file = folder.getChildFile (juce::String (i) + ".mp3");
            file.replaceWithData (out.getData(), out.getDataSize());
            files.add (file);
        }

        int index = 0;

        // The index wraps round the 100 files, so iteration 100 reads the first one again.
        for (auto _ : state)
            benchmark::DoNotOptimize (ql::readTrackTags (files.getReference (index++ % files.size())));

        state.counters["reads_per_s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
        folder.deleteRecursively();
    }
}

// With a fixed iteration count the library does not call the function repeatedly to find one,
// which would rebuild the whole collection each time.
BENCHMARK (collectionSave)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (collectionSaveMessageThreadBlock)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (collectionBackgroundSave)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (collectionLoad)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (collectionScan)->Arg (10000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (tagReads)->Unit (benchmark::kMicrosecond);
