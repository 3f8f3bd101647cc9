/*
 * Checks the blend between two decks tick by tick, using the tempo and beat position in the rig's
 * snapshots. One test pairs a slow track with one almost twice as fast and follows it from the
 * start of the mix through the hand-over into the glide home. The other interrupts a running blend
 * by pausing the incoming deck. Both note which deck is outgoing as soon as the mix begins,
 * because dj.deck changes at the hand-over.
 */
#include "autodj/AutoDjRig.h"
#include "autodj/Transitions.h"

#include <cmath>

namespace
{
    using ql::AutoDj;
    using ql::test::AutoDjRig;
    using ql::test::PhrasedTrack;

    // Maps a beat difference to its distance from the nearest whole beat, from -0.5 up to but not
    // including 0.5. So 1.98 becomes -0.02 and not 0.98, and whole beats between two grids drop
    // out.
    double wrapToHalf (double x) { return x - std::floor (x + 0.5); }
}

TEST (AutoDjSync, aHalfTimePairMixesInDoubleTimeInPhaseAndHandsOverWithoutAJump)
{
    AutoDjRig rig;
    const PhrasedTrack slow (90.0, 0.25, "IMMO", 0);
    const PhrasedTrack fast (172.0, 0.4, "IMMMMO", 1);
    const auto pathSlow = rig.addTrack (slow, "Slow");
    const auto pathFast = rig.addTrack (fast, "Fast");

    auto& dj = rig.autoDj();
    dj.transition = ql::transitionBassSwap;
    dj.setBars (8);
    dj.startAt (rig.makePlaylist ({ pathSlow, pathFast }));

    ASSERT_TRUE (rig.runUntil ([&] { return dj.state == AutoDj::mixing; }, 120.0));
    const auto outgoing = dj.deck, incoming = 1 - dj.deck;
    // Index of the first snapshot taken after the mix state was seen; handOver likewise marks the
    // end of the blend.
    const auto mixFrom = rig.history.size();
    ASSERT_TRUE (rig.runUntil ([&] { return dj.state != AutoDj::mixing; }, 60.0));
    ASSERT_EQ (dj.deck, incoming);
    const auto handOver = rig.history.size();
    ASSERT_FALSE (rig.runUntil ([] { return false; }, 4.0));

    // Uses the tempo ratio without phase correction, so small nudges that keep the beats aligned
    // do not count as tempo changes.
    const auto tempoOf = [&] (const AutoDjRig::Snapshot& s, int d) { return s.tempoRatio[(size_t) d] * s.bpm[(size_t) d]; };
    const auto outgoingBpm = rig.history.back().bpm[(size_t) outgoing];
    const auto incomingBpm = rig.history.back().bpm[(size_t) incoming];
    // The factor of 2 below is right only if the analysis found these tempi and not their halves
    // or doubles.
    ASSERT_NEAR (outgoingBpm, 90.0, 0.5);
    ASSERT_NEAR (incomingBpm, 172.0, 0.5);

    // Through the blend the fast track plays twice the slow one's tempo, two of
    // its beats on each of the other's, never a crawl at half speed.
    double worstPhase = 0.0, worstTempo = 0.0;

    // The first eight ticks, about a quarter of a second, are left out to let the incoming deck
    // start and settle.
    for (auto i = mixFrom + 8; i < handOver; ++i)
    {
        const auto& s = rig.history[i];

        if (! s.playing[(size_t) incoming])
            continue;

        worstTempo = std::max (worstTempo, std::abs (tempoOf (s, incoming) - 2.0 * outgoingBpm));
        // Two fast beats pass for each slow one: at slow beat 10.25 and fast beat 36.5 the
        // difference is 36.5 - 20.5 = 16, which is in phase.
        worstPhase = std::max (worstPhase, std::abs (wrapToHalf (s.beat[(size_t) incoming] - 2.0 * s.beat[(size_t) outgoing])));
    }

    EXPECT_LT (worstTempo, 0.01);
    EXPECT_LT (worstPhase, 0.01);

    // From the blend into the glide home, no tick moves the fast track's tempo
    // by more than a sliver.
    double largestStep = 0.0;

    // Runs past the hand-over to the end of the extra 4 s, so a jump at the change of master would
    // show up here.
    for (auto i = mixFrom + 1; i < rig.history.size(); ++i)
        if (rig.history[i - 1].playing[(size_t) incoming] && rig.history[i].playing[(size_t) incoming])
            largestStep = std::max (largestStep, std::abs (tempoOf (rig.history[i], incoming) - tempoOf (rig.history[i - 1], incoming)));

    EXPECT_LT (largestStep, 0.05);
    // 180 BPM is about 4.7 % above the track's own 172, and 4 s later almost all of that must
    // still be there.
    EXPECT_NEAR (tempoOf (rig.history.back(), incoming), 2.0 * outgoingBpm, 0.5);  // only just gliding home
    EXPECT_EQ ((int) rig.param ("tempoRange", incoming), 1);                       // 8 % shows 180 on a 172 track
}

TEST (AutoDjSync, pausingTheIncomingDeckMidBlendEndsTheAutoDj)
{
    AutoDjRig rig;
    const PhrasedTrack one (128.0, 0.25, "IMMO", 0);
    const PhrasedTrack two (128.0, 0.61, "IMMO", 1);
    const auto pathOne = rig.addTrack (one, "One");
    const auto pathTwo = rig.addTrack (two, "Two");

    auto& dj = rig.autoDj();
    dj.transition = ql::transitionBassSwap;
    dj.setBars (8);
    dj.startAt (rig.makePlaylist ({ pathOne, pathTwo }));

    ASSERT_TRUE (rig.runUntil ([&] { return dj.state == AutoDj::mixing; }, 120.0));
    const auto outgoing = dj.deck, incoming = 1 - dj.deck;
    ASSERT_TRUE (rig.runUntil ([&] { return dj.getCurrentBeat (outgoing) - dj.mixStartBeat >= 6.0; }, 10.0));
    // togglePlay pauses only a deck that is playing, so this has to hold for the next call to mean
    // a pause.
    ASSERT_TRUE (rig.processor().deckPlayers[(size_t) incoming].playingPublished.load());

    rig.processor().togglePlay (incoming);

    // One second is about 30 ticks, far less than the rest of the blend, so the Auto DJ must react
    // to the pause and not merely reach the end of the set.
    EXPECT_TRUE (rig.runUntil ([&] { return dj.state == AutoDj::off; }, 1.0));
    EXPECT_TRUE (dj.getStatusText().isEmpty());
    EXPECT_TRUE (rig.processor().deckPlayers[(size_t) outgoing].playingPublished.load());  // the DJ has the decks
    EXPECT_FALSE (rig.processor().deckPlayers[(size_t) incoming].playingPublished.load());
}
