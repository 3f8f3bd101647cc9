#pragma once

#include <gtest/gtest.h>

#include "engine/DeckPlayer.h"
#include "support/RealtimeGuard.h"
#include "support/RealtimeTally.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ql::test
{
    /** A device rate and block size to parameterise deck tests over. */
    struct RateAndBlock
    {
        double deviceRate;
        int blockSize;
    };

    inline std::string nameOfRateAndBlock (const testing::TestParamInfo<RateAndBlock>& info)
    {
        return std::to_string ((int) info.param.deviceRate) + "Hz_block" + std::to_string (info.param.blockSize);
    }

    /** Drives one deck player the way the audio callback does: fixed-size blocks,
        every render inside a RealtimeGuard, the output kept for inspection. An
        optional fake sync source advances its beat with the rendered time. */
    struct DeckRig
    {
        DeckRig (double deviceRateToUse, int blockSizeToUse, DeckPlayer::MillisecondClock clock = nullptr)
            : deck (clock), deviceRate (deviceRateToUse), blockSize (blockSizeToUse),
              blockLeft ((size_t) blockSizeToUse), blockRight ((size_t) blockSizeToUse)
        {
            deck.prepare (deviceRate);
        }

        void renderBlock (int n)
        {
            if (followSource)
            {
                source.beatPhase = sourceBeat - std::floor (sourceBeat);
                source.barPhase = sourceKnowsBar ? sourceBeat / 4.0 - std::floor (sourceBeat / 4.0) : -1.0;
            }

            {
                RealtimeGuard guard;
                deck.render (blockLeft.data(), blockRight.data(), n, context, followSource ? &source : externalSource);
                realtime.add (guard);
            }

            if (followSource && source.playing)
                sourceBeat += n / deviceRate * source.tempo / 60.0;

            left.insert (left.end(), blockLeft.begin(), blockLeft.begin() + n);
            right.insert (right.end(), blockRight.begin(), blockRight.begin() + n);
        }

        /** Renders a number of samples in blocks (the last one shorter); 0 still
            runs one empty render so that queued commands are applied. */
        void renderSamples (int count)
        {
            do
            {
                const auto n = std::min (blockSize, count);
                renderBlock (n);
                count -= n;
            }
            while (count > 0);
        }

        void renderSeconds (double seconds) { renderSamples ((int) std::lround (seconds * deviceRate)); }

        /** Lets a sync source at a tempo lead the deck, starting at a beat. */
        void followFakeSource (double tempo, double startBeat, bool knowsBar)
        {
            followSource = true;
            source = { true, true, tempo, 0.0, -1.0 };
            sourceBeat = startBeat;
            sourceKnowsBar = knowsBar;
        }

        void expectRealtimeSafe() const { realtime.expectNone(); }

        DeckPlayer deck;
        double deviceRate;
        int blockSize;
        DeckContext context;
        const SyncSource* externalSource = nullptr;

        bool followSource = false, sourceKnowsBar = false;
        SyncSource source;
        double sourceBeat = 0.0;

        std::vector<float> left, right;
        RealtimeTally realtime;

    private:
        std::vector<float> blockLeft, blockRight;
    };
}
