#pragma once

#include <atomic>
#include <utility>
#include <vector>

namespace ql
{
    /** Tempo and grid offset found by detectTempo. */
    struct TempoEstimate
    {
        double bpm = 0.0;         // folded into [88, 176), then refined by up to 0.2; 0 = none
        double firstBeat = 0.0;   // seconds, in [0, 60 / bpm)
    };

    /** Onset strength per envelope frame (analysis rate / 64 frames a second),
        after removeLocalMean: spectral flux over all bins and over the lowest nine
        (below about 190 Hz at 11 kHz). Both empty when the signal is too short for
        16 frames or the computation was cancelled. */
    struct OnsetEnvelopes
    {
        std::vector<float> full;
        std::vector<float> low;
    };

    /** Lowest analysis rate at which a tempo is looked for. Below it the frames of
        the onset envelope span seconds and the tempo band no longer fits the
        spectrum, so a crafted file at a few hertz gives no tempo instead of
        reading past the spectrum. */
    constexpr double minimumTempoAnalysisRate = 1000.0;

    /** Size of the tempo spectrum's transform (2^20 envelope frames, about 100
        minutes at 11 kHz, giving bins of about 0.01 BPM). */
    constexpr int tempoSpectrumOrder = 20;

    /** Tempo (60..200 BPM searched, folded into [88, 176) before the fine search)
        and first beat of the mono analysis signal. Polls the cancel flag; a
        cancelled search gives bpm 0.
        Thread-safe: yes. Realtime-safe: no (allocates about 8 MiB). */
    TempoEstimate detectTempo (const std::vector<float>& signal, double analysisRate,
                               const std::atomic<bool>* cancel);

    /** Spectral-flux onset envelopes: 512-sample Hann frames, hop 64. */
    OnsetEnvelopes computeOnsetEnvelope (const std::vector<float>& signal, const std::atomic<bool>* cancel);

    /** Subtracts the mean of the 65 frames around each frame (fewer at the ends)
        and clips at 0. */
    std::vector<float> removeLocalMean (const std::vector<float>& envelope);

    /** Kick-drum onset strength, one value a millisecond: the 3 ms rise in dB of a
        10 ms peak follower on the signal low-passed at 150 Hz (two sections). */
    std::vector<float> computeKickOnsets (const std::vector<float>& signal, double analysisRate);

    /** Kick onsets folded onto one beat period in 2 ms bins (at least 8), smoothed
        circularly with (1/4, 1/2, 1/4). */
    std::vector<double> buildBeatPhaseHistogram (const std::vector<float>& kickOnsets, double bpm);

    /** bins x max / sum: 1 for a flat histogram, large when the onsets line up. 0
        for an empty or all-zero histogram. */
    double getPeakToMeanRatio (const std::vector<double>& histogram);

    /** Seconds into the beat of the histogram's peak (bin centre plus a parabolic
        offset). */
    double getHistogramPeakPhase (const std::vector<double>& histogram, double bpm);

    /** Sum of envelope[i] x exp(-j w i) with w the beat frequency in radians per
        frame: (real, imaginary). (0, 0) for an empty envelope. */
    std::pair<double, double> computeTempoPhasor (const std::vector<float>& envelope, double envelopeRate,
                                                  double bpm);

    /** Largest spectrum magnitude within +-0.03 BPM of a harmonic tempo, over bins
        1..min(2^19 - 1, size - 1); 0 when that range is empty. */
    double getWindowPeak (const std::vector<float>& spectrum, double binWidthBpm, double harmonicBpm);
}
