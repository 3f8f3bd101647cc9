/*
 * Loads generated audio into a real SornProcessor and checks what reaches the deck slots, the
 * players, the collection and the preview player. A load returns at once and decodes on a loader
 * thread, and its result arrives through the message loop, so the tests pump that loop until the
 * loading flag drops before reading results. Player commands take effect in rendered audio blocks,
 * which is why tests post a command, render, and then look. DecoderProbe stands in for the decoder
 * where a test must hold a decode open or learn which thread freed the audio.
 */
#include <gtest/gtest.h>

#include "library/AnalysisSignals.h"
#include "library/TrackAudioLoader.h"
#include "support/MessageLoop.h"
#include "support/MixerRig.h"
#include "support/ScratchHome.h"
#include "support/SignalAnalysis.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

using ql::test::MixerRig;

namespace
{
    using ql::test::pumpUntil;

    /** A folder of generated audio files, removed afterwards. */
    struct AudioFolder
    {
        AudioFolder()
        {
            // The folder member already has its random name here, because member initialisers run
            // before the constructor body.
            folder.deleteRecursively();
            folder.createDirectory();
        }

        ~AudioFolder() { folder.deleteRecursively(); }

        /** A stereo 16-bit WAV holding a sine. */
        juce::File writeSine (const juce::String& name, double seconds, double rate, double hz, float amplitude) const
        {
            // The frame count is cut to a whole number, so 3.0 s at 48000 Hz gives the 144000
            // samples that the first test expects.
            const auto frames = (int) (seconds * rate);
            juce::AudioBuffer<float> buffer (2, frames);

            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * ql::test::pi * hz * i / rate));

            return writeBuffer (name, buffer, rate);
        }

        juce::File writeBuffer (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate) const
        {
            const auto file = folder.getChildFile (name);
            juce::WavAudioFormat wav;
            // The writer owns the stream once it is created. Both are destroyed when this method
            // returns, which completes the WAV header and flushes the data, so the caller gets a
            // finished file that can be loaded at once.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            return file;
        }

        juce::File writeText (const juce::String& name, const juce::String& text) const
        {
            // Used for files that exist but hold no audio: a load accepts them and then fails in
            // the decoder.
            const auto file = folder.getChildFile (name);
            file.replaceWithText (text);
            return file;
        }

        // A random name: tests run in parallel processes, and a clock-based name
        // let two of them share (and delete) one folder.
        juce::File folder = juce::File::createTempFile ("sorn-loading");
    };

    /** Records where every decoded track it made was let go of, and on which
        threads decoding ran; can hold a decode until its cancel flag (or, for
        previews, which have none, `release`) is set. */
    struct DecoderProbe
    {
        // The returned decoder and the deleters of its tracks keep a pointer to this probe, so the
        // probe must outlive the decoding and the tracks it has handed out. With no slowFileName
        // no named file matches, and each decode runs straight through.
        SornProcessor::TrackDecoder makeDecoder (juce::String slowFileName = {})
        {
            return [this, slowFileName] (const juce::File& file, const std::atomic<bool>* cancel) -> std::shared_ptr<ql::TrackAudio>
            {
                // Runs on the decoding thread, so the name read here is that of the thread the
                // processor chose. One wrong name leaves the flag false.
                char name[32] = {};
                pthread_getname_np (pthread_self(), name, sizeof (name));
                threadNamesRight = threadNamesRight && juce::String (name) == "Sorn loader";

                if (file.getFileName() == slowFileName)
                {
                    // Tests wait for this flag before they act, so that a newer load, a stop or a
                    // destruction hits a decode in progress and not one still queued.
                    slowStarted = true;

                    // At most 1000 waits of 5 ms, about 5 s, so a cancel that never comes fails
                    // the test instead of hanging it.
                    for (int i = 0; i < 1000 && ! release.load() && ! (cancel != nullptr && cancel->load()); ++i)
                        std::this_thread::sleep_for (std::chrono::milliseconds (5));

                    // Taken before the extra delay, so it tells whether the cancel flag ended the
                    // wait, not the time limit or `release`.
                    sawCancel = cancel != nullptr && cancel->load();
                    // Handing back audio regardless, as a decoder that finished its
                    // last chunk would; and late, after the newer load has landed.
                    std::this_thread::sleep_for (std::chrono::milliseconds (100));
                }

                // With the cancel flag set this may give nothing. The slow file is then decoded
                // again without the flag, so that there is a late result for the processor to
                // drop.
                auto decoded = ql::loadTrackAudio (file, cancel);

                if (decoded == nullptr && file.getFileName() == slowFileName)
                    decoded = ql::loadTrackAudio (file, nullptr);

                if (decoded == nullptr)
                    return nullptr;

                ++made;
                // The audio moves into an object with its own deleter, which runs on whichever
                // thread drops the last reference. That is how the probe learns where a track was
                // let go of.
                return { new ql::TrackAudio (std::move (*decoded)), [this] (ql::TrackAudio* audio)
                {
                    ++freed;
                    freedOffMessageThread = freedOffMessageThread || ! juce::MessageManager::existsAndIsCurrentThread();
                    delete audio;
                } };
            };
        }

        // Atomic because loader threads write them while the test thread polls them. `made` minus
        // `freed` is the number of probed tracks still held somewhere.
        std::atomic<int> made { 0 }, freed { 0 };
        // Both latch: one bad event changes the value, and later good ones do not restore it.
        std::atomic<bool> freedOffMessageThread { false }, threadNamesRight { true };
        std::atomic<bool> slowStarted { false }, sawCancel { false }, release { false };
    };
}

