// sorn_analyse: runs the track analysis over every audio file in a folder and its
// subfolders, one tab-separated row a file in path order, so that its answers can
// be compared with other analysers' on real music:
//
//     path  bpm  firstBeat  key index  key name  energy  gain dB  seconds
//
// "seconds" is the time the analysis took, decoding excluded. Files that cannot
// be decoded are reported on stderr. Files are decoded as the program does (at
// most their first 30 minutes), and analysed in parallel as the collection does:
// on one fewer thread than the cores (at most 8), each holding one decoded track
// at a time. "--threads N" sets the number of threads (1 = one core).

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "library/Collection.h"
#include "library/MusicalKey.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

namespace
{
    /** Analyses one file: its output row, or nothing when it cannot be decoded. */
    std::optional<std::string> analyseFile (const juce::File& file)
    {
        const auto audio = ql::loadTrackAudio (file);
        if (audio == nullptr)
            return std::nullopt;

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = ql::analyzeTrack (audio->samples, audio->sampleRate, nullptr);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        const auto row = file.getFullPathName() + "\t" + juce::String (result.bpm, 2) + "\t"
                       + juce::String (result.firstBeat, 4) + "\t" + juce::String (result.key) + "\t"
                       + ql::getKeyName (result.key) + "\t" + juce::String (result.energy) + "\t"
                       + juce::String (result.gain, 2) + "\t" + juce::String (seconds, 3);
        return row.toStdString();
    }
}

int main (int argc, char* argv[])
{
    auto threads = ql::Collection::Worker::getNumAnalysisThreads();
    juce::String folderArgument;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--threads" && i + 1 < argc)
            threads = juce::jlimit (1, 64, juce::String (argv[++i]).getIntValue());
        else if (folderArgument.isEmpty())
            folderArgument = arg;
        else
            folderArgument = {};
    }

    if (folderArgument.isEmpty())
    {
        std::cerr << "usage: sorn_analyse [--threads N] FOLDER\n"
                     "prints: path, bpm, firstBeat, key index, key name, energy, gain dB, seconds\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderArgument);
    if (! folder.isDirectory())
    {
        std::cerr << "not a folder: " << folder.getFullPathName() << "\n";
        return 2;
    }

    auto files = folder.findChildFiles (juce::File::findFiles, true, ql::getSupportedWildcard(),
                                        juce::File::FollowSymlinks::no);
    files.sort();

    // Rows are printed in path order as soon as every earlier file is done.
    std::vector<std::optional<std::string>> rows ((size_t) files.size());
    std::vector<bool> done ((size_t) files.size(), false);
    std::atomic<int> next { 0 };
    std::mutex outputLock;
    size_t printed = 0;
    auto failures = 0;

    auto work = [&]
    {
        for (;;)
        {
            const auto index = next.fetch_add (1);
            if (index >= files.size())
                return;

            auto row = analyseFile (files.getReference (index));

            const std::lock_guard<std::mutex> l (outputLock);
            rows[(size_t) index] = std::move (row);
            done[(size_t) index] = true;

            for (; printed < done.size() && done[printed]; ++printed)
            {
                if (rows[printed].has_value())
                    std::cout << *rows[printed] << std::endl;
                else
                {
                    std::cerr << "cannot read: " << files.getReference ((int) printed).getFullPathName() << "\n";
                    ++failures;
                }

                rows[printed].reset();
            }
        }
    };

    std::vector<std::thread> pool;
    for (int i = 1; i < std::min (threads, files.size()); ++i)
        pool.emplace_back (work);

    work();

    for (auto& t : pool)
        t.join();

    return failures == 0 ? 0 : 1;
}
