/*
 * Synthesises one signal in memory and turns it into files that getTrackFile() hands out by
 * extension. The WAV comes first whatever is asked for, because the ffmpeg conversions read it,
 * while FLAC is encoded straight from the samples. Files already in the temporary folder are used
 * as they stand, so after a change to makeTrack() they must be deleted for the new signal to take
 * effect.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

/** A five-minute test track written once per run in each format the benchmarks
    decode (WAV and FLAC by JUCE, MP3 and M4A by the ffmpeg tool). */
namespace ql::bench
{
    inline constexpr double benchSampleRate = 44100.0;
    inline constexpr double benchSeconds = 5 * 60;

    /** Five minutes of stereo music-like signal (a bass line, chords and noise bursts). */
    inline juce::AudioBuffer<float> makeTrack()
    {
        const auto frames = (int) (benchSeconds * benchSampleRate);
        juce::AudioBuffer<float> buffer (2, frames);
        /* The fixed seed gives the same noise bursts on each run. */
        juce::Random random (42);

        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / benchSampleRate;
            /* Position within a beat, from 0 up to 1, at two beats a second: t = 0.125 s gives
               0.25. By 0.5, when the 25 ms noise burst starts, the kick's envelope is down to
               about 0.0025, so the sum stays below full scale and the 16-bit files do not clip. */
            const auto beat = std::fmod (t * 2.0, 1.0);
            const auto kick = std::exp (-beat * 12.0) * std::sin (2 * M_PI * 55 * t);
            const auto chord = 0.1 * (std::sin (2 * M_PI * 220 * t) + std::sin (2 * M_PI * 277.2 * t) + std::sin (2 * M_PI * 329.6 * t));
            const auto hat = beat > 0.5 && beat < 0.55 ? 0.2 * (random.nextFloat() * 2 - 1) : 0.0;
            buffer.setSample (0, i, (float) (0.5 * kick + chord + hat));
            /* The quieter chord and the inverted noise keep the two channels from being identical. */
            buffer.setSample (1, i, (float) (0.5 * kick + chord * 0.8 - hat));
        }

        return buffer;
    }

    inline juce::File getBenchFolder()
    {
        static const auto folder = []
        {
            auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sorn-bench-audio");
            f.createDirectory();
            return f;
        }();
        return folder;
    }

    /** Writes the track once per format and keeps it for the run. */
    inline juce::File getTrackFile (const juce::String& extension)
    {
        static std::map<juce::String, juce::File> files;

        if (auto it = files.find (extension); it != files.end())
            return it->second;

        static const auto track = makeTrack();
        const auto wav = getBenchFolder().getChildFile ("track.wav");

        if (! wav.existsAsFile())
        {
            juce::WavAudioFormat format;
            /* The writer takes over the released stream and completes the file when it is
               destroyed at the end of this block, which must come before ffmpeg reads it. */
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (wav.createOutputStream().release(),
                                                                                     benchSampleRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (track, 0, track.getNumSamples());
        }

        /* The extension carries its dot: ".wav" names the file written above and needs no branch
           below. */
        auto file = getBenchFolder().getChildFile ("track" + extension);

        if (extension == ".flac" && ! file.existsAsFile())
        {
            juce::FlacAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(),
                                                                                     benchSampleRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (track, 0, track.getNumSamples());
        }
        else if ((extension == ".mp3" || extension == ".m4a") && ! file.existsAsFile())
        {
            juce::ChildProcess ffmpeg;
            ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.getFullPathName(),
                                              "-c:a", extension == ".mp3" ? "libmp3lame" : "aac", "-b:a", "256k",
                                              file.getFullPathName() });
            ffmpeg.waitForProcessToFinish (300000);
        }

        files[extension] = file;
        return file;
    }
}