/** Every test gets an empty collection and store folder of its own. */
class TrackLoading : public testing::Test
{
protected:
    ql::test::ScratchHome home;
};

//==============================================================================
TEST_F (TrackLoading, aGeneratedFileLoadsOntoTheDeckFillsTheSlotAndPlays)
{
    AudioFolder files;
    const auto file = files.writeSine ("tone.wav", 3.0, 48000.0, 440.0, 0.5f);

    MixerRig rig (4);
    auto& processor = rig.processor;

    ASSERT_TRUE (processor.loadTrackIntoDeck (1, file));
    EXPECT_TRUE (processor.trackSlots[1].loading);
    // The version goes up once when a load starts and once when it ends, so it is 1 here and 2
    // after the wait.
    EXPECT_EQ (processor.trackSlots[1].version, 1);

    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[1].loading; }, 10000));

    const auto& slot = processor.trackSlots[1];
    ASSERT_NE (slot.audio, nullptr);
    EXPECT_EQ (slot.path, file.getFullPathName());
    EXPECT_EQ (slot.errorText, "");
    EXPECT_EQ (slot.version, 2);
    EXPECT_EQ (slot.audio->samples.getNumSamples(), 144000);
    // The other deck must be untouched by a load onto deck 1.
    EXPECT_FALSE (processor.trackSlots[0].loading);
    EXPECT_EQ (processor.trackSlots[0].audio, nullptr);

    // Played at 44.1 kHz, the 48 kHz file keeps its pitch.
    processor.deckPlayers[1].postCommand (ql::DeckCommandType::play);
    // The crossfader goes to the end where deck 1 is heard at full level, which the peak check
    // below relies on.
    rig.set ("xfader", 1.0f);
    rig.renderSeconds (1.5);

    EXPECT_TRUE (processor.deckPlayers[1].hasTrack.load());
    // Without rate conversion the tone would come out at 440 * 44100 / 48000 = 404.25 Hz, far
    // outside the tolerance.
    EXPECT_NEAR (ql::test::measurePitchHz (rig.output[0], 16384, rig.sampleRate), 440.0, 0.5);
    // At the level the analysis's auto-gain sets.
    EXPECT_NE (slot.gain, 0.0f);
    EXPECT_EQ (processor.trackGainDb[1].load(), slot.gain);
    // The gain is in decibels: the sine's peak of 0.5 would become about 0.25 at -6 dB. The check
    // above that the gain is not 0 matters, as at 0 dB this would pass even if no gain were
    // applied.
    EXPECT_NEAR (ql::test::peakOf (rig.output[0], 16384), 0.5f * std::pow (10.0f, slot.gain / 20.0f), 0.01f);
    rig.expectRealtimeSafe();
}

