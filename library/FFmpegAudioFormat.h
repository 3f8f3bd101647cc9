#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ql
{
    /** Reads the containers JUCE has no reader for on Linux (MPEG-4 audio ".m4a" and
        ".mp4", raw ADTS ".aac", Core Audio ".caf", and Opus in ".ogg", which JUCE's
        Vorbis reader turns down) through FFmpeg's demuxers and decoders.

        Only these demuxers, and only the decoders of the audio they carry in a DJ's
        library (AAC, ALAC, MP3, Opus, Vorbis, FLAC, PCM), are allowed, and a file
        can never make FFmpeg open another file or address (playlists, external
        references): what is read is the one stream handed in. The container's and
        the stream's tags are passed on as the reader's metadata values. The reader decodes forwards to float; a jump
        backwards restarts the decode from the beginning, which is exact but slow,
        so read it from start to end. Its length comes from the container and is
        corrected to the frames the decoder really delivers when it reaches the end.

        Writing is not supported.

        Thread-safe: the format, yes; each reader is used by one thread at a time.
        Realtime-safe: no. */
    class FFmpegAudioFormat : public juce::AudioFormat
    {
    public:
        FFmpegAudioFormat();
        ~FFmpegAudioFormat() override;

        juce::Array<int> getPossibleSampleRates() override;
        juce::Array<int> getPossibleBitDepths() override;
        bool canDoStereo() override;
        bool canDoMono() override;
        bool isCompressed() override;

        juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

        juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                  const juce::StringPairArray&, int) override;

        using juce::AudioFormat::createWriterFor;

        /** Decodes a whole file and returns the frames it really holds, or -1 when
            FFmpeg cannot decode it. Besides the containers above it reads FLAC, Ogg
            Vorbis and MP3, so that a length claimed by another reader's header can be
            checked against the data. Thread-safe: reentrant. Realtime-safe: no. */
        static juce::int64 countDecodedFrames (const juce::File& file);

        /** A reader for an MP3 stream (the MP3 demuxer only), or null. FFmpeg
            decodes MP3 nearly twice as fast as JUCE's reader and drops the
            encoder's delay and padding where the file records them, so a track's
            grid sits where it does in the same audio as WAV. Takes ownership of
            the stream when it returns a reader; deletes it otherwise.
            Thread-safe: reentrant. Realtime-safe: no. */
        static juce::AudioFormatReader* createMp3ReaderFor (juce::InputStream* sourceStream);

        /** Frames per byte of file beyond which a compressed file's claimed length is
            not believed without decoding it. Usable bit rates of these codecs stay
            far below it (MP3 at 8 kb/s codes some 45 frames a byte, Opus at 6 kb/s 64);
            only near-silent FLAC or Vorbis, or a lying header, go past it. */
        static constexpr juce::int64 maxPlausibleFramesPerByte = 256;

        static const char* const formatName;
    };
}
