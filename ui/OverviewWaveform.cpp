/*
 * Draws a deck's whole track as a still image with the marks and playhead painted on top.
 * refresh() compares a fresh readDeck() snapshot with the stored one, requests the needed repaint
 * and then stores the new snapshot for paint() to use. updateBackground() runs inside paint() and
 * rebuilds the image when its inputs differ, while resized() and setDimmed() just drop it. A seek
 * posts a command to the player and refreshes at once.
 */
#include "ui/OverviewWaveform.h"

#include "engine/SornProcessor.h"
#include "ui/Theme.h"
#include "ui/WaveformDrawing.h"

namespace ql
{
    OverviewWaveform::OverviewWaveform (SornProcessor& p, int deckIndex)
        : processor (p), deck (juce::jlimit (0, 1, deckIndex))
    {
        setOpaque (true);
    }

    void OverviewWaveform::resized()
    {
        background = {};
    }

    void OverviewWaveform::setDimmed (bool shouldBeDimmed)
    {
        if (dimmed == shouldBeDimmed)
            return;

        dimmed = shouldBeDimmed;
        // The dim state is not among the things updateBackground() compares, so the image has to
        // be dropped here or the old shade would stay.
        background = {};
        repaint();
    }

    void OverviewWaveform::updateBackground()
    {
        const auto& track = shown;   // what the last refresh read
        const auto w = getWidth(), h = getHeight();

        if (background.isValid() && background.getWidth() == w && background.getHeight() == h
            && backgroundAudio == track.audio && sameSections (backgroundSections, track.sections))
            return;

        // Holding the shared pointer keeps the old audio alive, so a later track cannot reuse its
        // address and pass for the same one in the test above.
        backgroundAudio = track.audio;
        backgroundSections = track.sections;
        ++backgroundRenders;

        background = juce::Image (juce::Image::RGB, juce::jmax (1, w), juce::jmax (1, h), false);
        juce::Graphics g (background);
        g.fillAll (waveformBackground);

        if (const auto duration = getTrackDuration (track.audio.get()); duration > 0.0)
        {
            auto area = background.getBounds();
            // The section strip takes at most a third of the height: 9 px in a view 60 high, but 6
            // in one 18 high. Without sections the waveform gets it all.
            const auto strip = track.sections.empty() ? juce::Rectangle<int>()
                                                      : area.removeFromBottom (juce::jmin (sectionStripHeight, h / 3));
            const auto points = duration * getSummaryPointsPerSecond (track.audio.get());
            drawBandWaveform (g, *track.audio, area.reduced (0, 1), 0.0, points);
            drawSectionStrip (g, track.sections, strip, { 0.0, duration }, duration);
        }

        if (dimmed)
            g.fillAll (learnDim);
    }

    // Leaves out playX, so that a moving playhead alone does not count as a change and refresh()
    // can settle for repainting narrow columns.
    bool OverviewWaveform::Shown::sameMarks (const Shown& o) const
    {
        return audio == o.audio && sameSections (sections, o.sections) && width == o.width && height == o.height
            && current == o.current && loopActive == o.loopActive && loopIn == o.loopIn && loopOut == o.loopOut
            && cue == o.cue && hotCues == o.hotCues;
    }

    OverviewWaveform::Shown OverviewWaveform::readDeck() const
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto& player = processor.deckPlayers[(size_t) deck];

        Shown s;
        s.audio = slot.audio;
        s.sections = slot.sections;
        s.width = getWidth();
        s.height = getHeight();
        s.hotCues = slot.hotCues;

        const auto duration = getTrackDuration (slot.audio.get());

        // Without a duration the snapshot keeps its default marks and a playhead at 0, and the
        // division below is never reached.
        if (duration <= 0.0)
            return s;

        readPlayerMarks (player, slot.audio.get(), s);

        // readPlayerMarks() has to run before this, as the current flag is false by default; while
        // it is false the playhead rests at the start. With it set, 45 s of a 180 s track in an
        // 800 px view gives column 200.
        const auto position = s.current ? player.estimatePosition() : 0.0;
        s.playX = juce::roundToInt (juce::jlimit (0.0, duration, position) / duration * s.width);
        return s;
    }

    void OverviewWaveform::refresh()
    {
        auto now = readDeck();

        if (! hasShown || ! now.sameMarks (shown))
        {
            repaint();
        }
        else if (now.playX != shown.playX)
        {
            // The playhead covers the two columns left of its pixel.
            repaint (shown.playX - 1, 0, 2, getHeight());
            // The old columns are repainted to erase the line and these to draw it; a playX of 200
            // covers columns 199 and 200.
            repaint (now.playX - 1, 0, 2, getHeight());
        }

        shown = std::move (now);
        hasShown = true;
    }

    void OverviewWaveform::paint (juce::Graphics& g)
    {
        // A paint may come before the first refresh() or just after a resize, when the stored
        // playhead column would not fit the present width.
        if (! hasShown || shown.width != getWidth() || shown.height != getHeight())
        {
            shown = readDeck();
            hasShown = true;
        }

        updateBackground();
        g.drawImageAt (background, 0, 0);

        const auto duration = getTrackDuration (shown.audio.get());

        if (duration <= 0.0)
            return;

        const auto w = (float) getWidth(), h = (float) getHeight();
        const auto toX = [&] (double t) { return (float) (juce::jlimit (0.0, duration, t) / duration) * w; };

        if (shown.current && shown.loopIn >= 0.0 && shown.loopOut > shown.loopIn)
        {
            // A loop too short for the scale is still drawn at least 1 px wide.
            const auto x0 = toX (shown.loopIn), x1 = juce::jmax (toX (shown.loopOut), x0 + 1.0f);
            g.setColour (shadeForDim (theme::loop.withAlpha (shown.loopActive ? 0.35f : 0.15f), dimmed));
            g.fillRect (x0, 0.0f, x1 - x0, h);
        }

        for (int i = 0; i < 8; ++i)
        {
            const auto t = shown.hotCues[(size_t) i];

            if (t >= 0.0)
            {
                g.setColour (shadeForDim (getHotcueColour (i), dimmed));
                g.fillRect (toX (t) - 0.5f, 0.0f, 1.5f, h);
            }
        }

        if (shown.current)
        {
            const auto cueX = toX (shown.cue);
            g.setColour (shadeForDim (theme::cue, dimmed));
            juce::Path cueMark;
            cueMark.addTriangle (cueX - 4.0f, h, cueX + 4.0f, h, cueX, h - 6.0f);
            g.fillPath (cueMark);
        }

        g.setColour (shadeForDim (juce::Colours::white, dimmed));
        g.fillRect (shown.playX - 1, 0, 2, getHeight());
    }

    void OverviewWaveform::seekTo (float x)
    {
        const auto duration = getTrackDuration (processor.trackSlots[(size_t) deck].audio.get());

        if (duration <= 0.0 || getWidth() <= 0)
            return;

        // A drag can leave the view, so the target is held within the track. In an 800 px view of
        // 180 s, x = 200 seeks to 45 s.
        const auto seconds = juce::jlimit (0.0, duration, (double) x / getWidth() * duration);
        processor.deckPlayers[(size_t) deck].postCommand (DeckCommandType::seek, seconds, true);
        refresh();
    }

    void OverviewWaveform::mouseDown (const juce::MouseEvent& e)
    {
        seekTo (e.position.x);
    }

    void OverviewWaveform::mouseDrag (const juce::MouseEvent& e)
    {
        seekTo (e.position.x);
    }
}
