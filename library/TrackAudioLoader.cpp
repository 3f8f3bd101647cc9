#include "library/TrackAudioLoader.h"

#include "library/ChunkSizeCheck.h"
#include "library/FFmpegAudioFormat.h"
#include "library/WaveformSummary.h"
#include "platform/FileAttributes.h"

#include <climits>
#include <cmath>
#include <new>

namespace ql
{
    namespace
    {
        constexpr int chunkFrames = 65536;
        constexpr double minSampleRate = 8000.0;
        constexpr double maxSampleRate = 384000.0;
        constexpr unsigned int maxChannels = 8;

        bool isPcmFormat (const juce::AudioFormatReader& reader)
        {
            const auto name = reader.getFormatName();
            return name == "WAV file" || name == "AIFF file";
        }

        bool isDecodablePcmSampleSize (unsigned int bitsPerSample)
        {
            return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
        }

        /** The most frames the file can really hold, or -1 when it cannot be told.
            sampleDataStart is where a PCM file's frames begin (-1 when not known). */
        int64_t getFramesTheFileCanHold (const juce::AudioFormatReader& reader, const juce::File& file,
                                         int64_t sampleDataStart, int64_t claimedFrames)
        {
            const int64_t fileSize = file.getSize();

            if (isPcmFormat (reader))
            {
                const auto bytesPerFrame = (int64_t) reader.numChannels * (int64_t) ((reader.bitsPerSample + 7) / 8);
                const auto dataBytes = fileSize - std::max ((int64_t) 0, sampleDataStart);
                return bytesPerFrame > 0 ? std::max ((int64_t) 0, dataBytes) / bytesPerFrame : 0;
            }

            // The FFmpeg reader checks its own claim when it opens.
            if (reader.getFormatName() == FFmpegAudioFormat::formatName
                || claimedFrames <= fileSize * (int64_t) FFmpegAudioFormat::maxPlausibleFramesPerByte)
                return claimedFrames;

            // A compressed header claiming more than its file could plausibly code
            // (a few hundred bytes claiming gigabytes): count what is really there.
            return (int64_t) FFmpegAudioFormat::countDecodedFrames (file);
        }

        bool isCancelled (const std::atomic<bool>* cancel)
        {
            return cancel != nullptr && cancel->load (std::memory_order_relaxed);
        }

        void replaceNonFinite (float* data, int num) noexcept
        {
            for (int i = 0; i < num; ++i)
                if (! std::isfinite (data[i]))
                    data[i] = 0.0f;
        }
    }

    const juce::StringArray& getSupportedExtensions()
    {
        static const juce::StringArray extensions { ".wav", ".wave", ".aif", ".aiff", ".flac", ".ogg",
                                                    ".mp3", ".m4a", ".aac", ".mp4", ".caf" };
        return extensions;
    }

    juce::String getSupportedWildcard()
    {
        juce::StringArray patterns;

        for (const auto& extension : getSupportedExtensions())
            patterns.add ("*" + extension);

        return patterns.joinIntoString (";");
    }

    bool isSupportedAudioFile (const juce::String& path)
    {
        if (path.isEmpty() || ! platform::isExistingFile (path))
            return false;

        const auto dot = path.lastIndexOfChar ('.');
        const auto separator = path.lastIndexOfChar (juce::File::getSeparatorChar());

        if (dot < 0 || dot < separator)
            return false;

        return getSupportedExtensions().contains (path.substring (dot).toLowerCase());
    }

    juce::AudioFormatManager& getFormatManager()
    {
        static const auto manager = []
        {
            auto m = std::make_unique<juce::AudioFormatManager>();
            m->registerBasicFormats();
            // After Ogg Vorbis, so that of the Ogg files it sees only those JUCE turns down (Opus).
            m->registerFormat (new FFmpegAudioFormat(), false);
            return m;
        }();

        return *manager;
    }

