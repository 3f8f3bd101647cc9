#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include "library/Section.h"
#include "library/TrackAudio.h"

class SornProcessor;

namespace ql
{
    /** The whole track of one deck across the view's width: the four-band
        waveform, the phrase sections, the loop region, the cue point, the hot
        cues and the playhead. A mouse down or drag seeks the deck there.

        What does not move (waveform and sections) is drawn once into an image for
        the current size and track; a repaint blits it and draws the marks and the
        playhead over it. refresh() (the deck panel calls it on every tick) reads
        the deck and repaints only what changed: the two playhead columns when the
        playhead moved a pixel, everything when a mark, the track or the size did.
        A paint draws what the last refresh read, so partial repaints always agree
        with the rest of the picture. Reads the deck's slot and the player's
        published values; message thread only; the processor must outlive the view. */
    class OverviewWaveform : public juce::Component
    {
    public:
        OverviewWaveform (SornProcessor& processor, int deck);

        /** Reads the deck and repaints what of the picture changed since the last call. */
        void refresh();

        /** Draws the view as the MIDI learn overlay's dim would show it, so that
            the overlay need not blend its dim over every repaint of the view. */
        void setDimmed (bool shouldBeDimmed);
        bool isDimmed() const noexcept { return dimmed; }

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;

        /** How often the still layer has been drawn afresh (a track, grid, section
            or size change each costs one). */
        int getBackgroundRenderCount() const noexcept { return backgroundRenders; }

        /** Height of the section strip along the bottom, in pixels. */
        static constexpr int sectionStripHeight = 9;

    private:
        /** Everything a paint draws, as read from the deck. */
        struct Shown
        {
            std::shared_ptr<TrackAudio> audio;
            std::vector<Section> sections;
            int width = 0, height = 0;
            bool current = false, loopActive = false;
            double loopIn = -1.0, loopOut = -1.0, cue = 0.0;
            std::array<double, 8> hotCues {};
            int playX = 0;   // the playhead's pixel column

            bool sameMarks (const Shown&) const;
        };

        Shown readDeck() const;
        void seekTo (float x);
        void updateBackground();

        SornProcessor& processor;
        const int deck;

        juce::Image background;
        std::shared_ptr<TrackAudio> backgroundAudio;
        std::vector<Section> backgroundSections;
        int backgroundRenders = 0;
        bool dimmed = false;
        Shown shown;
        bool hasShown = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverviewWaveform)
    };
}
