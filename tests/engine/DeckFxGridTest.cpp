#include <gtest/gtest.h>

#include "engine/ParameterLayout.h"
#include "support/MixerRig.h"

#include <cmath>

namespace
{
    using ql::test::makeConstantTrack;
    using ql::test::MixerRig;

    struct GridCase
    {
        int deck;
        double bpm, firstBeat;
        float tempo, range; // the tempo fader and its range index
        int blockSize;      // long blocks show a tempo the effect counts wrongly within them
    };

    class EffectOnTheDeckGrid : public testing::TestWithParam<GridCase> {};

    // Each deck's effects count beats on its own grid at the tempo it plays at:
    // a one-beat gate on a steady track closes half-way between the grid's
    // beats, however far the tempo fader is moved, wherever the first beat is.
    TEST_P (EffectOnTheDeckGrid, gateClosesHalfWayBetweenTheBeatsOfTheTrackAsPlayed)
    {
        const auto c = GetParam();
        const auto id = [&] (const char* name) { return ql::makeDeckParamId (name, c.deck); };

        MixerRig rig (4, 44100.0, c.blockSize);
        auto& player = rig.processor.deckPlayers[(size_t) c.deck];
        rig.play (player, makeConstantTrack (10.0, rig.sampleRate, 0.2f, 0.2f));
        player.setBeatGrid (c.bpm, c.firstBeat);
        rig.set ("xfader", 0.5f);
        rig.set (id ("tempo").toRawUTF8(), c.tempo);
        rig.set (id ("tempoRange").toRawUTF8(), c.range);
        rig.set (id ("fxType").toRawUTF8(), 3.0f); // gate
        rig.set (id ("fxParam").toRawUTF8(), 0.0f);   // a cycle of one beat
        rig.set (id ("fxAmount").toRawUTF8(), 1.0f);  // closes fully
        rig.set (id ("fxOn").toRawUTF8(), 1.0f);
        rig.renderSeconds (3.0);

        const auto ratio = player.tempoRatio.load();
        const auto endPosition = player.positionSeconds.load();
        ASSERT_GT (endPosition, 1.0);

        // The chain's sample i plays the track at this position; the master
        // reaches the output the limiter's look-ahead later.
        const auto& out = rig.output[0];
        const auto latency = rig.processor.getLatencySamples();
        const auto total = (double) out.size();
        const auto positionAt = [&] (double i) { return endPosition - ratio * (total - i) / rig.sampleRate; };

        const auto open = *std::max_element (out.begin() + (long) (total / 2), out.end());
        const auto middle = 0.5f * open;
        const auto within3ms = 0.003 * c.bpm * ratio / 60.0;
        int closings = 0;

        for (auto i = (size_t) (0.5 * rig.sampleRate); i < out.size(); ++i)
        {
            if (! (out[i - 1] >= middle && out[i] < middle))
                continue;

            // The gate's 1.5 ms envelope passes its middle about 1 ms after the edge.
            const auto chainSample = (double) i - latency - 0.001 * rig.sampleRate;
            const auto beat = (positionAt (chainSample) - c.firstBeat) * c.bpm / 60.0;
            EXPECT_NEAR (beat - std::floor (beat), 0.5, within3ms) << "closing at output sample " << i;
            ++closings;
        }

        const auto beatsPlayed = 2.5 * ratio * c.bpm / 60.0;
        EXPECT_NEAR (closings, beatsPlayed, 1.5);
    }

    INSTANTIATE_TEST_SUITE_P (Decks, EffectOnTheDeckGrid, testing::Values (
        GridCase { 0, 100.0, 0.35, 0.5f, 2.0f, 256 },   // 8 % faster
        GridCase { 1, 128.0, 0.10, -1.0f, 0.0f, 256 },  // 4 % slower
        GridCase { 0, 120.0, 0.20, 1.0f, 3.0f, 2048 },  // half as fast again
        GridCase { 1, 90.0, 0.45, -1.0f, 3.0f, 2048 },  // half as slow
        GridCase { 0, 174.0, 1.20, 0.0f, 1.0f, 512 }));
}