    std::shared_ptr<TrackAudio> loadTrackAudio (const juce::File& file, const std::atomic<bool>* cancel)
    {
        try
        {
            int64_t sampleDataStart = -1;

            if (! file.existsAsFile() || ! chunkSizesFitFile (file, &sampleDataStart))
                return nullptr;

            auto reader = createAudioReader (file);

            if (reader == nullptr)
                return nullptr;

            const auto sampleRate = reader->sampleRate;

            if (! (sampleRate >= minSampleRate && sampleRate <= maxSampleRate)
                || reader->numChannels < 1 || reader->numChannels > maxChannels
                || reader->lengthInSamples <= 0)
                return nullptr;

            auto numFrames = std::min ({ (int64_t) reader->lengthInSamples,
                                         (int64_t) (sampleRate * maxDecodedSeconds),
                                         (int64_t) INT_MAX });

            numFrames = std::min (numFrames, getFramesTheFileCanHold (*reader, file, sampleDataStart, numFrames));

            if (numFrames <= 0)
                return nullptr;

            auto audio = std::make_shared<TrackAudio>();
            audio->file = file.getFullPathName();
            audio->sampleRate = sampleRate;
            audio->samples.setSize (2, (int) numFrames);

            int64_t position = 0;

            while (position < numFrames)
            {
                if (isCancelled (cancel))
                    return nullptr;

                const auto num = (int) std::min ((int64_t) chunkFrames, numFrames - position);
                float* const channels[] = { audio->samples.getWritePointer (0, (int) position),
                                            audio->samples.getWritePointer (1, (int) position) };
                reader->read (channels, 2, position, num);
                position += num;

                // A reader that learns its real length only by decoding to the end
                // says so here; frames past that end do not exist.
                numFrames = std::min (numFrames, (int64_t) reader->lengthInSamples);
            }

            const auto isMono = reader->numChannels == 1;
            reader.reset();

            if (numFrames <= 0)
                return nullptr;

            if (numFrames < audio->samples.getNumSamples())
            {
                // Give the memory back when the header promised far more than there was.
                const auto allocated = audio->samples.getNumSamples();
                audio->samples.setSize (2, (int) numFrames, true, false, numFrames > allocated / 2);
            }

            const auto n = audio->samples.getNumSamples();

            if (isMono)
                audio->samples.copyFrom (1, 0, audio->samples, 0, 0, n);

            for (int ch = 0; ch < 2; ++ch)
                replaceNonFinite (audio->samples.getWritePointer (ch), n);

            auto summary = buildWaveformSummary (audio->samples, n, sampleRate);
            audio->samplesPerPoint = summary.samplesPerPoint;
            audio->full = std::move (summary.full);
            audio->low = std::move (summary.low);
            audio->mid = std::move (summary.mid);
            audio->high = std::move (summary.high);
            return audio;
        }
        catch (const std::bad_alloc&)
        {
            // Out of memory for this file is the same as not being able to read it.
            return nullptr;
        }
    }

    std::unique_ptr<juce::AudioFormatReader> createAudioReader (const juce::File& file)
    {
        auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".wave")
            extension = ".wav";

        if (extension == ".mp3")
        {
            auto stream = std::make_unique<juce::FileInputStream> (file);

            if (! stream->openedOk())
                return nullptr;

            if (auto* reader = FFmpegAudioFormat::createMp3ReaderFor (stream.release()))
                return std::unique_ptr<juce::AudioFormatReader> (reader);

            // FFmpeg refused it: JUCE's own reader below gets its try.
        }

        auto& manager = getFormatManager();

        for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        {
            auto* format = manager.getKnownFormat (i);

            if (! format->getFileExtensions().contains (extension, true))
                continue;

            auto stream = std::make_unique<juce::FileInputStream> (file);

            if (! stream->openedOk())
                return nullptr;

            if (auto* created = format->createReaderFor (stream.release(), true))
            {
                std::unique_ptr<juce::AudioFormatReader> reader (created);

                // JUCE's WAV and AIFF readers decode 8, 16, 24 and 32-bit frames
                // only, and divide by the bytes a frame takes: a header of 3-bit
                // stereo would make that zero and end the program mid-scan.
                if (isPcmFormat (*reader) && ! isDecodablePcmSampleSize (reader->bitsPerSample))
                    return nullptr;

                return reader;
            }
        }

        return nullptr;
    }
}
