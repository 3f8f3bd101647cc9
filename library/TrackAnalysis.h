#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

#include "library/AnalysisSupport.h"
#include "library/Section.h"
#include "library/Track.h"

namespace ql
{
    /** What the offline analysis found in one track. Each field keeps its default
        when the analysis did not set it; the names are those of the track record
        fields they are stored into. */
    struct AnalysisResult
    {
        bool ok = false;             // ran to its end; false = cancelled, discard it
        double bpm = 0.0;            // 0 = no tempo found
        double firstBeat = 0.0;      // seconds of the first downbeat of the grid
        double phraseStart = -1.0;   // seconds of the first 8-bar phrase; -1 = none
        double kickStart = -1.0;     // seconds where the steady kick begins; -1 = none
        double kickEnd = -1.0;       // seconds where it ends; -1 = none
        std::vector<Section> sections;
        int key = -1;                // key index (MusicalKey.h); -1 = unknown
        int energy = 0;              // 1..10; 0 = none
        float gain = 0.0f;           // auto-gain in dB, -12..+12
        double duration = 0.0;       // seconds of audio decoded and analysed; 0 = not the whole
                                     // file (the decode stopped at its 30-minute cap)
    };

    /** Stores an analysis's findings in a track record and marks it analysed; the
        record's duration becomes the decoded length when the whole file was
        decoded. */
    void copyAnalysisInto (Track& record, const AnalysisResult& result);

    /** Analyses a decoded track: tempo and beat grid, structure, energy, key and
        auto-gain, in that order. Works at about 11 kHz mono (see decimateToMono)
        except for the gain, which reads the full-rate samples.

        The cancel flag may be null; it is polled between and inside the stages and
        a cancelled analysis returns ok = false. A track shorter than one second
        returns ok = true with every default.

        Thread-safe: yes (no shared state; every buffer is the call's own; peak
        memory about 8 MiB for the tempo spectrum plus the analysis signal).
        Realtime-safe: no. Runs on a worker thread. */
    AnalysisResult analyzeTrack (const juce::AudioBuffer<float>& samples, double sampleRate,
                                 const std::atomic<bool>* cancel);

    /** Mono analysis signal: block means of (left + right) / 2 over f frames, with
        f = sampleRate / 11025 rounded half to even (1 when below 2). The incomplete
        last block is dropped. A mono buffer uses its one channel for both sides.
        Sets analysisRate to sampleRate / f. */
    std::vector<float> decimateToMono (const juce::AudioBuffer<float>& samples, double sampleRate,
                                       double& analysisRate);
}
