/*
 * Drives deck actions on a SornProcessor and checks what they leave in the track slot, the deck
 * player and the collection. Slot values change at once, while seeks, loops and hot cue jumps
 * reach the player as queued commands, so the tests render zero samples before they read the
 * player's published values. ProcessorDecks supplies the loaded decks, the rendering and a fake
 * clock for tempo taps. The table test at the end compares whole snapshots, so an action that
 * changes too much fails as well as one that changes too little.
 */
#include <gtest/gtest.h>

#include "engine/LoopSize.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "support/RealtimeGuard.h"
#include "support/TrackSignals.h"

#include <cmath>
#include <array>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
    constexpr double rate = 44100.0;

    // readFakeClock takes no argument, so its time is shared by the whole test program; the
    // ProcessorDecks constructor sets it anew.
    double fakeNow = 0.0;
    double readFakeClock() { return fakeNow; }

    /** A processor whose decks hold generated tracks, put in place the way a
        finished load leaves them, and rendered directly (stopped or playing). */
    struct ProcessorDecks
    {
        ProcessorDecks()
        {
            processor.tapClock = &readFakeClock;
            fakeNow = 100.0;
        }

        // Fills the slot directly, so the slot's version does not rise; tests that expect a
        // version of exactly 1 after one edit rely on that. The grid has to be given to the player
        // separately, because writing the slot does not pass it on.
        void putTrack (int deck, double bpm, double firstBeat, double seconds = 30.0)
        {
            auto audio = ql::test::makeRampTrack (seconds, rate);
            auto& slot = processor.trackSlots[(size_t) deck];
            slot.audio = audio;
            slot.path = "/music/deck" + juce::String (deck) + ".wav";
            slot.bpm = bpm;
            slot.firstBeat = firstBeat;
            // -1 marks an empty hot cue.
            slot.hotCues.fill (-1.0);
            processor.deckPlayers[(size_t) deck].setBeatGrid (bpm, firstBeat);
            processor.deckPlayers[(size_t) deck].setTrack (audio, 0.0);

            // A deck that played fades out first, and the one before it must be collected.
            for (int attempt = 0; attempt < 8 && player (deck).renderedTrack.load() != audio.get(); ++attempt)
            {
                player (deck).releaseRetiredTrack();
                // Zero samples are enough when nothing has to fade. The later rounds render 256
                // samples each, so that a fade can move on, and release the retired track before
                // each try.
                render (deck, attempt == 0 ? 0 : 256);
            }

            ASSERT_EQ (player (deck).renderedTrack.load(), audio.get());
        }

        /** Renders a deck for a number of samples (0: applies queued commands only). */
        void render (int deck, int samples)
        {
            // The context is built anew from the parameters on each call, so a change made by
            // setParameter takes effect at the next render.
            ql::DeckContext context;
            context.pitchRatio = processor.getPitchRatio (deck);
            context.quantize = processor.getRawParameter ("quantize")->load() > 0.5f;
            std::vector<float> left (512), right (512);

            // The body runs once even for zero samples, which is how queued commands get applied
            // without moving the deck. A larger count is split to fit the buffers: 1000 samples
            // become blocks of 512 and 488.
            do
            {
                const auto n = std::min (512, samples);
                // The guard lives for one block and starts after the vectors are allocated, so
                // that it counts what happens in render and not this helper's own memory use.
                ql::test::RealtimeGuard guard;
                processor.deckPlayers[(size_t) deck].render (left.data(), right.data(), n, context, nullptr);

                if (ql::test::RealtimeGuard::isAvailable())
                    ASSERT_EQ (guard.allocations() + guard.deallocations() + guard.mutexLocks(), 0);

                samples -= n;
            }
            while (samples > 0);
        }

        // Seeks and applies the command at once; without the render the player would still publish
        // its old position.
        void seekStopped (int deck, double seconds)
        {
            processor.seekDeck (deck, seconds, true);
            render (deck, 0);
        }

        // Takes the value in the parameter's own units; setValueNotifyingHost expects it scaled to
        // 0 to 1, hence the conversion.
        void setParameter (const juce::String& id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // Taps at the given clock times, which are absolute and replace whatever the fake clock
        // showed before.
        void tapAt (int deck, std::initializer_list<double> times)
        {
            for (auto t : times)
            {
                fakeNow = t;
                processor.tapTempo (deck);
            }
        }

        ql::DeckPlayer& player (int deck) { return processor.deckPlayers[(size_t) deck]; }
        ql::TrackSlot& slot (int deck) { return processor.trackSlots[(size_t) deck]; }

        SornProcessor processor;
    };

    // The helpers are kept apart from testing::Test so that ActionTable can use them too and be
    // built many times within one test.
    struct DeckActions : testing::Test, ProcessorDecks {};
}

