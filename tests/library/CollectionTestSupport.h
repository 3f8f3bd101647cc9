#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "library/Collection.h"

#include <functional>

namespace ql::test
{
    /** Runs the message loop until the condition holds or the time-out passes. */
    inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    /** Waits until the worker has nothing queued or running and every posted
        result has been applied (results may queue further jobs). */
    inline bool waitUntilIdle (Collection& collection, int timeoutMs = 20000)
    {
        int quietRounds = 0;

        return pumpUntil ([&]
        {
            const auto status = collection.getWorker().getStatus();
            const bool idle = ! status.busy && status.scanQueueLength == 0 && status.pendingCount == 0;
            quietRounds = idle ? quietRounds + 1 : 0;
            return quietRounds >= 4;
        }, timeoutMs);
    }

    /** A real silent WAV file of the given length. */
    inline void writeWav (const juce::File& file, double seconds, double sampleRate = 44100.0,
                          const juce::StringPairArray& metadata = {})
    {
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 16, metadata, 0));
        juce::AudioBuffer<float> buffer (1, (int) (seconds * sampleRate));
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    /** A fresh folder under the temp folder, deleted with the object. */
    struct TempFolder
    {
        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }
        juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }
        juce::String path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        juce::File folder = juce::File::createTempFile ("sorn-collection");
    };
}
