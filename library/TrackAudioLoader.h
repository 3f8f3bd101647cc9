#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

#include "library/TrackAudio.h"

namespace ql
{
    /** The most of a file that is decoded: longer files are cut here. */
    constexpr double maxDecodedSeconds = 30.0 * 60.0;

    /** The audio file extensions the library and the decks accept, lower case with
        the dot, in a fixed order: ".wav", ".wave", ".aif", ".aiff", ".flac", ".ogg",
        ".mp3", ".m4a", ".aac", ".mp4", ".caf".
        Thread-safe: yes. Realtime-safe: no. */
    const juce::StringArray& getSupportedExtensions();

    /** "*.wav;*.wave;..." in the order of getSupportedExtensions(), for file choosers.
        Thread-safe: yes. Realtime-safe: no. */
    juce::String getSupportedWildcard();

    /** True when the path names an existing file (not a folder) whose extension
        (from the last "." after the last path separator), lower-cased, is supported.
        Thread-safe: yes. Realtime-safe: no (asks the file system). */
    bool isSupportedAudioFile (const juce::String& path);

    /** The process-wide format manager: JUCE's basic formats (WAV, AIFF, FLAC, Ogg
        Vorbis, MP3) and the FFmpeg reader for MPEG-4, ADTS, CAF and Opus. Created on
        first use, destroyed at exit; only read afterwards, so createReaderFor may be
        called from several threads at once.
        Thread-safe: yes. Realtime-safe: no. */
    juce::AudioFormatManager& getFormatManager();

    /** A reader for the file from the process-wide format manager, like
        AudioFormatManager::createReaderFor (File) except that ".wave", which JUCE's
        WAV format does not list, is read as ".wav", and ".mp3" is read by FFmpeg
        first (see FFmpegAudioFormat::createMp3ReaderFor); every format that lists
        the extension gets a try, in the order they were registered. Null when none
        reads it. Does no header check: callers facing unknown files run
        chunkSizesFitFile first. Thread-safe: yes. */
    std::unique_ptr<juce::AudioFormatReader> createAudioReader (const juce::File& file);

    /** Decodes a whole file (at most its first 30 minutes) into two channels of
        float, a mono file's channel copied into both, infinities and NaNs replaced by
        0, with its waveform summary.

        Returns null when no reader accepts the file, when its header is implausible
        (sample rate outside 8000..384000 Hz, 1..8 channels, a chunk or frame count
        larger than the file can hold), when memory for it cannot be had, or when
        *cancel is set before any of the 65536-frame chunks is read.

        Thread-safe: reentrant, for background threads. Realtime-safe: no. */
    std::shared_ptr<TrackAudio> loadTrackAudio (const juce::File& file, const std::atomic<bool>* cancel = nullptr);
}