TEST (LoopSize, theTextOfEveryIndexIsItsFractionOrWholeNumberOfBeats)
{
    // Index 5 is one beat and each step doubles or halves it, so index 7 is 4 beats and index 0 is
    // 1/32. A new loop size needs an entry here, or the loop below reads past the end.
    const char* expected[] = { "1/32", "1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8", "16", "32" };

    for (int index = 0; index < ql::numLoopSizes; ++index)
        EXPECT_EQ (ql::getLoopSizeText (index), expected[index]) << index;
}

TEST_F (DeckActions, tapTempoTakesTheMeanOfTheLastEightTapsFoldedAndRounded)
{
    struct Case
    {
        const char* what;
        std::vector<double> taps;
        double bpm;  // 100 = unchanged
    };

    // The tempo is 60 divided by the mean gap, then doubled or halved into range: gaps of 0.1 s
    // give 600, then 300, then 150. A gap of 0.47 s gives 127.6596, stored as 127.66. In the case
    // of eleven taps the last eight run from 2.0 to 5.5 with a mean of 0.5 s, which is 120; all
    // eleven would average 0.55 s and give about 109.09.
    const Case cases[] = {
        { "four taps half a second apart", { 0, 0.5, 1.0, 1.5 }, 120.0 },
        { "a second apart is doubled", { 0, 1, 2, 3 }, 120.0 },
        { "a quarter apart is halved", { 0, 0.25, 0.5, 0.75 }, 120.0 },
        { "a tenth apart is halved twice", { 0, 0.1, 0.2, 0.3 }, 150.0 },
        { "three taps do nothing", { 0, 0.5, 1.0 }, 100.0 },
        { "a pause over two seconds restarts", { 0, 0.5, 1.0, 3.5, 4.0, 4.5 }, 100.0 },
        { "and the new series counts", { 0, 0.7, 1.4, 3.5, 4.0, 4.5, 5.0 }, 120.0 },
        { "only the last eight are kept", { 0, 0.5, 1.0, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5 }, 120.0 },
        { "rounded to a hundredth", { 0, 0.47, 0.94, 1.41 }, 127.66 },
        { "identical times are no tempo", { 1, 1, 1, 1, 1 }, 100.0 },
    };

    for (const auto& c : cases)
    {
        putTrack (0, 100.0, 0.3);
        // The processor is shared by all cases and putTrack leaves the taps alone, so the previous
        // case's series has to be dropped here.
        processor.tapTimes[0].clear();
        std::vector<double> times;

        for (auto t : c.taps)
            times.push_back (200.0 + t);

        for (auto t : times)
        {
            fakeNow = t;
            processor.tapTempo (0);
        }

        EXPECT_NEAR (slot (0).bpm, c.bpm, 1.0e-9) << c.what;
        EXPECT_NEAR (player (0).gridBpm.load(), c.bpm, 1.0e-9) << c.what;
        // Tapping changes the tempo only; the first beat stays where it was.
        EXPECT_NEAR (slot (0).firstBeat, 0.3, 1.0e-9) << c.what;
        EXPECT_LE (processor.tapTimes[0].size(), 8u) << c.what;
    }
}

TEST_F (DeckActions, tapsOnAnEmptyDeckChangeNoGrid)
{
    // Four taps at this spacing would set 120 on a loaded deck.
    tapAt (1, { 0, 0.5, 1.0, 1.5 });
    EXPECT_EQ (slot (1).bpm, 0.0);
    EXPECT_EQ (slot (1).version, 0);
}

