#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include "library/Section.h"
#include "engine/TrackSlot.h"
#include "library/TrackAudio.h"

class SornProcessor;

namespace ql
{
    /** A few seconds of one deck's track around the playhead, which stays on the
        centre line: the four-band waveform, the beat grid, the phrase sections,
        the loop region, the cue marker and the labelled hot cues. The wheel
        zooms; a drag scrubs a stopped deck like a record and nudges a playing
        one.

        The waveform, grid and sections are drawn into an image three views wide
        on a pixel grid fixed to the track's time, so a repaint at 60 frames a
        second blits part of it and draws only the marks; the image is drawn
        afresh when the playhead nears its edge or the track, grid, zoom or size
        changes. refresh() (the deck panel calls it on every tick) reads the deck
        and repaints only when the picture changed: a playhead that moved a pixel,
        a mark, the track, the zoom or the size; a stopped deck costs nothing. A
        paint draws what the last refresh read. Message thread only; the
        processor must outlive the view. */
    class ScrollingWaveform : public juce::Component
    {
    public:
        ScrollingWaveform (SornProcessor& processor, int deck);

        /** Reads the deck and repaints when the picture changed since the last call. */
        void refresh();

        /** Draws the view as the MIDI learn overlay's dim would show it, so that
            the overlay need not blend its dim over every repaint of the view. */
        void setDimmed (bool shouldBeDimmed);
        bool isDimmed() const noexcept { return dimmed; }

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

        /** Seconds of audio across the width: 8 at first, kept within 2..32. */
        double getSpan() const noexcept { return span; }
        static constexpr double minSpan = 2.0, maxSpan = 32.0, defaultSpan = 8.0;

        /** How often the still layer has been drawn afresh. */
        int getBackgroundRenderCount() const noexcept { return backgroundRenders; }

        static constexpr int sectionStripHeight = 12;

    private:
        struct StillLayerKey
        {
            std::shared_ptr<TrackAudio> audio;
            std::vector<Section> sections;
            double bpm = 0.0, firstBeat = 0.0, span = 0.0;
            int width = 0, height = 0;

            /** Whether the layer drawn for this key still shows the slot at this zoom and size. */
            bool matches (const TrackSlot& slot, double span, int width, int height) const;
            bool operator== (const StillLayerKey&) const;
        };

        /** Everything a paint draws besides the still layer's key, as read from the deck. */
        struct Shown
        {
            bool current = false, loopActive = false;
            juce::int64 leftColumn = 0;   // the view's left column on the track's pixel grid
            double loopIn = -1.0, loopOut = -1.0, cue = 0.0;
            std::array<double, 8> hotCues {};

            bool operator== (const Shown&) const;
        };

        Shown readDeck() const;
        /** Takes what the deck shows now as what paints draw; true when it changed. */
        bool readIntoShown();
        void renderBackground (juce::int64 firstColumn);
        void drawStillLayer (juce::Graphics&, juce::int64 firstColumn, int cacheWidth);
        bool hasTrack() const;

        SornProcessor& processor;
        const int deck;

        double span = defaultSpan;
        double dragStartPosition = 0.0;
        bool dragWhilePlaying = false;

        juce::Image background;
        StillLayerKey backgroundKey;
        juce::int64 backgroundFirstColumn = 0;   // column k shows time k / pixels per second
        int backgroundRenders = 0;
        bool dimmed = false;

        StillLayerKey shownKey;
        Shown shown;
        bool hasShown = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollingWaveform)
    };
}
