#include "engine/SornProcessor.h"
#include "library/TrackAudioLoader.h"
#include "ui/OverviewWaveform.h"
#include "ui/ScrollingWaveform.h"
#include "ui/Theme.h"
#include "ui/WaveformDrawing.h"

#include "support/AudioFiles.h"
#include "support/TrackSignals.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;

namespace
{
    constexpr double sampleRate = 44100.0;

    /** 20 s: a loud 60 Hz tone for the first 10 s, a quiet 6 kHz tone after,
        written to a WAV file and decoded as a deck would load it. */
    std::shared_ptr<ql::TrackAudio> makeTwoPartTrack()
    {
        const auto tone = ql::test::makeTrack (20.0, sampleRate, [] (int i, int)
        {
            const auto t = i / sampleRate;
            const auto twoPi = juce::MathConstants<double>::twoPi;
            return t < 10.0 ? (float) (0.9 * std::sin (twoPi * 60.0 * t)) : (float) (0.15 * std::sin (twoPi * 6000.0 * t));
        });

        juce::TemporaryFile file (".wav");
        EXPECT_TRUE (ql::test::writeAudioFile (file.getFile(), tone->samples, sampleRate));
        auto audio = ql::loadTrackAudio (file.getFile());
        EXPECT_NE (audio, nullptr);
        return audio;
    }

    /** A processor whose deck A shows the two-part track, with its published
        values set by hand as the audio thread would leave them. */
    struct WaveformViews : ::testing::Test
    {
        SornProcessor processor;
        std::shared_ptr<ql::TrackAudio> audio = makeTwoPartTrack();

        ql::TrackSlot& slot() { return processor.trackSlots[0]; }
        ql::DeckPlayer& player() { return processor.deckPlayers[0]; }

        void SetUp() override
        {
            slot().audio = audio;
            slot().bpm = 120.0;
            slot().firstBeat = 0.25;
            slot().sections = { { 8.0, ql::SectionType::main }, { 0.0, ql::SectionType::intro } };
            slot().hotCues[0] = 4.0;
            slot().hotCues[2] = 12.0;

            player().renderedTrack = audio.get();
            player().hasTrack = true;
            player().cueSeconds = 1.0;
            player().loopInSeconds = 7.5;
            player().loopOutSeconds = 8.0;
            player().loopActivePublished = true;
            publishPosition (6.0, true);
        }

        /** A publication long enough ago that readers extrapolate the full 0.1 s. */
        void publishPosition (double seconds, bool playing)
        {
            player().positionSeconds = seconds;
            player().playingPublished = playing;
            player().ratePublished = playing ? 1.0 : 0.0;
            player().publishTimeMs = 0.0;
        }

        static juce::Image paintOf (juce::Component& view)
        {
            return view.createComponentSnapshot (view.getLocalBounds(), false, 1.0f);
        }

        static bool isBackground (juce::Colour c) { return coloursClose (c, ql::waveformBackground, 2); }
        static bool isWhite (juce::Colour c) { return c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240; }
    };

    TEST_F (WaveformViews, overviewDrawsTheTrackWithItsMarksAndTheExtrapolatedPlayhead)
    {
        ql::OverviewWaveform view (processor, 0);
        view.setSize (1000, 60);   // 50 px a second
        const auto image = paintOf (view);
        ql::test::snapshotToArtefact (view, "overview-waveform");
        const auto centre = 25;    // the middle of the waveform above the section strip

        // The playhead is 0.1 s past the last published 6.0 s.
        EXPECT_TRUE (isWhite (image.getPixelAt (305, 5)));
        EXPECT_FALSE (isWhite (image.getPixelAt (300, 5)));

        // Loud lows fill the first half far up; the quiet highs of the second half
        // leave the top rows empty but show at the centre line.
        EXPECT_TRUE (coloursClose (image.getPixelAt (120, 8), ql::theme::waveLow, 30)) << image.getPixelAt (120, 8).toString();
        EXPECT_TRUE (isBackground (image.getPixelAt (700, 8)));
        EXPECT_FALSE (isBackground (image.getPixelAt (700, centre)));

        // Hot cues 1 and 3 at their times; the loop tints 7.5..8.0 s.
        EXPECT_TRUE (coloursClose (image.getPixelAt (200, 2), ql::getHotcueColour (0), 40)) << image.getPixelAt (200, 2).toString();
        EXPECT_TRUE (coloursClose (image.getPixelAt (600, 2), ql::getHotcueColour (2), 40));
        const auto inLoop = image.getPixelAt (387, 2), beforeLoop = image.getPixelAt (365, 2);
        EXPECT_GT (inLoop.getRed(), beforeLoop.getRed() + 40) << "the loop region is tinted yellow";

        // The section strip along the bottom: INTRO until 8 s, MAIN after.
        const auto stripY = view.getHeight() - 3;
        const auto intro = image.getPixelAt (200, stripY), main = image.getPixelAt (800, stripY);
        EXPECT_GT (intro.getRed(), main.getRed());
        EXPECT_GT (main.getBlue(), main.getRed() + 60) << "MAIN is blue";

        // The cue marker hangs from the bottom at 1.0 s.
        EXPECT_TRUE (coloursClose (image.getPixelAt (50, view.getHeight() - 2), ql::theme::cue, 30));
    }

