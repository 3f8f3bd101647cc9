/*
 * Checks how the auto DJ plans a mix and picks its next track, without rendering any audio.
 * PlanningRig writes track descriptions straight into a processor's deck slots, and Library adds a
 * temporary folder, collection records and a playlist on top of it. The tests then set the
 * AutoDj's fields by hand, such as state, deck and nextEntry, and call a planning step directly,
 * so whatever a step relies on has to be set up in the test itself. chooseAutoTransition and
 * getBlendLevels need no rig, as they are called with plain numbers.
 */
#include <gtest/gtest.h>

#include "autodj/AutoDj.h"
#include "autodj/MixPlanning.h"
#include "autodj/Transitions.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "browser/BrowserTestSupport.h"

#include <vector>

namespace
{
    using ql::AutoDj;

    /** A processor whose decks are described directly through their slots: the
        planning reads nothing else. Tracks are silent and kept at 1 kHz. */
    struct PlanningRig
    {
        // One track in beats, which setDeck turns into the seconds the slots hold. The plan cases
        // below initialise it by position, so reordering or inserting a field silently shifts
        // their values. A negative phrase or kick beat means that it is not known; a section lasts
        // until the next one starts.
        struct Deck
        {
            double bpm = 120.0;
            double lengthBeats = 200.0;
            double phraseBeat = -1.0;
            double kickStartBeat = -1.0, kickEndBeat = -1.0;
            std::vector<std::pair<double, int>> sections;  // start beat, type
            double nowBeat = 0.0;
        };

        // Refills the slot's audio, grid, phrase, kick and sections, so a test may call it again
        // for the same deck. Path and key are left alone; tests that need them set them on the
        // slot themselves.
        void setDeck (int deck, const Deck& d)
        {
            auto& slot = processor.trackSlots[(size_t) deck];
            // Beat 0 lies at 0 s because firstBeat is 0. At 120 BPM a beat is exactly half a
            // second, so a 200 beat track lasts 100 s, or 100000 samples at 1 kHz.
            const auto toSeconds = [&d] (double beat) { return beat * 60.0 / d.bpm; };
            auto audio = std::make_shared<ql::TrackAudio>();
            audio->sampleRate = 1000.0;
            audio->samples.setSize (2, (int) std::lround (toSeconds (d.lengthBeats) * 1000.0));
            slot.audio = audio;
            slot.bpm = d.bpm;
            slot.firstBeat = 0.0;
            // Zero is a real position, so only negative beats become the -1 marker; scaling them
            // like the others would give -0.5 s at 120 BPM.
            slot.phraseStart = d.phraseBeat >= 0.0 ? toSeconds (d.phraseBeat) : -1.0;
            slot.kickStart = d.kickStartBeat >= 0.0 ? toSeconds (d.kickStartBeat) : -1.0;
            slot.kickEnd = d.kickEndBeat >= 0.0 ? toSeconds (d.kickEndBeat) : -1.0;
            slot.sections.clear();

            for (auto [beat, type] : d.sections)
                slot.sections.push_back ({ toSeconds (beat), type });

            processor.deckPlayers[(size_t) deck].positionSeconds.store (toSeconds (d.nowBeat));
        }

        // Declaration order matters: the config home is constructed before the processor and
        // destroyed after it, and dj refers into the processor.
        ql::test::ScopedConfigHome home;
        SornProcessor processor;
        AutoDj& dj = processor.autoDj;
    };

    struct PlanCase
    {
        // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
        // underscores.
        const char* name;
        PlanningRig::Deck playing;
        // A bar is four beats: 16 bars make a blend of 64 beats, 8 bars one of 32.
        int kind, bars;
        bool skip;
        double expectedStart;
    };

    // The parameterised cases run under the suite name Cases/AutoDjPlanning, apart from the plain
    // tests below that share the name AutoDjPlanning.
    class AutoDjPlanning : public ::testing::TestWithParam<PlanCase> {};

    TEST_P (AutoDjPlanning, startsTheMixOnThePhraseBoundaryThatFits)
    {
        const auto& c = GetParam();
        PlanningRig rig;
        rig.setDeck (0, c.playing);
        rig.setDeck (1, {});
        rig.dj.deck = 0;
        rig.dj.transition = c.kind;
        rig.dj.bars = c.bars;

        ASSERT_TRUE (rig.dj.planNextMix (c.skip));
        // An exact comparison works here because the cases all run at 120 BPM, where converting
        // whole beats to seconds loses nothing.
        EXPECT_EQ (rig.dj.mixStartBeat, c.expectedStart);
        EXPECT_EQ (rig.dj.plannedKind, c.kind);
    }

