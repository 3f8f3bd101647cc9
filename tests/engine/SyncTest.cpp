#include <gtest/gtest.h>

#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "engine/TempoRange.h"
#include "support/NetworkNamespace.h"
#include "support/RealtimeGuard.h"
#include "support/TrackSignals.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    double wrapToHalf (double x) { return x - std::floor (x + 0.5); }

    /** A prepared processor whose decks load generated tracks through the real
        loader, rendered block by block through processBlock with a timer tick
        every 33 ms of audio. */
    struct SyncRig
    {
        SyncRig()
        {
            processor.trackDecoder = [this] (const juce::File& file, const std::atomic<bool>*)
            {
                const juce::ScopedLock lock (tracksLock);
                return tracks[file.getFullPathName()];
            };

            processor.prepareToPlay (rate, blockSize);
            buffer.setSize (4, blockSize);
        }

        /** Loads a track of the given length onto a deck and sets its grid;
            waitStep is what to do while the loader works (by default, run the
            message loop a little). */
        std::shared_ptr<ql::TrackAudio> load (int deck, double bpm, double firstBeat, double seconds,
                                              const std::function<void()>& waitStep = {})
        {
            auto file = folder.getChildFile ("deck" + juce::String (deck) + "-" + juce::String (++loads) + ".wav");
            file.replaceWithText ("placeholder");
            auto audio = ql::test::makeRampTrack (seconds, rate);

            {
                const juce::ScopedLock lock (tracksLock);
                tracks[file.getFullPathName()] = audio;
            }

            EXPECT_TRUE (processor.loadTrackIntoDeck (deck, file));

            for (int i = 0; i < 500 && processor.trackSlots[(size_t) deck].audio != audio; ++i)
                waitStep ? waitStep() : (void) juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            EXPECT_EQ (processor.trackSlots[(size_t) deck].audio, audio);
            processor.setBeatGrid (deck, bpm, firstBeat);
            return audio;
        }

        void renderBlock()
        {
            juce::MidiBuffer midi;

            {
                ql::test::RealtimeGuard guard;
                processor.processBlock (buffer, midi);
                allocations += guard.allocations() + guard.deallocations() + guard.mutexLocks();
            }

            renderedSamples += blockSize;

            if (renderedSamples - lastTickSample >= (int64_t) (0.033 * rate))
            {
                lastTickSample = renderedSamples;
                processor.timerCallback();
            }
        }

        /** Renders for a while, calling check after every block. */
        template <typename Check>
        void renderSeconds (double seconds, Check&& check)
        {
            const auto blocks = (int) std::ceil (seconds * rate / blockSize);

            for (int i = 0; i < blocks; ++i)
            {
                renderBlock();
                check();
            }
        }

        void renderSeconds (double seconds) { renderSeconds (seconds, [] {}); }

        double getBeat (int deck) const
        {
            const auto& player = processor.deckPlayers[(size_t) deck];
            return (player.positionSeconds.load() - player.gridFirstBeat.load()) * player.gridBpm.load() / 60.0;
        }

        /** Deck b's beat phase minus deck a's, in beats within [-0.5, 0.5). */
        double getPhaseError (int a, int b) const { return wrapToHalf (getBeat (b) - getBeat (a)); }

        float getParameter (const juce::String& id) { return processor.getRawParameter (id)->load(); }

        void setParameter (const juce::String& id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        void expectRealtimeSafe() const
        {
            if (ql::test::RealtimeGuard::isAvailable())
                EXPECT_EQ (allocations, 0);
        }

        ~SyncRig() { folder.deleteRecursively(); }

        juce::File folder { [] {
            auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sorn-sync-" + juce::Uuid().toString());
            f.createDirectory();
            return f;
        }() };
        juce::CriticalSection tracksLock;
        std::map<juce::String, std::shared_ptr<ql::TrackAudio>> tracks;
        int loads = 0;

        SornProcessor processor;
        juce::AudioBuffer<float> buffer;
        int64_t renderedSamples = 0, lastTickSample = 0, allocations = 0;
    };
}

//==============================================================================
TEST (Sync, aSyncedDeckLocksToTheMasterAndStaysInPhaseForAMinute)
{
    SyncRig rig;
    rig.load (0, 120.0, 0.0, 75.0);
    rig.load (1, 128.0, 0.37, 75.0);

    rig.setParameter ("tempo_a", 0.5f);  // 8 %: deck A plays at 124.8 BPM
    rig.processor.setSync (1, true);
    ASSERT_EQ (rig.processor.masterDeck.load(), 0);
    ASSERT_TRUE (rig.processor.isSyncActive (1));
    ASSERT_FALSE (rig.processor.isSyncActive (0));

    rig.processor.seekDeck (1, 10.13, true);  // out of phase on purpose
    rig.processor.togglePlay (0);
    rig.processor.togglePlay (1);
    rig.renderSeconds (2.0);

    EXPECT_NEAR (rig.processor.getEffectiveTempo (0), 124.8, 1.0e-9);
    EXPECT_NEAR (rig.processor.getEffectiveTempo (1), 124.8, 1.0e-9);

    double worst = 0.0;
    rig.renderSeconds (60.0, [&] { worst = std::max (worst, std::abs (rig.getPhaseError (0, 1))); });

    EXPECT_LT (worst, 0.002);
    ASSERT_TRUE (rig.processor.deckPlayers[1].playingPublished.load());

    // The synced deck's tempo fader shows the tempo it plays at.
    EXPECT_NEAR (rig.getParameter ("tempo_b"), (124.8 / 128.0 - 1.0) / 0.08, 1.0e-4);
    EXPECT_NEAR (rig.getParameter ("tempo_a"), 0.5f, 1.0e-6);  // the master's own is left alone
    rig.expectRealtimeSafe();
}

