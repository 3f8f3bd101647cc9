/*
 * Estimates the tempo of a mono signal and the time of its first beat. detectTempo drives the
 * rest: an onset envelope goes through one long FFT, whose bins are scored together with their
 * octave relatives to give a coarse tempo, and the kick onsets are then folded onto the beat
 * period at nearby tempi to sharpen it. When that fold has a clear peak, it also gives the beat
 * phase; otherwise the phase comes from the envelope's Fourier component at the chosen tempo. No
 * state survives a call, and a set cancel flag leads to an empty result.
 */
#include "library/TempoAnalysis.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "library/AnalysisFft.h"
#include "library/AnalysisSupport.h"

namespace ql
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        constexpr int onsetFrameSize = 512;
        constexpr int onsetHop = 64;
        constexpr int onsetBins = onsetFrameSize / 2;
        constexpr int lowOnsetBins = 9;
        constexpr int lastSearchBin = (1 << (tempoSpectrumOrder - 1)) - 1;   // 524287

        /** The kick onsets that count (all but those at or below 0), by millisecond. The fine
            search folds the same onsets at some eighty tempi, and most of a
            track's milliseconds hold none. */
        struct KickList
        {
            explicit KickList (const std::vector<float>& kickOnsets)
            {
                for (size_t i = 0; i < kickOnsets.size(); ++i)
                {
                    // A NaN passes this negated test too; it then makes the histogram's sum NaN,
                    // for which getPeakToMeanRatio returns 0.
                    if (! (kickOnsets[i] <= 0.0f))
                    {
                        times.push_back (0.001 * (double) i);
                        values.push_back (kickOnsets[i]);
                    }
                }
            }

            std::vector<double> times;   // seconds
            std::vector<float> values;
        };

        // Drops each kick into the bin of its position within the beat. At 120 BPM the period is
        // 0.5 s, with 250 bins and a scale of 500 bins a second, so a kick at 1.301 s has phase
        // 0.301 s and lands in bin 150. The tempo must be positive.
        std::vector<double> buildHistogram (const KickList& kicks, double bpm)
        {
            const auto period = 60.0 / bpm;
            // A whole number of bins has to fill the period, so their width gives way a little:
            // 128 BPM has a period of 0.46875 s and gets 234 bins of 2.003 ms.
            const auto bins = std::max (8, (int) std::round (period / 0.002));
            const auto scale = bins / period;
            std::vector<double> raw ((size_t) bins, 0.0);

            for (size_t j = 0; j < kicks.times.size(); ++j)
            {
                const auto t = kicks.times[j];
                const auto phase = t - std::floor (t / period) * period;
                // Rounding can put the phase a hair below 0 or right at the period, which would
                // index outside the histogram; hence the limits here and in the next statement.
                const auto bin = std::min (bins - 1, (int) (scale * phase));
                raw[(size_t) std::max (0, bin)] += kicks.values[j];
            }

            // The first and last bins are neighbours in the beat, so kicks around the period's
            // edge are not split into two piles. A lone onset of 8 in bin 0 of 250 becomes 2, 4
            // and 2 in bins 249, 0 and 1; the sum is unchanged.
            std::vector<double> smoothed ((size_t) bins);
            for (int k = 0; k < bins; ++k)
                smoothed[(size_t) k] = 0.25 * raw[(size_t) ((k + bins - 1) % bins)] + 0.5 * raw[(size_t) k]
                                     + 0.25 * raw[(size_t) ((k + 1) % bins)];
            return smoothed;
        }

        double getPeakToMeanRatioAt (const KickList& kicks, double bpm)
        {
            return getPeakToMeanRatio (buildHistogram (kicks, bpm));
        }

        // Moves a tempo by octaves into [88, 176); as the upper limit is twice the lower, exactly
        // one octave fits: 65 gives 130 and 180 gives 90. The tempo must be positive and finite,
        // or the loops would not end.
        double foldTempo (double bpm)
        {
            while (bpm < 88.0)
                bpm *= 2.0;
            while (bpm >= 176.0)
                bpm *= 0.5;
            return bpm;
        }
    }

    std::vector<float> removeLocalMean (const std::vector<float>& envelope)
    {
        const auto n = (int) envelope.size();
        // prefix[i] is the sum of the first i values, so the sum over [from, to) is one
        // subtraction whatever the window's width.
        std::vector<double> prefix ((size_t) n + 1, 0.0);

        for (int i = 0; i < n; ++i)
            prefix[(size_t) i + 1] = prefix[(size_t) i] + envelope[(size_t) i];

        std::vector<float> out ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            // The window is cut at the ends and the divisor shrinks with it: frame 0 of a long
            // envelope is compared with the mean of 33 frames, itself included.
            const auto from = std::max (0, i - 32);
            const auto to = std::min (n, i + 33);
            const auto mean = (prefix[(size_t) to] - prefix[(size_t) from]) / (to - from);
            out[(size_t) i] = (float) std::max (0.0, envelope[(size_t) i] - mean);
        }

        return out;
    }

    OnsetEnvelopes computeOnsetEnvelope (const std::vector<float>& signal, const std::atomic<bool>* cancel)
    {
        OnsetEnvelopes result;
        // Sixteen frames take at least 512 + 16 x 64 = 1536 samples. A signal shorter than one
        // frame gives zero or a negative count and leaves by the same test.
        const auto frames = ((int) signal.size() - onsetFrameSize) / onsetHop;

        if (frames < 16)
            return result;

        float window[onsetFrameSize];
        for (int j = 0; j < onsetFrameSize; ++j)
            window[j] = (float) (0.5 - 0.5 * std::cos (twoPi * j / onsetFrameSize));

        // Order 9 means 2^9 = 512 points and has to agree with onsetFrameSize.
        AnalysisFft fft (9);
        auto* input = fft.getInput();
        float magnitudes[onsetBins];
        float compressed[onsetBins];
        // Indexed by bin number from 1, so element 0 stays unused. It starts at zero, which makes
        // a sound already present in frame 0 count as an onset.
        std::vector<float> previous (onsetBins + 1, 0.0f);
        std::vector<float> full ((size_t) frames), low ((size_t) frames);

        for (int m = 0; m < frames; ++m)
        {
            if (m % 1024 == 0 && isCancelled (cancel))
                return {};

            const auto* frame = signal.data() + (size_t) m * onsetHop;
            for (int j = 0; j < onsetFrameSize; ++j)
                input[j] = frame[j] * window[j];

            // Starts at bin 1, leaving out the constant component; magnitudes[0] therefore belongs
            // to bin 1, hence the k - 1 below.
            fft.transform (magnitudes, 1, onsetBins);

            // The logarithms first, in a loop of their own that the compiler can
            // keep apart from the sums below.
            for (int k = 0; k < onsetBins; ++k)
                compressed[k] = std::log (1.0f + 100.0f * magnitudes[k]);

            double sumAll = 0.0, sumLow = 0.0;

            for (int k = 1; k <= onsetBins; ++k)
            {
                const auto c = compressed[k - 1];
                // Only rises count, so a decaying note adds nothing. Thanks to the logarithm, a
                // rise from 0 to 0.01 adds 0.69 while one from 1 to 1.01 adds about 0.01.
                const auto d = std::max (0.0f, c - previous[(size_t) k]);
                previous[(size_t) k] = c;
                sumAll += d;
                if (k <= lowOnsetBins)
                    sumLow += d;
            }

            full[(size_t) m] = (float) sumAll;
            low[(size_t) m] = (float) sumLow;
        }

        result.full = removeLocalMean (full);
        result.low = removeLocalMean (low);
        return result;
    }

    std::vector<float> computeKickOnsets (const std::vector<float>& signal, double analysisRate)
    {
        SvfFilter first, second;
        // Keeps the cutoff below half the sample rate; the limit takes effect only at rates under
        // about 333 Hz.
        const auto cutoff = std::min (150.0, 0.45 * analysisRate);
        first.setCutoff (cutoff, analysisFilterQ, analysisRate);
        second.setCutoff (cutoff, analysisFilterQ, analysisRate);

        // Per-sample decay with a 10 ms time constant: with no new input the follower falls to 37%
        // in that time.
        const auto release = std::exp (-1.0 / (0.01 * analysisRate));
        const auto step = analysisRate / 1000.0;

        std::vector<float> follower;
        follower.reserve ((size_t) ((double) signal.size() / std::max (step, 1e-9)) + 2);

        double e = 0.0, counter = 0.0, peak = 0.0;

        for (size_t i = 0; i < signal.size(); ++i)
        {
            first.process (signal[i]);
            second.process (first.low);
            // Rises at once and falls slowly, so the gaps between the peaks of a low-frequency
            // wave do not look like fresh onsets.
            e = std::max ((double) std::abs (second.low), e * release);

            // The counter keeps its fraction, so the millisecond grid does not drift: at 11025 Hz
            // the step is 11.025 and values are taken at samples 0, 12, 23 and 34. Below 1000 Hz
            // one sample has to supply several values, hence a loop and not a single test.
            while ((double) i >= counter)
            {
                follower.push_back ((float) e);
                peak = std::max (peak, e);
                counter += step;
            }
        }

        // Added to both sides of the ratio, this keeps faint noise from producing large rises:
        // with a peak of 1, going from 0 to 0.003 counts 6 dB and going from 0 to 1 about 50 dB.
        // The 1e-6 prevents a division by zero in silence.
        const auto floorLevel = std::max (1e-6, 0.003 * peak);
        std::vector<float> onsets (follower.size(), 0.0f);

        // The first three values have no predecessor 3 ms earlier and stay 0.
        for (size_t i = 3; i < follower.size(); ++i)
            onsets[i] = (float) std::max (0.0, 20.0 * std::log10 ((floorLevel + follower[i])
                                                                   / (floorLevel + follower[i - 3])));

        return onsets;
    }

    std::vector<double> buildBeatPhaseHistogram (const std::vector<float>& kickOnsets, double bpm)
    {
        return buildHistogram (KickList (kickOnsets), bpm);
    }

    double getPeakToMeanRatio (const std::vector<double>& histogram)
    {
        if (histogram.empty())
            return 0.0;

        double peak = 0.0, sum = 0.0;
        for (auto v : histogram)
        {
            peak = std::max (peak, v);
            sum += v;
        }

        return sum > 0.0 ? (double) histogram.size() * peak / sum : 0.0;
    }

    // The tempo must be the one the histogram was built with, as it turns bins back into seconds.
    // Among equal peaks the first one counts.
    double getHistogramPeakPhase (const std::vector<double>& histogram, double bpm)
    {
        const auto n = (int) histogram.size();
        if (n == 0)
            return 0.0;

        const auto b = (int) (std::max_element (histogram.begin(), histogram.end()) - histogram.begin());
        const auto a = histogram[(size_t) ((b + n - 1) % n)];
        const auto c = histogram[(size_t) ((b + 1) % n)];
        // Curvature of the parabola through the peak and its circular neighbours. With 2, 4 and 3
        // it is -3 and the offset is 0.5 x (2 - 3) / -3 = 0.17 bins towards the larger neighbour;
        // on a flat top the offset is 0.
        const auto q = a - 2.0 * histogram[(size_t) b] + c;
        const auto delta = std::abs (q) > 1e-12 ? std::clamp (0.5 * (a - c) / q, -0.5, 0.5) : 0.0;
        return (b + 0.5 + delta) * (60.0 / bpm) / n;
    }

    std::pair<double, double> computeTempoPhasor (const std::vector<float>& envelope, double envelopeRate,
                                                  double bpm)
    {
        const auto omega = bpm * twoPi / 60.0 / envelopeRate;
        // The phasor is turned by one fixed rotation per frame, which saves a sine and a cosine
        // for each envelope value.
        const auto stepRe = std::cos (omega), stepIm = -std::sin (omega);
        double re = 0.0, im = 0.0, pRe = 1.0, pIm = 0.0;

        for (size_t i = 0; i < envelope.size(); ++i)
        {
            re += envelope[i] * pRe;
            im += envelope[i] * pIm;

            // Held aside because the imaginary part still needs the old real part.
            const auto nextRe = pRe * stepRe - pIm * stepIm;
            pIm = pRe * stepIm + pIm * stepRe;
            pRe = nextRe;

            // Renormalise now and then: rounding would otherwise let the unit
            // phasor drift in length over a million steps.
            if (i % 4096 == 4095)
            {
                const auto length = std::sqrt (pRe * pRe + pIm * pIm);
                pRe /= length;
                pIm /= length;
            }
        }

        return { re, im };
    }

    // The window is there because an error in the base tempo grows with the multiple: half a bin
    // off at t is two bins off at 4t.
    double getWindowPeak (const std::vector<float>& spectrum, double binWidthBpm, double harmonicBpm)
    {
        const auto last = std::min (lastSearchBin, (int) spectrum.size() - 1);
        const auto from = std::max (1.0, std::floor (harmonicBpm / binWidthBpm - 0.03 / binWidthBpm));
        const auto to = std::min ((double) last, std::ceil (harmonicBpm / binWidthBpm + 0.03 / binWidthBpm));
        double peak = 0.0;

        // A harmonic past the end of the spectrum leaves an empty range and contributes 0. The
        // bounds are turned into integers only after this test.
        if (! (from <= to))
            return peak;

        for (auto k = (int) from; k <= (int) to; ++k)
            peak = std::max (peak, (double) spectrum[(size_t) k]);

        return peak;
    }

    TempoEstimate detectTempo (const std::vector<float>& signal, double analysisRate,
                               const std::atomic<bool>* cancel)
    {
        // The negated comparison turns away a NaN rate as well.
        if (! (analysisRate >= minimumTempoAnalysisRate))
            return {};

        const auto envelopes = computeOnsetEnvelope (signal, cancel);
        if (envelopes.full.empty())
            return {};

        const auto envelopeRate = analysisRate / onsetHop;
        constexpr int spectrumSize = 1 << tempoSpectrumOrder;

        // The envelope's spectrum over 2^20 frames, transformed in place (4 MiB);
        // only the magnitudes of the searched bins are kept afterwards.
        std::vector<float> spectrum;
        {
            AnalysisFft fft (tempoSpectrumOrder);
            auto* buffer = fft.getInput();

            // Only the first 2^20 frames enter the spectrum; the kick search below uses the whole
            // signal. The count is at least 16 here, so the mean is well defined.
            const auto n = std::min ((int) envelopes.full.size(), spectrumSize);
            double mean = 0.0;
            for (int i = 0; i < n; ++i)
                mean += envelopes.full[(size_t) i];
            mean /= n;

            // The envelope is never negative, so without removing its mean the constant part would
            // leak into the low tempo bins.
            for (int i = 0; i < n; ++i)
                buffer[i] = (float) (envelopes.full[(size_t) i] - mean);
            std::fill (buffer + n, buffer + spectrumSize, 0.0f);

            // The transform is not given the cancel flag, so this is the last point to stop before
            // it.
            if (isCancelled (cancel))
                return {};

            spectrum.resize ((size_t) lastSearchBin + 2);
            fft.transform (spectrum.data(), 0, lastSearchBin + 1);
        }

        // BPM per bin: at 11025 Hz there are 172.27 envelope frames a second and a bin is 0.00986
        // BPM wide, which puts the search between bins 6087 and 20289.
        const auto binWidth = envelopeRate * 60.0 / spectrumSize;
        const auto& s = spectrum;

        // The minimum rate keeps 200 BPM well inside the spectrum; the clamp makes
        // sure that no candidate, nor its neighbours in the refinement, lies past it.
        const auto lo = std::max (2, (int) std::ceil (60.0 / binWidth));
        const auto hi = std::min (lastSearchBin - 1, (int) std::floor (200.0 / binWidth));

        auto bestBin = -1;
        auto bestScore = 0.0;

        for (int bin = lo; bin <= hi; ++bin)
        {
            if ((bin - lo) % 4096 == 0 && isCancelled (cancel))
                return {};

            const auto t = bin * binWidth;
            const auto octaves = std::log2 (t / 120.0);
            // A bell curve over octaves, centred on 120 BPM with a deviation of 1.2 octaves, so
            // that among octave relatives of similar strength the one nearer 120 wins. 120 is
            // weighted 1, 60 gets 0.71 and 200 gets 0.83.
            const auto prior = std::exp (-0.5 * octaves * octaves / 1.44);
            const auto score = (s[(size_t) bin]
                                + 0.5 * getWindowPeak (s, binWidth, 2.0 * t)
                                + 0.5 * getWindowPeak (s, binWidth, 0.5 * t)
                                + 0.25 * getWindowPeak (s, binWidth, 4.0 * t)
                                + 0.25 * getWindowPeak (s, binWidth, 0.25 * t)) * prior;

            // The first candidate is taken whatever its score; after that a tie keeps the slower
            // tempo.
            if (bestBin < 0 || score > bestScore)
            {
                bestBin = bin;
                bestScore = score;
            }
        }

        // Reached with no positive score when the envelope is flat, for instance in silence; the
        // tempo is then reported as 0.
        if (bestBin < 0 || ! (bestScore > 0.0))
            return {};

        // The harmonics and the prior can pull the best score off the spectral peak itself, so the
        // strongest bin within two of it is taken before interpolating. The limits keep both
        // neighbours of k inside the spectrum.
        auto k = bestBin;
        for (int j = bestBin - 2; j <= bestBin + 2; ++j)
            if (j >= 2 && j <= lastSearchBin - 1 && s[(size_t) j] > s[(size_t) k])
                k = j;

        const double left = s[(size_t) k - 1], centre = s[(size_t) k], right = s[(size_t) k + 1];
        const auto q = left - 2.0 * centre + right;
        // If the strongest bin lies at the edge of those five, it need not be a true peak; the
        // clamp then holds the offset to half a bin.
        const auto delta = std::abs (q) > 1e-12 ? std::clamp (0.5 * (left - right) / q, -0.5, 0.5) : 0.0;
        auto tempo = foldTempo ((k + delta) * binWidth);

        // s refers to this vector, so nothing below may read s.
        spectrum = {};

        if (isCancelled (cancel))
            return {};

        // Fine search: the tempo at which the kick onsets pile up in the fewest
        // phase bins. It is trusted only when that pile clearly stands out, also
        // against an unrelated tempo.
        const KickList kicks (computeKickOnsets (signal, analysisRate));
        auto bestRatio = 0.0;
        auto refined = tempo;

        // Tries 81 tempi, each computed from i so that rounding does not add up; the 1e-9 lets the
        // last one in. The step must be small: over six minutes at 120 BPM, an error of 0.005 BPM
        // shifts the beat by 15 ms, about seven bins.
        for (int i = 0;; ++i)
        {
            const auto h = tempo - 0.2 + 0.005 * i;
            if (h > tempo + 0.2 + 1e-9)
                break;

            const auto r = getPeakToMeanRatioAt (kicks, h);
            if (r > bestRatio)
            {
                bestRatio = r;
                refined = h;
            }
        }

        if (isCancelled (cancel))
            return {};

        // The baseline stands for "some unrelated tempo". Kicks at a multiple of
        // 30 BPM (90, 120, 150) pile into a few bins at 60 BPM as well and make
        // 60 score as high as the true tempo, which would throw away the precise
        // kick phase for exactly the most common club tempo; such tempi are
        // measured against 67 BPM, which shares no short pattern with them.
        const auto halfBeatsPerSecond = refined / 30.0;
        // The tolerance of 0.02 is 0.6 BPM: 120 / 30 = 4 selects 67, while 128 / 30 = 4.27 selects
        // 60.
        const auto baselineBpm = std::abs (halfBeatsPerSecond - std::round (halfBeatsPerSecond)) < 0.02 ? 67.0 : 60.0;
        const auto baseline = getPeakToMeanRatioAt (kicks, baselineBpm);
        // Without any kicks both ratios are 0 and the coarse tempo stands. A best ratio of 6
        // against a baseline of 4 passes, as 6 exceeds 5.2.
        const auto reliable = bestRatio > 1.5 && bestRatio > 1.3 * baseline;

        if (reliable)
            tempo = refined;

        // Prefers whole tempi: 127.96 becomes 128, but with reliable kicks only if 128 keeps more
        // than 97% of the best ratio. Other values are rounded to hundredths.
        const auto nearest = std::round (tempo);
        if (std::abs (tempo - nearest) < 0.1
            && (! reliable || getPeakToMeanRatioAt (kicks, nearest) > 0.97 * bestRatio))
            tempo = nearest;
        else
            tempo = std::round (tempo * 100.0) / 100.0;

        TempoEstimate result;
        result.bpm = tempo;
        // Taken from the final, rounded tempo; the beat phase below must be measured at this same
        // tempo.
        const auto period = 60.0 / tempo;

        if (reliable)
        {
            // The onset detector fires a few milliseconds into the kick.
            const auto phase = getHistogramPeakPhase (buildHistogram (kicks, tempo), tempo);
            // The subtraction can go below 0, and the next statement wraps it into the beat: at
            // 120 BPM a phase of 0.002 s gives -0.0025 s and then 0.4975 s.
            const auto w = phase - 0.0045;
            result.firstBeat = w - std::floor (w / period) * period;
        }
        else
        {
            double lowSum = 0.0, fullSum = 0.0;
            for (auto v : envelopes.low)  lowSum += v;
            for (auto v : envelopes.full) fullSum += v;

            // The bass marks the beat more clearly, but it is used only if it carries more than 2%
            // of the total flux.
            const auto& envelope = lowSum > 0.02 * fullSum ? envelopes.low : envelopes.full;
            const auto omega = twoPi * tempo / 60.0 / envelopeRate;
            const auto [re, im] = computeTempoPhasor (envelope, envelopeRate, tempo);
            const auto theta = std::atan2 (im, re);
            const auto framesPerBeat = twoPi / omega;

            // Pulses at frame x turn the phasor to the angle -omega x, so the angle is negated to
            // get x back: -pi/2 means a quarter of a beat. fmod keeps the sign, hence the
            // correction.
            auto x = std::fmod (-theta / omega, framesPerBeat);
            if (x < 0.0)
                x += framesPerBeat;

            // Frames to samples, plus half a frame: a frame's flux belongs to its centre.
            auto firstBeat = std::fmod ((x * onsetHop + onsetFrameSize / 2) / analysisRate, period);
            if (firstBeat < 0.0)
                firstBeat += period;
            result.firstBeat = firstBeat;
        }

        // Guard the documented range against rounding at the period's edge.
        if (! (result.firstBeat >= 0.0 && result.firstBeat < period))
            result.firstBeat = 0.0;

        return result;
    }
}
