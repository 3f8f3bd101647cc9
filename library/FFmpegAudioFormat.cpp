/*
 * Lets FFmpeg demux and decode a juce::InputStream and serves the result as a JUCE reader of
 * 32-bit float samples. Callbacks feed the stream to the demuxer; packets then go through the
 * decoder and a sample-format converter into a fifo that holds one decoded frame, and readSamples
 * copies from there. The decode runs forwards, so a read behind the fifo, or a count of the
 * frames, closes the whole FFmpeg chain and reopens it from the stream's starting position. The
 * length is settled on opening and set again when the decoder reaches its end.
 */
#include "library/FFmpegAudioFormat.h"

#include "library/SafeText.h"

#include <cstring>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace ql
{
    const char* const FFmpegAudioFormat::formatName = "FFmpeg audio file";

    namespace
    {
        // The demuxers a DJ's files need: MPEG-4 (".m4a", ".mp4"), ADTS (".aac"),
        // Core Audio (".caf") and Ogg (Opus). Anything FFmpeg would otherwise probe
        // (playlists, image sequences, network manifests) is refused.
        constexpr const char* allowedDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,aac,caf,ogg";

        // For counting the frames of files that JUCE's own readers decode.
        constexpr const char* countingDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,aac,caf,ogg,flac,mp3";

        // The decoders of the audio those containers (and the files counted above)
        // carry in a DJ's library: AAC, ALAC, MP3, Opus, Vorbis, FLAC and PCM. Every
        // scanned file reaches the decoder, so the dozens of others FFmpeg has
        // (ADPCM variants, speech and broadcast codecs) are never run on one.
        constexpr const char* allowedDecoders =
            "aac,aac_fixed,alac,mp3float,mp3,opus,libopus,vorbis,libvorbis,flac,"
            "pcm_s8,pcm_u8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,"
            "pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw";

        constexpr int ioBufferSize = 32768;

        // Tags come as UTF-8 from the file; they are decoded strictly here and
        // cleaned by the tag reader like every other tag text.
        void addMetadata (const AVDictionary* dictionary, juce::StringPairArray& values)
        {
            // Passing the previous entry back in continues the walk; null starts it and ends it.
            const AVDictionaryEntry* entry = nullptr;

            while ((entry = av_dict_get (dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
            {
                if (entry->key == nullptr || entry->value == nullptr)
                    continue;

                const auto key = decodeUtf8 (entry->key, std::strlen (entry->key));

                // The first value stored under a key stays. open() adds the container's tags
                // before the stream's, so the container wins where both carry the same key.
                if (! values.containsKey (key))
                    values.set (key, decodeUtf8 (entry->value, std::strlen (entry->value)));
            }
        }

        // FFmpeg's read callback. Its contract has no "0 bytes" result, so both an exhausted
        // stream (0) and a failed read (negative) are reported as end of file.
        int readFromStream (void* opaque, uint8_t* buffer, int size)
        {
            auto* in = static_cast<juce::InputStream*> (opaque);
            const auto numRead = in->read (buffer, size);
            return numRead > 0 ? numRead : AVERROR_EOF;
        }

        // FFmpeg's seek callback, which doubles as its size query. It returns the new position, or
        // a negative error code.
        int64_t seekInStream (void* opaque, int64_t offset, int whence)
        {
            auto* in = static_cast<juce::InputStream*> (opaque);
            const auto total = in->getTotalLength();

            // A size query must leave the position alone, so it is answered before anything moves.
            // A stream of unknown length (negative total) reports that it can't tell.
            if ((whence & AVSEEK_SIZE) != 0)
                return total >= 0 ? total : AVERROR (ENOSYS);

            // AVSEEK_FORCE is a flag mixed into whence; left in, it would make the comparisons
            // below miss.
            whence &= ~AVSEEK_FORCE;
            // Stays -1 for an unknown whence, or for SEEK_END without a known length, and is then
            // refused below together with offsets that land before the start.
            int64_t target = -1;

            if (whence == SEEK_SET)       target = offset;
            else if (whence == SEEK_CUR)  target = in->getPosition() + offset;
            else if (whence == SEEK_END && total >= 0) target = total + offset;

            if (target < 0 || ! in->setPosition (target))
                return AVERROR (EINVAL);

            return target;
        }

        // A file must never make the demuxer open anything else.
        int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
        {
            return AVERROR (EPERM);
        }

        // Both settings are global to the process. The initialiser of a local static runs once
        // even when several threads open files at the same time, so later calls cost next to
        // nothing.
        void configureFFmpegOnce()
        {
            static const bool done = []
            {
                // Damaged files make the decoders complain on stderr; the loader
                // reports failures its own way.
                av_log_set_level (AV_LOG_QUIET);

                // FFmpeg sizes some tables by counts a file states, so a header of a
                // few hundred bytes can ask for gigabytes. No single allocation that
                // audio needs comes near this (a 24-hour file's packet index is some
                // 90 MB); a larger request fails and the file is not read.
                av_max_alloc ((size_t) 256 << 20);
                return true;
            }();

            juce::ignoreUnused (done);
        }

        //==============================================================================
        class FFmpegReader final : public juce::AudioFormatReader
        {
        public:
            // Only stores its arguments; open() or openDecoderOnly() must succeed before samples
            // are read. The base class takes over the stream and deletes it on destruction.
            FFmpegReader (juce::InputStream* in, const char* demuxers)
                : juce::AudioFormatReader (in, FFmpegAudioFormat::formatName),
                  streamStart (in->getPosition()),
                  demuxerList (demuxers)
            {
            }

            ~FFmpegReader() override
            {
                // Runs before the base destructor deletes the stream, which the I/O context still
                // points to.
                closeDecoder();
            }

            // Opens the decoder, then fills in the base class's public fields and settles the
            // length. The length is taken from the stream, else from the container, else counted.
            // False also when no frames are found.
            bool open()
            {
                if (! openDecoder())
                    return false;

                // The container's tags (MPEG-4, CAF), then the stream's (Opus comments).
                addMetadata (format->metadata, metadataValues);
                addMetadata (format->streams[streamIndex]->metadata, metadataValues);

                sampleRate = (double) codec->sample_rate;
                numChannels = (unsigned int) codec->ch_layout.nb_channels;
                // Matches the planar float the converter produces; readSamples relies on it when
                // it casts the destination pointers.
                bitsPerSample = 32;
                usesFloatingPointData = true;

                const auto* stream = format->streams[streamIndex];
                juce::int64 length = 0;

                // The stream's own duration is in its time base: 480000 units of 1/48000 s are 10
                // s, or 441000 frames at 44.1 kHz. The container's duration, the fallback, is in
                // units of 1/AV_TIME_BASE s.
                if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                    length = av_rescale_q (stream->duration, stream->time_base, AVRational { 1, codec->sample_rate });
                else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
                    length = av_rescale (format->duration, codec->sample_rate, AV_TIME_BASE);

                // Raw ADTS has no length in its header and FFmpeg guesses one from the
                // bit rate; count the packets instead so the length is exact.
                if (length <= 0 || format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
                    length = countFramesByPackets();

                // A container can claim any duration in a few bytes; when the claim is
                // beyond what the file's size makes believable, decode it once and
                // take the frames that are really there.
                const auto streamBytes = input->getTotalLength() - streamStart;

                // A 1000-byte stream is believed up to 256000 frames, about 5.8 s at 44.1 kHz.
                // With an unknown stream length the limit becomes 0, so a positive claim is
                // checked by decoding. From the first count on, the stream pointer above is stale,
                // because counting reopens the format.
                if (length > std::max ((juce::int64) 0, streamBytes) * FFmpegAudioFormat::maxPlausibleFramesPerByte)
                    length = countFramesByDecoding();

                lengthInSamples = length;
                return lengthInSamples > 0;
            }

            // Decodes from the start to the end, throwing the samples away, and leaves the reader
            // rewound and ready to read. Gives 0 if the stream can't be reopened afterwards.
            juce::int64 countFramesByDecoding()
            {
                restart();

                while (decodeNextFrame()) {}

                // Taken before the restart, which sets fifoPosition back to 0. At the end of the
                // stream fifoCount is 0, so this is the number of frames delivered.
                const auto total = fifoPosition + fifoCount;
                restart();
                // After a restart, finished is set only when reopening failed.
                return finished ? 0 : total;
            }

            // Copies what the fifo covers and decodes on until the request is met. With frames
            // 4096 to 5119 in the fifo, a request for 500 frames at 5000 first takes 120 from
            // index 904, then the other 380 from the frames that follow. A jump forwards decodes
            // and drops what lies between.
            bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                              juce::int64 startSampleInFile, int numSamples) override
            {
                // usesFloatingPointData is set, so the destinations hold floats.
                auto* const* dest = reinterpret_cast<float* const*> (destSamples);
                auto position = startSampleInFile;
                auto offset = startOffsetInDestBuffer;
                auto remaining = numSamples;

                // The fifo has moved past the wanted position, and the decoder can't step back.
                if (position < fifoPosition)
                    restart();

                while (remaining > 0)
                {
                    const auto available = fifoPosition + fifoCount;

                    if (position >= fifoPosition && position < available)
                    {
                        const auto fromIndex = (int) (position - fifoPosition);
                        const auto num = (int) std::min ((juce::int64) remaining, available - position);

                        // Null destinations are channels the caller doesn't want. Destinations
                        // beyond the decoded channel count repeat the last channel.
                        for (int ch = 0; ch < numDestChannels; ++ch)
                            if (dest[ch] != nullptr)
                                juce::FloatVectorOperations::copy (dest[ch] + offset,
                                                                   fifo.getReadPointer (std::min (ch, fifo.getNumChannels() - 1), fromIndex),
                                                                   num);

                        position += num;
                        offset += num;
                        remaining -= num;
                        continue;
                    }

                    if (! decodeNextFrame())
                        break;
                }

                // The stream ended early: the rest of the request becomes silence, and the read
                // still counts as successful.
                if (remaining > 0)
                    for (int ch = 0; ch < numDestChannels; ++ch)
                        if (dest[ch] != nullptr)
                            juce::FloatVectorOperations::clear (dest[ch] + offset, remaining);

                return true;
            }

            // Opening without tags or length, for countDecodedFrames. open() may itself decode the
            // whole file to settle the length, which would double the work there.
            bool openDecoderOnly()
            {
                return openDecoder();
            }

        private:
            // Builds the chain from I/O context to converter and resets the decode state. The
            // FFmpeg members must be null on entry. On failure the parts already built stay in the
            // members, and closeDecoder() frees them.
            bool openDecoder()
            {
                configureFFmpegOnce();

                // Must come from FFmpeg's allocator, since FFmpeg may free or replace this buffer
                // while it runs.
                auto* ioBuffer = static_cast<uint8_t*> (av_malloc (ioBufferSize));

                if (ioBuffer == nullptr)
                    return false;

                io = avio_alloc_context (ioBuffer, ioBufferSize, 0, input, readFromStream, nullptr, seekInStream);

                if (io == nullptr)
                {
                    // No context took the buffer over, so closeDecoder() couldn't find it.
                    av_free (ioBuffer);
                    return false;
                }

                format = avformat_alloc_context();

                if (format == nullptr)
                    return false;

                // The I/O, the refusal to open other files and the whitelists have to be in place
                // before avformat_open_input, which already probes and parses the data.
                format->pb = io;
                format->flags |= AVFMT_FLAG_CUSTOM_IO;
                format->io_open = refuseToOpen;
                // The context frees its whitelist strings itself, so it needs copies from FFmpeg's
                // allocator and not the constants.
                format->format_whitelist = av_strdup (demuxerList);
                format->codec_whitelist = av_strdup (allowedDecoders);

                if (avformat_open_input (&format, nullptr, nullptr, nullptr) < 0)
                {
                    format = nullptr; // freed by avformat_open_input on failure
                    return false;
                }

                if (avformat_find_stream_info (format, nullptr) < 0)
                    return false;

                const AVCodec* decoder = nullptr;
                streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

                // The decoder found here is the one opened below, so its name is checked against
                // the list as well.
                if (streamIndex < 0 || decoder == nullptr || av_match_list (decoder->name, allowedDecoders, ',') <= 0)
                    return false;

                // Lets the demuxer drop the packets of other streams, such as cover art.
                // sendNextPacket() still filters by stream index in case some come through.
                for (unsigned int i = 0; i < format->nb_streams; ++i)
                    if ((int) i != streamIndex)
                        format->streams[i]->discard = AVDISCARD_ALL;

                codec = avcodec_alloc_context3 (decoder);

                if (codec == nullptr
                    || avcodec_parameters_to_context (codec, format->streams[streamIndex]->codecpar) < 0)
                    return false;

                codec->codec_whitelist = av_strdup (allowedDecoders);

                // The loader pool and the collection worker are the threads; one
                // file must not fan out into more.
                codec->thread_count = 1;
                // The time base of the packets' timestamps, without which the decoder can't relate
                // them to samples.
                codec->pkt_timebase = format->streams[streamIndex]->time_base;

                if (avcodec_open2 (codec, decoder, nullptr) < 0)
                    return false;

                if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)
                    return false;

                // Input and output share layout and rate, so the converter changes only the sample
                // format. A stream that gives just a channel count gets the default layout for
                // that count.
                AVChannelLayout layout {};

                if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default (&layout, codec->ch_layout.nb_channels);
                else if (av_channel_layout_copy (&layout, &codec->ch_layout) < 0)
                    return false;

                inputSampleFormat = codec->sample_fmt;
                const auto swrResult = swr_alloc_set_opts2 (&resampler, &layout, AV_SAMPLE_FMT_FLTP, codec->sample_rate,
                                                            &layout, inputSampleFormat, codec->sample_rate, 0, nullptr);
                // The converter keeps its own copy, so this one is released before the result is
                // checked and no return path leaks it.
                av_channel_layout_uninit (&layout);

                if (swrResult < 0 || resampler == nullptr || swr_init (resampler) < 0)
                    return false;

                packet = av_packet_alloc();
                frame = av_frame_alloc();

                if (packet == nullptr || frame == nullptr)
                    return false;

                // The shape the converter was built for; convertFrame() compares each frame with
                // it.
                decoderChannels = codec->ch_layout.nb_channels;
                decoderRate = codec->sample_rate;
                // Positions count from the start of the stream, so a reopened decoder begins at 0
                // again.
                fifoPosition = 0;
                fifoCount = 0;
                draining = false;
                finished = false;
                return true;
            }

            // Safe to call on a half-built chain and more than once: the free functions accept
            // null and reset the members to null.
            void closeDecoder()
            {
                av_frame_free (&frame);
                av_packet_free (&packet);
                swr_free (&resampler);
                avcodec_free_context (&codec);

                if (format != nullptr)
                    avformat_close_input (&format);

                // The format is closed first because it still uses this context, which it leaves
                // alone as custom I/O. The buffer is freed through io->buffer, since FFmpeg may
                // have swapped the one openDecoder() allocated.
                if (io != nullptr)
                {
                    av_freep (&io->buffer);
                    avio_context_free (&io);
                }
            }

            // Rewinds by reopening everything instead of seeking, so the decoder has no leftover
            // state and frame numbers stay exact. Pointers into the old format, codec, packet or
            // frame are invalid afterwards.
            void restart()
            {
                closeDecoder();
                input->setPosition (streamStart);

                if (! openDecoder())
                    finished = true;
            }

            // Adds up the packets' durations, converted to frames, without decoding them. One
            // packet without a duration makes the sum useless, so the count is then done by
            // decoding.
            juce::int64 countFramesByPackets()
            {
                const auto* stream = format->streams[streamIndex];
                juce::int64 total = 0;

                while (av_read_frame (format, packet) >= 0)
                {
                    if (packet->stream_index == streamIndex)
                    {
                        if (packet->duration <= 0)
                        {
                            // Released first, because countFramesByDecoding() frees this packet
                            // and allocates a new one.
                            av_packet_unref (packet);
                            total = countFramesByDecoding();
                            // The format has been reopened at the start, so reading on would count
                            // the packets a second time, with a stale stream pointer.
                            break;
                        }

                        total += av_rescale_q (packet->duration, stream->time_base, AVRational { 1, decoderRate });
                    }

                    av_packet_unref (packet);
                }

                // Reading the packets used up the stream; rewind so that decoding starts at frame
                // 0.
                restart();
                return finished ? 0 : total;
            }

            /** Replaces the fifo's contents by the next decoded frame. False at the end
                of the stream (the real end, which also becomes the reader's length). */
            bool decodeNextFrame()
            {
                // Step past the frames held so far, so fifoPosition is the file position of the
                // next frame to arrive. The fifo counts as empty until convertFrame() fills it.
                fifoPosition += fifoCount;
                fifoCount = 0;

                // Takes a frame if the decoder has one and feeds it another packet if not, since
                // one packet may yield no frame or several.
                while (! finished)
                {
                    const auto received = avcodec_receive_frame (codec, frame);

                    if (received == 0)
                    {
                        const auto ok = convertFrame();
                        av_frame_unref (frame);

                        if (! ok)
                            break;

                        // A frame can convert to no samples at all; ask for the next one then, as
                        // an empty fifo would look like progress to the caller.
                        if (fifoCount > 0)
                            return true;

                        continue;
                    }

                    // EAGAIN means the decoder wants more input. Once draining there is none left
                    // to give, and other codes are the end of the stream or an error; both end the
                    // decode.
                    if (received != AVERROR (EAGAIN) || draining)
                        break;

                    if (! sendNextPacket())
                        break;
                }

                // Reached by the real end and by errors alike. fifoCount is 0 here, so
                // fifoPosition is the number of frames delivered and replaces the length the
                // container claimed.
                finished = true;
                lengthInSamples = fifoPosition;
                return false;
            }

            // Hands the decoder the next packet of the chosen stream, passing over those of other
            // streams. False ends the decode.
            bool sendNextPacket()
            {
                for (;;)
                {
                    const auto readResult = av_read_frame (format, packet);

                    if (readResult < 0)
                    {
                        // A failed read counts as the end of the input. The null packet tells the
                        // decoder to give out the frames it still holds back, and draining keeps
                        // decodeNextFrame() from coming here again.
                        draining = true;
                        return avcodec_send_packet (codec, nullptr) >= 0;
                    }

                    if (packet->stream_index != streamIndex)
                    {
                        av_packet_unref (packet);
                        continue;
                    }

                    const auto sent = avcodec_send_packet (codec, packet);
                    // The decoder keeps its own reference to the data, so the packet can be
                    // released whatever the result.
                    av_packet_unref (packet);

                    // A damaged packet is skipped, as players do; the next one may decode.
                    if (sent == 0 || sent == AVERROR_INVALIDDATA)
                        return true;

                    if (sent != AVERROR (EAGAIN))
                        return false;

                    return true;
                }
            }

            // Converts the received frame to planar float in the fifo. True with fifoCount still 0
            // means nothing to deliver, so carry on; false ends the stream.
            bool convertFrame()
            {
                if (frame->nb_samples <= 0)
                    return true;

                // A stream that changes its shape half way is treated as ending there.
                if (frame->ch_layout.nb_channels != decoderChannels || frame->sample_rate != decoderRate
                    || frame->format != inputSampleFormat)
                    return false;

                // An upper bound on what the converter may write; the real count comes from
                // swr_convert below.
                const auto capacity = swr_get_out_samples (resampler, frame->nb_samples);

                if (capacity <= 0)
                    return false;

                // Old contents are not kept, and the storage is reused when it is large enough,
                // which avoids an allocation per frame.
                fifo.setSize (decoderChannels, capacity, false, false, true);
                outputPointers.resize ((size_t) decoderChannels);

                // Fetched again for each frame, because setSize() may have moved the storage.
                for (int ch = 0; ch < decoderChannels; ++ch)
                    outputPointers[(size_t) ch] = reinterpret_cast<uint8_t*> (fifo.getWritePointer (ch));

                const auto converted = swr_convert (resampler, outputPointers.data(), capacity,
                                                    (const uint8_t**) frame->extended_data, frame->nb_samples);

                if (converted < 0)
                    return false;

                fifoCount = converted;
                return true;
            }

            // Where the stream stood when handed in; restart() returns here.
            const juce::int64 streamStart;
            const char* const demuxerList;

            // Owned by the reader, created in openDecoder() and freed in closeDecoder().
            AVIOContext* io = nullptr;
            AVFormatContext* format = nullptr;
            AVCodecContext* codec = nullptr;
            SwrContext* resampler = nullptr;
            AVPacket* packet = nullptr;
            AVFrame* frame = nullptr;
            int streamIndex = -1;
            int decoderChannels = 0;
            int decoderRate = 0;
            AVSampleFormat inputSampleFormat = AV_SAMPLE_FMT_NONE;
            // draining: the decoder has been told that no more packets come. finished: no more
            // frames until a successful restart.
            bool draining = false;
            bool finished = false;

            // The frames of the last decoded packet: fifoCount frames starting at file
            // position fifoPosition.
            juce::AudioBuffer<float> fifo;
            juce::int64 fifoPosition = 0;
            int fifoCount = 0;
            std::vector<uint8_t*> outputPointers;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFmpegReader)
        };
    }

    //==============================================================================
    FFmpegAudioFormat::FFmpegAudioFormat()
        : juce::AudioFormat (formatName, juce::StringArray { ".m4a", ".aac", ".mp4", ".caf", ".ogg" })
    {
    }

    FFmpegAudioFormat::~FFmpegAudioFormat() = default;

    juce::Array<int> FFmpegAudioFormat::getPossibleSampleRates()  { return {}; }
    juce::Array<int> FFmpegAudioFormat::getPossibleBitDepths()    { return {}; }
    bool FFmpegAudioFormat::canDoStereo()                          { return true; }
    bool FFmpegAudioFormat::canDoMono()                            { return true; }
    bool FFmpegAudioFormat::isCompressed()                         { return true; }

    // The reader owns the stream from its construction on, so when opening fails, destroying the
    // reader deletes the stream too.
    juce::AudioFormatReader* FFmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
    {
        if (sourceStream == nullptr)
            return nullptr;

        auto reader = std::make_unique<FFmpegReader> (sourceStream, allowedDemuxers);

        if (reader->open())
            return reader.release();

        // Detaching the stream leaves it to the caller, as asked; the base destructor then has
        // nothing to delete.
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;

        return nullptr;
    }

    juce::AudioFormatReader* FFmpegAudioFormat::createMp3ReaderFor (juce::InputStream* sourceStream)
    {
        if (sourceStream == nullptr)
            return nullptr;

        static constexpr const char* mp3Demuxer = "mp3";
        auto reader = std::make_unique<FFmpegReader> (sourceStream, mp3Demuxer);
        // On failure the reader is destroyed here and takes the stream with it.
        return reader->open() ? reader.release() : nullptr;
    }

    juce::int64 FFmpegAudioFormat::countDecodedFrames (const juce::File& file)
    {
        auto* stream = new juce::FileInputStream (file);

        if (! stream->openedOk())
        {
            // No reader owns the stream yet; after the next step the local reader deletes it.
            delete stream;
            return -1;
        }

        FFmpegReader reader (stream, countingDemuxers);

        if (! reader.openDecoderOnly())
            return -1;

        // 0 means that nothing could be decoded or that reopening failed, unlike the -1 for a file
        // that can't be opened.
        return reader.countFramesByDecoding();
    }

    juce::AudioFormatWriter* FFmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                                 const juce::StringPairArray&, int)
    {
        return nullptr;
    }
}