TEST_F (DeckActions, gridEditsFoldTheFirstBeatIntoTheFirstBarAndReachThePlayer)
{
    struct Case
    {
        const char* what;
        double bpm, firstBeat;
        std::function<void (SornProcessor&)> edit;
        double expectedBpm, expectedFirstBeat;
    };

    // A bar is four beats, 240 / bpm seconds, and the first beat is folded into the range from
    // zero to one bar. At 120 the bar is 2 s: -0.5 becomes 1.5, 5.3 becomes 1.3, and 0.5 - 0.75 =
    // -0.25 becomes 1.75. Halving 120 makes the bar 4 s, so 1.9 stays. Without a tempo there is no
    // bar to fold into.
    const Case cases[] = {
        { "a negative first beat", 120, 0, [] (SornProcessor& p) { p.setBeatGrid (0, 120, -0.5); }, 120, 1.5 },
        { "a first beat two bars in", 120, 0, [] (SornProcessor& p) { p.setBeatGrid (0, 120, 5.3); }, 120, 1.3 },
        { "no tempo, no fold", 120, 0, [] (SornProcessor& p) { p.setBeatGrid (0, 0, -0.5); }, 0, -0.5 },
        { "shift later", 120, 0.5, [] (SornProcessor& p) { p.shiftBeatGrid (0, 0.25); }, 120, 0.75 },
        { "shift earlier past zero", 120, 0.5, [] (SornProcessor& p) { p.shiftBeatGrid (0, -0.75); }, 120, 1.75 },
        { "no shift without a tempo", 0, 0.5, [] (SornProcessor& p) { p.shiftBeatGrid (0, 0.25); }, 0, 0.5 },
        { "scale double", 120, 0.2, [] (SornProcessor& p) { p.scaleBpm (0, 2.0); }, 240, 0.2 },
        { "scale clamps at 400", 300, 0.2, [] (SornProcessor& p) { p.scaleBpm (0, 2.0); }, 400, 0.2 },
        { "scale clamps at 20", 120, 0.2, [] (SornProcessor& p) { p.scaleBpm (0, 0.01); }, 20, 0.2 },
        { "halving folds into the longer bar", 120, 1.9, [] (SornProcessor& p) { p.scaleBpm (0, 0.5); }, 60, 1.9 },
        { "first beat here", 120, 0, [] (SornProcessor& p) { p.setFirstBeatHere (0); }, 120, 1.3 },
    };

    for (const auto& c : cases)
    {
        putTrack (0, c.bpm, c.firstBeat);
        // The last case takes its first beat from this position: 3.3 less one bar of 2 s is 1.3.
        seekStopped (0, 3.3);
        const auto version = slot (0).version;

        c.edit (processor);

        EXPECT_NEAR (slot (0).bpm, c.expectedBpm, 1.0e-9) << c.what;
        EXPECT_NEAR (slot (0).firstBeat, c.expectedFirstBeat, 1.0e-9) << c.what;
        EXPECT_EQ (player (0).gridBpm.load(), slot (0).bpm) << c.what;
        EXPECT_EQ (player (0).gridFirstBeat.load(), slot (0).firstBeat) << c.what;
        // An edit raises the version by one however many values it changes, and an edit that
        // changes nothing leaves it, as in the case of the shift without a tempo.
        EXPECT_EQ (slot (0).version, version + (c.expectedFirstBeat == c.firstBeat && c.expectedBpm == c.bpm ? 0 : 1)) << c.what;
    }

    // Without a track every edit leaves the deck alone.
    processor.setBeatGrid (1, 120, 0.5);
    processor.setFirstBeatHere (1);
    processor.scaleBpm (1, 2.0);
    EXPECT_EQ (slot (1).bpm, 0.0);
    EXPECT_EQ (slot (1).version, 0);
}

TEST_F (DeckActions, anEmptyHotCueTakesThePositionOnTheNearestBeatWhileQuantizing)
{
    struct Case
    {
        bool quantize;
        double bpm, position, expected;
    };

    // With a first beat of 0.1 at 120 the beats around 3.3 are 3.1 and 3.6, so the cue goes to
    // 3.1. Without a tempo there are no beats and the position is taken as it is.
    for (auto c : { Case { false, 120, 3.3, 3.3 }, Case { true, 120, 3.3, 3.1 }, Case { true, 0, 3.3, 3.3 },
                    Case { true, 120, 0.02, 0.1 }, Case { true, 60, 0.2, 0.1 } })
    {
        setParameter ("quantize", c.quantize ? 1.0f : 0.0f);
        putTrack (0, c.bpm, 0.1);
        seekStopped (0, c.position);
        const auto version = slot (0).version;

        processor.triggerHotCue (0, 2);

        EXPECT_NEAR (slot (0).hotCues[2], c.expected, 1.0e-9) << c.position << " q" << c.quantize;
        EXPECT_EQ (slot (0).version, version + 1);
        EXPECT_EQ (slot (0).hotCues[1], -1.0);
    }

    // Before the first beat the nearest beat would lie before the track.
    setParameter ("quantize", 1.0f);
    putTrack (0, 120, 0.4);
    seekStopped (0, 0.1);
    processor.triggerHotCue (0, 5);
    // The beats around 0.1 are -0.1 and 0.4; the nearer one is negative, so the cue is held at the
    // start of the track.
    EXPECT_EQ (slot (0).hotCues[5], 0.0);
}

