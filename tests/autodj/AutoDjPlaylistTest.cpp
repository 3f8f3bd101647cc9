/*
 * Plays whole playlists through the Auto DJ offline and judges the result from two sources: the
 * snapshots the rig takes after its ticks, and the rendered output. Tracks are synthesised with a
 * click on their beats and sound on one channel only, so consecutive tracks use opposite channels
 * and a hand-over can be heard as well as read from the state. A test adds its tracks, starts the
 * Auto DJ on a playlist of their paths and then steps the clock until a condition holds. The two
 * helpers turn the recorded clicks into one beat sequence and measure how far it strays from an
 * even grid.
 */
#include "autodj/AutoDjRig.h"
#include "midi/MidiAction.h"

#include <algorithm>

namespace
{
    using ql::AutoDj;
    using ql::test::AutoDjRig;
    using ql::test::PhrasedTrack;

    constexpr double rate = 44100.0;

    /** Clicks of both channels in time order, those of two decks playing together
        within 10 ms of each other counted once. */
    std::vector<int64_t> findAllClicks (const AutoDjRig& rig, int64_t from, int64_t to)
    {
        // The threshold of 0.3 lies below the 0.45 the tracks' clicks are made with. Each channel
        // is searched on its own, because findClicks drops anything within 100 ms of its last hit
        // and would hide a second deck's late beat if the channels were summed.
        auto clicks = rig.findClicks (0, from, to, 0.3f);
        const auto right = rig.findClicks (1, from, to, 0.3f);
        clicks.insert (clicks.end(), right.begin(), right.end());
        std::sort (clicks.begin(), clicks.end());

        std::vector<int64_t> merged;

        // Within a pair the earlier click is kept and later ones are measured against it. At 44.1
        // kHz the limit is 441 samples: clicks at 1000 and 1300 become one, clicks at 1000 and
        // 1500 stay two and show up as a beat error.
        for (auto c : clicks)
            if (merged.empty() || c - merged.back() > (int64_t) (0.01 * rate))
                merged.push_back (c);

        return merged;
    }

    /** Largest distance in ms of a click from the steady grid through its neighbours
        (the clicks two before and two after it). */
    double worstBeatError (const std::vector<int64_t>& clicks)
    {
        double worst = 0.0;

        // The first and last two clicks have no full set of neighbours and are not judged. Fewer
        // than five clicks therefore give 0, so a caller has to check the count as well.
        for (size_t i = 2; i + 2 < clicks.size(); ++i)
        {
            // Breaks have no clicks: judge only clicks inside a run of beats.
            if (clicks[i + 2] - clicks[i - 2] > (int64_t) (4 * 0.55 * rate))
                continue;

            // The four neighbours lie symmetrically around the click, so their mean is where an
            // even beat would put it. With clicks at 0, 480, 530, 960 and 1440 ms the mean is 720
            // ms, and the stray click at 530 counts as 190 ms off.
            const auto expected = 0.25 * (double) (clicks[i - 2] + clicks[i - 1] + clicks[i + 1] + clicks[i + 2]);
            worst = std::max (worst, std::abs ((double) clicks[i] - expected) / rate * 1000.0);
        }

        return worst;
    }

