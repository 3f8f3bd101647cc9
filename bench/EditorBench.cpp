#include <benchmark/benchmark.h>

#include "BenchTrackFiles.h"
#include "RealtimeFraction.h"
#include "engine/SornProcessor.h"
#include "library/TrackAudioLoader.h"
#include "ui/SornEditor.h"

// The window needs the window-manager atoms a bare Xvfb lacks; the tests' fix
// is compiled in here as well rather than copied.
#include "../tests/support/X11WindowManagerAtoms.cpp"

/* The window's per-frame cost with both decks playing: one editor tick (deck
   panels, waveforms, mixer meters) including the painting it causes, and one
   paint of each waveform view at the start size; and whole frames as the window
   shows them (a tick and a paint of what it invalidated) idle, playing, and
   playing under the MIDI learn overlay. Needs a display (Xvfb).
   "frame_fraction" is the share of a 60 Hz frame (16.7 ms) one iteration takes. */
namespace
{
    constexpr double frameSeconds = 1.0 / 60.0;

    std::shared_ptr<ql::TrackAudio> getSummarisedTrack()
    {
        static const auto track = ql::loadTrackAudio (ql::bench::getTrackFile (".wav"));
        return track;
    }

    /** A processor with the same five-minute track playing on both decks, with a
        grid, sections and hot cues to draw, and the editor in a window. */
    struct PlayingWindow
    {
        PlayingWindow()
        {
            processor.setPlayConfigDetails (0, 4, 44100.0, 512);
            processor.prepareToPlay (44100.0, 512);

            for (int deck = 0; deck < 2; ++deck)
            {
                auto& slot = processor.trackSlots[(size_t) deck];
                slot.audio = getSummarisedTrack();
                slot.path = "/bench/track.wav";
                slot.title = "Bench track";
                slot.bpm = 120.0;
                slot.sections = { { 0.0, 0 }, { 16.0, 1 }, { 80.0, 2 }, { 96.0, 3 }, { 112.0, 4 }, { 240.0, 5 } };
                slot.hotCues = { 4.0, 32.0, 64.0, 96.0, -1.0, -1.0, -1.0, -1.0 };
                processor.deckPlayers[(size_t) deck].setBeatGrid (120.0, 0.0);
                processor.deckPlayers[(size_t) deck].setTrack (slot.audio, 20.0 + deck * 7.0);
            }

            render();

            for (auto& player : processor.deckPlayers)
                player.postCommand (ql::DeckCommandType::play);

            render();

            editor = std::make_unique<SornEditor> (processor);
            editor->addToDesktop (0);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        }

        ~PlayingWindow()
        {
            editor->removeFromDesktop();
            editor.reset();
        }

        void render()
        {
            processor.processBlock (buffer, midi);
        }

        SornProcessor processor;
        juce::AudioBuffer<float> buffer { 4, 512 };
        juce::MidiBuffer midi;
        std::unique_ptr<SornEditor> editor;
    };

    void reportFrameFraction (benchmark::State& state)
    {
        state.counters["frame_fraction"] = benchmark::Counter (frameSeconds,
                                                               benchmark::Counter::kIsIterationInvariantRate
                                                                   | benchmark::Counter::kInvert);
    }

    /** One 16 ms tick with both decks playing: the refresh work of the deck
        panels, waveforms and meters, without painting. */
    void editorTickWithBothDecksPlaying (benchmark::State& state)
    {
        PlayingWindow window;

        for (auto _ : state)
        {
            // A frame's worth of audio, so the playheads move as they would.
            state.PauseTiming();
            window.render();
            state.ResumeTiming();

            window.editor->timerCallback();
        }

        reportFrameFraction (state);
    }

    /** The tick followed by a paint of the whole window: more than a frame ever
        paints (the tick invalidates only the decks' headers and waveforms and the
        meters), so an upper bound of a frame's cost. The peer's own repaint is
        not used because X11 holds it back until the server has shown the last one. */
    void editorTickAndWholeWindowPaint (benchmark::State& state)
    {
        PlayingWindow window;
        auto& editor = *window.editor;
        juce::Image frame (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false);

        for (auto _ : state)
        {
            state.PauseTiming();
            window.render();
            state.ResumeTiming();

            editor.timerCallback();
            juce::Graphics g (frame);
            editor.paintEntireComponent (g, false);
        }

        reportFrameFraction (state);
        state.SetLabel (juce::String (editor.getWidth()).toStdString() + "x" + juce::String (editor.getHeight()).toStdString());
    }