TEST_F (TrackLoading, aLoadedTrackIsAnalysedAndReanalysingRestoresItsGridAndGain)
{
    AudioFolder files;
    const auto kicks = files.writeBuffer ("kicks.wav", ql::test::makeKickTrack (44100.0, 126.0, 0.25, 20.0).buffer, 44100.0);

    SornProcessor processor;
    ASSERT_TRUE (processor.loadTrackIntoDeck (0, kicks));
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading; }, 20000));

    auto& slot = processor.trackSlots[0];
    // Length of one beat in seconds, about 0.476 at 126 BPM.
    const auto period = 60.0 / 126.0;
    ASSERT_NE (slot.audio, nullptr);
    EXPECT_EQ (slot.bpm, 126.0);
    // Any beat of the grid may be reported as the first. The remainder folds out whole beats, so
    // 0.25 and 0.726 both count as right, and only an offset of more than 20 ms from the nearest
    // beat fails.
    EXPECT_NEAR (std::remainder (slot.firstBeat - 0.25, period), 0.0, 0.02);
    EXPECT_EQ (processor.deckPlayers[0].gridBpm.load(), 126.0);
    EXPECT_EQ (processor.deckPlayers[0].gridFirstBeat.load(), slot.firstBeat);
    EXPECT_EQ (processor.trackGainDb[0].load(), slot.gain);
    EXPECT_NE (slot.gain, 0.0f);

    // Reanalysing brings back what an edit changed.
    const auto analysedGain = slot.gain;
    // The tempo is wiped in the slot, the collection and the player, and the applied gain is
    // reset, so the checks after the reanalysis cannot pass on values left from the first one.
    slot.bpm = 0.0;
    processor.collection.setBeatGrid (kicks.getFullPathName(), 0.0, 0.0);
    processor.deckPlayers[0].setBeatGrid (0.0, 0.0);
    processor.trackGainDb[0].store (0.0f);
    // Read before the request, since the end of the reanalysis is recognised by the version going
    // up.
    const auto version = slot.version;

    processor.reanalyseDeck (0);
    ASSERT_TRUE (pumpUntil ([&] { return slot.version > version; }, 20000));
    EXPECT_EQ (slot.bpm, 126.0);
    EXPECT_EQ (processor.deckPlayers[0].gridBpm.load(), 126.0);
    EXPECT_EQ (processor.trackGainDb[0].load(), analysedGain);
    EXPECT_EQ (processor.collection.getTrack (kicks.getFullPathName())->bpm, 126.0);

    // A reanalysis that finishes after another file was loaded leaves that file's
    // findings alone, whichever completes first.
    juce::AudioBuffer<float> quiet (2, 44100 * 3);
    // A new AudioBuffer does not zero its samples, so silence has to be written explicitly.
    quiet.clear();
    const auto silence = files.writeBuffer ("silence.wav", quiet, 44100.0);
    // The load follows without pumping the message loop, so the reanalysis of the kick track
    // cannot deliver its findings before the silent file has been requested.
    processor.reanalyseDeck (0);
    ASSERT_TRUE (processor.loadTrackIntoDeck (0, silence));
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading; }, 20000));
    // Nothing signals that a stale reanalysis was dropped, so the loop runs for a fixed 1.5 s to
    // give a late completion the chance to do its damage.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

    EXPECT_EQ (slot.path, silence.getFullPathName());
    // Silence has no tempo, so a 126 here would have come from the kick track.
    EXPECT_EQ (slot.bpm, 0.0);
    EXPECT_EQ (processor.deckPlayers[0].gridBpm.load(), 0.0);
    EXPECT_EQ (processor.trackGainDb[0].load(), slot.gain);
}