TEST_F (DeckActions, aHotCueOnAStoppedDeckLandsExactlyAndOnAPlayingDeckKeepsThePhase)
{
    putTrack (0, 120, 0.0);
    slot (0).hotCues[3] = 4.0;

    // The start lies off the beat, so landing on exactly 4.0 shows that a stopped deck does not
    // carry its phase over.
    seekStopped (0, 1.3);
    processor.triggerHotCue (0, 3);
    render (0, 0);
    EXPECT_DOUBLE_EQ (player (0).positionSeconds.load(), 4.0);
    EXPECT_DOUBLE_EQ (player (0).cueSeconds.load(), 4.0);

    seekStopped (0, 1.2);
    processor.togglePlay (0);
    render (0, 4410);
    const auto before = player (0).positionSeconds.load();
    const auto cue = player (0).cueSeconds.load();
    ASSERT_TRUE (player (0).playingPublished.load());

    processor.triggerHotCue (0, 3);
    // Zero samples apply the jump without playing on, so the two positions can be compared
    // exactly.
    render (0, 0);

    // Half a second a beat: the beat phase before the jump is kept after it, by
    // landing within half a beat of the hot cue.
    const auto after = player (0).positionSeconds.load();
    const auto phase = [] (double s) { return s / 0.5 - std::floor (s / 0.5); };
    EXPECT_NEAR (phase (after), phase (before), 1.0e-9);
    // From 1.3, for example, the phase is 0.6; rounding makes that -0.4 of a beat, or -0.2 s, and
    // the deck lands at 3.8.
    EXPECT_NEAR (after, 4.0 + (phase (before) - std::round (phase (before))) * 0.5, 1.0e-9);
    // Guards the test itself: had the deck been exactly on a beat, the phase checks would also
    // pass for a plain jump to the cue.
    EXPECT_NE (after, 4.0);
    // While playing, the jump leaves the cue point alone, unlike the stopped case above.
    EXPECT_DOUBLE_EQ (player (0).cueSeconds.load(), cue);
}

TEST_F (DeckActions, clearingAHotCueEmptiesItAndOutOfRangeIndicesDoNothing)
{
    putTrack (0, 120, 0.0);
    slot (0).hotCues = { 1, 2, 3, 4, 5, 6, 7, 8 };

    processor.clearHotCue (0, 7);
    EXPECT_EQ (slot (0).hotCues[7], -1.0);
    // One clear, one step: loading through putTrack did not count.
    EXPECT_EQ (slot (0).version, 1);

    const auto kept = slot (0).hotCues;
    processor.clearHotCue (0, 8);
    processor.clearHotCue (0, -1);
    processor.triggerHotCue (0, 8);
    EXPECT_EQ (slot (0).hotCues, kept);
    EXPECT_EQ (slot (0).version, 1);

    // No track: nothing to set or clear.
    processor.triggerHotCue (1, 0);
    processor.clearHotCue (1, 0);
    EXPECT_EQ (slot (1).hotCues[0], -1.0);
    EXPECT_EQ (slot (1).version, 0);
}

TEST_F (DeckActions, quantizeTimeSnapsToTheNearestBeatOnlyWhileQuantizing)
{
    putTrack (0, 120, 0.1);
    // Quantize has not been set yet, so these checks rely on it being on by default. The beats are
    // at 1.1 and 1.6 with the middle at 1.35, so 1.32 goes down and 1.36 goes up.
    EXPECT_NEAR (processor.quantizeTime (0, 1.32), 1.1, 1.0e-9);
    EXPECT_NEAR (processor.quantizeTime (0, 1.36), 1.6, 1.0e-9);
    EXPECT_EQ (processor.quantizeTime (0, 0.0), 0.1);
    EXPECT_EQ (processor.quantizeTime (1, 1.32), 1.32);  // no tempo on deck B

    setParameter ("quantize", 0.0f);
    EXPECT_EQ (processor.quantizeTime (0, 1.32), 1.32);
}

