// Feeds arbitrary bytes to loadTrackAudio as a file of one format, chosen by the
// environment variable SORN_FUZZ_VARIANT (the extension without its dot, or "opus"
// for Opus in ".ogg"), so that each reader gets a run and a seed corpus of its own.

#include "library/TrackAudioLoader.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace
{
    juce::File makeScratchFile()
    {
        const juce::String variant (std::getenv ("SORN_FUZZ_VARIANT") != nullptr ? std::getenv ("SORN_FUZZ_VARIANT") : "wav");
        const auto extension = variant == "opus" ? juce::String (".ogg") : "." + variant;

        static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("sorn-fuzz-" + juce::String ((int) getpid()));
        folder.createDirectory();
        std::atexit ([] { folder.deleteRecursively(); });
        return folder.getChildFile ("input" + extension);
    }

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = makeScratchFile();

    {
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            std::abort();

        out.setPosition (0);
        out.truncate();
        out.write (data, size);
    }

    const std::atomic<bool> cancel { false };
    const auto audio = ql::loadTrackAudio (file, &cancel);

    if (audio != nullptr)
    {
        const auto& samples = audio->samples;
        const auto n = samples.getNumSamples();
        check (samples.getNumChannels() == 2 && n > 0);
        check (audio->sampleRate >= 8000.0 && audio->sampleRate <= 384000.0);
        check (audio->samplesPerPoint >= 1);
        check (audio->full.size() == (size_t) ((n + audio->samplesPerPoint - 1) / audio->samplesPerPoint));
        check (audio->low.size() == audio->full.size() && audio->mid.size() == audio->full.size()
               && audio->high.size() == audio->full.size());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                check (std::isfinite (samples.getSample (ch, i)));
    }

    return 0;
}
