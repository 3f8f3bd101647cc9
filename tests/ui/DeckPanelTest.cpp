/*
 * Drives the deck panel and the main window as a user does, with real mouse events, file drops and
 * typed text, and checks what the processor and the screen show afterwards. Audio runs only when a
 * test asks: RenderedProcessor renders blocks on the test's own thread, and a posted deck command
 * takes effect in the next rendered block. The usual order is therefore act, render, refresh the
 * view, then compare. Tests named MainWindow load real WAV files through a whole SornEditor, while
 * the DeckPanelInWindow fixture puts a silent track straight into deck 1 and refreshes its panel
 * by hand.
 */
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "midi/MidiAction.h"
#include "ui/DeckPanel.h"
#include "ui/MidiLearnChoices.h"
#include "ui/SornEditor.h"
#include "ui/WaveformDrawing.h"

#include "browser/BrowserTestSupport.h"
#include "ui/UiTestHarness.h"

#include "support/AudioFiles.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    /** Writes a stereo sine to a WAV file in a fresh folder that goes with it. */
    struct GeneratedTrackFile
    {
        GeneratedTrackFile (const juce::String& name, double hz, double seconds)
        {
            folder.createDirectory();
            file = folder.getChildFile (name + ".wav");
            const auto sine = ql::test::makeSines (2, (int) (seconds * sampleRate), sampleRate, { hz, hz }, 0.5f);
            EXPECT_TRUE (ql::test::writeAudioFile (file, sine, sampleRate));
        }

        // Deletes the folder with its contents, so further files a test writes beside the WAV,
        // such as broken.wav, need no clean-up of their own.
        ~GeneratedTrackFile() { folder.deleteRecursively(); }

        // The random hex suffix keeps two tracks of one test, or two test runs at once, in
        // separate folders. As a member initialiser it is set before the constructor body creates
        // the folder.
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("sorn-deck-panel-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        juce::File file;
    };

    /** A processor that renders blocks on demand, as the audio callback would. */
    struct RenderedProcessor
    {
        RenderedProcessor() { processor.prepareToPlay (sampleRate, blockSize); }

        // One block is 512 / 44100 s, about 11.6 ms, so render (100) moves a deck playing at
        // normal speed on by about 1.16 s. The same buffer goes into each call, and afterwards the
        // tests see what the last block left in it.
        void render (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
                processor.processBlock (out, midi);
        }

        /** Pumps messages and renders until the deck plays the loaded file. */
        bool waitForLoad (int deck, int timeoutMs = 10000)
        {
            // A deadline on the wall clock, not a number of blocks: a load that never finishes
            // makes this return false instead of hanging the test.
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            while (juce::Time::getMillisecondCounter() < end)
            {
                // Both halves are needed in each turn: messages let the load report back, and a
                // block lets the player take up the new audio. A deck that is already playing
                // moves on meanwhile, by one block a turn.
                ql::test::pumpMessages (10);
                render (1);
                const auto& slot = processor.trackSlots[(size_t) deck];

                // A finished load is not enough. The player must also show the very audio object
                // the slot holds, or a test could go on while the deck still has its previous
                // track.
                if (! slot.loading && slot.audio != nullptr && ql::playerShowsTrack (processor.deckPlayers[(size_t) deck], slot.audio.get()))
                    return true;
            }

            return false;
        }

        double position (int deck) const { return processor.deckPlayers[(size_t) deck].positionSeconds.load(); }

        // Declared before the processor, so it is set up first and torn down last. The processor
        // then never lives outside the temporary configuration folder; with the order swapped it
        // would be built before that folder is in place.
        ql::test::ScopedConfigHome configHome;   // the loads add to a collection of the test's own
        SornProcessor processor;
        juce::AudioBuffer<float> out { 4, blockSize };
        juce::MidiBuffer midi;
    };

    /** The x of the overview's white playhead column, or -1. */
    int findPlayhead (ql::OverviewWaveform& view)
    {
        // Rendered at scale 1, so the x returned is in the component's own pixels and two results
        // can be subtracted.
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), false, 1.0f);

        for (int x = 0; x < image.getWidth(); ++x)
        {
            // One row near the top is enough, as the playhead is a full column. The first pixel
            // from the left with red, green and blue all above 240 counts as white.
            const auto c = image.getPixelAt (x, 2);
            if (c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240)
                return x;
        }

        return -1;
    }

    // Sends the files in through the window's peer, so JUCE itself finds the component under the
    // point and asks whether it wants them. The centre of the target is converted to the host's
    // coordinates first, because the peer knows nothing of the target's own.
    void dropFiles (ql::test::TestWindow& window, juce::Component& target, const juce::StringArray& files)
    {
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.position = window.getHost().getLocalPoint (&target, target.getLocalBounds().getCentre());
        auto* peer = window.getPeer();
        peer->handleDragMove (info);
        peer->handleDragDrop (info);
        // JUCE hands the drop to the component through the message queue, so without this the
        // files would not have arrived when the function returns.
        ql::test::pumpMessages (20);
    }

    double zeroCrossingsPerSecond (const juce::AudioBuffer<float>& b, int channel)
    {
        // Counts changes of sign, with zero taken as positive. A sine changes sign twice per
        // cycle, hence the division by two below.
        int crossings = 0;
        for (int i = 1; i < b.getNumSamples(); ++i)
            crossings += (b.getSample (channel, i - 1) < 0.0f) != (b.getSample (channel, i) < 0.0f);
        // Over 512 samples each crossing is worth 44100 / 512 / 2, about 43 Hz. A 440 Hz sine
        // gives 10 or 11 crossings, so 430.7 or 473.7, which is why the caller allows a deviation
        // of 45.
        return crossings / 2.0 * sampleRate / b.getNumSamples();
    }

    //==============================================================================
    // The whole path a DJ takes: a file dropped from the file manager onto deck A
    // loads, PLAY starts it, the playhead moves, a hot cue is set and recalled,
    // the tempo fader changes the rate, and the master output carries the track.
    TEST (MainWindow, aDroppedTrackLoadsPlaysCuesAndChangesTempoThroughThePanels)
    {
        GeneratedTrackFile trackA ("sine-440", 440.0, 12.0), trackB ("sine-660", 660.0, 12.0);
        RenderedProcessor rig;
        auto& processor = rig.processor;
        SornEditor editor (processor);
        ql::test::TestWindow window (editor, SornEditor::startWidth, SornEditor::startHeight);
        ql::test::TestMouse mouse (window);
        auto& deck = editor.deckA;

        // notes.txt is never written and comes first in the list, so the deck has to pass over it
        // to reach the WAV.
        dropFiles (window, deck, { trackA.folder.getChildFile ("notes.txt").getFullPathName(), trackA.file.getFullPathName() });
        ASSERT_TRUE (rig.waitForLoad (0));
        // Called by hand so that the texts and buttons are up to date now, without waiting for the
        // editor's own timer.
        editor.timerCallback();
        EXPECT_EQ (deck.getTrackText(), "sine-440");
        EXPECT_EQ (deck.playButton.getButtonText(), "PLAY");

        mouse.click (deck.playButton, deck.playButton.getLocalBounds().getCentre());
        rig.render (4);
        editor.timerCallback();
        ASSERT_TRUE (processor.deckPlayers[0].playingPublished.load());
        EXPECT_EQ (deck.playButton.getButtonText(), "PAUSE");
        EXPECT_TRUE (deck.playButton.getToggleState());

        const auto playheadBefore = findPlayhead (deck.overview);
        rig.render (170);   // about 2 s
        editor.timerCallback();
        // PLAY was followed by 4 + 170 blocks, 2.020 s, and the value compared with is 175 blocks,
        // 2.032 s. The tolerance of 0.05 s is a little over four blocks, room for the start of
        // playback.
        EXPECT_NEAR (rig.position (0), 175 * blockSize / sampleRate, 0.05);
        EXPECT_GT (findPlayhead (deck.overview), playheadBefore + 60) << "the overview's playhead follows the deck";

        // The master pair carries deck A's 440 Hz.
        const auto rms = rig.out.getRMSLevel (0, 0, blockSize);
        // The level is read from channel 0 and the frequency from channel 1, so both sides of the
        // master pair are covered.
        EXPECT_GT (rms, 0.1f);
        EXPECT_NEAR (zeroCrossingsPerSecond (rig.out, 1), 440.0, 45.0);

        // Hot cue 1: an empty pad sets the cue where the deck is (on the nearest
        // beat, as quantize is on), a set one jumps back there keeping the beat's phase.
        const auto bpm = processor.trackSlots[0].bpm;
        // With no tempo found the beat is 0 and the tolerances below shrink to their fixed parts.
        // At 120 BPM the beat is 0.5 s, so the cue may lie 0.25 + 0.1 s from the deck's position.
        const auto beat = bpm > 0.0 ? 60.0 / bpm : 0.0;
        auto& pad = *deck.hotcueButtons[0];
        mouse.click (pad, pad.getLocalBounds().getCentre());
        const auto cue = processor.trackSlots[0].hotCues[0];
        EXPECT_NEAR (cue, rig.position (0), beat / 2.0 + 0.1);
        // Takes the deck over a second past the cue, so that the second click has a visible
        // distance to jump back.
        rig.render (100);
        ASSERT_GT (rig.position (0), cue + 1.0);
        mouse.click (pad, pad.getLocalBounds().getCentre());
        rig.render (1);
        // Keeping the phase may land the deck up to a beat away from the cue itself; the extra
        // 0.02 s covers the one block rendered since the click.
        EXPECT_NEAR (rig.position (0), cue, beat + 0.02);

        // The tempo fader, dragged up, speeds the deck up.
        auto& fader = deck.tempoFader;
        ASSERT_TRUE (fader.isEnabled());
        const auto centre = fader.getLocalBounds().getCentre();
        // Up is negative y, so this drags the fader a quarter of its height upwards from the
        // middle.
        mouse.dragFromTo (fader, centre, centre.translated (0, -fader.getHeight() / 4));
        const auto tempo = processor.getRawParameter (ql::makeDeckParamId ("tempo", 0))->load();
        EXPECT_GT (tempo, 0.2f);
        // The player publishes its rate while rendering, so the comparison with the processor's
        // ratio needs blocks after the drag.
        rig.render (2);
        EXPECT_NEAR (processor.deckPlayers[0].ratePublished.load(), processor.getPitchRatio (0), 1.0e-3);
        EXPECT_GT (processor.getPitchRatio (0), 1.01);

        mouse.click (deck.tempoResetButton, deck.tempoResetButton.getLocalBounds().getCentre());
        EXPECT_EQ (processor.getRawParameter (ql::makeDeckParamId ("tempo", 0))->load(), 0.0f);

        // Deck B plays too, for the picture of the whole window.
        dropFiles (window, editor.deckB, { trackB.file.getFullPathName() });
        // Deck A is still playing and moves on with the blocks rendered in this wait.
        ASSERT_TRUE (rig.waitForLoad (1));
        mouse.click (editor.deckB.playButton, editor.deckB.playButton.getLocalBounds().getCentre());
        rig.render (200);
        ASSERT_TRUE (processor.deckPlayers[1].playingPublished.load());

        for (int i = 0; i < 3; ++i)
            editor.timerCallback();

        ql::test::pumpMessages (50);
        ql::test::snapshotToArtefact (editor, "main-window-both-decks-playing");
    }

    /** Pixels of the overview that are not its background: the drawn waveform
        (and the few of the playhead and marks). */
    int countWaveformPixels (ql::OverviewWaveform& view)
    {
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), false, 1.0f);
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += ql::test::coloursClose (image.getPixelAt (x, y), ql::waveformBackground, 8) ? 0 : 1;

        return count;
    }

    // A DJ drops a file that turns out to be unreadable onto the deck that is
    // playing: the music goes on, and so must everything the deck offers for it.
    TEST (MainWindow, anUnreadableFileDroppedOnAPlayingDeckLeavesItsTrackInFullUse)
    {
        GeneratedTrackFile track ("sine-440", 440.0, 12.0);
        const auto broken = track.folder.getChildFile ("broken.wav");
        // The .wav ending gets the file accepted as a drop, and its content then makes the load
        // fail. That is the path under test, unlike a file the deck turns down at once.
        ASSERT_TRUE (broken.replaceWithText ("this is no wave file"));

        RenderedProcessor rig;
        auto& processor = rig.processor;
        SornEditor editor (processor);
        ql::test::TestWindow window (editor, SornEditor::startWidth, SornEditor::startHeight);
        ql::test::TestMouse mouse (window);
        auto& deck = editor.deckA;
        // Clicks the middle of a component and does nothing else; a test that needs the result on
        // screen or in the player still has to refresh or render.
        const auto click = [&] (juce::Component& c) { mouse.click (c, c.getLocalBounds().getCentre()); };

        dropFiles (window, deck, { track.file.getFullPathName() });
        ASSERT_TRUE (rig.waitForLoad (0));
        click (deck.playButton);
        rig.render (40);
        editor.timerCallback();
        ql::test::pumpMessages (30);
        const auto waveformBefore = countWaveformPixels (deck.overview);
        // Makes sure a waveform really is drawn before the drop. Without it, the comparison with
        // half of this count could pass on an empty overview.
        ASSERT_GT (waveformBefore, 1000);

        dropFiles (window, deck, { broken.getFullPathName() });
        // A reference, so loading, hotCues and bpm are read live from the slot further down.
        const auto& slot = processor.trackSlots[0];
        // Renders one block each time the condition is tested, so deck A keeps playing while the
        // bad file is being tried.
        ASSERT_TRUE (ql::test::pumpUntil ([&] { rig.render (1); return ! slot.loading; }, 10000));
        editor.timerCallback();
        ql::test::pumpMessages (30);

        EXPECT_EQ (deck.getTrackText(), "Can't read broken.wav");
        EXPECT_TRUE (processor.deckPlayers[0].playingPublished.load());
        EXPECT_EQ (deck.playButton.getButtonText(), "PAUSE");
        EXPECT_TRUE (deck.playButton.getToggleState());
        // Half is a loose limit on purpose: the playhead has moved and the count need not be the
        // same, but a cleared waveform would leave far fewer pixels.
        EXPECT_GT (countWaveformPixels (deck.overview), waveformBefore / 2) << "the playing track's waveform stays";
        ql::test::snapshotToArtefact (editor, "main-window-unreadable-file-on-playing-deck");

        // A hot cue set and recalled on the track that plays on.
        auto& pad = *deck.hotcueButtons[2];
        click (pad);
        const auto hotCue = slot.hotCues[2];
        // An empty pad holds -1, so any value from 0 up shows that the click set it.
        ASSERT_GE (hotCue, 0.0);
        rig.render (100);
        ASSERT_GT (rig.position (0), hotCue + 0.8);
        click (pad);
        rig.render (1);
        const auto beat = slot.bpm > 0.0 ? 60.0 / slot.bpm : 0.0;
        EXPECT_NEAR (rig.position (0), hotCue, beat + 0.02);

        // Paused and cued somewhere else, the cue reaches the track's record.
        rig.render (150);
        // After the jump, 150 more blocks put the deck at least 1.7 s into the track. Pausing
        // there leaves it away from its old cue, the state in which pressing CUE sets a new one.
        click (deck.playButton);
        rig.render (4);
        ASSERT_FALSE (processor.deckPlayers[0].playingPublished.load());
        // Press and release each get blocks of their own, so that the player sees them as two
        // separate events.
        mouse.down (deck.cueButton, deck.cueButton.getLocalBounds().getCentre());
        rig.render (4);
        mouse.up (deck.cueButton, deck.cueButton.getLocalBounds().getCentre());
        rig.render (4);
        const auto cue = processor.deckPlayers[0].cueSeconds.load();
        // A cue beyond 1 s cannot be mistaken for one left at the start of the track, nor for the
        // -1 that stands for a missing record below.
        ASSERT_GT (cue, 1.0);

        // Looks the record up afresh on each call instead of keeping the pointer, as the
        // collection may change while messages are pumped.
        const auto recordedCue = [&]
        {
            const auto* record = processor.collection.getTrack (track.file.getFullPathName());
            return record != nullptr ? record->cue : -1.0;
        };
        // Nothing is rendered and timerCallback() is not called by hand here: the cue has to reach
        // the collection within 3 s of running messages.
        EXPECT_TRUE (ql::test::pumpUntil ([&] { return std::abs (recordedCue() - cue) < 1.0e-6; }, 3000))
            << "the record's cue is " << recordedCue() << " instead of " << cue;
    }

    //==============================================================================
    struct DeckPanelInWindow : ::testing::Test
    {
        // Must stay above the panel: members are built in order and destroyed in reverse, so the
        // processor outlives the panel that refers to it.
        RenderedProcessor rig;
        SornProcessor& processor = rig.processor;
        ql::DeckPanel panel { processor, 1 };

        // Skips the loader and fills the slot and the player directly with the same audio,
        // standing still at 2.0 s. The path names no file that is needed. No tempo is set either,
        // so a test that needs a grid calls setBeatGrid() afterwards.
        void loadGeneratedTrack()
        {
            auto audio = std::make_shared<ql::TrackAudio>();
            audio->samples.setSize (2, (int) (10 * sampleRate));
            // Needed because setSize() does not promise silence in newly allocated samples.
            audio->samples.clear();
            processor.trackSlots[1].audio = audio;
            processor.trackSlots[1].path = "/music/track.wav";
            processor.deckPlayers[1].setTrack (audio, 2.0);
            rig.render (2);
            panel.refresh();
        }
    };

    TEST_F (DeckPanelInWindow, buttonsFollowTheDeckAndDriveItsSyncMasterLoopSizeAndTempo)
    {
        ql::test::TestWindow window (panel, 579, 453);
        ql::test::TestMouse mouse (window);
        loadGeneratedTrack();
        // Refreshes after each click, since the button states checked below follow the processor
        // only when the panel is refreshed.
        const auto click = [&] (juce::Component& c) { mouse.click (c, c.getLocalBounds().getCentre()); panel.refresh(); };

        click (panel.masterButton);
        EXPECT_EQ (processor.masterDeck.load(), 1);
        EXPECT_TRUE (panel.masterButton.getToggleState());
        click (panel.masterButton);
        // -1 means that no deck is master; clicking the lit button gives the role up.
        EXPECT_EQ (processor.masterDeck.load(), -1);

        click (panel.syncButton);
        EXPECT_TRUE (processor.syncEnabled[1].load());
        EXPECT_TRUE (panel.syncButton.getToggleState());

        struct Step { juce::TextButton* button; int clicks; juce::String text; };
        // Each step goes on from the last, and the size starts at 4. Two clicks down give 2 and 1.
        // Six more reach 1/32 with the fifth, and the sixth changes nothing. Seven up lead back to
        // 4, and of the last nine three reach 32 and six stay there.
        const Step steps[] = { { &panel.loopDownButton, 2, "1" }, { &panel.loopDownButton, 6, "1/32" },
                               { &panel.loopUpButton, 7, "4" }, { &panel.loopUpButton, 9, "32" } };

        for (const auto& s : steps)
        {
            for (int i = 0; i < s.clicks; ++i)
                click (*s.button);

            EXPECT_EQ (panel.loopSizeLabel.getText(), s.text);
        }

        click (panel.keylockButton);
        EXPECT_GT (processor.getRawParameter ("keylock_b")->load(), 0.5f);

        // A click on the time text switches to remaining time and back.
        const auto timeArea = panel.getTimeArea();
        // Clicks the panel itself rather than a child component, at a point inside the area where
        // it draws the time.
        mouse.click (panel, timeArea.getCentre());
        EXPECT_TRUE (panel.isShowingRemainingTime());
        mouse.click (panel, timeArea.getCentre());
        EXPECT_FALSE (panel.isShowingRemainingTime());

        ql::test::snapshotToArtefact (panel, "deck-panel-b");
    }

    TEST_F (DeckPanelInWindow, playBlinksWhileTheDeckWaitsOnItsCueAndStaysLitWhilePlaying)
    {
        EXPECT_EQ (panel.getTrackText(), "No track");
        loadGeneratedTrack();
        // Puts the cue exactly where the deck stands, which is what makes PLAY blink instead of
        // staying dark.
        processor.deckPlayers[1].postCommand (ql::DeckCommandType::setCuePoint, 2.0);
        rig.render (1);

        // Collects the button states seen over a stretch of real time: both values mean it blinks,
        // a single one that it is steady. No block is rendered meanwhile, so the deck's position
        // stays put even when it is playing.
        const auto litStatesOver = [&] (int milliseconds)
        {
            std::set<bool> seen;
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

            while (juce::Time::getMillisecondCounter() < end)
            {
                panel.refresh();
                seen.insert (panel.playButton.getToggleState());
                juce::Thread::sleep (16);
            }

            return seen;
        };

        EXPECT_EQ (litStatesOver (600), (std::set<bool> { false, true })) << "cued: blinks";
        EXPECT_EQ (panel.playButton.getButtonText(), "PLAY");

        processor.deckPlayers[1].postCommand (ql::DeckCommandType::play);
        rig.render (1);
        EXPECT_EQ (litStatesOver (600), (std::set<bool> { true })) << "playing: lit";
        EXPECT_EQ (panel.playButton.getButtonText(), "PAUSE");

        processor.deckPlayers[1].postCommand (ql::DeckCommandType::pause);
        rig.render (1);
        // The single block played before the pause moved the deck about 0.012 s beyond the cue,
        // enough for it to count as away from it.
        EXPECT_EQ (litStatesOver (600), (std::set<bool> { false })) << "paused away from the cue: dark";
    }

    TEST_F (DeckPanelInWindow, cueLightsWhileTheCueIsHeldWhateverHoldsIt)
    {
        ql::test::TestWindow window (panel, 579, 453);
        ql::test::TestMouse mouse (window);
        loadGeneratedTrack();
        const auto centre = panel.cueButton.getLocalBounds().getCentre();

        // Runs the action, renders so that the player carries it out, then refreshes and returns
        // whether CUE is lit. The same steps serve the controller and the mouse.
        const auto litAfter = [&] (const std::function<void()>& action)
        {
            action();
            rig.render (2);
            panel.refresh();
            return panel.cueButton.getToggleState();
        };

        // A controller's CUE arrives as a deck action, not as a mouse press.
        EXPECT_TRUE (litAfter ([&] { processor.handleDeckAction (ql::MidiAction::cue, 1, true); }));
        EXPECT_FALSE (litAfter ([&] { processor.handleDeckAction (ql::MidiAction::cue, 1, false); }));

        EXPECT_TRUE (litAfter ([&] { mouse.down (panel.cueButton, centre); }));
        // Holding CUE on its point plays the track as a preview, and letting go stops it again.
        EXPECT_TRUE (processor.deckPlayers[1].playingPublished.load());
        EXPECT_FALSE (litAfter ([&] { mouse.up (panel.cueButton, centre); }));
        EXPECT_FALSE (processor.deckPlayers[1].playingPublished.load());

        // A held preview turned into play is no longer lit.
        EXPECT_TRUE (litAfter ([&] { processor.handleDeckAction (ql::MidiAction::cue, 1, true); }));
        // CUE has not been released at this point. The light must go out because the deck now
        // plays in its own right, not because the hold ended.
        EXPECT_FALSE (litAfter ([&] { processor.togglePlay (1); }));
        EXPECT_TRUE (processor.deckPlayers[1].playingPublished.load());
    }

    TEST_F (DeckPanelInWindow, whileATrackLoadsTheHeaderShowsNothingOfThePreviousOne)
    {
        ql::test::TestWindow window (panel, 579, 453);
        loadGeneratedTrack();
        processor.setBeatGrid (1, 124.0, 0.0);
        // Written straight into the slot, so the header has a key as well as a tempo that could
        // linger during the next load.
        processor.trackSlots[1].key = 5;
        panel.refresh();

        EXPECT_TRUE (panel.getInfoText().startsWith ("124.00 BPM")) << panel.getInfoText();
        EXPECT_EQ (panel.getTimeText(), "0:02.0");

        // Time text is drawn in the bright text colour; count its pixels.
        const auto timePixels = [&]
        {
            const auto image = panel.createComponentSnapshot (panel.getTimeArea(), false, 1.0f);
            int count = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    count += image.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
            return count;
        };

        // Proves that the count finds the digits at all; only then does the 0 expected during the
        // load mean that no time is drawn.
        ASSERT_GT (timePixels(), 20);

        GeneratedTrackFile next ("next", 220.0, 2.0);
        // No messages are pumped and nothing is rendered before the refresh, so the panel is
        // caught while the load is still pending.
        ASSERT_TRUE (processor.loadTrackIntoDeck (1, next.file));
        panel.refresh();
        EXPECT_EQ (panel.getTrackText(), "Loading...");
        EXPECT_EQ (panel.getInfoText(), "");
        EXPECT_EQ (panel.getTimeText(), "");
        EXPECT_EQ (timePixels(), 0);

        // Once it is there, the header speaks of the new track.
        ASSERT_TRUE (rig.waitForLoad (1));
        panel.refresh();
        EXPECT_EQ (panel.getTrackText(), "next");
        EXPECT_EQ (panel.getTimeText(), "0:00.0");
    }

    TEST_F (DeckPanelInWindow, hotCuePadsSetJumpAndDeleteWithRightOrShiftClick)
    {
        ql::test::TestWindow window (panel, 579, 453);
        ql::test::TestMouse mouse (window);
        loadGeneratedTrack();
        auto& pad = *panel.hotcueButtons[3];
        const auto centre = pad.getLocalBounds().getCentre();
        // A reference to the live cues, which the clicks change at once, so no rendering is needed
        // between a click and its check.
        const auto& cues = processor.trackSlots[1].hotCues;

        mouse.click (pad, centre, juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ (cues[3], -1.0) << "a right-click on an empty pad leaves it empty";

        mouse.click (pad, centre);
        EXPECT_NEAR (cues[3], 2.0, 1.0e-6);

        mouse.click (pad, centre, juce::ModifierKeys::shiftModifier);
        EXPECT_EQ (cues[3], -1.0);

        // Sets the pad again first, so that the right-click has a cue to delete; the pad was
        // emptied by the shift-click above.
        mouse.click (pad, centre);
        mouse.click (pad, centre, juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ (cues[3], -1.0);
        EXPECT_EQ (pad.getTooltip(), "Hot cue 4: click to set (empty) or jump. Right-click / Shift-click deletes.");
    }

    TEST_F (DeckPanelInWindow, nudgeFollowsTheButtonThatChangedLast)
    {
        auto& down = panel.nudgeDownButton;
        auto& up = panel.nudgeUpButton;
        const auto nudge = [&] { return processor.nudge[1].load(); };

        struct Step { juce::Button* button; bool held; float nudge; };
        // The first row holds down, then up as well: the later press wins with 0.04, releasing it
        // falls back to the button still held, -0.04, and releasing that one gives 0. The second
        // row does the same with the buttons swapped.
        const Step steps[] = {
            { &down, true, -0.04f }, { &up, true, 0.04f },  { &up, false, -0.04f }, { &down, false, 0.0f },
            { &up, true, 0.04f },    { &down, true, -0.04f }, { &down, false, 0.04f }, { &up, false, 0.0f },
        };

        for (const auto& s : steps)
        {
            // Changes the button's state without a mouse, which allows two buttons to be held at
            // once. The nudge follows immediately.
            s.button->setState (s.held ? juce::Button::buttonDown : juce::Button::buttonNormal);
            EXPECT_FLOAT_EQ (nudge(), s.nudge) << s.button->getButtonText() << (s.held ? " pressed" : " released");
        }

        // And with the mouse, as a user holds one.
        ql::test::TestWindow window (panel, 579, 453);
        ql::test::TestMouse mouse (window);
        mouse.down (up, up.getLocalBounds().getCentre());
        EXPECT_FLOAT_EQ (nudge(), 0.04f);
        mouse.up (up, up.getLocalBounds().getCentre());
        EXPECT_FLOAT_EQ (nudge(), 0.0f);
    }

    TEST_F (DeckPanelInWindow, gridMenuItemsEditTheTempoAndFirstBeat)
    {
        loadGeneratedTrack();   // stopped at 2.0 s
        processor.setBeatGrid (1, 120.0, 0.5);
        const auto& slot = processor.trackSlots[1];

        using P = ql::DeckPanel;
        struct Step { int item; double bpm, firstBeat; };
        // The items work on one another's results. At 120 BPM a bar of four beats lasts 2.0 s, so
        // a marker set at 2.0 s is folded back by one bar to 0.0. The last doubling would give 480
        // and is held at 400.
        const Step steps[] = {
            { P::gridDouble, 240.0, 0.5 },   { P::gridHalve, 120.0, 0.5 },   { P::gridFaster, 120.01, 0.5 },
            { P::gridSlower, 120.0, 0.5 },   { P::gridEarlier, 120.0, 0.495 }, { P::gridLater, 120.0, 0.5 },
            { P::gridMarkerHere, 120.0, 0.0 }, // 2.0 s lies on the second bar's first beat
            { P::gridDouble, 240.0, 0.0 },   { P::gridDouble, 400.0, 0.0 }, // kept within 20..400
        };

        for (const auto& s : steps)
        {
            panel.applyBeatGridMenuItem (s.item);
            EXPECT_NEAR (slot.bpm, s.bpm, 1.0e-9) << s.item;
            EXPECT_NEAR (slot.firstBeat, s.firstBeat, 1.0e-9) << s.item;
            EXPECT_DOUBLE_EQ (processor.deckPlayers[1].gridBpm.load(), slot.bpm) << "the deck plays to the edited grid";
        }

        // Takes away the slot's audio but leaves its tempo, so a halving that wrongly went through
        // would show as 200.
        processor.trackSlots[1].audio.reset();
        panel.applyBeatGridMenuItem (P::gridHalve);
        EXPECT_EQ (slot.bpm, 400.0) << "an empty deck's menu does nothing";
    }

    TEST_F (DeckPanelInWindow, typedTempoSetsTheGridOnlyWithinTwentyToFourHundred)
    {
        ql::test::TestWindow window (panel, 579, 453);
        loadGeneratedTrack();
        processor.setBeatGrid (1, 120.0, 0.5);

        struct Case { juce::String typed; double bpm; };
        // The cases run in order on one deck. A refused entry must leave the 128.5 set by the
        // first, and both limits, 400 and 20, are themselves allowed.
        const Case cases[] = { { "128.5", 128.5 }, { "500", 128.5 }, { "19.99", 128.5 }, { "", 128.5 },
                               { "-", 128.5 }, { "400", 400.0 }, { "20", 20.0 } };

        for (const auto& c : cases)
        {
            panel.showTempoDialog();
            // The dialog does not block: it is already on screen as the modal component when
            // showTempoDialog() returns, and each case opens a new one.
            auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            ASSERT_NE (dialog, nullptr);
            EXPECT_EQ (dialog->getName(), "BPM");
            dialog->getTextEditor ("bpm")->setText (c.typed);

            for (auto* child : dialog->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "OK")
                    b->triggerClick();

            // triggerClick() only posts the click, so messages must run before the tempo is set
            // and the dialog gone. Otherwise the next case could find the old window.
            ql::test::pumpMessages (30);
            EXPECT_DOUBLE_EQ (processor.trackSlots[1].bpm, c.bpm) << "typed '" << c.typed << "'";
            EXPECT_NEAR (processor.trackSlots[1].firstBeat, 0.5, 1.0e-9) << "the first beat is kept";
        }
    }

    TEST_F (DeckPanelInWindow, browserDragsAndShellDropsOfferOnlyTracksAndLightThePanel)
    {
        GeneratedTrackFile track ("dragged", 220.0, 1.0);
        juce::Component source;
        const auto details = [&] (const juce::var& description)
        {
            return juce::DragAndDropTarget::SourceDetails (description, &source, {});
        };

        // The format is the prefix on a line of its own, then one path per line. A deck takes the
        // first, so /other.wav need not exist.
        const auto drag = details ("ql-tracks\n" + track.file.getFullPathName() + "\n/other.wav\n");
        EXPECT_TRUE (panel.isInterestedInDragSource (drag));
        EXPECT_FALSE (panel.isInterestedInDragSource (details (track.file.getFullPathName())));

        panel.itemDragEnter (drag);
        EXPECT_TRUE (panel.isDragOver());
        panel.itemDragExit (drag);
        EXPECT_FALSE (panel.isDragOver());

        panel.itemDragEnter (drag);
        // No itemDragExit() follows a drop, so dropping has to put the highlight out by itself.
        panel.itemDropped (drag);
        EXPECT_FALSE (panel.isDragOver());
        EXPECT_EQ (panel.getTrackText(), "Loading...");
        ASSERT_TRUE (rig.waitForLoad (1));
        EXPECT_EQ (processor.trackSlots[1].path, track.file.getFullPathName());

        // Missing files and folders are no reason to accept a drag, but one usable track among
        // them is enough.
        EXPECT_FALSE (panel.isInterestedInFileDrag ({ "/no/such/file.wav", track.folder.getFullPathName() }));
        EXPECT_TRUE (panel.isInterestedInFileDrag ({ "/no/such/file.wav", track.file.getFullPathName() }));

        // The panel lights up in its deck's colour while something is dragged over it.
        panel.setSize (579, 453);
        const auto plain = panel.createComponentSnapshot ({ 300, 2, 1, 1 }).getPixelAt (0, 0);
        panel.fileDragEnter ({ track.file.getFullPathName() }, 10, 10);
        const auto lit = panel.createComponentSnapshot ({ 300, 2, 1, 1 }).getPixelAt (0, 0);
        EXPECT_GT (lit.getGreen(), plain.getGreen() + 20) << "deck B is green";
        panel.fileDragExit ({});
        EXPECT_FALSE (panel.isDragOver());

        // A file that claims to be audio but is not: the header says so.
        const auto bogus = track.folder.getChildFile ("not-audio.wav");
        bogus.replaceWithText ("plain text");
        panel.filesDropped ({ bogus.getFullPathName() }, 10, 10);
        rig.render (1);

        // Waits up to 500 times 10 ms, about 5 s, and stops as soon as the load has ended.
        for (int i = 0; i < 500 && processor.trackSlots[1].loading; ++i)
            ql::test::pumpMessages (10);

        EXPECT_EQ (panel.getTrackText(), "Can't read not-audio.wav");
    }

    TEST_F (DeckPanelInWindow, controlsAreLearnTargetsOfTheirDecksActions)
    {
        // Returns an empty value for a control without choices, so a missing entry shows as a
        // failed comparison instead of a crash.
        const auto firstChoice = [] (juce::Component& c)
        {
            const auto* list = c.getProperties()[ql::midiLearnChoicesId].getArray();
            return list != nullptr && ! list->isEmpty() ? list->getFirst() : juce::var();
        };

        struct Case { juce::Component* control; juce::String target; int mode; };
        // The _b ending comes from the panel's deck, index 1. Hot cue names count from one, so the
        // pad at index 7 is hotcue8.
        const Case cases[] = {
            { &panel.playButton, "action:play_b", 4 },      { &panel.cueButton, "action:cue_b", 3 },
            { &panel.syncButton, "action:sync_b", 4 },      { &panel.loopButton, "action:loop_b", 4 },
            { &panel.loopDownButton, "action:loopHalve_b", 4 }, { &panel.jumpForwardButton, "action:jumpForward_b", 4 },
            { &panel.nudgeUpButton, "action:nudgeUp_b", 3 }, { &panel.tempoResetButton, "action:tempoReset_b", 4 },
            { panel.hotcueButtons[7].get(), "action:hotcue8_b", 4 }, { &panel.keylockButton, "keylock_b", 1 },
            { &panel.tempoFader, "tempo_b", 0 },            { &panel.fxParamKnob, "fxParam_b", 0 },
            { &panel.fxTypeBox, "fxType_b", 2 },
        };

        for (const auto& c : cases)
        {
            const auto choice = firstChoice (*c.control);
            EXPECT_EQ (choice["target"].toString(), c.target);
            EXPECT_EQ ((int) choice["mode"], c.mode) << c.target;
        }

        // Each effect type is a choice of its own, by its index.
        const auto* types = panel.fxTypeBox.getProperties()[ql::midiLearnChoicesId].getArray();
        ASSERT_NE (types, nullptr);
        EXPECT_EQ (types->size(), ql::getFxTypeNames().size());
        EXPECT_EQ ((double) (*types)[2]["value"], 2.0);
    }

    TEST (DeckPanelTexts, trackTimeCutsTenthsAndMarksRemainingTime)
    {
        struct Case { double seconds; bool remaining; juce::String text; };
        // Tenths are cut, not rounded: 59.96 gives 0:59.9 and never 1:00.0. Minutes run on past an
        // hour, so 3605.25 reads 60:05.2. A time below zero shows as zero, and the minus sign
        // comes from the remaining flag alone.
        const Case cases[] = { { 187.4, false, "3:07.4" }, { 59.96, false, "0:59.9" }, { 59.0, true, "-0:59.0" },
                               { 0.0, false, "0:00.0" }, { 3605.25, false, "60:05.2" }, { -0.2, true, "-0:00.0" } };

        for (const auto& c : cases)
            EXPECT_EQ (ql::formatTrackTime (c.seconds, c.remaining), c.text) << c.seconds;
    }

    TEST (DeckPanelTexts, draggedTrackDescriptionsNeedTheirPrefix)
    {
        struct Case { juce::var description; juce::StringArray paths; };
        // The prefix must match in case and be followed directly by a plain newline. Between paths
        // a carriage return is tolerated and blank lines are dropped. Anything else, a number
        // included, yields an empty list.
        const Case cases[] = {
            { "ql-tracks\n/a/one.wav\n\n/b/two.flac\n", { "/a/one.wav", "/b/two.flac" } },
            { "ql-tracks\n/a/one.wav\r\n/b/two.wav", { "/a/one.wav", "/b/two.wav" } },
            { "ql-tracks\r\n/a/one.wav", {} },
            { "/a/one.wav", {} },
            { "ql-tracks", {} },
            { "QL-TRACKS\n/a/one.wav", {} },
            { juce::var (7), {} },
        };

        for (const auto& c : cases)
            EXPECT_EQ (ql::parseDraggedTracks (c.description), c.paths) << c.description.toString();
    }
}