    TEST (AutoDjPlaylist, fiveTracksPlayUnattendedPastAnUnreadableEntryToTheLastTrackAndStop)
    {
        AutoDjRig rig;
        // Neighbouring tempi all differ, so each hand-over has to sync the incoming track away
        // from its own tempo and leaves a glide to observe.
        const std::vector<double> tempi { 122.0, 125.0, 131.0, 127.0, 124.0 };
        juce::StringArray paths;

        for (size_t i = 0; i < tempi.size(); ++i)
            paths.add (rig.addTrack (PhrasedTrack (tempi[i], 0.2 + 0.1 * (double) i, "IMMO", (int) i % 2), "Track" + juce::String (i + 1)));

        // Not audio at all; it sits in the middle of the set.
        const auto broken = rig.folder.getChildFile ("Broken.wav");
        broken.replaceWithText ("this is no wave file");
        // The insertion shifts the later tracks: entries 0 and 1 are the first two tracks, 2 is
        // the unreadable file, and 3 to 5 are the remaining three.
        paths.insert (2, broken.getFullPathName());

        auto& dj = rig.autoDj();
        dj.bars = 8;
        dj.startAt (rig.makePlaylist (paths));

        bool sawLastTrack = false;
        // The last-track state is gone again by the time the run ends, so the predicate notes it
        // on the way, being called before each step.
        ASSERT_TRUE (rig.runUntil ([&] { sawLastTrack |= dj.state == AutoDj::lastTrack; return dj.state == AutoDj::off; }, 600.0));
        EXPECT_TRUE (sawLastTrack);

        // Snapshots repeat the same entry for many ticks. Collapsing the repeats leaves the
        // sequence of entries played, in which 2 must not appear.
        std::vector<int> order;
        for (const auto& s : rig.history)
            if (order.empty() || order.back() != s.currentEntry)
                order.push_back (s.currentEntry);

        EXPECT_EQ (order, (std::vector<int> { 0, 1, 3, 4, 5 }));
        EXPECT_FALSE (rig.processor().deckPlayers[0].playingPublished.load());
        EXPECT_FALSE (rig.processor().deckPlayers[1].playingPublished.load());

        // Every hand-over keeps the tempo the incoming track was synced to, and the
        // glide home never leaves the deck's tempo fader.
        for (size_t i = 1; i < rig.history.size(); ++i)
        {
            const auto& before = rig.history[i - 1];
            const auto& after = rig.history[i];

            // Only ticks where the master deck changed and the new master is really playing count;
            // a stopped deck publishes a rate of 0.
            if (before.deck == after.deck || ! after.playing[(size_t) after.deck])
                continue;

            // In BPM: the new master goes on at the tempo the old one was playing.
            const auto d = (size_t) after.deck;
            // The old master is read from the snapshot before the change, since it may already
            // have stopped in the one after. For example, a 125 BPM track following one heard at
            // 122 BPM must run at a ratio of 0.976.
            const auto o = 1 - d;
            EXPECT_NEAR (after.ratio[d] * after.bpm[d], before.ratio[o] * before.bpm[o], 0.05) << "hand-over at " << after.sample / rate;
        }

        // The new master's tempo fader then eases back towards the track's own
        // tempo (0): never away from it, never past it.
        int glides = 0;
        // Splits the history into runs with the same master deck; start is the first snapshot of
        // the current run. The index goes one past the end so that the last run is closed and
        // judged too.
        for (size_t i = 1, start = 0; i <= rig.history.size(); ++i)
        {
            if (i < rig.history.size() && rig.history[i].deck == rig.history[start].deck)
            {
                const auto d = (size_t) rig.history[i].deck;
                const auto before = rig.history[i - 1].tempo[d], now = rig.history[i].tempo[d];
                EXPECT_LE (std::abs (now), std::abs (before) + 1.0e-6f) << "at " << rig.history[i].sample / rate << " s";
                // The product turns negative only if the fader changed sign between two ticks,
                // which means it ran past 0. Resting at 0 passes.
                EXPECT_GE (now * before, 0.0f) << "at " << rig.history[i].sample / rate << " s";
                continue;
            }

            const auto d = (size_t) rig.history[start].deck;
            const auto first = std::abs (rig.history[start].tempo[d]), last = std::abs (rig.history[i - 1].tempo[d]);
            // A run that starts close to 0 has no distance to cover, so it is not asked to show
            // progress.
            if (first > 0.05f)
            {
                EXPECT_LT (last, 0.9f * first) << "the glide from " << rig.history[start].sample / rate << " s did not move";
                ++glides;
            }

            start = i;
        }
        // Without this, a set in which no track was ever synced away from its own tempo would pass
        // the glide checks with nothing tested.
        EXPECT_GT (glides, 0);

        // The music never stops between the first track's start and the last one's
        // end: no half second of the output falls silent.
        const auto halfSecond = (int64_t) (0.5 * rate);
        // The first track is the one with index 0, so its clicks are on channel 0.
        const auto firstSound = rig.findClicks (0, 0, rig.rendered(), 0.3f).front();
        // Searching backwards finds the last tick with a deck still playing, which leaves out the
        // silence after the set.
        const auto lastPlaying = std::find_if (rig.history.rbegin(), rig.history.rend(),
                                               [] (const auto& s) { return s.playing[0] || s.playing[1]; })->sample;

        for (auto from = firstSound; from + halfSecond < lastPlaying - halfSecond; from += halfSecond)
            EXPECT_GT (rig.rms (0, from, from + halfSecond) + rig.rms (1, from, from + halfSecond), 0.01) << "silent at " << from / rate << " s";

        rig.rig.expectRealtimeSafe();
    }