TEST_F (TrackLoading, aNewTrackJoinsTheCollectionAndAKnownOneKeepsItsRecord)
{
    AudioFolder files;
    SornProcessor processor;
    const auto fresh = files.writeSine ("Someone - Fresh.wav", 2.0, 44100.0, 440.0, 0.5f);
    const auto known = files.writeSine ("known.wav", 4.0, 44100.0, 440.0, 0.5f);

    ql::Track record;
    record.path = known.getFullPathName();
    record.title = "Known Title";
    record.artist = "Known Artist";
    // This mark makes the load take the stored values over instead of analysing the audio. The
    // record has to be in the collection before the load starts.
    record.analyzed = true;
    record.bpm = 128.5;
    record.firstBeat = 0.1;
    record.gain = -2.5f;
    record.cue = 1.5;
    record.hotcues[3] = 2.25;
    // An arbitrary time that shows below whether loading a known file stamps it anew.
    record.added = 1234;
    processor.collection.putTrack (record);

    ASSERT_TRUE (processor.loadTrackIntoDeck (0, fresh));
    ASSERT_TRUE (processor.loadTrackIntoDeck (1, known));
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading && ! processor.trackSlots[1].loading; }, 10000));

    // The new file is added with its tags and analysis.
    const auto* added = processor.collection.getTrack (fresh.getFullPathName());
    // An assertion, because the pointer is dereferenced from here on and is null when the file did
    // not join the collection.
    ASSERT_NE (added, nullptr);
    EXPECT_EQ (added->title, processor.trackSlots[0].title);
    EXPECT_TRUE (added->title.contains ("Fresh"));
    EXPECT_TRUE (added->analyzed);
    EXPECT_GT (added->added, 0);

    // The known one is not analysed again: the slot and the deck show the record.
    const auto& slot = processor.trackSlots[1];
    EXPECT_EQ (slot.title, "Known Title");
    EXPECT_EQ (slot.artist, "Known Artist");
    EXPECT_EQ (slot.bpm, 128.5);
    EXPECT_EQ (slot.hotCues[3], 2.25);
    EXPECT_EQ (processor.trackGainDb[1].load(), -2.5f);
    EXPECT_EQ (processor.deckPlayers[1].gridBpm.load(), 128.5);
    EXPECT_EQ (processor.collection.getTrack (known.getFullPathName())->added, 1234);

    // ...and the deck waits at the saved cue point.
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    // There is no rig in this test, so the processor is set up by hand with four outputs, and a
    // single block is run to make the player publish its position.
    processor.setPlayConfigDetails (0, 4, 44100.0, 256);
    processor.prepareToPlay (44100.0, 256);
    processor.processBlock (buffer, midi);
    // The deck is not playing. Had it moved during the block, the position would be off by 256 /
    // 44100 s, about 5.8 ms, well beyond the tolerance.
    EXPECT_NEAR (processor.deckPlayers[1].positionSeconds.load(), 1.5, 1.0e-6);
}

TEST_F (TrackLoading, aStorePreviewLoadedOntoADeckStaysOutOfTheCollection)
{
    SornProcessor processor;
    // What sets this file apart from an ordinary new one is its place under the store client's
    // previews folder, so it is generated elsewhere and moved there.
    const auto cache = processor.storeClient.getPreviewsFolder().getChildFile ("4242");
    ASSERT_TRUE (cache.createDirectory());
    AudioFolder files;
    const auto preview = cache.getChildFile ("preview.wav");
    ASSERT_TRUE (files.writeSine ("preview.wav", 1.0, 44100.0, 440.0, 0.5f).moveFileTo (preview));

    ASSERT_TRUE (processor.loadTrackIntoDeck (0, preview));
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading; }, 10000));

    // The load itself must succeed, otherwise the empty collection below would prove nothing.
    EXPECT_NE (processor.trackSlots[0].audio, nullptr);
    EXPECT_EQ (processor.collection.getTrack (preview.getFullPathName()), nullptr);
    EXPECT_TRUE (processor.collection.getTracks().empty());
}

TEST_F (TrackLoading, aMissingFileOrAFolderIsRefused)
{
    AudioFolder files;
    SornProcessor processor;

    // A path that does not exist, a directory, and an empty File.
    for (const auto& target : { files.folder.getChildFile ("gone.wav"), files.folder, juce::File() })
    {
        EXPECT_FALSE (processor.loadTrackIntoDeck (0, target)) << target.getFullPathName();
        EXPECT_FALSE (processor.trackSlots[0].loading);
        // A refusal happens before anything is changed: no version step, no new load generation,
        // so an earlier load would not be made stale by it.
        EXPECT_EQ (processor.trackSlots[0].version, 0);
        EXPECT_EQ (processor.loadGeneration[0], 0);
    }

    const auto file = files.writeSine ("tone.wav", 0.2, 44100.0, 440.0, 0.5f);
    // The file is good, so the deck number, just past either end of the range 0 to 1, must be the
    // reason for the refusal.
    EXPECT_FALSE (processor.loadTrackIntoDeck (2, file));
    EXPECT_FALSE (processor.loadTrackIntoDeck (-1, file));
}