    TEST_F (WaveformViews, scrollingViewCentresThePlayheadAndDrawsGridSectionsAndCues)
    {
        ql::ScrollingWaveform view (processor, 0);
        view.setSize (800, 120);   // 8 s across: 100 px a second, the window 2.1 .. 10.1 s
        const auto image = paintOf (view);
        ql::test::snapshotToArtefact (view, "scrolling-waveform");

        const auto x = [] (double t) { return (int) std::lround ((t - 6.1) * 100.0 + 400.0); };

        EXPECT_TRUE (isWhite (image.getPixelAt (400, 3)));
        EXPECT_TRUE (isWhite (image.getPixelAt (399, 60)));

        // Beat lines every 0.5 s from 0.25 s, brighter on each bar's first beat
        // (6.25 s is beat 12); none between beats.
        const auto rowY = 2;
        const auto downbeat = image.getPixelAt (x (6.25), rowY), beat = image.getPixelAt (x (6.75), rowY),
                   between = image.getPixelAt (x (6.5) + 1, rowY);
        EXPECT_GT (downbeat.getBrightness(), beat.getBrightness() + 0.1f);
        EXPECT_GT (beat.getBrightness(), between.getBrightness() + 0.05f);

        // Hot cue 1 at 4.0 s with its label tag; the loop 7.5..8.0 s tinted.
        EXPECT_TRUE (coloursClose (image.getPixelAt (x (4.0), 30), ql::getHotcueColour (0), 40))
            << image.getPixelAt (x (4.0), 30).toString();
        EXPECT_TRUE (coloursClose (image.getPixelAt (x (4.0) + 4, 12), ql::getHotcueColour (0), 40)) << "label tag";
        EXPECT_GT (image.getPixelAt (x (7.6), 3).getRed(), image.getPixelAt (x (7.4), 3).getRed() + 20);

        // The section strip changes from INTRO to MAIN at 8 s.
        const auto stripY = view.getHeight() - 4;
        EXPECT_GT (image.getPixelAt (x (9.0), stripY).getBlue(), image.getPixelAt (x (7.0), stripY).getBlue() + 30);
    }

    // Time before the track's start stays empty; so does everything the player
    // publishes while it still renders the previous track (the view then waits
    // at the start of the new one instead of showing the old one's position).
    TEST_F (WaveformViews, scrollingViewLeavesTimeBeforeTheTrackEmpty)
    {
        struct Case { const char* what; double position; bool handedOver; };
        const Case cases[] = { { "stopped at 0.9 s", 0.9, true }, { "still rendering the previous track", 6.0, false } };

        for (const auto& c : cases)
        {
            publishPosition (c.position, false);
            player().renderedTrack = c.handedOver ? audio.get() : nullptr;
            ql::ScrollingWaveform view (processor, 0);
            view.setSize (800, 120);
            const auto image = paintOf (view);

            EXPECT_TRUE (isBackground (image.getPixelAt (150, 50))) << c.what;
            EXPECT_FALSE (isBackground (image.getPixelAt (600, 50))) << c.what;
            EXPECT_TRUE (isWhite (image.getPixelAt (400, 3))) << c.what;
        }
    }