    TEST (AutoDjPlaylist, threeTrackMixIsWrittenOutAndKeepsOneBeatThroughout)
    {
        AutoDjRig rig;
        const auto one = rig.addTrack (PhrasedTrack (124.0, 0.3, "IMMBMO", 0), "First");
        const auto two = rig.addTrack (PhrasedTrack (128.0, 0.55, "IMMBMO", 1), "Second");
        const auto three = rig.addTrack (PhrasedTrack (126.0, 0.1, "IMMBMO", 0), "Third");

        auto& dj = rig.autoDj();
        dj.startAt (rig.makePlaylist ({ one, two, three }));
        ASSERT_TRUE (rig.runUntil ([&] { return dj.state == AutoDj::off; }, 600.0));

        // Written directly into the autodj folder and not into rig.folder, which the rig deletes
        // in its destructor, so the mix can still be listened to after the run.
        const auto file = juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("autodj").getChildFile ("three-track-mix.wav");
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (rig.writeOutput (file));

        // Where the beats fall: one steady beat, never two decks' beats side by side.
        const auto clicks = findAllClicks (rig, 0, rig.rendered());
        // Each track has 160 clicks, 32 in each of its five phrases outside the break, so three
        // make 480 before overlapping beats are merged. More than 300 shows that worstBeatError
        // had real material to judge.
        ASSERT_GT (clicks.size(), 300u);
        const auto worst = worstBeatError (clicks);
        EXPECT_LT (worst, 5.0);

        // Levels over time, eight beats a line, for the record.
        juce::String levels ("clicks " + juce::String ((int) clicks.size()) + ", worst beat error " + juce::String (worst, 2) + " ms\n");
        // Eight beats at 126 BPM, the middle of the three tempi, are about 3.8 s.
        const auto window = (int64_t) (8 * 60.0 / 126.0 * rate);

        for (int64_t from = 0; from < rig.rendered(); from += window)
            levels << juce::String (from / rate, 1) << " s: L " << juce::String (rig.rms (0, from, from + window), 3)
                   << "  R " << juce::String (rig.rms (1, from, from + window), 3) << "\n";

        file.withFileExtension ("txt").replaceWithText (levels);
        rig.rig.expectRealtimeSafe();
    }

    TEST (AutoDjPlaylist, skipMixesAtTheNextSixteenBeatBoundary)
    {
        AutoDjRig rig;
        const auto one = rig.addTrack (PhrasedTrack (128.0, 0.25, "IMMBMO", 0), "One");
        const auto two = rig.addTrack (PhrasedTrack (128.0, 0.5, "IMMBMO", 1), "Two");

        auto& dj = rig.autoDj();
        dj.transition = ql::transitionCut;
        dj.startAt (rig.makePlaylist ({ one, two }));
        // Beat 21 lies between the boundaries at 16 and 32, so the skip has one right answer.
        ASSERT_TRUE (rig.runUntil ([&] { return dj.mixStartBeat >= 0.0 && dj.getCurrentBeat (0) >= 21.0; }, 60.0));
        // The regular plan has to lie well beyond beat 32, otherwise the check after the skip
        // could pass without the skip doing anything.
        ASSERT_GT (dj.mixStartBeat, 48.0);

        rig.processor().handleDeckAction (ql::MidiAction::autoDjSkip, 0, true);
        // Checked before another tick runs: the action itself must move the planned start.
        EXPECT_EQ (dj.mixStartBeat, 32.0);

        ASSERT_TRUE (rig.runUntil ([&] { return dj.deck == 1; }, 30.0));
        // The hand-over is only seen at a tick. A tick of 33 ms is about 0.07 beats at 128 BPM, so
        // 0.3 beats allow roughly four ticks of lateness.
        EXPECT_NEAR (rig.history.back().beat[1] - dj.findDropEntryBeat (1), 0.0, 0.3);
    }