TEST (Sync, switchingTheMasterHandsTheTempoOverAndUnsyncingKeepsIt)
{
    SyncRig rig;
    rig.load (0, 120.0, 0.0, 60.0);
    rig.load (1, 128.0, 0.37, 60.0);

    rig.setParameter ("tempo_a", 0.5f);
    rig.processor.setSync (1, true);
    rig.processor.togglePlay (0);
    rig.processor.togglePlay (1);
    rig.renderSeconds (3.0);

    // Deck A now follows deck B, which plays on at the tempo its fader was given.
    rig.processor.setSync (1, false);
    rig.processor.setSync (0, true);
    ASSERT_EQ (rig.processor.masterDeck.load(), 1);
    ASSERT_TRUE (rig.processor.isSyncActive (0));
    ASSERT_FALSE (rig.processor.isSyncActive (1));
    rig.renderSeconds (2.0);
    EXPECT_NEAR (rig.processor.getEffectiveTempo (1), 124.8, 0.01);
    EXPECT_NEAR (rig.processor.getEffectiveTempo (0), rig.processor.getEffectiveTempo (1), 1.0e-9);

    // Moving the new master's fader carries the follower with it.
    rig.setParameter ("tempo_b", 0.0f);
    rig.renderSeconds (3.0);
    double worst = 0.0;
    rig.renderSeconds (10.0, [&] { worst = std::max (worst, std::abs (rig.getPhaseError (1, 0))); });
    EXPECT_LT (worst, 0.002);
    EXPECT_NEAR (rig.processor.getEffectiveTempo (0), 128.0, 1.0e-9);
    EXPECT_NEAR (rig.getParameter ("tempo_a"), (128.0 / 120.0 - 1.0) / 0.08, 1.0e-4);

    // Un-synced, deck A plays on from its fader at the tempo it had.
    rig.processor.setSync (0, false);
    rig.renderSeconds (1.0);
    EXPECT_FALSE (rig.processor.isSyncActive (0));
    EXPECT_NEAR (rig.processor.getEffectiveTempo (0), 128.0, 0.01);
    rig.expectRealtimeSafe();
}

//==============================================================================
TEST (Sync, setSyncMakesTheOtherLoadedDeckTheMasterOrElseThisOne)
{
    struct Case
    {
        const char* what;
        bool otherLoaded;
        int masterBefore;
        bool on;
        int masterAfter;
    };

    const Case cases[] = {
        { "the other deck has a track", true, -1, true, 1 },
        { "it takes over from this deck", true, 0, true, 1 },
        { "no other track, no master", false, -1, true, 0 },
        { "no other track keeps a master", false, 1, true, 1 },
        { "off leaves the master", true, 1, false, 1 },
    };

    for (const auto& c : cases)
    {
        SyncRig rig;
        rig.load (0, 120.0, 0.0, 5.0);

        if (c.otherLoaded)
            rig.load (1, 125.0, 0.0, 5.0);

        rig.processor.masterDeck = c.masterBefore;
        rig.processor.syncEnabled[0] = ! c.on;
        const auto version = rig.processor.trackSlots[0].version;

        rig.processor.setSync (0, c.on);

        EXPECT_EQ (rig.processor.syncEnabled[0].load(), c.on) << c.what;
        EXPECT_EQ (rig.processor.masterDeck.load(), c.masterAfter) << c.what;
        EXPECT_EQ (rig.processor.trackSlots[0].version, version + 1) << c.what;
    }
}

TEST (Sync, withoutTheLinkADeckSyncsOnlyToTheOtherDeckAsMaster)
{
    struct Case
    {
        const char* what;
        bool syncA;
        int master;
        double tempoB;  // 0: deck B has no tempo
        bool active;
    };

    const Case cases[] = {
        { "synced to master B", true, 1, 125.0, true },
        { "not synced", false, 1, 125.0, false },
        { "A is the master itself", true, 0, 125.0, false },
        { "no master", true, -1, 125.0, false },
        { "the master has no tempo", true, 1, 0.0, false },
    };

    for (const auto& c : cases)
    {
        SyncRig rig;
        rig.load (0, 100.0, 0.0, 5.0);
        rig.load (1, c.tempoB, 0.0, 5.0);
        rig.setParameter ("tempoRange_a", 2.0f);  // 16 %
        rig.setParameter ("tempo_a", 0.5f);
        rig.processor.syncEnabled[0] = c.syncA;
        rig.processor.masterDeck = c.master;
        rig.renderSeconds (0.05);

        EXPECT_EQ (rig.processor.isSyncActive (0), c.active) << c.what;
        EXPECT_EQ (rig.processor.getLinkLeaderDeck(), -1) << c.what;
        EXPECT_NEAR (rig.processor.getEffectiveTempo (0), c.active ? 125.0 : 108.0, 1.0e-9) << c.what;
    }

    SyncRig empty;
    EXPECT_EQ (empty.processor.getEffectiveTempo (0), 0.0);
}