    using S = std::vector<std::pair<double, int>>;

    // Boundaries are 32 beats apart, counted from the phrase beat. With an offset of 4 the latest
    // one up to 135 is 4 + 128 = 132. A last kick at 150 allows 96, whose middle is 128, but not
    // 128, whose middle is 160. A break at 160..192 rules out 160, while the first half from 128
    // ends just as it begins. The outro at 200 wins although it is no multiple of 32. From beat
    // 100 a skip goes to 112, and from 190 no phrase is left, so the mix starts at 191.
    INSTANTIATE_TEST_SUITE_P (Cases, AutoDjPlanning, ::testing::Values (
        // Blend of 64 beats ending a beat before the end: latest boundary <= 135.
        PlanCase { "bareTrackLatestBoundary", { 120.0, 200.0, -1, -1, -1, {}, 10.0 }, ql::transitionBassSwap, 16, false, 128.0 },
        PlanCase { "phraseOffsetShiftsTheBoundaries", { 120.0, 200.0, 4.0, -1, -1, {}, 10.0 }, ql::transitionBassSwap, 16, false, 132.0 },
        PlanCase { "cutNeedsNoRoomForABlend", { 120.0, 200.0, -1, -1, -1, {}, 10.0 }, ql::transitionCut, 16, false, 192.0 },
        PlanCase { "middleOfTheBlendBeforeTheLastKick", { 120.0, 256.0, -1, -1, 150.0, {}, 10.0 }, ql::transitionFilter, 16, false, 96.0 },
        PlanCase { "firstHalfOfTheBlendAvoidsABreak", { 120.0, 256.0, -1, -1, -1, S { { 0, ql::intro }, { 32, ql::main }, { 160, ql::breakdown }, { 192, ql::main } }, 10.0 },
                   ql::transitionBassSwap, 16, false, 128.0 },
        PlanCase { "outroStartPreferred", { 120.0, 256.0, -1, -1, 240.0, S { { 0, ql::intro }, { 32, ql::main }, { 200, ql::outro } }, 10.0 },
                   ql::transitionBassSwap, 8, false, 200.0 },
        PlanCase { "skipTakesTheNextSixteenBeatBoundary", { 120.0, 300.0, -1, -1, -1, {}, 100.0 }, ql::transitionBassSwap, 16, true, 112.0 },
        PlanCase { "tooLateForAPhraseMixesAtTheNextBeat", { 120.0, 200.0, -1, -1, -1, {}, 190.0 }, ql::transitionBassSwap, 16, false, 191.0 }),
        [] (const auto& info) { return std::string (info.param.name); });

    TEST (AutoDjPlanning, incomingTrackEntersOnTheFirstPhraseOfItsKickClearOfBreaks)
    {
        PlanningRig rig;
        rig.dj.bars = 8;

        PlanningRig::Deck incoming;
        incoming.lengthBeats = 320.0;
        incoming.kickStartBeat = 32.6;  // half a beat of tolerance brings it to 32
        incoming.sections = { { 0, ql::intro }, { 32, ql::main }, { 48, ql::breakdown }, { 80, ql::main }, { 160, ql::drop }, { 288, ql::outro } };
        rig.setDeck (1, incoming);

        // 32 + 32 overlaps the break at 48..80; 64 + 32 too; 96 is clear.
        EXPECT_EQ (rig.dj.findIntroEntryBeat (1), 96.0);
        // The drop comes later: the main section running from 80 already holds 96.
        EXPECT_EQ (rig.dj.findDropEntryBeat (1), 96.0);

        // With neither a kick nor sections to go by, the entry falls back to the first beat of the
        // track.
        incoming.kickStartBeat = -1.0;
        incoming.sections = {};
        rig.setDeck (1, incoming);
        EXPECT_EQ (rig.dj.findIntroEntryBeat (1), 0.0);
    }