    // At 60 frames a second only the marks are drawn: the still layer is kept
    // while the playhead moves through it and drawn afresh only for a new track,
    // zoom or size.
    TEST_F (WaveformViews, repaintsWhilePlayingReuseTheStillLayer)
    {
        ql::OverviewWaveform overview (processor, 0);
        ql::ScrollingWaveform scrolling (processor, 0);
        overview.setSize (579, 40);
        scrolling.setSize (567, 130);
        juce::Image frame (juce::Image::RGB, 600, 140, true);

        const auto paintFrames = [&] (int frames, double from)
        {
            double slowest = 0.0;

            for (int i = 0; i < frames; ++i)
            {
                publishPosition (from + i / 60.0, true);
                juce::Graphics g (frame);
                const auto start = juce::Time::getMillisecondCounterHiRes();
                // The deck panel's tick: the views read the deck, then the frame paints.
                overview.refresh();
                scrolling.refresh();
                overview.paintEntireComponent (g, false);
                scrolling.paintEntireComponent (g, false);
                slowest = std::max (slowest, juce::Time::getMillisecondCounterHiRes() - start);
            }

            return slowest;
        };

        const auto slowest = paintFrames (240, 2.0);   // four seconds of play
        EXPECT_EQ (overview.getBackgroundRenderCount(), 1);
        EXPECT_LE (scrolling.getBackgroundRenderCount(), 2);
        RecordProperty ("slowestFrameMs", std::to_string (slowest));

        slot().audio = makeTwoPartTrack();
        player().renderedTrack = slot().audio.get();
        paintFrames (1, 0.0);
        EXPECT_EQ (overview.getBackgroundRenderCount(), 2) << "a new track is drawn afresh";

        slot().bpm = 124.0;
        const auto before = scrolling.getBackgroundRenderCount();
        paintFrames (1, 0.0);
        EXPECT_EQ (scrolling.getBackgroundRenderCount(), before + 1) << "a grid edit is drawn afresh";
    }

    // Under the MIDI learn overlay the views draw themselves dimmed (the overlay
    // leaves them out of its dim): they must look as the dim over them would.
    TEST_F (WaveformViews, dimmedViewsLookAsTheLearnOverlaysDimMakesThem)
    {
        ql::OverviewWaveform overview (processor, 0);
        ql::ScrollingWaveform scrolling (processor, 0);
        overview.setSize (579, 40);
        scrolling.setSize (567, 130);

        for (auto* view : std::initializer_list<juce::Component*> { &overview, &scrolling })
        {
            overview.refresh();
            scrolling.refresh();
            auto underDim = paintOf (*view);
            {
                juce::Graphics g (underDim);
                g.fillAll (ql::learnDim);
            }

            overview.setDimmed (true);
            scrolling.setDimmed (true);
            const auto dimmed = paintOf (*view);
            overview.setDimmed (false);
            scrolling.setDimmed (false);

            const auto difference = ql::test::findDifference (dimmed, underDim, 3);
            EXPECT_FALSE (difference.has_value()) << difference->pixels << " pixels within " << difference->bounds.toString();
            EXPECT_TRUE (ql::test::findDifference (paintOf (*view), underDim, 3).has_value()) << "undimmed again";
        }
    }

    //==============================================================================
    /** The views in a real window, over a deck the processor really renders. */
    struct WaveformViewsInWindow : WaveformViews
    {
        juce::AudioBuffer<float> out { 4, 512 };
        juce::MidiBuffer midi;

        void SetUp() override
        {
            WaveformViews::SetUp();
            processor.prepareToPlay (sampleRate, 512);
            player().renderedTrack = nullptr;
            player().setTrack (audio, 6.0);
            renderBlocks (2);
            ASSERT_TRUE (ql::playerShowsTrack (player(), audio.get()));
        }

        void renderBlocks (int count)
        {
            for (int i = 0; i < count; ++i)
                processor.processBlock (out, midi);
        }

        double renderedPosition()
        {
            renderBlocks (1);
            return player().positionSeconds.load();
        }
    };

    TEST_F (WaveformViewsInWindow, clickingAndDraggingTheOverviewSeeksTheDeck)
    {
        ql::OverviewWaveform view (processor, 0);
        ql::test::TestWindow window (view, 1000, 40);
        ql::test::TestMouse mouse (window);

        mouse.click (view, { 250, 20 });
        EXPECT_NEAR (renderedPosition(), 5.0, 0.02);

        mouse.dragFromTo (view, { 100, 20 }, { 1200, 20 });
        EXPECT_NEAR (renderedPosition(), 20.0, 0.05) << "a drag past the end stops at the end of the track";
    }

