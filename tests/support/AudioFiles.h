#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ql::test
{
    /** Writes a buffer to an audio file with JUCE's own writers. The format comes
        from the extension: ".wav", ".aif"/".aiff", ".flac" or ".ogg". Bits apply to
        WAV, AIFF and FLAC (32 means float for WAV). Returns false when the writer
        refuses. */
    bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                         int bitsPerSample = 16, const juce::StringPairArray& metadata = {});

    /** Encodes an existing audio file with the ffmpeg command ("-c:a aac", say);
        the container follows the destination's extension. True when ffmpeg
        succeeded and wrote the file. */
    bool encodeWithFFmpeg (const juce::File& source, const juce::File& destination, const juce::StringArray& codecArguments);

    /** A buffer of sines, one frequency per channel, at the given amplitude. */
    juce::AudioBuffer<float> makeSines (int numChannels, int numFrames, double sampleRate,
                                        std::initializer_list<double> frequencies, float amplitude);

    /** Best normalised correlation of a[0..numA) with b[lag..lag + numA) over lags
        minLag..maxLag (lags that leave b's range are skipped). Returns the lag too. */
    double bestCorrelation (const float* a, int numA, const float* b, int numB, int minLag, int maxLag, int* lagFound = nullptr);
}