    //==============================================================================
    TEST (AutoDjPlanning, autoMixChoosesByKeyAndTempo)
    {
        // Keys count semitones up from C, with the minor keys following from 12, so 16 is E minor.
        // The first two rows share their keys and differ only in tempo, while the next three hold
        // the tempo equal so that the key alone decides.
        struct Case { int keyA; double bpmA; int keyB; double bpmB; int expected; };
        const Case cases[] {
            { 0, 128.0, 7, 131.84, ql::transitionBassSwap },  // a fifth apart, 3 %
            { 0, 128.0, 7, 136.96, ql::transitionEchoOut },   // a fifth apart, 7 %
            { 0, 128.0, 6, 128.0, ql::transitionEchoOut },    // a tritone: no blend
            { 0, 128.0, 16, 128.0, ql::transitionFilter },    // C major to E minor
            { 0, 128.0, 2, 128.0, ql::transitionFilter },     // two steps round the circle
            { -1, 128.0, -1, 128.0, ql::transitionBassSwap }, // keys unknown
        };

        for (const auto& c : cases)
            EXPECT_EQ (ql::chooseAutoTransition (c.keyA, c.bpmA, c.keyB, c.bpmB), c.expected) << c.keyB << " " << c.bpmB;
    }

    TEST (AutoDjPlanning, sixteenBarBassSwapMovesOnItsBeats)
    {
        // Over 64 beats the incoming fader is up after a quarter, at 16, and the lows change
        // places within a beat around the middle, at 32. From there the outgoing mids and highs
        // fall in a straight line to -18 dB: at 48, 16 of the 32 beats have passed, which gives
        // -9. The outgoing fader is still full at 48 and closed at 64.
        struct Case { double d; double inFader, inLow, outLow, outMidHigh, outFader; };
        const Case cases[] {
            { 0.0, 0.0, -40.0, 0.0, 0.0, 1.0 },
            { 16.0, 1.0, -40.0, 0.0, 0.0, 1.0 },
            { 31.5, 1.0, -40.0, 0.0, 0.0, 1.0 },
            { 32.5, 1.0, 0.0, -40.0, -18.0 * 0.5 / 32.0, 1.0 },
            { 48.0, 1.0, 0.0, -40.0, -9.0, 1.0 },
            { 64.0, 1.0, 0.0, -40.0, -18.0, 0.0 },
        };

        for (const auto& c : cases)
        {
            const auto l = ql::getBlendLevels (ql::transitionBassSwap, c.d, 64.0);
            EXPECT_NEAR (l.incomingFader, c.inFader, 1e-9) << c.d;
            EXPECT_NEAR (l.incomingLowDb, c.inLow, 1e-9) << c.d;
            EXPECT_NEAR (l.outgoingLowDb, c.outLow, 1e-9) << c.d;
            EXPECT_NEAR (l.outgoingMidHighDb, c.outMidHigh, 1e-9) << c.d;
            EXPECT_NEAR (l.outgoingFader, c.outFader, 1e-9) << c.d;
        }

        // Exactly in the middle the swap is halfway in gain, not in decibels: 0.5 is about -6 dB,
        // where halfway between -40 and 0 dB would be -20.
        EXPECT_NEAR (ql::getBlendLevels (ql::transitionBassSwap, 32.0, 64.0).incomingLowDb, 20.0 * std::log10 (0.5), 1e-9);
    }

    //==============================================================================
    struct Library
    {
        // With exists false the entry still gets its record and its place in the playlist, but no
        // file on disk. The indices the tests use therefore match the rows they pass in.
        struct Entry { int key; double bpm; int energy; bool exists; };

        explicit Library (const std::vector<Entry>& entries)
        {
            // createTempFile only picks an unused name, so the folder has to be created before
            // files can be written into it.
            folder = juce::File::createTempFile ("autodj-order");
            folder.createDirectory();
            juce::StringArray paths;

            for (size_t i = 0; i < entries.size(); ++i)
            {
                const auto file = folder.getChildFile ("t" + juce::String ((int) i) + ".wav");

                if (entries[i].exists)
                    file.replaceWithText ("x");

                ql::Track record;
                record.path = file.getFullPathName();
                record.analyzed = true;
                record.key = entries[i].key;
                record.bpm = entries[i].bpm;
                record.energy = entries[i].energy;
                rig.processor.collection.putTrack (record);
                paths.add (record.path);
            }

            auto& collection = rig.processor.collection;
            rig.dj.playlistIndex = collection.createPlaylist ("order");
            collection.addToPlaylist (rig.dj.playlistIndex, paths);
        }

        // Runs before the members are destroyed, so the processor still exists while its files are
        // being deleted.
        ~Library() { folder.deleteRecursively(); }

