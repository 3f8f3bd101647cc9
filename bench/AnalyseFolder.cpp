// sorn_analyse: runs the track analysis over every audio file in a folder and its
// subfolders, one tab-separated row a file, so that its answers can be compared
// with other analysers' on real music:
//
//     path  bpm  firstBeat  key index  key name  energy  gain dB  seconds
//
// "seconds" is the time the analysis took, decoding excluded. Files that cannot
// be decoded are reported on stderr.

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

#include "library/MusicalKey.h"
#include "library/TrackAnalysis.h"

namespace
{
    const char* const audioWildcard = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a;*.aac;*.mp4;*.caf";

    /** Decodes a whole file (at most 30 minutes, as the program does) into two channels. */
    bool decode (juce::AudioFormatManager& formats, const juce::File& file, juce::AudioBuffer<float>& samples,
                 double& sampleRate)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
            return false;

        const auto frames = std::min (reader->lengthInSamples, (juce::int64) (reader->sampleRate * 60.0 * 30.0));
        samples.setSize (2, (int) frames);
        if (! reader->read (&samples, 0, (int) frames, 0, true, true))
            return false;

        if (reader->numChannels == 1)
            samples.copyFrom (1, 0, samples, 0, 0, (int) frames);

        sampleRate = reader->sampleRate;
        return true;
    }
}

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

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto files = folder.findChildFiles (juce::File::findFiles, true, audioWildcard, juce::File::FollowSymlinks::no);
    files.sort();

    auto failures = 0;
    for (const auto& file : files)
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;

        if (! decode (formats, file, samples, sampleRate))
        {
            std::cerr << "cannot read: " << file.getFullPathName() << "\n";
            ++failures;
            continue;
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = ql::analyzeTrack (samples, sampleRate, nullptr);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        std::cout << file.getFullPathName() << "\t" << juce::String (result.bpm, 2) << "\t"
                  << juce::String (result.firstBeat, 4) << "\t" << result.key << "\t" << ql::getKeyName (result.key)
                  << "\t" << result.energy << "\t" << juce::String (result.gain, 2) << "\t"
                  << juce::String (seconds, 3) << std::endl;
    }

    return failures == 0 ? 0 : 1;
}