//==============================================================================
TEST (Sync, aTrackLoadedOntoAPlayingDeckIsCountedOnlyOnceItPlaysItself)
{
    SyncRig rig;
    rig.load (0, 120.0, 0.0, 20.0);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    ASSERT_TRUE (rig.processor.playCounted[0]);

    // The new track is in the slot while the deck still plays the old one.
    auto next = ql::test::makeRampTrack (10.0, rate);
    SornProcessor::LoadResult result;
    result.deck = 0;
    result.generation = rig.processor.loadGeneration[0];
    result.record.path = "/music/next.wav";
    result.record.cue = 2.0;
    result.audio = next;
    rig.processor.onTrackLoaded (result);
    ASSERT_FALSE (rig.processor.playCounted[0]);

    rig.processor.timerCallback();
    EXPECT_FALSE (rig.processor.playCounted[0]);

    rig.renderSeconds (0.2);
    EXPECT_EQ (rig.processor.deckPlayers[0].renderedTrack.load(), next.get());
    EXPECT_FALSE (rig.processor.playCounted[0]);

    // Played, stopped and played again: counted once.
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    EXPECT_TRUE (rig.processor.playCounted[0]);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    EXPECT_TRUE (rig.processor.playCounted[0]);
}

TEST (Sync, aPreviewEndsOnlyAfterItHasPlayed)
{
    SyncRig rig;
    auto file = rig.folder.getChildFile ("preview.wav");
    file.replaceWithText ("placeholder");
    rig.tracks[file.getFullPathName()] = ql::test::makeRampTrack (0.3, rate);

    rig.processor.playPreview (file, "store-42");

    for (int i = 0; i < 500 && rig.processor.previewLoading; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    ASSERT_FALSE (rig.processor.previewLoading);

    // Before the audio thread has taken it, the preview is not over.
    rig.processor.timerCallback();
    EXPECT_EQ (rig.processor.previewSourceId, "store-42");

    rig.renderSeconds (0.1);
    EXPECT_TRUE (rig.processor.previewPlayer.playingPublished.load());
    EXPECT_EQ (rig.processor.previewSourceId, "store-42");

    rig.renderSeconds (0.4);
    EXPECT_FALSE (rig.processor.previewPlayer.playingPublished.load());
    EXPECT_TRUE (rig.processor.previewSourceId.isEmpty());
}

//==============================================================================
namespace
{
    /** A link joined inside a private network namespace, so tests never meet the
        network or each other. */
    struct LinkRig : SyncRig
    {
        explicit LinkRig (const std::string& tag) : host (tag) {}

        bool enableLink (bool on)
        {
            bool result = false;
            host.run ([&] { result = processor.setLinkEnabled (on); });
            return result;
        }

        double getLinkTempo() const { return processor.linkHolder.getLink().readTimeline().tempo; }

        ql::test::NetworkNamespace host;
    };
}

TEST (SyncLink, turningTheLinkOnStartsItAtTheMastersTempoOrAt120)
{
    struct Case { const char* what; int master; double expected; };

    for (auto c : { Case { "no master", -1, 120.0 }, Case { "master A on its fader", 0, 104.0 },
                    Case { "a master without a track", 1, 120.0 } })
    {
        LinkRig rig ("start");

        if (! rig.host.isValid())
            GTEST_SKIP() << "network namespaces need root";

        rig.load (0, 100.0, 0.0, 5.0);
        rig.setParameter ("tempo_a", 0.5f);  // 8 %: 104 BPM
        rig.processor.masterDeck = c.master;
        const auto version = rig.processor.trackSlots[1].version;

        ASSERT_TRUE (rig.enableLink (true)) << c.what;
        EXPECT_TRUE (rig.processor.linkHolder.isEnabled());
        EXPECT_TRUE (rig.processor.linkHolder.getLink().isRunning());
        EXPECT_DOUBLE_EQ (rig.getLinkTempo(), c.expected) << c.what;
        EXPECT_EQ (rig.processor.trackSlots[1].version, version + 1);

        // On again changes nothing but the slots' versions.
        EXPECT_TRUE (rig.enableLink (true));
        EXPECT_EQ (rig.processor.trackSlots[1].version, version + 2);

        EXPECT_TRUE (rig.enableLink (false));
        EXPECT_FALSE (rig.processor.linkHolder.isEnabled());
        EXPECT_FALSE (rig.processor.linkHolder.getLink().isRunning());
        EXPECT_EQ (rig.processor.trackSlots[1].version, version + 3);
    }
}

TEST (SyncLink, withTheLinkTheMasterAndSyncedDecksFollowAndOnlyAnUnsyncedMasterLeads)
{
    LinkRig rig ("rules");

    if (! rig.host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    rig.load (0, 100.0, 0.0, 5.0);
    rig.load (1, 0.0, 0.0, 5.0);
    ASSERT_TRUE (rig.enableLink (true));

    struct Case { bool syncA; int master; bool activeA; int leader; };

    for (auto c : { Case { false, -1, false, -1 }, Case { true, -1, true, -1 }, Case { false, 0, true, 0 },
                    Case { true, 0, true, -1 }, Case { false, 1, false, -1 } })
    {
        rig.processor.syncEnabled[0] = c.syncA;
        rig.processor.masterDeck = c.master;
        EXPECT_EQ (rig.processor.isSyncActive (0), c.activeA) << c.syncA << " " << c.master;
        EXPECT_FALSE (rig.processor.isSyncActive (1));  // no tempo
        EXPECT_EQ (rig.processor.getLinkLeaderDeck(), c.leader) << c.syncA << " " << c.master;
    }

    rig.enableLink (false);
}

TEST (SyncLink, theLeaderPushesItsTempoOnlyWhenItChanges)
{
    LinkRig rig ("lead");

    if (! rig.host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    rig.load (0, 100.0, 0.0, 30.0);
    rig.processor.masterDeck = 0;
    ASSERT_TRUE (rig.enableLink (true));
    ASSERT_EQ (rig.processor.getLinkLeaderDeck(), 0);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.5);
    EXPECT_DOUBLE_EQ (rig.getLinkTempo(), 100.0);

    rig.setParameter ("tempo_a", 0.5f);
    rig.renderSeconds (0.5);
    EXPECT_DOUBLE_EQ (rig.getLinkTempo(), 104.0);
    EXPECT_NEAR (rig.processor.getEffectiveTempo (0), 104.0, 1.0e-9);  // it plays the link's tempo
    EXPECT_NEAR (rig.getParameter ("tempo_a"), 0.5f, 1.0e-6);          // and its fader stays its own

    // Another peer's leader sets a tempo: this one does not push back every tick.
    rig.processor.linkHolder.getLink().setTempo (126.0);
    rig.renderSeconds (0.5);
    EXPECT_DOUBLE_EQ (rig.getLinkTempo(), 126.0);

    rig.setParameter ("tempo_a", 0.25f);
    rig.renderSeconds (0.2);
    EXPECT_DOUBLE_EQ (rig.getLinkTempo(), 102.0);
    rig.expectRealtimeSafe();

    rig.enableLink (false);
}

TEST (SyncLink, aFollowerWidensItsTempoRangeToShowTheLinkTempoAndIsHeldWithinIt)
{
    struct Case { double linkTempo; int rangeBefore, rangeAfter; float tempo; };

    for (auto c : { Case { 106.0, 1, 1, 0.75f }, Case { 112.0, 1, 2, 0.75f }, Case { 130.0, 0, 3, 0.6f },
                    Case { 95.0, 3, 3, -0.1f }, Case { 400.0, 1, 3, 1.0f } })
    {
        LinkRig rig ("follow");

        if (! rig.host.isValid())
            GTEST_SKIP() << "network namespaces need root";

        rig.load (1, 100.0, 0.0, 30.0);
        rig.setParameter ("tempoRange_b", (float) c.rangeBefore);
        rig.processor.setSync (1, true);
        rig.processor.masterDeck = -1;
        ASSERT_TRUE (rig.enableLink (true));
        rig.processor.linkHolder.getLink().setTempo (c.linkTempo);
        rig.processor.togglePlay (1);
        rig.renderSeconds (0.5);

        EXPECT_EQ ((int) rig.getParameter ("tempoRange_b"), c.rangeAfter) << c.linkTempo;
        EXPECT_NEAR (rig.getParameter ("tempo_b"), c.tempo, 1.0e-4) << c.linkTempo;

        // However fast the link, the deck plays no faster than its widest range allows.
        EXPECT_NEAR (rig.processor.getEffectiveTempo (1), std::min (c.linkTempo, 150.0), 1.0e-6) << c.linkTempo;
        EXPECT_EQ (rig.processor.linkFollowDeck, 1);
        EXPECT_DOUBLE_EQ (rig.getLinkTempo(), c.linkTempo);  // a follower never pushes
        rig.enableLink (false);
    }
}

TEST (Sync, theTimerPublishesTheDevicesOutputLatencyInSeconds)
{
    SyncRig rig;
    rig.processor.outputLatencySeconds = 0.5;
    rig.processor.timerCallback();
    EXPECT_EQ (rig.processor.outputLatencySeconds.load(), 0.0);  // unknown

    for (auto [samples, seconds] : { std::pair { 441, 0.01 }, std::pair { 0, 0.0 }, std::pair { -5, 0.0 } })
    {
        rig.processor.outputLatencySamplesSource = [samples = samples] { return samples; };
        rig.processor.timerCallback();
        EXPECT_DOUBLE_EQ (rig.processor.outputLatencySeconds.load(), seconds) << samples;
    }
}

//==============================================================================
namespace
{
    void addRecord (SornProcessor& processor, const juce::String& path, double cue)
    {
        ql::Track record;
        record.path = path;
        record.cue = cue;
        processor.collection.putTrack (record);
    }

    /** The collection's record for a path, looked up afresh (records move). */
    ql::Track getRecord (SornProcessor& processor, const juce::String& path)
    {
        const auto* record = processor.collection.getTrack (path);
        EXPECT_NE (record, nullptr) << path;
        return record != nullptr ? *record : ql::Track {};
    }

    void handOver (SornProcessor& processor, int deck, const juce::String& path, double cue,
                   std::shared_ptr<ql::TrackAudio> audio)
    {
        SornProcessor::LoadResult result;
        result.deck = deck;
        result.generation = processor.loadGeneration[(size_t) deck];
        result.file = juce::File (path);
        result.record.path = path;
        result.record.cue = cue;
        result.audio = std::move (audio);
        processor.onTrackLoaded (result);
    }
}

TEST (SyncCollection, aTrackLoadedOntoAPlayingDeckKeepsItsOwnCueAndIsNotCountedForTheOldOne)
{
    SyncRig rig;
    const juce::String old = "/music/old.wav", next = "/music/next.wav";
    addRecord (rig.processor, old, 1.0);
    addRecord (rig.processor, next, 5.0);
    const auto record = [&] (const juce::String& path) { return getRecord (rig.processor, path); };

    handOver (rig.processor, 0, old, 1.0, ql::test::makeRampTrack (20.0, rate));
    rig.renderSeconds (0.1);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    ASSERT_EQ (record (old).playCount, 1);
    ASSERT_EQ (rig.processor.collection.getHistory()[0], old);

    // The deck still plays the old track when the new one fills the slot, and
    // when no audio runs at all it stays that way.
    handOver (rig.processor, 0, next, 5.0, ql::test::makeRampTrack (20.0, rate));

    for (int tick = 0; tick < 5; ++tick)
        rig.processor.timerCallback();

    EXPECT_EQ (record (next).cue, 5.0);
    EXPECT_EQ (record (next).playCount, 0);

    rig.renderSeconds (0.2);
    EXPECT_EQ (record (next).cue, 5.0);
    EXPECT_EQ (record (next).playCount, 0);

    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    rig.processor.togglePlay (0);
    rig.renderSeconds (0.2);
    EXPECT_EQ (record (next).playCount, 1);
    EXPECT_EQ (record (old).playCount, 1);
    EXPECT_EQ (rig.processor.collection.getHistory(), juce::StringArray (next, old));
}

TEST (SyncCollection, oneFileOnBothDecksKeepsTheCueThatChangedLast)
{
    SyncRig rig;
    const juce::String path = "/music/same.wav";
    addRecord (rig.processor, path, 1.0);
    const auto cue = [&] { return getRecord (rig.processor, path).cue; };
    handOver (rig.processor, 0, path, 1.0, ql::test::makeRampTrack (20.0, rate));
    handOver (rig.processor, 1, path, 1.0, ql::test::makeRampTrack (20.0, rate));
    rig.renderSeconds (0.1);

    rig.processor.deckPlayers[1].postCommand (ql::DeckCommandType::setCuePoint, 3.0);
    rig.renderSeconds (0.1);
    EXPECT_EQ (cue(), 3.0);

    // Nothing changes any more, so nothing is written: the save is not put off forever.
    const auto changes = rig.processor.collection.getChangeCount();
    rig.renderSeconds (0.5);
    EXPECT_EQ (rig.processor.collection.getChangeCount(), changes);
    EXPECT_EQ (cue(), 3.0);

    rig.processor.deckPlayers[0].postCommand (ql::DeckCommandType::setCuePoint, 2.0);
    rig.renderSeconds (0.1);
    EXPECT_EQ (cue(), 2.0);
}

//==============================================================================
namespace
{
    /** What a deck plays right now: its tempo in BPM (without the phase
        correction) and its beat on its own grid. */
    double getTempo (const SornProcessor& processor, int deck)
    {
        const auto& player = processor.deckPlayers[(size_t) deck];
        return player.tempoRatio.load() * player.gridBpm.load();
    }

    /** Two decks rendered through processBlock, with the link joined inside a
        private namespace when asked, and what a listener would notice measured
        block by block: the largest tempo step of a deck that plays, the largest
        jump of its beat against the beats its rate accounts for, and the phase of
        deck B against deck A (in B's beats; the octave says how many of B's beats
        one of A's makes). */
    struct TempoWatch
    {
        explicit TempoWatch (bool linkOn) : link ("watch"), useLink (linkOn) {}

        bool ready() const { return ! useLink || link.host.isValid(); }

        void enableLink()
        {
            if (useLink)
                ASSERT_TRUE (link.enableLink (true));

            pacedFrom = link.renderedSamples;
            pacingStart = std::chrono::steady_clock::now();
        }

        /** The link's beat runs on the steady clock, so with the link the blocks
            are rendered no faster than a sound card would take them. */
        void pace()
        {
            if (! useLink)
                return;

            const auto due = pacingStart + std::chrono::microseconds ((int64_t) ((double) (link.renderedSamples - pacedFrom) / rate * 1.0e6));
            std::this_thread::sleep_until (due);

            // A test descheduled on a busy machine is a sound card's dropout: the
            // link's beat runs on while no block is rendered, and the decks rightly
            // jump to meet it. Such a block tells nothing about the sync.
            const auto late = std::max (std::chrono::steady_clock::duration::zero(), std::chrono::steady_clock::now() - due);
            dropout = late - lastLate > std::chrono::milliseconds (10);
            dropouts += dropout ? 1 : 0;
            lastLate = late;
        }

        /** Watches the phase for a while; a dropout on the way (with the link)
            throws the decks off the link's beat, so they are given time to lock
            again and watched anew. */
        void renderLocked (double seconds)
        {
            for (int attempt = 0; attempt < 5; ++attempt)
            {
                const auto before = dropouts;
                resetFigures();
                render (seconds, true);

                if (dropouts == before)
                    return;

                render (5.0);
            }

            ADD_FAILURE() << "the machine is too busy to render in time";
        }

        ~TempoWatch()
        {
            if (useLink && link.host.isValid())
                link.enableLink (false);
        }

        SyncRig& rig() { return link; }
        SornProcessor& processor() { return link.processor; }

        void resetFigures() { largestStep = { 0.0, 0.0 }; largestJump = { 0.0, 0.0 }; worstPhase = 0.0; }

        void render (double seconds, bool watchPhase = false)
        {
            std::array<double, 2> lastTempo {}, lastBeat {}, lastRatio {};
            std::array<bool, 2> wasPlaying {};

            const auto sample = [&]
            {
                for (int d = 0; d < 2; ++d)
                {
                    const auto& player = processor().deckPlayers[(size_t) d];
                    lastTempo[(size_t) d] = getTempo (processor(), d);
                    lastBeat[(size_t) d] = link.getBeat (d);
                    lastRatio[(size_t) d] = player.ratePublished.load();
                    wasPlaying[(size_t) d] = player.playingPublished.load();
                }
            };

            sample();

            link.renderSeconds (seconds, [&]
            {
                for (int d = 0; d < 2; ++d)
                {
                    const auto& player = processor().deckPlayers[(size_t) d];

                    if (wasPlaying[(size_t) d] && player.playingPublished.load())
                    {
                        const auto i = (size_t) d;
                        largestStep[i] = std::max (largestStep[i], std::abs (getTempo (processor(), d) - lastTempo[i]));

                        // The beats the block should have advanced at the rate it was heard at.
                        const auto expected = player.ratePublished.load() * player.gridBpm.load() / 60.0 * blockSize / rate;
                        if (! dropout)
                            largestJump[i] = std::max (largestJump[i], std::abs (link.getBeat (d) - lastBeat[i] - expected));
                    }
                }

                if (watchPhase)
                    worstPhase = std::max (worstPhase, std::abs (getPhase()));

                pace();

                sample();
            });
        }

        /** In half time either of A's two beats may carry B's beat: the nearer counts. */
        void renderToTick()
        {
            do
                render (0.5 * blockSize / rate);  // one block
            while (link.renderedSamples != link.lastTickSample);
        }

        /** A load while the decks play on: a sound card does not wait for the loader. */
        void loadPlaying (int deck, double bpm)
        {
            link.load (deck, bpm, 0.0, 60.0, [this] { renderWaiting(); });
        }

        void renderWaiting()
        {
            render (0.5 * blockSize / rate);  // one block
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        double getPhase() const
        {
            if (octave < 1.0)
                return 0.5 * wrapToHalf (2.0 * link.getBeat (1) - link.getBeat (0));

            return wrapToHalf (link.getBeat (1) - octave * link.getBeat (0));
        }

        LinkRig link;
        bool useLink;
        int64_t pacedFrom = 0;
        std::chrono::steady_clock::time_point pacingStart;
        std::chrono::steady_clock::duration lastLate {};
        bool dropout = false;
        int dropouts = 0;
        double octave = 1.0;
        std::array<double, 2> largestStep {}, largestJump {};
        double worstPhase = 0.0;
    };

    enum class Master { playing, stopped, loadFails, handedOver };

    // What a tempo fader step (0.0001) is at 50 % on a track of up to 200 BPM.
    constexpr double fadersResolutionBpm = 0.01;
}

TEST (Sync, theDecksHoldTempoAndPhaseWhateverHappensToTheMasterWithOrWithoutTheLink)
{
    struct Row
    {
        const char* what;
        bool link;
        Master master;
        double bpmA, bpmB;
        double octave;     // B's beats per beat of A once locked
    };

    const Row rows[] = {
        { "inside the range",                    false, Master::playing,    120.0, 124.0, 1.0 },
        { "inside the range, link",              true,  Master::playing,    120.0, 124.0, 1.0 },
        { "beyond the range",                    false, Master::playing,    100.0, 128.0, 1.0 },
        { "beyond the range, link",              true,  Master::playing,    100.0, 128.0, 1.0 },
        { "double time",                         false, Master::playing,     90.0, 172.0, 2.0 },
        { "double time, link",                   true,  Master::playing,     90.0, 172.0, 2.0 },
        { "half time",                           false, Master::playing,    172.0,  90.0, 0.5 },
        { "half time, link",                     true,  Master::playing,    172.0,  90.0, 0.5 },
        { "master stopped",                      false, Master::stopped,    120.0, 128.0, 1.0 },
        { "master stopped, link",                true,  Master::stopped,    120.0, 128.0, 1.0 },
        { "master's next load fails",            false, Master::loadFails,  120.0, 128.0, 1.0 },
        { "master's next load fails, link",      true,  Master::loadFails,  120.0, 128.0, 1.0 },
        { "master handed over beyond the range", false, Master::handedOver, 100.0, 128.0, 1.0 },
        { "master handed over, double time",     false, Master::handedOver,  90.0, 172.0, 2.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        TempoWatch watch (row.link);

        if (! watch.ready())
            GTEST_SKIP() << "network namespaces need root";

        auto& rig = watch.rig();
        auto& processor = watch.processor();
        watch.octave = row.octave;

        rig.load (0, row.bpmA, 0.0, 60.0);
        rig.load (1, row.bpmB, 0.37, 60.0);
        processor.setSync (1, true);  // A is the master and, with the link, leads it
        watch.enableLink();
        processor.togglePlay (0);
        processor.togglePlay (1);
        watch.render (2.5);

        // Locked: B plays A's tempo in the octave nearest its own, in phase.
        const auto expectedB = row.bpmA * row.octave;
        watch.renderLocked (2.0);
        EXPECT_NEAR (getTempo (processor, 0), row.bpmA, 1.0e-6);
        EXPECT_NEAR (getTempo (processor, 1), expectedB, 1.0e-6);
        EXPECT_LT (watch.worstPhase, 0.002);
        EXPECT_LT (watch.largestStep[1], 1.0e-6);

        // The tempo fader of the synced deck shows the tempo it plays at.
        const auto range = ql::getTempoRangePercent ((int) rig.getParameter ("tempoRange_b")) / 100.0;
        EXPECT_NEAR (1.0 + rig.getParameter ("tempo_b") * range, expectedB / row.bpmB, 1.0e-5);

        if (row.master == Master::playing)
        {
            rig.expectRealtimeSafe();
            continue;
        }

        if (row.master == Master::handedOver)
        {
            // The DJ nudges A's fader and, before the timer has shown B's new
            // tempo on B's fader, presses SYNC on A: B takes over at the tempo
            // it plays at.
            watch.renderToTick();
            rig.setParameter ("tempo_a", 0.25f);  // 8 %: +2 %
            watch.render (1.5 * blockSize / rate);  // two blocks: B follows a block behind
            ASSERT_NE (rig.renderedSamples, rig.lastTickSample);  // no tick since
            processor.setSync (0, true);
            ASSERT_EQ (processor.masterDeck.load(), 1);
            watch.resetFigures();
            watch.render (3.0, true);
            // To the fader's resolution: a step of 0.0001 is 0.005 % on the widest range.
            EXPECT_NEAR (getTempo (processor, 0), row.bpmA * 1.02, fadersResolutionBpm);
            EXPECT_NEAR (getTempo (processor, 1), expectedB * 1.02, fadersResolutionBpm);
            EXPECT_LT (watch.largestStep[0], fadersResolutionBpm);
            EXPECT_LT (watch.largestStep[1], fadersResolutionBpm);
            EXPECT_LT (watch.largestJump[1], 0.002);
            EXPECT_LT (watch.worstPhase, 0.002);
            rig.expectRealtimeSafe();
            continue;
        }

        // The DJ mixes into B and stops A, moving its fader at once (just after a
        // timer tick, so that two blocks pass before the next); then everything
        // done to A leaves B alone.
        watch.resetFigures();
        watch.renderToTick();
        processor.togglePlay (0);
        rig.setParameter ("tempo_a", 0.25f);
        watch.render (1.0);

        if (row.master == Master::loadFails)
        {
            auto broken = rig.folder.getChildFile ("broken.wav");
            broken.replaceWithText ("not audio");
            ASSERT_TRUE (processor.loadTrackIntoDeck (0, broken));

            for (int i = 0; i < 500 && processor.trackSlots[0].loading; ++i)
                watch.renderWaiting();

            // The stopped master keeps its track (only the error shows), and
            // nothing of the failed load reaches B.
            ASSERT_TRUE (processor.trackSlots[0].hasLoadFailed());
            ASSERT_NE (processor.trackSlots[0].audio, nullptr);
            watch.render (1.0);
        }

        rig.setParameter ("tempo_a", 0.5f);
        watch.render (1.0);
        watch.loadPlaying (0, 132.0);
        watch.render (1.0);
        processor.togglePlay (0);
        watch.render (2.0);

        // B now leads on its fader, which holds its tempo to the fader's resolution.
        ASSERT_TRUE (processor.deckPlayers[1].playingPublished.load());
        EXPECT_NEAR (getTempo (processor, 1), expectedB, fadersResolutionBpm);
        EXPECT_LT (watch.largestStep[1], fadersResolutionBpm);
        EXPECT_LT (watch.largestJump[1], 0.002);
        EXPECT_TRUE (processor.deckPlayers[0].playingPublished.load());
        rig.expectRealtimeSafe();
    }
}

namespace
{
    /** The value a saved processor state holds for a parameter. */
    float getSavedParameter (SornProcessor& processor, const juce::String& id)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

        if (xml != nullptr)
            for (auto* child : xml->getChildIterator())
                if (child->getStringAttribute ("id") == id)
                    return (float) child->getDoubleAttribute ("value");

        ADD_FAILURE() << "no saved " << id;
        return -100.0f;
    }
}

TEST (Sync, aTempoRangeWidenedForFollowingReturnsToTheDjsChoiceAndIsNeverSavedAsIt)
{
    enum class Release { syncOff, linkOff };

    struct Row
    {
        const char* what;
        bool link;
        double bpmB;
        int widened;        // the range index the follower needs at 100 BPM
        double tempoB;      // the tempo B follows when it lets go
        Release release;
        bool backAtOnce;    // that tempo fits the DJ's range: back as it lets go
        int djPick;         // a range the DJ picks later while following at 100 BPM
    };

    const Row rows[] = {
        { "sync off, the tempo fits the DJ's range", false, 112.0, 2, 104.0, Release::syncOff, true,  3 },
        { "sync off, beyond the DJ's range",         false, 128.0, 3, 100.0, Release::syncOff, false, 2 },
        { "link off, the tempo fits the DJ's range", true,  112.0, 2, 104.0, Release::linkOff, true,  3 },
    };

    const auto setFollowedTempo = [] (TempoWatch& watch, bool link, double bpm)
    {
        if (link)
            watch.processor().linkHolder.getLink().setTempo (bpm);
        else
            watch.rig().setParameter ("tempo_a", (float) ((bpm / 100.0 - 1.0) / 0.08));
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        TempoWatch watch (row.link);

        if (! watch.ready())
            GTEST_SKIP() << "network namespaces need root";

        auto& rig = watch.rig();
        auto& processor = watch.processor();
        rig.load (0, 100.0, 0.0, 60.0);
        rig.load (1, row.bpmB, 0.0, 60.0);
        rig.setParameter ("tempoRange_b", 1.0f);  // the DJ's 8 %
        processor.setSync (1, true);

        if (row.link)
        {
            // B follows the link alone; the link's tempo comes from elsewhere.
            processor.masterDeck = -1;
            watch.enableLink();
        }
        else
        {
            processor.togglePlay (0);
        }

        setFollowedTempo (watch, row.link, 100.0);
        processor.togglePlay (1);
        watch.render (1.0);

        ASSERT_NEAR (getTempo (processor, 1), 100.0, 1.0e-6);
        EXPECT_EQ ((int) rig.getParameter ("tempoRange_b"), row.widened);
        EXPECT_EQ ((int) getSavedParameter (processor, "tempoRange_b"), 1);

        setFollowedTempo (watch, row.link, row.tempoB);
        watch.render (0.5);
        ASSERT_NEAR (getTempo (processor, 1), row.tempoB, 1.0e-6);

        watch.resetFigures();

        if (row.release == Release::syncOff)
            processor.setSync (1, false);
        else
            ASSERT_TRUE (watch.link.enableLink (false));

        watch.render (1.0);
        EXPECT_FALSE (processor.isSyncActive (1));
        EXPECT_NEAR (getTempo (processor, 1), row.tempoB, fadersResolutionBpm);  // playing on at the tempo it had
        EXPECT_LT (watch.largestStep[1], fadersResolutionBpm);
        EXPECT_EQ ((int) rig.getParameter ("tempoRange_b"), row.backAtOnce ? 1 : row.widened);
        EXPECT_EQ ((int) getSavedParameter (processor, "tempoRange_b"), 1);

        // Stopped, the deck can take the DJ's range back without a sound.
        processor.togglePlay (1);
        watch.render (0.2);
        EXPECT_EQ ((int) rig.getParameter ("tempoRange_b"), 1);
        EXPECT_EQ (processor.getChosenTempoRange (1), 1);

        // A range the DJ picks while the program had widened it is the DJ's choice.
        processor.setSync (1, true);
        processor.togglePlay (1);
        watch.render (0.5);
        rig.setParameter ("tempoRange_b", (float) row.djPick);
        watch.render (0.2);
        processor.setSync (1, false);
        processor.togglePlay (1);
        watch.render (0.2);
        EXPECT_EQ ((int) rig.getParameter ("tempoRange_b"), row.djPick);
        rig.expectRealtimeSafe();
    }
}

TEST (Sync, aFollowerKeepsItsOctaveWhileTheMastersTempoCrossesTheMidpointBetweenTwo)
{
    TempoWatch watch (false);
    auto& rig = watch.rig();
    auto& processor = watch.processor();
    rig.load (0, 120.0, 0.0, 60.0);
    rig.load (1, 120.0, 0.2, 60.0);
    rig.setParameter ("tempoRange_a", 3.0f);  // 50 %
    rig.setParameter ("tempo_a", 0.6f);       // 156 BPM: B follows it at 156, not 78
    processor.setSync (1, true);
    processor.togglePlay (0);
    processor.togglePlay (1);
    watch.render (2.0);
    ASSERT_NEAR (getTempo (processor, 1), 156.0, 1.0e-3);  // the float fader

    // The DJ pushes A up to 174 BPM, past 120 x sqrt 2 (170 BPM), where half
    // time would be the nearer octave: B rides on with A instead of dropping.
    watch.resetFigures();

    for (auto tempo = 0.6f; tempo <= 0.9f; tempo += 0.01f)
    {
        rig.setParameter ("tempo_a", tempo);
        watch.render (0.05);
    }

    watch.render (1.0, true);
    EXPECT_NEAR (getTempo (processor, 1), getTempo (processor, 0), 1.0e-6);
    EXPECT_GT (getTempo (processor, 1), 170.0);
    EXPECT_LT (watch.largestStep[1], 1.0);
    EXPECT_LT (watch.worstPhase, 0.002);
    rig.expectRealtimeSafe();
}