    TEST (AutoDjPlaylist, trackThatEndsBeforeTheNextIsReadyCutsToItOnceItIs)
    {
        AutoDjRig rig;
        const auto one = rig.addTrack (PhrasedTrack (128.0, 0.25, "MO", 0), "One");
        const auto two = rig.addTrack (PhrasedTrack (128.0, 0.5, "IMMO", 1), "Two");

        // The second file takes until the first track has ended to decode.
        auto& processor = rig.processor();
        // Shared with the decoder, which the processor keeps: the rig is destroyed after this
        // local, so a plain local flag could be gone while a load still polls it.
        auto release = std::make_shared<std::atomic<bool>> (false);
        processor.trackDecoder = [release, two] (const juce::File& file, const std::atomic<bool>* cancel)
        {
            // Only the second track is held back. Either the release or a cancelled load ends the
            // wait.
            while (file.getFullPathName() == two && ! release->load() && ! (cancel != nullptr && cancel->load()))
                juce::Thread::sleep (2);

            return ql::loadTrackAudio (file, cancel);
        };

        auto& dj = rig.autoDj();
        dj.startAt (rig.makePlaylist ({ one, two }));
        // The predicate has to catch the load as soon as it is under way, because the next step()
        // would wait for that load to finish.
        ASSERT_TRUE (rig.runUntil ([&] { return dj.state == AutoDj::waiting && processor.trackSlots[1].loading; }, 10.0));

        // Step without waiting for the load: the first track runs out meanwhile.
        while (! processor.deckPlayers[0].trackEnded.load() && rig.rendered() < (int64_t) (60.0 * rate))
        {
            // Does by hand what step() does, minus its wait for loads and its snapshot. The first
            // track lasts about 30 s, so the loop's limit of 60 s is only reached if its end is
            // never reported.
            rig.rig.renderSamples (AutoDjRig::tickSamples);
            processor.timerCallback();
        }

        ASSERT_TRUE (processor.deckPlayers[0].trackEnded.load());
        // One more tick after the end lets the Auto DJ meet a finished track with nothing ready to
        // follow; it must keep running.
        rig.rig.renderSamples (AutoDjRig::tickSamples);
        processor.timerCallback();
        EXPECT_TRUE (dj.isRunning());

        release->store (true);
        ASSERT_TRUE (rig.runUntil ([&] { return dj.deck == 1; }, 5.0));
        // A predicate that never holds makes runUntil a plain run of the given length, here to let
        // the cut settle.
        rig.runUntil ([] { return false; }, 1.0);
        EXPECT_TRUE (processor.deckPlayers[1].playingPublished.load());
        EXPECT_EQ (rig.param ("fader", 1), 1.0f);
        EXPECT_EQ (dj.state, AutoDj::lastTrack);
    }

    TEST (AutoDjPlaylist, pausingThePlayingDeckEndsAutoDj)
    {
        AutoDjRig rig;
        const auto one = rig.addTrack (PhrasedTrack (128.0, 0.25, "IMMO", 0), "One");
        const auto two = rig.addTrack (PhrasedTrack (128.0, 0.5, "IMMO", 1), "Two");

        auto& dj = rig.autoDj();
        dj.startAt (rig.makePlaylist ({ one, two }));
        // Pauses only once a mix is planned and the track is well under way, so that there is a
        // plan to abandon.
        ASSERT_TRUE (rig.runUntil ([&] { return dj.mixPlanned && dj.getCurrentBeat (0) > 8.0; }, 60.0));

        rig.processor().deckPlayers[0].postCommand (ql::DeckCommandType::pause);
        // The pause is posted as a command, not applied at once. Each step renders audio first and
        // ticks the Auto DJ afterwards.
        rig.step();
        rig.step();
        EXPECT_EQ (dj.state, AutoDj::off);
        EXPECT_EQ (dj.getStatusText(), "");
    }

    TEST (AutoDjPlaylist, startingWhileDeckBPlaysTakesItOverAndDoesNotPlayItsEntryAgain)
    {
        AutoDjRig rig;
        const auto one = rig.addTrack (PhrasedTrack (128.0, 0.25, "IMMO", 0), "One");
        const auto two = rig.addTrack (PhrasedTrack (128.0, 0.5, "IMMO", 1), "Two");
        const auto three = rig.addTrack (PhrasedTrack (128.0, 0.4, "IMMO", 0), "Three");

        auto& processor = rig.processor();
        ASSERT_TRUE (processor.loadTrackIntoDeck (1, juce::File (two)));
        // Loading finishes in the background; the deck gets its play command only once its audio
        // is there.
        ql::test::pumpUntil ([&] { return processor.trackSlots[1].audio != nullptr; }, 20000);
        processor.deckPlayers[1].postCommand (ql::DeckCommandType::play);
        // Renders once so that the deck is already playing when the Auto DJ starts and looks for a
        // deck to take over.
        rig.step();

        auto& dj = rig.autoDj();
        dj.order = ql::autoDjInOrder;
        dj.startAt (rig.makePlaylist ({ one, two, three }));
        // These hold straight after startAt, before any tick. The entry is the playlist index of
        // the track on deck B; that it equals the deck number is a coincidence.
        EXPECT_EQ (dj.state, AutoDj::waiting);
        EXPECT_EQ (dj.deck, 1);
        EXPECT_EQ (dj.currentEntry, 1);
        EXPECT_EQ (processor.masterDeck.load(), 1);

        ASSERT_TRUE (rig.runUntil ([&] { return dj.mixPlanned; }, 20.0));
        // The set goes on after the entry taken over: entry 0 is not fetched, and the third track
        // goes to the free deck 0.
        EXPECT_EQ (dj.nextEntry, 2);
        EXPECT_EQ (processor.trackSlots[0].path, three);
    }
}