    TEST_F (WaveformViewsInWindow, scrubbingAStoppedDeckSeeksLikeARecordAndStopsAtTheStart)
    {
        ql::ScrollingWaveform view (processor, 0);
        ql::test::TestWindow window (view, 800, 120);   // 100 px a second
        ql::test::TestMouse mouse (window);

        mouse.dragFromTo (view, { 400, 60 }, { 300, 60 });
        EXPECT_NEAR (renderedPosition(), 7.0, 0.02) << "dragging left moves on through the track";

        mouse.dragFromTo (view, { 100, 60 }, { 790, 60 });
        EXPECT_NEAR (renderedPosition(), 0.1, 0.02);

        mouse.dragFromTo (view, { 10, 60 }, { 790, 60 });
        EXPECT_NEAR (renderedPosition(), 0.0, 0.001) << "a scrub past the start seeks to 0";
    }

    TEST_F (WaveformViewsInWindow, draggingAPlayingDeckNudgesItUntilTheMouseIsReleased)
    {
        player().postCommand (ql::DeckCommandType::play);
        renderBlocks (1);
        ASSERT_TRUE (player().playingPublished.load());

        ql::ScrollingWaveform view (processor, 0);
        ql::test::TestWindow window (view, 800, 120);
        ql::test::TestMouse mouse (window);

        struct Case { int dx; float nudge; };
        const Case cases[] = { { -200, 0.3f }, { -50, 0.15f }, { 30, -0.09f }, { 300, -0.3f } };

        for (const auto& c : cases)
        {
            mouse.down (view, { 400, 60 });
            mouse.drag (view, { 400 + c.dx / 2, 60 });
            mouse.drag (view, { 400 + c.dx, 60 });
            EXPECT_NEAR (processor.nudge[0].load(), c.nudge, 1.0e-5f) << c.dx;
            mouse.up (view, { 400 + c.dx, 60 });
            EXPECT_EQ (processor.nudge[0].load(), 0.0f);
        }
    }

    TEST_F (WaveformViewsInWindow, withoutATrackNeitherViewSeeksNorNudges)
    {
        slot().audio.reset();
        ql::OverviewWaveform overview (processor, 0);
        ql::ScrollingWaveform scrolling (processor, 0);
        juce::Component both;
        both.addAndMakeVisible (overview);
        both.addAndMakeVisible (scrolling);
        overview.setBounds (0, 0, 800, 40);
        scrolling.setBounds (0, 40, 800, 120);
        ql::test::TestWindow window (both, 800, 160);
        ql::test::TestMouse mouse (window);

        mouse.click (overview, { 100, 20 });
        mouse.dragFromTo (scrolling, { 400, 60 }, { 100, 60 });
        EXPECT_NEAR (renderedPosition(), 6.0, 0.001);
        EXPECT_EQ (processor.nudge[0].load(), 0.0f);
    }

    TEST_F (WaveformViewsInWindow, theWheelZoomsInStepsWithinTwoToThirtyTwoSeconds)
    {
        ql::ScrollingWaveform view (processor, 0);
        ql::test::TestWindow window (view, 800, 120);

        const auto wheel = [&] (float deltaY, float deltaX = 0.0f)
        {
            juce::MouseWheelDetails details { deltaX, deltaY, false, false, false };
            window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 400.0f, 60.0f },
                                                juce::Time::currentTimeMillis(), details);
        };

        struct Case { float delta; int steps; double span; };
        const Case cases[] = {
            { 1.0f, 1, 6.4 }, { 1.0f, 1, 5.12 }, { 1.0f, 4, 2.097152 }, { 1.0f, 1, 2.0 }, { 1.0f, 3, 2.0 },
            { -1.0f, 1, 2.5 }, { -1.0f, 4, 6.103515625 }, { -1.0f, 8, 32.0 }, { -0.1f, 1, 32.0 },
        };

        for (const auto& c : cases)
        {
            for (int i = 0; i < c.steps; ++i)
                wheel (c.delta);

            EXPECT_NEAR (view.getSpan(), c.span, 1.0e-9) << c.delta << " x" << c.steps;
        }

        wheel (0.0f, 1.0f);
        EXPECT_EQ (view.getSpan(), 32.0) << "a sideways swipe does not zoom";
    }

    TEST (WaveformDrawing, sectionNamesByType)
    {
        const juce::String expected[] { "INTRO", "MAIN", "BREAK", "BUILD", "DROP", "OUTRO", "", "" };
        const int types[] { 0, 1, 2, 3, 4, 5, 6, -1 };

        for (size_t i = 0; i < std::size (types); ++i)
            EXPECT_EQ (ql::getSectionName (types[i]), expected[i]) << types[i];
    }
}