TEST_F (TrackLoading, anUnreadableFileShowsCantReadAndItsName)
{
    AudioFolder files;
    SornProcessor processor;
    const auto file = files.writeText ("Not Music.mp3", "this is not an mp3 at all");

    // The file exists, so the request is accepted. That it holds no audio comes out later, in the
    // decoder.
    ASSERT_TRUE (processor.loadTrackIntoDeck (0, file));
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading; }, 10000));

    EXPECT_EQ (processor.trackSlots[0].errorText, "Can't read Not Music.mp3");
    EXPECT_EQ (processor.trackSlots[0].audio, nullptr);
    // A failed load ends with a version step too: 1 at the start, 2 at the failure.
    EXPECT_EQ (processor.trackSlots[0].version, 2);

    // A good file afterwards clears the message.
    ASSERT_TRUE (processor.loadTrackIntoDeck (0, files.writeSine ("ok.wav", 0.5, 44100.0, 440.0, 0.5f)));
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading; }, 10000));
    EXPECT_EQ (processor.trackSlots[0].errorText, "");
    EXPECT_NE (processor.trackSlots[0].audio, nullptr);
}

TEST_F (TrackLoading, aFailedLoadLeavesTheSlotOfThePlayingTrackAsItWasAndShowsTheError)
{
    AudioFolder files;
    const auto good = files.writeSine ("good.wav", 4.0, 44100.0, 440.0, 0.5f);
    const auto bad = files.writeText ("bad.wav", "no samples here");

    MixerRig rig (4);
    auto& processor = rig.processor;
    // References, so the checks below see the live slot and player, while `before` further down is
    // a copy.
    auto& slot = processor.trackSlots[0];
    auto& player = processor.deckPlayers[0];

    ASSERT_TRUE (processor.loadTrackIntoDeck (0, good));
    ASSERT_TRUE (pumpUntil ([&] { return ! slot.loading; }, 10000));
    // A rendered block lets the player take up the new track before play is posted.
    rig.renderSeconds (0.05);
    player.postCommand (ql::DeckCommandType::play);
    rig.renderSeconds (0.2);
    ASSERT_TRUE (player.playingPublished.load());

    processor.triggerHotCue (0, 1);  // empty: set where the deck is
    ASSERT_GE (slot.hotCues[1], 0.0);
    // The copy also shares ownership of the audio, so comparing the two pointers later tells
    // whether the slot still holds the same track.
    const auto before = slot;

    ASSERT_TRUE (processor.loadTrackIntoDeck (0, bad));
    ASSERT_TRUE (pumpUntil ([&] { return ! slot.loading; }, 10000));
    rig.renderSeconds (0.2);

    EXPECT_EQ (slot.errorText, "Can't read bad.wav");
    EXPECT_EQ (slot.audio, before.audio);
    EXPECT_EQ (slot.path, before.path);
    EXPECT_EQ (slot.title, before.title);
    EXPECT_EQ (slot.bpm, before.bpm);
    EXPECT_EQ (slot.hotCues, before.hotCues);
    // The version still moves on, although the track's details stay the same.
    EXPECT_GT (slot.version, before.version);
    EXPECT_TRUE (player.playingPublished.load());
    EXPECT_EQ (player.renderedTrack.load(), slot.audio.get()) << "the slot still describes what the deck plays";

    // The deck's own bookkeeping goes on: a new cue reaches the record.
    player.postCommand (ql::DeckCommandType::setCuePoint, 2.5);
    rig.renderSeconds (0.02);
    // Called directly instead of waiting for the timer. This step carries the cue point from the
    // player to the collection record, so the render above must come first.
    processor.timerCallback();
    ASSERT_NE (processor.collection.getTrack (good.getFullPathName()), nullptr);
    EXPECT_EQ (processor.collection.getTrack (good.getFullPathName())->cue, 2.5);
}

