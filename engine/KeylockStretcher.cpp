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

        requestRefill();
        nextGrainPosition = 0.0;
        lastGrainStart = 0.0;
    }

    void KeylockStretcher::requestRefill() noexcept
    {
        readIndex = frameLength;
        firstGrain = true;
    }

    float KeylockStretcher::similarity (int offset, int stride) const noexcept
    {
        float correlation = 0.0f, energy = 0.0f;

        for (int k = 0; k < referenceLength; k += stride)
        {
            const auto c = candidate[(size_t) (offset + k)];
            correlation += reference[(size_t) k] * c;
            energy += c * c;
        }

        return correlation / std::sqrt (energy + 1.0e-9f);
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

        float left, right;

        if (firstGrain)
        {
            std::fill (accLeft.begin(), accLeft.end(), 0.0f);
            std::fill (accRight.begin(), accRight.end(), 0.0f);
        }
        else
        {
            for (int i = 0; i < referenceLength; ++i)
            {
                readLooped (audio, nextGrainPosition + i * step, loopActive, loopIn, loopOut, left, right);
                reference[(size_t) i] = left + right;
            }

            for (int j = 0; j < 2 * searchRadius + referenceLength; ++j)
            {
                readLooped (audio, grainStart + (j - searchRadius) * step, loopActive, loopIn, loopOut, left, right);
                candidate[(size_t) j] = left + right;
            }

            // Coarse pass on every 4th offset with every 4th sample (about a
            // sixteenth of the exhaustive cost), then a fine pass around the winner.
            // Ties keep the earlier offset, and the unshifted grain is the default.
            auto best = searchRadius;
            auto bestScore = similarity (best, 4);

            for (int o = 0; o <= 2 * searchRadius; o += 4)
            {
                const auto score = similarity (o, 4);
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

        for (int i = 0; i < windowLength; ++i)
        {
            readLooped (audio, grainStart + i * step, loopActive, loopIn, loopOut, left, right);
            // After a reset nothing overlaps the first half, so it plays at full
            // level instead of fading in (the player declicks the start itself).
            const auto w = (firstGrain && i < frameLength) ? 1.0f : window[(size_t) i];
            accLeft[(size_t) i] += left * w;
            accRight[(size_t) i] += right * w;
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