    /** Records the regions the window asks to repaint, as its peer would, so that
        a frame can paint just those (what the peer paints on screen). */
    struct InvalidatedRegion : juce::CachedComponentImage
    {
        explicit InvalidatedRegion (juce::Component& c) : component (c) {}
        void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
        bool invalidateAll() override { region.add (component.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { region.add (area); return true; }
        void releaseResources() override {}

        juce::Component& component;
        juce::RectangleList<int> region;
    };

    /** One frame as the window shows it: a tick, then a paint of only what the
        tick invalidated. "painted_px" is the mean area painted per frame. */
    void windowFrames (benchmark::State& state, bool playing, bool learnOverlay)
    {
        PlayingWindow window;
        auto& editor = *window.editor;

        if (! playing)
        {
            for (auto& player : window.processor.deckPlayers)
                player.postCommand (ql::DeckCommandType::pause);

            window.render();
        }

        editor.setLearnMode (learnOverlay);
        auto* region = new InvalidatedRegion (editor);
        editor.setCachedComponentImage (region);
        juce::Image frame (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false);
        double painted = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            window.render();
            state.ResumeTiming();

            editor.timerCallback();

            if (! region->region.isEmpty())
            {
                const auto bounds = region->region.getBounds();
                painted += (double) bounds.getWidth() * bounds.getHeight();
                juce::Graphics g (frame);
                g.reduceClipRegion (region->region);
                region->region.clear();
                editor.paintEntireComponent (g, true);
            }
        }

        editor.setCachedComponentImage (nullptr);
        editor.setLearnMode (false);
        reportFrameFraction (state);
        state.counters["painted_px"] = benchmark::Counter (painted, benchmark::Counter::kAvgIterations);
    }

    void windowFrameIdleWithTracksLoaded (benchmark::State& state) { windowFrames (state, false, false); }
    void windowFrameBothDecksPlaying (benchmark::State& state) { windowFrames (state, true, false); }
    void windowFrameBothDecksPlayingWithLearnOverlay (benchmark::State& state) { windowFrames (state, true, true); }

    template <typename View>
    void paintWaveformView (benchmark::State& state, View& view)
    {
        juce::Image frame (juce::Image::RGB, view.getWidth(), view.getHeight(), false);

        for (auto _ : state)
        {
            juce::Graphics g (frame);
            view.paintEntireComponent (g, false);
        }

        reportFrameFraction (state);
    }

    void overviewPaintAt1500x900 (benchmark::State& state)
    {
        PlayingWindow window;
        auto& view = window.editor->deckA.overview;
        paintWaveformView (state, view);
        state.SetLabel (juce::String (view.getWidth()).toStdString() + "x" + juce::String (view.getHeight()).toStdString());
    }

    void scrollingPaintAt1500x900 (benchmark::State& state)
    {
        PlayingWindow window;
        auto& view = window.editor->deckA.scrolling;
        paintWaveformView (state, view);
        state.SetLabel (juce::String (view.getWidth()).toStdString() + "x" + juce::String (view.getHeight()).toStdString());
    }
}

BENCHMARK (editorTickWithBothDecksPlaying)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorTickAndWholeWindowPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (windowFrameIdleWithTracksLoaded)->Unit (benchmark::kMicrosecond);
BENCHMARK (windowFrameBothDecksPlaying)->Unit (benchmark::kMicrosecond);
BENCHMARK (windowFrameBothDecksPlayingWithLearnOverlay)->Unit (benchmark::kMicrosecond);
BENCHMARK (overviewPaintAt1500x900)->Unit (benchmark::kMicrosecond);
BENCHMARK (scrollingPaintAt1500x900)->Unit (benchmark::kMicrosecond);