TEST_F (TrackLoading, aNewerLoadCancelsTheOlderAndTheOlderResultIsDropped)
{
    AudioFolder files;
    const auto older = files.writeSine ("older.wav", 1.0, 44100.0, 300.0, 0.5f);
    const auto newer = files.writeSine ("newer.wav", 1.0, 44100.0, 500.0, 0.5f);

    DecoderProbe probe;
    {
        // The inner scope destroys the processor before the final counts are read, and the probe,
        // declared outside it, is still there to count the last track.
        SornProcessor processor;
        processor.trackDecoder = probe.makeDecoder ("older.wav");

        ASSERT_TRUE (processor.loadTrackIntoDeck (0, older));
        ASSERT_TRUE (pumpUntil ([&] { return probe.slowStarted.load(); }, 10000));
        ASSERT_TRUE (processor.loadTrackIntoDeck (0, newer));

        ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading; }, 10000));
        EXPECT_EQ (processor.trackSlots[0].path, newer.getFullPathName());

        // The older decode saw its cancel flag; its late result changes nothing.
        ASSERT_TRUE (pumpUntil ([&] { return probe.made.load() == 2 && probe.freed.load() == 1; }, 10000));
        EXPECT_TRUE (probe.sawCancel.load());
        EXPECT_EQ (processor.trackSlots[0].path, newer.getFullPathName());
        EXPECT_EQ (processor.trackSlots[0].audio->file, newer.getFullPathName());
        // One step for each of the two starts and one for the newer result. A fourth would mean
        // that the dropped result had touched the slot.
        EXPECT_EQ (processor.trackSlots[0].version, 3);
        EXPECT_FALSE (processor.trackSlots[0].loading);
        // Each accepted load takes a new generation, which the older result no longer matches.
        EXPECT_EQ (processor.loadGeneration[0], 2);
    }

    // The second track goes when the processor that held it is destroyed.
    EXPECT_EQ (probe.freed.load(), 2);
    EXPECT_FALSE (probe.freedOffMessageThread.load());
    EXPECT_TRUE (probe.threadNamesRight.load());
}

TEST_F (TrackLoading, decodedAudioIsLetGoOfOnTheMessageThreadOnly)
{
    AudioFolder files;
    DecoderProbe probe;
    {
        MixerRig rig (4);
        auto& processor = rig.processor;
        processor.trackDecoder = probe.makeDecoder();

        // Load, play and replace a track twice on each deck and on the preview
        // player; the audio thread lets go of the replaced tracks into the
        // players' retired slots, which the message thread empties.
        for (int round = 0; round < 2; ++round)
        {
            for (int deck = 0; deck < 2; ++deck)
            {
                // Round and deck make each name unique, so round 1 on deck 0 loads "t10.wav" and
                // no file is overwritten while an earlier track still uses it.
                ASSERT_TRUE (processor.loadTrackIntoDeck (deck, files.writeSine ("t" + juce::String (round) + juce::String (deck) + ".wav",
                                                                                  0.5, 44100.0, 440.0, 0.5f)));
            }

            processor.playPreview (files.writeSine ("p" + juce::String (round) + ".wav", 0.5, 44100.0, 440.0, 0.5f), "id");
            ASSERT_TRUE (pumpUntil ([&] { return ! processor.trackSlots[0].loading && ! processor.trackSlots[1].loading
                                                 && ! processor.previewLoading; }, 10000));

            for (auto* player : { &processor.deckPlayers[0], &processor.deckPlayers[1], &processor.previewPlayer })
                player->postCommand (ql::DeckCommandType::play);

            // The swap to the new track happens while rendering. Without it there would be no
            // retired track to release below.
            rig.renderSeconds (0.2);

            for (auto* player : { &processor.deckPlayers[0], &processor.deckPlayers[1], &processor.previewPlayer })
                player->releaseRetiredTrack();

            // A reanalysis still holding the first track when it is replaced.
            processor.reanalyseDeck (0);
        }

        // Two rounds of two decks and one preview make six tracks. The three of the first round
        // have been replaced, and the other three stay in use until the rig goes.
        EXPECT_EQ (probe.made.load(), 6);
        EXPECT_TRUE (pumpUntil ([&] { return probe.freed.load() == 3; }, 10000));
        rig.expectRealtimeSafe();
    }

    // A reanalysis completion still queued holds its track until it runs.
    EXPECT_TRUE (pumpUntil ([&] { return probe.freed.load() == 6; }, 10000));
    EXPECT_FALSE (probe.freedOffMessageThread.load());
    EXPECT_TRUE (probe.threadNamesRight.load());
}