TEST_F (DeckActions, loopSizesAreClampedAndAnActiveLoopFollowsThem)
{
    putTrack (0, 120, 0.0);
    seekStopped (0, 5.0);
    // The size a new processor starts with, 4 beats; the action table further down counts on it
    // too.
    EXPECT_EQ (processor.loopSizeIndex[0], 7);

    processor.setLoopSize (0, 11);
    EXPECT_EQ (processor.loopSizeIndex[0], 10);
    const auto version = slot (0).version;
    processor.setLoopSize (0, 10);
    EXPECT_EQ (slot (0).version, version);  // unchanged: nothing happens
    processor.setLoopSize (0, -4);
    EXPECT_EQ (processor.loopSizeIndex[0], 0);

    processor.setLoopSize (0, 5);  // one beat
    processor.beatLoop (0);
    render (0, 0);
    ASSERT_TRUE (player (0).loopActivePublished.load());
    // One beat at 120 lasts 0.5 s.
    EXPECT_NEAR (player (0).loopOutSeconds.load() - player (0).loopInSeconds.load(), 0.5, 1.0e-9);

    processor.setLoopSize (0, 6);  // two beats
    render (0, 0);
    EXPECT_NEAR (player (0).loopOutSeconds.load() - player (0).loopInSeconds.load(), 1.0, 1.0e-9);

    // A jump is as long as the loop size, now two beats or 1 s, and the second argument gives its
    // direction.
    processor.beatJump (0, 1);
    render (0, 0);
    EXPECT_NEAR (player (0).positionSeconds.load(), 6.0, 1.0e-9);
    processor.beatJump (0, -1);
    render (0, 0);
    EXPECT_NEAR (player (0).positionSeconds.load(), 5.0, 1.0e-9);
}

//==============================================================================
namespace
{
    /** Everything an action can change, on deck B and the processor. */
    struct Snapshot
    {
        bool playing;
        double position, cue, loopIn, loopOut;
        bool loopActive;
        bool syncA, syncB;
        int master;
        int loopSizeB;
        std::array<double, 8> hotCuesB;
        float nudgeA, nudgeB, tempoB;
        size_t tapsB;
        std::vector<std::pair<int, int>> uiCalls;

        // Compares exactly, floating-point values included, so expected values must be ones the
        // processor reaches without rounding error. A new field has to be added to both ties, and
        // to the list in ActionTable::take in the order of declaration.
        bool operator== (const Snapshot& o) const
        {
            return std::tie (playing, position, cue, loopIn, loopOut, loopActive, syncA, syncB, master, loopSizeB,
                             hotCuesB, nudgeA, nudgeB, tempoB, tapsB, uiCalls)
                == std::tie (o.playing, o.position, o.cue, o.loopIn, o.loopOut, o.loopActive, o.syncA, o.syncB, o.master,
                             o.loopSizeB, o.hotCuesB, o.nudgeA, o.nudgeB, o.tempoB, o.tapsB, o.uiCalls);
        }
    };

    // Both decks hold a track at 120 and deck B is stopped at 5.0. That is on a beat, so
    // quantizing does not move the cues and loop points set there.
    struct ActionTable : ProcessorDecks
    {
        ActionTable()
        {
            processor.uiActionCallback = [this] (int action, int deck) { uiCalls.emplace_back (action, deck); };
            putTrack (0, 120, 0.0);
            putTrack (1, 120, 0.0);
            seekStopped (1, 5.0);
        }

        Snapshot take()
        {
            // Commands queued by the action must be applied before the player is read; zero
            // samples keep a playing deck at its position.
            render (1, 0);
            const auto& b = player (1);
            return { b.playingPublished.load(), b.positionSeconds.load(), b.cueSeconds.load(),
                     b.loopInSeconds.load(), b.loopOutSeconds.load(), b.loopActivePublished.load(),
                     processor.syncEnabled[0].load(), processor.syncEnabled[1].load(), processor.masterDeck.load(),
                     processor.loopSizeIndex[1], slot (1).hotCues, processor.nudge[0].load(), processor.nudge[1].load(),
                     processor.getRawParameter ("tempo_b")->load(), processor.tapTimes[1].size(), uiCalls };
        }

