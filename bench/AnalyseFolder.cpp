// sorn_analyse: runs the track analysis over every audio file in a folder and its
// subfolders, one tab-separated row a file, so that its answers can be compared
// with other analysers' on real music:
//
//     path  bpm  firstBeat  key index  key name  energy  gain dB  seconds
//
// "seconds" is the time the analysis took, decoding excluded. Files that cannot
// be decoded are reported on stderr. Files are decoded as the program does (at
// most their first 30 minutes).

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

#include "library/MusicalKey.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudioLoader.h"

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: sorn_analyse FOLDER\n"
                     "prints: path, bpm, firstBeat, key index, key name, energy, gain dB, seconds\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.isDirectory())
    {
        std::cerr << "not a folder: " << folder.getFullPathName() << "\n";
        return 2;
    }

    auto files = folder.findChildFiles (juce::File::findFiles, true, ql::getSupportedWildcard(),
                                        juce::File::FollowSymlinks::no);
    files.sort();

    auto failures = 0;
    for (const auto& file : files)
    {
        const auto audio = ql::loadTrackAudio (file);
        if (audio == nullptr)
        {
            std::cerr << "cannot read: " << file.getFullPathName() << "\n";
            ++failures;
            continue;
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = ql::analyzeTrack (audio->samples, audio->sampleRate, nullptr);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        std::cout << file.getFullPathName() << "\t" << juce::String (result.bpm, 2) << "\t"
                  << juce::String (result.firstBeat, 4) << "\t" << result.key << "\t" << ql::getKeyName (result.key)
                  << "\t" << result.energy << "\t" << juce::String (result.gain, 2) << "\t"
                  << juce::String (seconds, 3) << std::endl;
    }

    return failures == 0 ? 0 : 1;
}