        PlanningRig rig;
        juce::File folder;
    };

    TEST (AutoDjOrder, picksTheNextEntryByTheOrderMode)
    {
        // key (0 = C, 7 = G, 6 = F#, 9 = A), tempo, energy
        const std::vector<Library::Entry> entries { { 0, 128.0, 5, true }, { 7, 128.0, 2, true }, { 6, 100.0, 9, true },
                                                    { 0, 127.0, 7, true }, { 9, 140.0, 4, true }, { 0, 128.0, 5, false } };

        // After entry 0, smart takes entry 3, in the same key at 127 BPM, over entry 1, a fifth
        // away at 128; entry 5 would match exactly but has no file. The journey row passes over
        // entry 2 despite its energy of 9, since its key and its 100 BPM clash, and settles on
        // entry 3 with 7. A result of -1 means nothing is left to play.
        struct Case { const char* name; int order; bool first; int current; std::vector<int> played; int expected; };
        const Case cases[] {
            { "in order from the start", ql::autoDjInOrder, true, -1, {}, 0 },
            { "in order after the current", ql::autoDjInOrder, false, 2, { 0, 1, 2 }, 3 },
            { "in order skips a missing file and never wraps", ql::autoDjInOrder, false, 4, { 0, 1, 2, 3, 4 }, -1 },
            { "smart starts at the top", ql::autoDjSmart, true, -1, {}, 0 },
            { "smart takes the best key and tempo", ql::autoDjSmart, false, 0, { 0 }, 3 },
            { "warm-up opens with the calmest", ql::autoDjWarmUp, true, -1, {}, 1 },
            { "peak time opens with the most driving", ql::autoDjPeakTime, true, -1, {}, 2 },
            { "journey halfway aims high", ql::autoDjJourney, false, 0, { 0, 1 }, 3 },
        };

        for (const auto& c : cases)
        {
            // A fresh library for each case keeps one pick from influencing the next. Slot 0
            // describes the playing track as C at 128 BPM, which is entry 0, the current one in
            // the smart and journey rows.
            Library library (entries);
            auto& dj = library.rig.dj;
            auto& slot = library.rig.processor.trackSlots[0];
            slot.key = 0;
            slot.bpm = 128.0;
            dj.deck = 0;
            dj.order = c.order;
            dj.currentEntry = c.current;
            dj.playedEntries = { c.played.begin(), c.played.end() };

            EXPECT_EQ (dj.pickNextEntry (c.first), c.expected) << c.name;
        }
    }

    TEST (AutoDjOrder, changingTheOrderWhileWaitingDropsThePreparedChoiceAndPicksAgain)
    {
        Library library ({ { 0, 128.0, 5, true }, { 7, 128.0, 2, true }, { 0, 127.0, 7, true } });
        auto& dj = library.rig.dj;
        auto& slot = library.rig.processor.trackSlots[0];
        slot.key = 0;
        slot.bpm = 128.0;
        dj.state = AutoDj::waiting;
        dj.deck = 0;
        dj.currentEntry = 0;
        dj.playedEntries = { 0 };
        dj.nextEntry = 1;
        dj.mixPlanned = true;
        dj.mixStartBeat = 96.0;

        // In-order play also leads from entry 0 to entry 1, so the prepared mix must survive this
        // call. Smart then prefers entry 2, in the same key, which has to clear the plan, put
        // mixStartBeat back to -1 and start loading on deck 1, the one that is not playing.
        dj.setOrder (ql::autoDjInOrder);
        EXPECT_EQ (dj.nextEntry, 1);
        EXPECT_TRUE (dj.mixPlanned);

        dj.setOrder (ql::autoDjSmart);
        EXPECT_EQ (dj.nextEntry, 2);
        EXPECT_FALSE (dj.mixPlanned);
        EXPECT_EQ (dj.mixStartBeat, -1.0);
        EXPECT_EQ (dj.state, AutoDj::waiting);
        EXPECT_TRUE (library.rig.processor.trackSlots[1].loading);
    }

