#include "autodj/AutoDjRig.h"
#include "autodj/Transitions.h"
#include "midi/MidiAction.h"

#include <algorithm>
#include <numeric>

namespace
{
    using ql::AutoDj;
    using ql::test::AutoDjRig;
    using ql::test::PhrasedTrack;

    constexpr double rate = 44100.0;

    /** Beat times (output samples) of a steady grid fitted to clicks by least squares. */
    struct Grid
    {
        double origin = 0.0, period = 0.0;

        static Grid fit (const std::vector<int64_t>& clicks)
        {
            Grid g;
            const auto n = (double) clicks.size();
            double sx = 0, sy = 0, sxx = 0, sxy = 0;

            for (size_t i = 0; i < clicks.size(); ++i)
            {
                const auto x = (double) i, y = (double) clicks[i];
                sx += x; sy += y; sxx += x * x; sxy += x * y;
            }

            g.period = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            g.origin = (sy - g.period * sx) / n;
            return g;
        }

        double distanceMs (int64_t sample) const
        {
            const auto k = std::round (((double) sample - origin) / period);
            return std::abs ((double) sample - (origin + k * period)) / rate * 1000.0;
        }
    };

    //==============================================================================
    struct KindCase
    {
        int kind;
        const char* name;
    };

    class AutoDjTransition : public ::testing::TestWithParam<KindCase> {};