        std::vector<std::pair<int, int>> uiCalls;
    };

    // One press or release on deck B. `prepare` brings the deck into the state the action needs,
    // and `change` describes the expected effect as an edit of the snapshot taken just before the
    // action.
    struct ActionCase
    {
        int action;
        bool pressed;
        std::function<void (ActionTable&)> prepare;  // may be empty
        std::function<void (Snapshot&)> change;      // applied to the state before
    };

    std::vector<ActionCase> makeActionCases()
    {
        // The numbers follow from the start at 5.0 and the loop size of 4 beats, 2 s at 120:
        // action 12 loops from 5.0 to 7.0, and 18 and 19 jump to 3.0 and 7.0. For action 14 the
        // deck has not moved since the loop in was set, and the loop still gets a length of one
        // beat, ending at 5.5.
        std::vector<ActionCase> cases = {
            { 0, true, {}, [] (Snapshot& s) { s.playing = true; } },
            { 1, true, {}, [] (Snapshot& s) { s.playing = true; s.cue = 5.0; } },  // held cue preview
            { 1, false, [] (ActionTable& t) { t.processor.cuePressed (1); }, [] (Snapshot& s) { s.playing = false; } },
            { 2, true, {}, [] (Snapshot& s) { s.syncB = true; s.master = 0; } },
            { 2, true, [] (ActionTable& t) { t.processor.setSync (1, true); }, [] (Snapshot& s) { s.syncB = false; } },
            { 3, true, {}, [] (Snapshot& s) { s.master = 1; } },
            { 3, true, [] (ActionTable& t) { t.processor.masterDeck = 1; }, [] (Snapshot& s) { s.master = -1; } },
            { 12, true, {}, [] (Snapshot& s) { s.loopActive = true; s.loopIn = 5.0; s.loopOut = 7.0; } },
            { 13, true, {}, [] (Snapshot& s) { s.loopIn = 5.0; } },
            { 14, true, [] (ActionTable& t) { t.processor.setLoopIn (1); },
              [] (Snapshot& s) { s.loopActive = true; s.loopOut = 5.5; } },
            { 15, true, [] (ActionTable& t) { t.processor.beatLoop (1); }, [] (Snapshot& s) { s.loopActive = false; } },
            { 16, true, {}, [] (Snapshot& s) { s.loopSizeB = 6; } },
            { 17, true, {}, [] (Snapshot& s) { s.loopSizeB = 8; } },
            { 18, true, {}, [] (Snapshot& s) { s.position = 3.0; } },
            { 19, true, {}, [] (Snapshot& s) { s.position = 7.0; } },
            { 20, true, {}, [] (Snapshot& s) { s.tapsB = 1; } },
            { 21, true, {}, [] (Snapshot& s) { s.nudgeB = -0.04f; } },
            { 22, true, {}, [] (Snapshot& s) { s.nudgeB = 0.04f; } },
            { 21, false, [] (ActionTable& t) { t.processor.nudge[1] = -0.04f; }, [] (Snapshot& s) { s.nudgeB = 0.0f; } },
            { 22, false, [] (ActionTable& t) { t.processor.nudge[1] = 0.04f; }, [] (Snapshot& s) { s.nudgeB = 0.0f; } },
            { 23, true, [] (ActionTable& t) { t.setParameter ("tempo_b", 0.5f); }, [] (Snapshot& s) { s.tempoB = 0.0f; } },
            { 28, true, {}, [] (Snapshot&) {} },
            { 29, true, {}, [] (Snapshot&) {} },
            { -1, true, {}, [] (Snapshot&) {} },
        };

        // Actions 4 to 11 are hot cues 0 to 7; all are empty at first, so a press stores the
        // position.
        for (int i = 0; i < 8; ++i)
            cases.push_back ({ 4 + i, true, {}, [i] (Snapshot& s) { s.hotCuesB[(size_t) i] = 5.0; } });

        // These four are handed on to uiActionCallback with the deck's index and leave the decks
        // as they are.
        for (int action = 24; action <= 27; ++action)
            cases.push_back ({ action, true, {}, [action] (Snapshot& s) { s.uiCalls.emplace_back (action, 1); } });

        // Releasing any other control does nothing, whatever state it finds.
        for (int action = 0; action <= 28; ++action)
            if (action != 1 && action != 21 && action != 22)
                cases.push_back ({ action, false, [] (ActionTable& t) { t.processor.nudge[1] = 0.04f; }, [] (Snapshot&) {} });

        return cases;
    }
}