    TEST (AutoDjOrder, incomingDeckRangeWidensToReachThePlayingTempo)
    {
        // The ranges are indices of the tempoRange parameter. Reaching 140 from 128 takes about
        // +9.4 %, which moves index 1 to 2, and 128 from 100 takes +28 %, which moves 0 to 3. The
        // last row needs under 1 % yet stays at 2: a range that is already wide enough is not
        // narrowed.
        struct Case { double playing, incoming; int rangeBefore, rangeAfter; };
        const Case cases[] { { 140.0, 128.0, 1, 2 }, { 128.0, 127.0, 1, 1 }, { 128.0, 100.0, 0, 3 }, { 120.0, 121.0, 2, 2 } };

        for (const auto& c : cases)
        {
            Library library ({ { 0, c.playing, 5, true }, { 0, c.incoming, 5, true } });
            auto& rig = library.rig;
            PlanningRig::Deck playing, incoming;
            playing.bpm = c.playing;
            incoming.bpm = c.incoming;
            rig.setDeck (0, playing);
            rig.setDeck (1, incoming);
            // Together with the audio from setDeck, this makes slot 1 look as if the next entry
            // had finished loading, so prepareNextTrack can go on to plan the mix.
            rig.processor.trackSlots[1].path = rig.dj.getEntries()[1];
            rig.dj.setParameter ("tempoRange_b", (float) c.rangeBefore);
            rig.dj.state = AutoDj::waiting;
            rig.dj.deck = 0;
            rig.dj.currentEntry = 0;
            rig.dj.playedEntries = { 0 };
            rig.dj.nextEntry = 1;

            rig.dj.prepareNextTrack();
            ASSERT_TRUE (rig.dj.mixPlanned);
            EXPECT_EQ (rig.dj.getParameterValue ("tempoRange_b"), (float) c.rangeAfter) << c.playing << " " << c.incoming;
            // The incoming deck waits as a bass swap finds it at beat 0: fader closed, lows at -40
            // dB, and already synced.
            EXPECT_EQ (rig.dj.getParameterValue ("fader_b"), 0.0f);
            EXPECT_EQ (rig.dj.getParameterValue ("eqLow_b"), -40.0f);
            EXPECT_TRUE (rig.processor.syncEnabled[1].load());
        }
    }

    TEST (AutoDjStatus, describesEachState)
    {
        Library library ({ { 0, 120.0, 3, true }, { 7, 120.0, 6, true } });
        auto& rig = library.rig;
        auto& dj = rig.dj;
        auto& collection = rig.processor.collection;
        // Changes a copy and puts it back under the same path. Only the second track gets a title,
        // so the first one must show up by its file name without extension, t0.
        auto record = *collection.getTrack (dj.getEntries()[1]);
        record.title = "Second Song";
        collection.putTrack (record);

        PlanningRig::Deck playing;
        playing.nowBeat = 36.0;
        rig.setDeck (0, playing);
        rig.setDeck (1, {});
        rig.processor.trackSlots[0].path = dj.getEntries()[0];
        rig.processor.trackSlots[1].path = dj.getEntries()[1];
        rig.processor.trackSlots[0].key = 0;
        rig.processor.trackSlots[1].key = 7;

        dj.deck = 0;
        dj.currentEntry = 0;
        dj.nextEntry = 1;
        dj.bars = 16;
        EXPECT_EQ (dj.getStatusText(), "");

        dj.state = AutoDj::loading;
        EXPECT_EQ (dj.getStatusText(), "Loading t0");

        dj.state = AutoDj::waiting;
        EXPECT_EQ (dj.getStatusText(), "Loading next: Second Song");

        dj.mixPlanned = true;
        dj.plannedKind = ql::transitionBassSwap;
        dj.mixStartBeat = 100.0;  // 64 beats at 120 BPM: 32 s
        const auto planned = dj.getStatusText();
        EXPECT_TRUE (planned.startsWith ("Next: Second Song\n")) << planned;
        // E3->6 is the step in energy between the two records. What stands between the title line
        // and this ending is not checked.
        EXPECT_TRUE (planned.endsWith (" E3->6  BASS SWAP  in 0:32")) << planned;

        dj.state = AutoDj::mixing;
        dj.mixStartBeat = 27.0;   // nine beats in: the third bar of sixteen
        EXPECT_EQ (dj.getStatusText(), "Mixing into Second Song\nBASS SWAP  3/16");

        // A cut has no blend to count through, so the bar counter disappears.
        dj.plannedKind = ql::transitionCut;
        EXPECT_EQ (dj.getStatusText(), "Mixing into Second Song\nCUT");

        dj.state = AutoDj::lastTrack;
        EXPECT_EQ (dj.getStatusText(), "Last track");
    }
}
