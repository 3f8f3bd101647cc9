/*
 * Makes audio files for tests and measures how closely two signals match. A typical path is to
 * generate sines, write them in the format that the file extension selects or convert them with
 * the ffmpeg program, and compare decoded samples by correlation. Failures are reported as false,
 * with no exception or test assertion raised here.
 */
#include "support/AudioFiles.h"

#include <cmath>

namespace ql::test
{
    bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                         int bitsPerSample, const juce::StringPairArray& metadata)
    {
        std::unique_ptr<juce::AudioFormat> format;
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".wav" || extension == ".wave")      format = std::make_unique<juce::WavAudioFormat>();
        else if (extension == ".aif" || extension == ".aiff") format = std::make_unique<juce::AiffAudioFormat>();
        else if (extension == ".flac")                        format = std::make_unique<juce::FlacAudioFormat>();
        else if (extension == ".ogg")                         format = std::make_unique<juce::OggVorbisAudioFormat>();
        else return false;

        // A JUCE file stream appends to an existing file, so old contents have to go first.
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        // Ogg takes the last entry of the format's quality list; the other formats get index 0.
        const auto quality = extension == ".ogg" ? format->getQualityOptions().size() - 1 : 0;
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                                  (unsigned int) samples.getNumChannels(),
                                                                                  bitsPerSample, metadata, quality));
        // No writer means that the format refused the rate, channels or bit depth. The stream is
        // then still owned here and is freed on return.
        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now
        return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    }

    bool encodeWithFFmpeg (const juce::File& source, const juce::File& destination, const juce::StringArray& codecArguments)
    {
        // Removing an old result first keeps it from passing the size check at the end when ffmpeg
        // writes nothing.
        destination.deleteFile();

        juce::StringArray command { "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                    "-i", source.getFullPathName() };
        // ffmpeg applies options to the file named after them, so the codec arguments must stand
        // between the input and the output path.
        command.addArray (codecArguments);
        command.add (destination.getFullPathName());

        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdErr))
            return false;

        juce::ignoreUnused (process.readAllProcessOutput()); // drains the pipe so ffmpeg cannot block on it
        // Success needs all three: an end within 60 seconds, exit code 0 and a file that is not
        // empty.
        return process.waitForProcessToFinish (60000) && process.getExitCode() == 0 && destination.getSize() > 0;
    }

    juce::AudioBuffer<float> makeSines (int numChannels, int numFrames, double sampleRate,
                                        std::initializer_list<double> frequencies, float amplitude)
    {
        juce::AudioBuffer<float> buffer (numChannels, numFrames);
        const std::vector<double> freqs (frequencies);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Channels beyond the list reuse its last frequency: with 440 and 880, three channels
            // get 440, 880 and 880. The list must hold at least one entry.
            const auto f = freqs[(size_t) std::min (ch, (int) freqs.size() - 1)];
            auto* d = buffer.getWritePointer (ch);

            for (int i = 0; i < numFrames; ++i)
                d[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * i / sampleRate);
        }

        return buffer;
    }

    // Slides a along b and returns the best normalised correlation, from -1 to 1, with its lag.
    // Normalising removes gain: for a = {1, 2} and b = {2, 4}, ab is 10, aa is 5 and bb is 20, so
    // the result is 10 / sqrt (100) = 1.
    double bestCorrelation (const float* a, int numA, const float* b, int numB, int minLag, int maxLag, int* lagFound)
    {
        // Lies below any real correlation, so the first lag tried replaces it. If no lag fits, -2
        // is returned and lagFound is left as it was.
        auto best = -2.0;

        // All of a has to fit inside b: with 1000 and 1200 samples, the lags run from 0 to 200 at
        // most. A negative minLag is raised to 0.
        for (int lag = std::max (0, minLag); lag <= maxLag && lag + numA <= numB; ++lag)
        {
            double ab = 0, aa = 0, bb = 0;

            for (int i = 0; i < numA; ++i)
            {
                const auto x = (double) a[i], y = (double) b[i + lag];
                ab += x * y; aa += x * x; bb += y * y;
            }

            // Silence on either side counts as no correlation and avoids a division by zero.
            const auto c = (aa > 0 && bb > 0) ? ab / std::sqrt (aa * bb) : 0.0;

            // The strict comparison keeps the smallest lag when several are equally good, as
            // happens with periodic signals.
            if (c > best)
            {
                best = c;
                if (lagFound != nullptr) *lagFound = lag;
            }
        }

        return best;
    }
}