    TEST_P (AutoDjTransition, entersOnThePlannedPhraseInPhaseAndHandsOver)
    {
        const auto kind = GetParam().kind;
        const auto blended = kind == ql::transitionBassSwap || kind == ql::transitionFilter;

        AutoDjRig rig;
        const PhrasedTrack one (128.0, 0.25, "IMMBMO", 0);
        const PhrasedTrack two (128.0, 0.61, "IMMBMO", 1);
        const auto pathOne = rig.addTrack (one, "One");
        const auto pathTwo = rig.addTrack (two, "Two");

        // Deck A's own effect settings, which an echo must give back.
        auto& dj = rig.autoDj();
        dj.setParameter ("fxType_a", 2.0f);
        dj.setParameter ("fxParam_a", 0.3f);
        dj.setParameter ("fxAmount_a", 0.4f);

        dj.transition = kind;
        dj.startAt (rig.makePlaylist ({ pathOne, pathTwo }));
        ASSERT_EQ (dj.state, AutoDj::loading);

        ASSERT_TRUE (rig.runUntil ([&] { return dj.state == AutoDj::mixing; }, 120.0));
        const auto mixStart = dj.mixStartBeat;
        const auto entry = dj.entryBeat;
        const auto L = 4.0 * dj.bars;
        const auto startSample = rig.rendered();

        // On a phrase boundary of the playing track (phrases start at its first beat here).
        EXPECT_NEAR (std::fmod (mixStart - dj.getPhraseOffset (0), 32.0), 0.0, 1.0e-9);

        ASSERT_TRUE (rig.runUntil ([&] { return dj.state != AutoDj::mixing; }, 60.0));
        EXPECT_EQ (dj.deck, 1);
        const auto handOverSample = rig.rendered();
        rig.runUntil ([] { return false; }, 10.0 * 60.0 / 128.0);

        // The incoming deck started where the plan put it: its beat less the entry
        // beat equals the outgoing beat less the mix start.
        const auto firstPlaying = std::find_if (rig.history.begin(), rig.history.end(), [] (const auto& s) { return s.playing[1]; });
        ASSERT_NE (firstPlaying, rig.history.end());
        EXPECT_NEAR (firstPlaying->beat[1] - entry, firstPlaying->beat[0] - mixStart, 0.05);
        EXPECT_NEAR (firstPlaying->beat[0], mixStart, 0.2);

        // In the rendered output every click of the incoming track falls on the
        // outgoing track's grid (fitted to its last 16 beats before the mix).
        const auto beatSamples = 60.0 / 128.0 * rate;
        const auto outgoingClicks = rig.findClicks (0, startSample - (int64_t) (16.5 * beatSamples), startSample, 0.3f);
        ASSERT_GE (outgoingClicks.size(), 14u);
        const auto grid = Grid::fit (outgoingClicks);
        EXPECT_NEAR (grid.period, beatSamples, 2.0);

        // Beyond the low-pass of a FILTER mix, which rounds the clicks off.
        const auto from = kind == ql::transitionFilter ? startSample + (int64_t) (0.8 * L * beatSamples) : startSample;
        const auto incomingClicks = rig.findClicks (1, from, rig.rendered(), 0.3f);
        ASSERT_GE (incomingClicks.size(), 8u);

        for (auto click : incomingClicks)
            EXPECT_LT (grid.distanceMs (click), 5.0) << "click at " << click / rate << " s";

        // The hand-over: deck A stopped and reset, deck B playing on its own as master.
        const auto& processor = rig.processor();
        EXPECT_FALSE (processor.deckPlayers[0].playingPublished.load());
        EXPECT_TRUE (processor.deckPlayers[1].playingPublished.load());
        EXPECT_FALSE (processor.syncEnabled[1].load());
        EXPECT_EQ (processor.masterDeck.load(), 1);

        for (auto* base : { "eqLow", "eqMid", "eqHigh", "filter" })
            EXPECT_EQ (rig.param (base, 0), 0.0f) << base;

        EXPECT_EQ (rig.param ("fader", 1), 1.0f);
        EXPECT_EQ (rig.param ("eqLow", 1), 0.0f);
        EXPECT_EQ (rig.param ("filter", 1), 0.0f);

        if (blended)
        {
            // The controls beat by beat, from what each tick left them at.
            for (const auto& s : rig.history)
            {
                if (s.state != AutoDj::mixing)
                    continue;

                const auto d = s.beat[0] - mixStart;
                SCOPED_TRACE (juce::String ("beat ") + juce::String (d, 2));

                if (d >= L / 4.0 + 0.2)
                    EXPECT_NEAR (s.fader[1], 1.0f, 0.002f);
                if (d < L / 2.0 - 0.55)
                {
                    EXPECT_EQ (s.eqLow[1], -40.0f);
                    EXPECT_EQ (s.eqLow[0], 0.0f);
                }
                if (d > L / 2.0 + 0.55)
                {
                    EXPECT_EQ (s.eqLow[1], 0.0f);
                    EXPECT_EQ (s.eqLow[0], -40.0f);
                }
                if (d < 0.75 * L - 0.05)
                    EXPECT_NEAR (s.fader[0], 1.0f, 0.002f);
                if (d > 0.75 * L + 1.0)
                    EXPECT_LT (s.fader[0], 1.0f);

                if (kind == ql::transitionBassSwap)
                {
                    if (d < L / 2.0)
                        EXPECT_EQ (s.eqMid[0], 0.0f);
                    if (d > L - 1.0)
                        EXPECT_LT (s.eqHigh[0], -17.0f);
                }
                else
                {
                    if (d >= 0.0 && d < 0.5)
                        EXPECT_NEAR (s.filter[1], -0.55f, 0.01f);
                    if (d > 0.75 * L)
                        EXPECT_NEAR (s.filter[1], 0.0f, 0.002f);
                    if (d < L / 2.0)
                        EXPECT_EQ (s.filter[0], 0.0f);
                    if (d > L - 1.0)
                        EXPECT_GT (s.filter[0], 0.8f);
                }
            }

            // And what is heard: the incoming track rises over the first quarter,
            // the outgoing one falls away over the last.
            const auto beatAt = [&] (double d) { return startSample + (int64_t) (d * beatSamples); };
            EXPECT_LT (rig.rms (1, beatAt (0), beatAt (2)), 0.3 * rig.rms (1, beatAt (L / 4), beatAt (L / 4 + 4)));
            EXPECT_LT (rig.rms (0, beatAt (L - 2), beatAt (L)), 0.3 * rig.rms (0, beatAt (L / 2), beatAt (L / 2 + 4)));
            EXPECT_NEAR ((double) (handOverSample - startSample) / beatSamples, L, 0.3);
        }
        else
        {
            // Straight over on the beat: the hand-over comes with the mix start.
            EXPECT_LT ((double) (handOverSample - startSample) / beatSamples, 0.2);
        }

        const auto afterTail = startSample + (int64_t) (9.0 * beatSamples);

        if (kind == ql::transitionEchoOut)
        {
            // The repeats ring on after deck A stopped, then the tail is cut.
            EXPECT_GT (rig.rms (0, startSample + (int64_t) (1.1 * beatSamples), startSample + (int64_t) (3 * beatSamples)), 0.005);
            EXPECT_LT (rig.rms (0, afterTail, rig.rendered()), 1.0e-4);
            EXPECT_EQ (dj.echoDeck, -1);
        }
        else if (kind == ql::transitionCut)
        {
            EXPECT_LT (rig.rms (0, startSample + (int64_t) (0.3 * beatSamples), rig.rendered()), 1.0e-4);
        }

        // Deck A's effect settings are its own again.
        EXPECT_EQ (rig.param ("fxOn", 0), 0.0f);
        EXPECT_EQ (rig.param ("fxType", 0), 2.0f);
        EXPECT_NEAR (rig.param ("fxParam", 0), 0.3f, 1.0e-6f);
        EXPECT_NEAR (rig.param ("fxAmount", 0), 0.4f, 1.0e-6f);

        rig.rig.expectRealtimeSafe();
    }

    INSTANTIATE_TEST_SUITE_P (Kinds, AutoDjTransition,
                              ::testing::Values (KindCase { ql::transitionBassSwap, "bassSwap" },
                                                 KindCase { ql::transitionFilter, "filter" },
                                                 KindCase { ql::transitionEchoOut, "echoOut" },
                                                 KindCase { ql::transitionCut, "cut" }),
                              [] (const auto& info) { return std::string (info.param.name); });
}