TEST_F (TrackLoading, destroyingTheProcessorWhileALoadDecodesCancelsItAndNothingReachesTheDeadProcessor)
{
    AudioFolder files;
    const auto file = files.writeSine ("slow.wav", 1.0, 44100.0, 440.0, 0.5f);
    DecoderProbe probe;

    auto processor = std::make_unique<SornProcessor>();
    processor->trackDecoder = probe.makeDecoder ("slow.wav");
    ASSERT_TRUE (processor->loadTrackIntoDeck (0, file));
    ASSERT_TRUE (pumpUntil ([&] { return probe.slowStarted.load(); }, 10000));

    const auto start = juce::Time::getMillisecondCounter();
    // Destruction has to cancel the running decode and wait for it. The limit below is shorter
    // than the probe's wait of about 5 s, so a decode that was never cancelled would exceed it.
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
    EXPECT_TRUE (probe.sawCancel.load());

    // The completion was posted before the pool let go; it must find the
    // processor gone and only drop the audio, here on the message thread.
    ASSERT_TRUE (pumpUntil ([&] { return probe.freed.load() == probe.made.load(); }, 3000));
    EXPECT_FALSE (probe.freedOffMessageThread.load());
}

//==============================================================================
TEST_F (TrackLoading, aPreviewPlaysOnTheHeadphonesAndReportsItsProgress)
{
    AudioFolder files;
    MixerRig rig (4);
    auto& processor = rig.processor;
    rig.set ("cueMix", 0.0f);

    processor.playPreview (files.writeSine ("preview.wav", 2.0, 44100.0, 440.0, 0.5f), "12345");
    EXPECT_TRUE (processor.previewLoading);
    // Progress stays at 0 while the preview is still being decoded.
    EXPECT_EQ (processor.getPreviewProgress(), 0.0);
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.previewLoading; }, 10000));

    EXPECT_FALSE (processor.previewStarted) << "no audio block has played it yet";
    EXPECT_EQ (processor.previewSourceId, "12345");
    EXPECT_EQ (processor.previewError, "");

    rig.renderSeconds (0.5);
    // The started flag is set through the message loop after audio has been rendered, so rendering
    // alone is not enough.
    EXPECT_TRUE (pumpUntil ([&] { return processor.previewStarted; }, 3000));
    EXPECT_NEAR (ql::test::peakOf (rig.output[2], 4096), 0.7f * 0.5f, 0.01f);
    // Exactly zero: the preview must not leak into the main output at all.
    EXPECT_EQ (ql::test::peakOf (rig.output[0]), 0.0f);
    // Half a second of a 2 s preview is 0.25. The tolerance of 0.06 allows for 0.12 s of playback.
    EXPECT_NEAR (processor.getPreviewProgress(), 0.25, 0.06);

    processor.stopPreview();
    EXPECT_EQ (processor.previewSourceId, "");
    EXPECT_EQ (processor.getPreviewProgress(), 0.0);
    // Drops the recorded half second of sound, which would otherwise count in the peak below.
    rig.forgetOutput();
    rig.renderSeconds (0.2);
    EXPECT_EQ (ql::test::peakOf (rig.output[2], 1024), 0.0f);
    rig.expectRealtimeSafe();
}

TEST_F (TrackLoading, aPreviewThatCannotBeReadOrIsStoppedWhileLoadingNeverPlays)
{
    AudioFolder files;
    MixerRig rig (4);
    auto& processor = rig.processor;

    processor.playPreview (files.writeText ("broken.mp3", "nothing here"), "1");
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.previewLoading; }, 10000));
    EXPECT_EQ (processor.previewError, "Can't read broken.mp3");
    EXPECT_FALSE (processor.previewStarted);

    // Stopped before its decode finishes: the preview must stay silent.
    DecoderProbe probe;
    // A preview's decode gets no cancel flag, so stopping it cannot cut the decode short. The
    // probe holds it until `release` is set, which puts the stop before the result.
    processor.trackDecoder = probe.makeDecoder ("late.wav");
    processor.playPreview (files.writeSine ("late.wav", 1.0, 44100.0, 440.0, 0.5f), "2");
    ASSERT_TRUE (pumpUntil ([&] { return probe.slowStarted.load(); }, 10000));
    processor.stopPreview();
    EXPECT_FALSE (processor.previewLoading);
    probe.release = true;

    // The finished audio is delivered and dropped without being played. The timeout is longer than
    // the probe's own limit of about 5 s.
    ASSERT_TRUE (pumpUntil ([&] { return probe.made.load() == 1 && probe.freed.load() == 1; }, 8000));
    EXPECT_FALSE (processor.previewStarted);
    rig.renderSeconds (0.3);
    // The recorded output was not cleared in this test, so the exact zero covers the unreadable
    // preview as well as the stopped one.
    EXPECT_EQ (ql::test::peakOf (rig.output[2]), 0.0f);
}