TEST (DeckActionTable, everyActionOnPressAndReleaseDoesWhatItsControlSays)
{
    for (const auto& c : makeActionCases())
    {
        // A fresh processor for each case, so that no case inherits what an earlier action left
        // behind.
        ActionTable table;

        // Calling an empty std::function would throw.
        if (c.prepare)
            c.prepare (table);

        // Taken after `prepare`, so its effects count as the state before. Whatever `change` does
        // not touch is expected to stay equal.
        auto expected = table.take();
        c.change (expected);

        table.processor.handleDeckAction (c.action, 1, c.pressed);
        const auto actual = table.take();

        EXPECT_TRUE (actual == expected) << "action " << c.action << (c.pressed ? " pressed" : " released");
    }
}

TEST (DeckActionTable, theDeckIsClampedToTheTwoDecks)
{
    ActionTable table;
    // Deck 7 is treated as deck 1 and deck -3 as deck 0; the callback below is also given the
    // clamped index and not the 9.
    table.processor.handleDeckAction (3, 7, true);
    EXPECT_EQ (table.processor.masterDeck.load(), 1);
    table.processor.handleDeckAction (3, -3, true);
    EXPECT_EQ (table.processor.masterDeck.load(), 0);
    table.processor.handleDeckAction (25, 9, true);
    EXPECT_EQ (table.uiCalls, (std::vector<std::pair<int, int>> { { 25, 1 } }));
}

TEST_F (DeckActions, toggleMasterDeckSwitchesBetweenThisDeckAndNoneAndBumpsBothSlots)
{
    struct Case { int before, deck, after; };

    for (auto c : { Case { -1, 0, 0 }, Case { 0, 0, -1 }, Case { 0, 1, 1 }, Case { 1, 0, 0 } })
    {
        processor.masterDeck = c.before;
        // Both versions are noted because both must rise, even for a deck that is master neither
        // before nor after, such as B in the first case.
        const auto versionA = slot (0).version, versionB = slot (1).version;
        processor.toggleMasterDeck (c.deck);
        EXPECT_EQ (processor.masterDeck.load(), c.after) << c.before << " " << c.deck;
        EXPECT_EQ (slot (0).version, versionA + 1);
        EXPECT_EQ (slot (1).version, versionB + 1);
    }
}

TEST_F (DeckActions, gridAndHotCueEditsAreStoredInTheTracksRecord)
{
    putTrack (0, 120, 0.0);
    ql::Track record;
    // The path is what ties the deck to its record, so it must be the slot's own.
    record.path = slot (0).path;
    processor.collection.putTrack (record);
    // This pointer is read again after each edit, so the test also relies on edits changing the
    // record in place.
    const auto* stored = processor.collection.getTrack (record.path);
    ASSERT_NE (stored, nullptr);

    processor.setBeatGrid (0, 126.0, -0.25);
    EXPECT_EQ (stored->bpm, 126.0);
    // A bar at 126 lasts 240 / 126, about 1.905 s, so -0.25 is stored folded, as about 1.655.
    EXPECT_NEAR (stored->firstBeat, 240.0 / 126.0 - 0.25, 1.0e-9);

    seekStopped (0, 3.0);
    processor.triggerHotCue (0, 4);
    EXPECT_EQ (stored->hotcues[4], slot (0).hotCues[4]);
    // Without this the comparison above would also pass if both cues were still empty at -1.
    EXPECT_GE (stored->hotcues[4], 0.0);

    processor.clearHotCue (0, 4);
    EXPECT_EQ (stored->hotcues[4], -1.0);
    EXPECT_TRUE (processor.collection.isDirty());

    // A deck whose file is not in the collection edits only the deck.
    putTrack (1, 120, 0.0);
    const auto changes = processor.collection.getChangeCount();
    processor.setBeatGrid (1, 100.0, 0.0);
    processor.triggerHotCue (1, 0);
    // Equal counts show that neither edit wrote to the collection or added a record for the
    // unknown path.
    EXPECT_EQ (processor.collection.getChangeCount(), changes);
    EXPECT_EQ (slot (1).bpm, 100.0);
}
