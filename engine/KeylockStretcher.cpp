#include "engine/KeylockStretcher.h"

#include "engine/TrackRead.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    KeylockStretcher::KeylockStretcher()
    {
        prepare (44100.0);
    }

    void KeylockStretcher::prepare (double newDeviceRate)
    {
        deviceRate = newDeviceRate;
        frameLength = std::max (64, (int) std::lround (0.02 * deviceRate));
        searchRadius = std::max (16, (int) std::lround (0.01 * deviceRate));
        referenceLength = std::max (16, (int) std::lround (0.01 * deviceRate));

        const auto windowLength = (size_t) (2 * frameLength);
        window.assign (windowLength, 0.0f);

        // Periodic Hann: two of them, half a window apart, sum to exactly 1.
        for (size_t i = 0; i < windowLength; ++i)
            window[i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) windowLength));

        accLeft.assign (windowLength, 0.0f);
        accRight.assign (windowLength, 0.0f);
        outLeft.assign ((size_t) frameLength, 0.0f);
        outRight.assign ((size_t) frameLength, 0.0f);
        candidate.assign ((size_t) (2 * searchRadius + referenceLength + 1), 0.0f);
        reference.assign ((size_t) referenceLength, 0.0f);
        candidateEvery4th.assign (candidate.size() / 4 + 1, 0.0f);
        referenceEvery4th.assign (reference.size() / 4 + 1, 0.0f);
        scratchLeft.assign (std::max (windowLength, candidate.size()), 0.0f);
        scratchRight.assign (scratchLeft.size(), 0.0f);

        requestRefill();
        nextGrainPosition = 0.0;
        lastGrainStart = 0.0;
    }

    void KeylockStretcher::requestRefill() noexcept
    {
        readIndex = frameLength;
        firstGrain = true;
    }

    namespace
    {
        /** Normalised cross-correlation of a reference with a candidate, over
            count samples taken every stride-th. Eight partial sums keep the
            additions independent, so the processor can overlap them. */
        float normalisedCorrelation (const float* reference, const float* candidate, int count, int stride) noexcept
        {
            float correlation[8] {}, energy[8] {};
            int k = 0;

            for (; k + 8 <= count; k += 8)
            {
                for (int j = 0; j < 8; ++j)
                {
                    const auto c = candidate[(k + j) * stride];
                    correlation[j] += reference[(k + j) * stride] * c;
                    energy[j] += c * c;
                }
            }

            for (int j = 1; j < 8; ++j)
            {
                correlation[0] += correlation[j];
                energy[0] += energy[j];
            }

            for (; k < count; ++k)
            {
                const auto c = candidate[k * stride];
                correlation[0] += reference[k * stride] * c;
                energy[0] += c * c;
            }

            return correlation[0] / std::sqrt (energy[0] + 1.0e-9f);
        }
    }

    float KeylockStretcher::similarity (int offset, int stride) const noexcept
    {
        const auto count = (referenceLength + stride - 1) / stride;
        return normalisedCorrelation (reference.data(), candidate.data() + offset, count, stride);
    }

    float KeylockStretcher::coarseSimilarity (int offset) const noexcept
    {
        // offset is a multiple of 4, so every 4th candidate from it is every
        // candidate of the decimated copy from offset / 4.
        return normalisedCorrelation (referenceEvery4th.data(), candidateEvery4th.data() + offset / 4,
                                      (referenceLength + 3) / 4, 1);
    }

    void KeylockStretcher::makeFrame (const TrackAudio& audio, double deckPosition, double tempoRatio,
                                      bool loopActive, double loopIn, double loopOut) noexcept
    {
        const auto step = audio.sampleRate / deviceRate;           // track samples per output sample
        const auto frameInTrack = frameLength * step;
        const auto windowLength = 2 * frameLength;

        // Placed so that the grain's first half ends where the deck position will
        // be when this frame has been played.
        auto grainStart = deckPosition + (tempoRatio - 1.0) * frameInTrack;

        if (firstGrain)
        {
            std::fill (accLeft.begin(), accLeft.end(), 0.0f);
            std::fill (accRight.begin(), accRight.end(), 0.0f);
        }
        else
        {
            readLoopedRun (audio, nextGrainPosition, step, referenceLength, loopActive, loopIn, loopOut,
                           scratchLeft.data(), scratchRight.data());
            for (int i = 0; i < referenceLength; ++i)
                reference[(size_t) i] = scratchLeft[(size_t) i] + scratchRight[(size_t) i];

            const auto candidates = 2 * searchRadius + referenceLength;
            readLoopedRun (audio, grainStart - searchRadius * step, step, candidates, loopActive, loopIn, loopOut,
                           scratchLeft.data(), scratchRight.data());
            for (int j = 0; j < candidates; ++j)
                candidate[(size_t) j] = scratchLeft[(size_t) j] + scratchRight[(size_t) j];

            for (size_t m = 0; 4 * m < (size_t) referenceLength; ++m)
                referenceEvery4th[m] = reference[4 * m];
            for (size_t m = 0; 4 * m < (size_t) candidates; ++m)
                candidateEvery4th[m] = candidate[4 * m];

            // Coarse pass on every 4th offset with every 4th sample (about a
            // sixteenth of the exhaustive cost), then a fine pass around the winner.
            // Ties keep the earlier offset, and the unshifted grain is the default.
            auto best = searchRadius;
            auto bestScore = similarity (best, 4);

            for (int o = 0; o <= 2 * searchRadius; o += 4)
            {
                const auto score = coarseSimilarity (o);
                if (score > bestScore) { bestScore = score; best = o; }
            }

            const auto coarseBest = best;
            bestScore = similarity (best, 1);

            for (int o = std::max (coarseBest - 3, 0); o <= std::min (coarseBest + 3, 2 * searchRadius); ++o)
            {
                const auto score = similarity (o, 1);
                if (score > bestScore) { bestScore = score; best = o; }
            }

            grainStart += (best - searchRadius) * step;
        }

        readLoopedRun (audio, grainStart, step, windowLength, loopActive, loopIn, loopOut,
                       scratchLeft.data(), scratchRight.data());

        // After a reset nothing overlaps the first half, so it plays at full
        // level instead of fading in (the player declicks the start itself).
        for (int i = 0; i < windowLength; ++i)
        {
            const auto w = (firstGrain && i < frameLength) ? 1.0f : window[(size_t) i];
            accLeft[(size_t) i] += scratchLeft[(size_t) i] * w;
            accRight[(size_t) i] += scratchRight[(size_t) i] * w;
        }

        const auto n = (size_t) frameLength;
        std::copy (accLeft.begin(), accLeft.begin() + (long) n, outLeft.begin());
        std::copy (accRight.begin(), accRight.begin() + (long) n, outRight.begin());
        std::copy (accLeft.begin() + (long) n, accLeft.end(), accLeft.begin());
        std::copy (accRight.begin() + (long) n, accRight.end(), accRight.begin());
        std::fill (accLeft.begin() + (long) n, accLeft.end(), 0.0f);
        std::fill (accRight.begin() + (long) n, accRight.end(), 0.0f);

        firstGrain = false;
        readIndex = 0;
        lastGrainStart = grainStart;
        nextGrainPosition = grainStart + frameInTrack;
    }
}
