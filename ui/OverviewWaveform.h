#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
        playhead over it. Reads the deck's slot and the player's published values;
        message thread only; the processor must outlive the view. */
    class OverviewWaveform : public juce::Component
    {
    public:
        OverviewWaveform (SornProcessor& processor, int deck);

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
        void seekTo (float x);
        void updateBackground();

        SornProcessor& processor;
        const int deck;

        juce::Image background;
        std::shared_ptr<TrackAudio> backgroundAudio;
        std::vector<Section> backgroundSections;
        int backgroundRenders = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverviewWaveform)
    };
}
