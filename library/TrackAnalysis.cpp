/*
 * Turns decoded samples into tempo, structure, energy, key and gain, and carries those findings
 * into a track record. The stages feed one another: the reduced mono signal goes to the tempo
 * search, its grid to the structure search, and the resulting tempo and kick range to the energy.
 * That dependency fixes their order. An early exit on cancel can leave some fields filled, so the
 * ok flag, not the values, tells whether a result may be stored.
 */
#include "library/TrackAnalysis.h"

#include <cmath>

#include "library/EnergyAnalysis.h"
#include "library/GainAnalysis.h"
#include "library/KeyAnalysis.h"
#include "library/StructureAnalysis.h"
#include "library/TempoAnalysis.h"
#include "library/TrackAudioLoader.h"

namespace ql
{
    // Overwrites the record's earlier findings even with defaults: a result without a tempo sets
    // bpm back to 0 and empties the sections. It does not look at result.ok, so callers must drop
    // cancelled results first. Tags, cue points and play count stay as they were.
    void copyAnalysisInto (Track& record, const AnalysisResult& result)
    {
        record.analyzed = true;
        record.bpm = result.bpm;
        record.firstBeat = result.firstBeat;
        record.phraseStart = result.phraseStart;
        record.kickStart = result.kickStart;
        record.kickEnd = result.kickEnd;
        record.sections = result.sections;
        record.key = result.key;
        record.energy = result.energy;
        record.gain = result.gain;

        // A header's length is only a claim (a damaged file may say 27 hours);
        // what was decoded is what the file holds.
        if (result.duration > 0.0)
            record.duration = result.duration;
    }

    std::vector<float> decimateToMono (const juce::AudioBuffer<float>& samples, double sampleRate,
                                       double& analysisRate)
    {
        // nearbyint rounds halves to even under the default rounding mode.
        auto factor = (int) std::nearbyint (sampleRate / 11025.0);
        if (factor < 2)
            factor = 1;

        // At 48000 Hz the ratio 4.35 rounds to 4, giving 12000 Hz, so later stages must use this
        // rate and not assume 11025.
        analysisRate = sampleRate / factor;

        const auto channels = samples.getNumChannels();
        if (channels == 0)
            return {};

        const auto* left = samples.getReadPointer (0);
        const auto* right = samples.getReadPointer (channels > 1 ? 1 : 0);
        const auto length = samples.getNumSamples() / factor;
        // One factor for both averages: with blocks of 4 frames, 8 values are summed and scaled by
        // 0.125.
        const auto scale = 0.5 / factor;

        std::vector<float> out ((size_t) std::max (0, length));
        for (int i = 0; i < length; ++i)
        {
            double sum = 0.0;
            for (int j = i * factor; j < (i + 1) * factor; ++j)
                sum += (double) left[j] + (double) right[j];
            out[(size_t) i] = (float) (scale * sum);
        }

        return out;
    }

    AnalysisResult analyzeTrack (const juce::AudioBuffer<float>& samples, double sampleRate,
                                 const std::atomic<bool>* cancel)
    {
        AnalysisResult result;

        // A buffer that reached the decoder's cap is the start of a longer file.
        if (sampleRate > 0.0 && samples.getNumSamples() < (int64_t) (sampleRate * maxDecodedSeconds))
            result.duration = samples.getNumSamples() / sampleRate;

        // Too short to analyse still counts as finished, so ok is set; a duration found above is
        // kept.
        if (samples.getNumSamples() < (int) sampleRate)
        {
            result.ok = true;
            return result;
        }

        double analysisRate = 0.0;
        const auto signal = decimateToMono (samples, sampleRate, analysisRate);

        const auto tempo = detectTempo (signal, analysisRate, cancel);
        if (isCancelled (cancel))
            return result;

        result.bpm = tempo.bpm;
        result.firstBeat = tempo.firstBeat;

        // Without a tempo there is no grid to search, so the sections stay empty and the energy
        // stage receives kick bounds of -1.
        if (tempo.bpm > 0.0)
        {
            auto structure = detectStructure (signal, analysisRate, tempo.bpm, tempo.firstBeat);
            // The structure search may settle on another beat as the start, so its answer replaces
            // the tempo stage's.
            result.firstBeat = structure.firstBeat;
            result.phraseStart = structure.phraseStart;
            result.kickStart = structure.kickStart;
            result.kickEnd = structure.kickEnd;
            result.sections = std::move (structure.sections);
        }

        if (isCancelled (cancel))
            return result;

        result.energy = computeEnergy (signal, analysisRate, result.bpm, result.kickStart, result.kickEnd).energy;
        result.key = detectKey (signal, analysisRate);

        if (isCancelled (cancel))
            return result;

        result.gain = computeAutoGain (samples, sampleRate);
        result.ok = true;
        return result;
    }
}
