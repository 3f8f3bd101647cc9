#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/DeckPlayer.h"
#include "library/Section.h"
#include "library/TrackAudio.h"

/** The drawing both waveform views share: the four-band columns, the phrase
    section strip and the labelled cue markers. Message thread only (they paint
    with juce::Graphics). */
namespace ql
{
    /** The background behind every waveform. */
    inline const juce::Colour waveformBackground { 0xff030406u };

    /** The MIDI learn overlay's dim: black at alpha 0x66 over the whole window. */
    inline const juce::Colour learnDim { 0x66000000u };

    /** The colour to draw c in on a view that draws itself under the learn dim
        (the overlay leaves such a view alone): c as the dim would show it, with
        c's own alpha, so that c over a dimmed picture is the dimmed c over it. */
    inline juce::Colour shadeForDim (juce::Colour c, bool dimmed)
    {
        return dimmed ? c.withAlpha ((juce::uint8) 0xff).overlaidWith (learnDim).withAlpha (c.getAlpha()) : c;
    }

    /** Draws the summary points firstPoint..lastPoint (fractional; points outside
        the summary stay empty) across the area, one column per pixel: per column
        the maximum of each band over the points it covers, low (at least 3/5 of
        the full band), mid at 4/5 and high at 3/5 of the half-height, each as a
        bar symmetric about the centre line. */
    void drawBandWaveform (juce::Graphics& g, const TrackAudio& summary, juce::Rectangle<int> area,
                           double firstPoint, double lastPoint);

    /** Fills the strip with the sections that fall inside the visible time range
        (seconds), each in its section colour from its start to the next section's
        start (the last one ends at endOfLast), labelled with its name where there
        is room. Sections need not be sorted. */
    void drawSectionStrip (juce::Graphics& g, const std::vector<Section>& sections, juce::Rectangle<int> area,
                           juce::Range<double> visibleTime,
                           double endOfLast = std::numeric_limits<double>::infinity());

    /** "INTRO", "MAIN", "BREAK", "BUILD", "DROP", "OUTRO" for types 0..5; empty
        for any other. */
    juce::String getSectionName (int type);

    /** A marker at x inside the area: a full-height line, a small triangle
        hanging from the top and the label beside it. */
    void drawCueMarker (juce::Graphics& g, float x, juce::Colour colour, const juce::String& label,
                        juce::Rectangle<float> area, juce::Colour labelColour = waveformBackground);

    /** Whether the player's published values describe this track: while a new
        track is being handed over, the player still publishes the old one's.
        Thread-safe: yes. */
    inline bool playerShowsTrack (const DeckPlayer& player, const TrackAudio* audio) noexcept
    {
        return audio != nullptr && player.renderedTrack.load (std::memory_order_acquire) == audio;
    }

    /** Copies the marks the deck's player publishes (loop in and out, loop on,
        cue) into a view's record of what it shows, with `current` saying whether
        the player renders this track yet; until it does, its marks belong to the
        previous track and the record keeps its defaults. */
    template <typename Shown>
    void readPlayerMarks (const DeckPlayer& player, const TrackAudio* audio, Shown& shown)
    {
        shown.current = playerShowsTrack (player, audio);

        if (shown.current)
        {
            shown.loopIn = player.loopInSeconds.load();
            shown.loopOut = player.loopOutSeconds.load();
            shown.loopActive = player.loopActivePublished.load();
            shown.cue = player.cueSeconds.load();
        }
    }

    /** The same sections in the same order. */
    inline bool sameSections (const std::vector<Section>& a, const std::vector<Section>& b) noexcept
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(),
                           [] (const Section& x, const Section& y) { return x.time == y.time && x.type == y.type; });
    }

    /** Length of the track in seconds; 0 for none. */
    double getTrackDuration (const TrackAudio* audio) noexcept;

    /** Summary points per second of the track (0 for none). */
    double getSummaryPointsPerSecond (const TrackAudio* audio) noexcept;
}
