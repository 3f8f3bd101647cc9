/*
 * Checks tempo detection on synthetic tracks whose tempo and first beat are known. A buffer is
 * first reduced to a mono signal at a lower analysis rate, and that signal goes with its rate to
 * ql::detectTempo; the parameterised tests repeat this path over tempi and sample rates. Further
 * tests feed the separate steps (decimation, beat histogram, tempo phasor, local mean removal)
 * with inputs simple enough to work out by hand. Signals without a usable tempo, and cancelled
 * searches, must report 0 BPM.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/AnalysisSignals.h"
#include "library/TempoAnalysis.h"
#include "library/TrackAnalysis.h"

namespace
{
    using ql::test::makeKickTrack;
    using ql::test::TrackMaker;

    // decimateToMono sets analysisRate, and detectTempo must get that rate, not the buffer's, or
    // the tempo would be off by the decimation factor. The null pointer means there is no cancel
    // flag.
    ql::TempoEstimate detectTempoOf (const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        double analysisRate = 0.0;
        const auto signal = ql::decimateToMono (buffer, sampleRate, analysisRate);
        return ql::detectTempo (signal, analysisRate, nullptr);
    }

    /** Distance between two phases of a beat, in seconds (wrapping at the period). */
    double getPhaseError (double a, double b, double period)
    {
        // Phases just either side of a beat are close: 0.49 and 0.01 at a period of 0.5 differ by
        // 0.48, which wraps to 0.02.
        const auto d = std::fmod (std::abs (a - b), period);
        return std::min (d, period - d);
    }

    struct TempoCase
    {
        double bpm;          // tempo the track is made at
        double firstBeat;    // seconds of its first kick
        double expected;     // tempo the analysis must report (folded into [88, 176))
        double phaseTolerance = 0.008;
    };

    // The test names end in the case index because 120 BPM occurs twice, and GoogleTest needs
    // unique names.
    class TempoOfKickTrack : public testing::TestWithParam<TempoCase> {};

    TEST_P (TempoOfKickTrack, isFoundWithItsFirstBeat)
    {
        const auto c = GetParam();
        const auto track = makeKickTrack (44100.0, c.bpm, c.firstBeat, 40.0);
        const auto tempo = detectTempoOf (track.buffer, track.sampleRate);

        EXPECT_DOUBLE_EQ (tempo.bpm, c.expected);   // integers snap, others keep two decimals

        // The first beat must lie within one period of the reported tempo, from 0 up to but not
        // including 60 / bpm.
        EXPECT_GE (tempo.firstBeat, 0.0);
        EXPECT_LT (tempo.firstBeat, 60.0 / tempo.bpm);

        // Any kick is a valid first beat when the track's tempo was folded down.
        const auto kickPeriod = std::min (60.0 / tempo.bpm, 60.0 / c.bpm);
        // At 180 BPM folded to 90, the beats are 0.667 s apart but the kicks 0.333 s, so the error
        // wraps at 0.333. At 60 BPM folded up to 120, it wraps at the reported 0.5 s instead.
        EXPECT_LT (getPhaseError (tempo.firstBeat, c.firstBeat, kickPeriod), c.phaseTolerance);
    }

    // Kicks at multiples of 30 BPM (90, 120) line up at 60 BPM too; their grid
    // must still come from the kicks themselves, as precisely as any other tempo.
    INSTANTIATE_TEST_SUITE_P (AcrossTheTempoRange, TempoOfKickTrack, testing::Values (
        TempoCase { 60.0, 0.25, 120.0 },
        TempoCase { 64.0, 0.10, 128.0 },
        TempoCase { 87.5, 0.40, 175.0 },
        TempoCase { 93.33, 0.05, 93.33 },
        TempoCase { 120.0, 0.0, 120.0 },
        TempoCase { 127.8, 0.31, 127.8 },
        TempoCase { 128.0, 0.02, 128.0 },
        TempoCase { 140.0, 0.37, 140.0 },
        TempoCase { 174.0, 0.12, 174.0 },
        TempoCase { 180.0, 0.20, 90.0 },
        TempoCase { 120.0, 0.13, 120.0 },
        TempoCase { 150.0, 0.21, 150.0 },
        TempoCase { 200.0, 0.07, 100.0 }),
        [] (const auto& info) { return "at" + juce::String (info.param.bpm, 2).replaceCharacter ('.', '_').toStdString() + "Bpm"
                                         + std::to_string (info.index); });

    TEST (TempoAnalysis, clickTrackGivesItsTempoAndFirstClick)
    {
        TrackMaker track (44100.0, 30.0);
        const auto period = 60.0 / 124.0;
        for (int beat = 0; 0.2 + beat * period < 30.0; ++beat)
            track.addClick (0.2 + beat * period);

        const auto tempo = detectTempoOf (track.buffer, track.sampleRate);
        EXPECT_EQ (tempo.bpm, 124.0);
        EXPECT_LT (getPhaseError (tempo.firstBeat, 0.2, period), 0.01);
    }

    class TempoAtSampleRate : public testing::TestWithParam<double> {};

    TEST_P (TempoAtSampleRate, agreesWithTheOtherRates)
    {
        // One tempo is an integer and one is not, so both the snapped and the two-decimal result
        // are checked at each rate.
        for (const auto bpm : { 126.0, 133.7 })
        {
            const auto track = makeKickTrack (GetParam(), bpm, 0.15, 30.0);
            const auto tempo = detectTempoOf (track.buffer, track.sampleRate);

            EXPECT_DOUBLE_EQ (tempo.bpm, bpm);
            EXPECT_LT (getPhaseError (tempo.firstBeat, 0.15, 60.0 / bpm), 0.008) << bpm;
        }
    }

    INSTANTIATE_TEST_SUITE_P (CommonRates, TempoAtSampleRate, testing::Values (44100.0, 48000.0, 96000.0),
                              [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

    TEST (TempoAnalysis, silenceAndShortSignalsHaveNoTempo)
    {
        // Ten seconds of silence is long enough but has no onsets; the 1000 samples below last
        // only 0.09 s; the last signal is empty.
        EXPECT_EQ (ql::detectTempo (std::vector<float> (11025 * 10, 0.0f), 11025.0, nullptr).bpm, 0.0);
        EXPECT_EQ (ql::detectTempo (std::vector<float> (1000, 0.5f), 11025.0, nullptr).bpm, 0.0);
        EXPECT_EQ (ql::detectTempo ({}, 11025.0, nullptr).bpm, 0.0);
    }

    TEST (TempoAnalysis, ratesTooLowForATempoGiveNoneInsteadOfReadingPastTheSpectrum)
    {
        // The fixed seed makes the noise the same on each run. It is neither silent nor short, so
        // the 0 BPM below must come from the rate.
        juce::Random random (7);
        std::vector<float> noise (20000);
        for (auto& v : noise)
            v = random.nextFloat() - 0.5f;

        for (const auto rate : { 1.0, 8.0, 300.0, 429.0, 999.0 })
        {
            const auto tempo = ql::detectTempo (noise, rate, nullptr);
            EXPECT_EQ (tempo.bpm, 0.0) << rate;
            EXPECT_EQ (tempo.firstBeat, 0.0) << rate;
        }
    }

    TEST (TempoAnalysis, setCancelFlagStopsTheSearch)
    {
        // The track is made at the analysis rate itself, so its samples can be used without
        // decimation.
        const auto track = makeKickTrack (11025.0, 128.0, 0.1, 20.0, 1);
        const std::vector<float> signal (track.buffer.getReadPointer (0),
                                         track.buffer.getReadPointer (0) + track.buffer.getNumSamples());
        // The flag is set before the search starts, so the result must be 0 BPM although the track
        // has a clear tempo, and the envelope must come back empty.
        const std::atomic<bool> cancel { true };

        EXPECT_EQ (ql::detectTempo (signal, 11025.0, &cancel).bpm, 0.0);
        EXPECT_TRUE (ql::computeOnsetEnvelope (signal, &cancel).full.empty());
    }

    // The expected factor is the sample rate over 11025, rounded, and at least 1: 96000 / 11025 is
    // 8.7, so 9, and 8000 / 11025 is 0.73, so 1. The analysis rate is the sample rate divided by
    // that factor.
    struct DecimationCase
    {
        double sampleRate;
        double analysisRate;
        int factor;
    };

    class Decimation : public testing::TestWithParam<DecimationCase> {};

    TEST_P (Decimation, givesTheAnalysisRateAndBlockMeansOfBothChannels)
    {
        const auto c = GetParam();
        // With a factor of 4 this is 43 frames: ten whole blocks and three frames over.
        const auto frames = 10 * c.factor + c.factor - 1;   // the incomplete block is dropped
        juce::AudioBuffer<float> stereo (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            // Integer division keeps the left channel constant within a block, so block 3 averages
            // (3 + 1) / 2 = 2. A block shifted by one frame would mix two numbers and miss the
            // expected mean.
            stereo.setSample (0, i, (float) (i / c.factor));   // left: the block number
            stereo.setSample (1, i, 1.0f);
        }

        double rate = 0.0;
        const auto out = ql::decimateToMono (stereo, c.sampleRate, rate);

        EXPECT_DOUBLE_EQ (rate, c.analysisRate);
        ASSERT_EQ ((int) out.size(), 10);
        for (int i = 0; i < 10; ++i)
            EXPECT_FLOAT_EQ (out[(size_t) i], 0.5f * ((float) i + 1.0f)) << i;
    }

    INSTANTIATE_TEST_SUITE_P (CommonRates, Decimation, testing::Values (
        DecimationCase { 44100.0, 11025.0, 4 },
        DecimationCase { 48000.0, 12000.0, 4 },
        DecimationCase { 96000.0, 96000.0 / 9.0, 9 },
        DecimationCase { 88200.0, 11025.0, 8 },
        DecimationCase { 22050.0, 11025.0, 2 },
        DecimationCase { 27562.5, 13781.25, 2 },   // 2.5 rounds to even
        DecimationCase { 16000.0, 16000.0, 1 },
        DecimationCase { 8000.0, 8000.0, 1 }),
        [] (const auto& info) { return juce::String (info.param.sampleRate, 1).replaceCharacter ('.', '_').toStdString() + "Hz"; });

    TEST (TempoAnalysis, beatPhaseHistogramPeaksAtTheOnsetsPhase)
    {
        // Onsets 0.1 s into every beat at 120 BPM.
        std::vector<float> onsets (20000, 0.0f);
        // The onsets are 1 ms apart, so 500 of them make one beat at 120 BPM. Index 101 falls into
        // the bin from 100 to 102 ms.
        for (int i = 101; i < (int) onsets.size(); i += 500)
            onsets[(size_t) i] = 3.0f;

        const auto histogram = ql::buildBeatPhaseHistogram (onsets, 120.0);
        // A beat of 0.5 s in 2 ms bins gives 250 bins.
        ASSERT_EQ (histogram.size(), 250u);
        EXPECT_NEAR (ql::getHistogramPeakPhase (histogram, 120.0), 0.101, 1e-9);   // centre of the 2 ms bin
        // Half the total in one bin against a mean of 1/250 of the total gives 125.
        EXPECT_DOUBLE_EQ (ql::getPeakToMeanRatio (histogram), 125.0);              // smoothing keeps half in the peak

        EXPECT_DOUBLE_EQ (ql::getPeakToMeanRatio (std::vector<double> (16, 2.0)), 1.0);
        // Silent and empty histograms have no mean to divide by and must give 0.
        EXPECT_EQ (ql::getPeakToMeanRatio (std::vector<double> (16, 0.0)), 0.0);
        EXPECT_EQ (ql::getPeakToMeanRatio ({}), 0.0);
    }

    TEST (TempoAnalysis, tempoPhasorPointsAtThePulsesAndKeepsItsLengthOverLongEnvelopes)
    {
        // One pulse every 80 frames from frame 23, over 400,000 frames.
        const auto envelopeRate = 11025.0 / 64.0;
        // Makes one beat exactly 80 envelope frames, about 129.2 BPM, so each pulse falls on the
        // same phase.
        const auto bpm = 60.0 * envelopeRate / 80.0;
        std::vector<float> envelope (400000, 0.0f);
        auto pulses = 0;
        for (int i = 23; i < (int) envelope.size(); i += 80, ++pulses)
            envelope[(size_t) i] = 1.0f;

        const auto [re, im] = ql::computeTempoPhasor (envelope, envelopeRate, bpm);
        const auto omega = 2.0 * juce::MathConstants<double>::pi / 80.0;

        // All 5000 pulses point the same way, so the length equals their count. Rounding errors
        // that built up over the long envelope would shorten or turn the sum.
        EXPECT_NEAR (std::hypot (re, im), pulses, 1e-6 * pulses);
        // A pulse at frame 23 has the angle -omega * 23. The remainder wraps the difference, so
        // angles a full turn apart count as equal.
        EXPECT_NEAR (std::remainder (std::atan2 (im, re) + omega * 23.0, 2.0 * juce::MathConstants<double>::pi),
                     0.0, 1e-6);

        const auto empty = ql::computeTempoPhasor ({}, envelopeRate, bpm);
        EXPECT_EQ (empty.first, 0.0);
        EXPECT_EQ (empty.second, 0.0);
    }

    TEST (TempoAnalysis, localMeanRemovalKeepsOnlyRisesAboveTheSurroundings)
    {
        std::vector<float> flat (200, 1.0f);
        // The ends must be 0 too, so the mean there cannot count frames beyond the signal as
        // zeros.
        for (auto v : ql::removeLocalMean (flat))
            EXPECT_EQ (v, 0.0f);

        auto spike = flat;
        // The window holds 64 ones and the spike: (64 + 66) / 65 = 2, which leaves 66 - 2 = 64.
        spike[100] = 66.0f;   // the 65-frame mean around it is 2
        const auto out = ql::removeLocalMean (spike);
        EXPECT_FLOAT_EQ (out[100], 64.0f);
        // Here the value less its mean is 1 - 2 = -1, and negative results are cut to 0.
        EXPECT_EQ (out[99], 0.0f);
    }
}
