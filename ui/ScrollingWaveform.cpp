/*
 * Scrolls a stretch of a deck's track, span seconds long, under a fixed centre line.
 * readIntoShown() stores a snapshot of the marks and a key of what the still layer depends on, and
 * refresh() repaints when either changed. paint() blits from an image wider than the view and
 * renders it anew when it is missing, its key differs or the view has left it. Positions are whole
 * pixel columns counted from the track's start, so image and marks share one scale. A drag seeks,
 * or nudges a deck that was playing when it began.
 */
#include "ui/ScrollingWaveform.h"

#include "engine/SornProcessor.h"
#include "ui/Theme.h"
#include "ui/WaveformDrawing.h"

#include <cmath>

namespace ql
{
    namespace
    {
        constexpr int cacheViews = 3;           // the still layer is this many views wide
        constexpr float minBeatSpacing = 3.0f;  // px; a denser grid would be a grey wash
    }

    // Tests the live slot against the stored key. A field added to the key must also go into
    // operator== and the assignment in readIntoShown(), or a change in it would leave a stale
    // picture.
    bool ScrollingWaveform::StillLayerKey::matches (const TrackSlot& slot, double viewSpan, int w, int h) const
    {
        return audio == slot.audio && bpm == slot.bpm && firstBeat == slot.firstBeat && span == viewSpan && width == w
            && height == h && sameSections (sections, slot.sections);
    }

    bool ScrollingWaveform::StillLayerKey::operator== (const StillLayerKey& o) const
    {
        return audio == o.audio && bpm == o.bpm && firstBeat == o.firstBeat && span == o.span && width == o.width
            && height == o.height && sameSections (sections, o.sections);
    }

    ScrollingWaveform::ScrollingWaveform (SornProcessor& p, int deckIndex)
        : processor (p), deck (juce::jlimit (0, 1, deckIndex))
    {
        setOpaque (true);
    }

    void ScrollingWaveform::resized()
    {
        background = {};
    }

    void ScrollingWaveform::setDimmed (bool shouldBeDimmed)
    {
        if (dimmed == shouldBeDimmed)
            return;

        dimmed = shouldBeDimmed;
        // The dim state is not part of the key, so the image has to be dropped by hand to be drawn
        // in the new shade.
        background = {};
        repaint();
    }

    bool ScrollingWaveform::hasTrack() const
    {
        return processor.trackSlots[(size_t) deck].audio != nullptr;
    }

    void ScrollingWaveform::renderBackground (juce::int64 firstColumn)
    {
        ++backgroundRenders;
        // The key comes from the last readIntoShown(), which must have run before. It is set ahead
        // of drawStillLayer(), which reads backgroundKey and draws from nothing else in the deck.
        backgroundKey = shownKey;
        const auto& key = backgroundKey;
        backgroundFirstColumn = firstColumn;

        const auto cacheWidth = juce::jmax (1, key.width * cacheViews);
        background = juce::Image (juce::Image::RGB, cacheWidth, juce::jmax (1, key.height), false);
        juce::Graphics g (background);
        g.fillAll (waveformBackground);
        drawStillLayer (g, firstColumn, cacheWidth);

        if (dimmed)
            g.fillAll (learnDim);
    }

    void ScrollingWaveform::drawStillLayer (juce::Graphics& g, juce::int64 firstColumn, int cacheWidth)
    {
        const auto& key = backgroundKey;

        const auto duration = getTrackDuration (key.audio.get());

        if (duration <= 0.0 || key.width <= 0)
            return;

        // A view of 800 px showing 8 s has 100 px per second; its image of 2400 columns starting
        // at column 4000 then covers 40 s to 64 s. Near the start of the track the range begins
        // below 0.
        const auto pixelsPerSecond = key.width / key.span;
        const juce::Range<double> time { firstColumn / pixelsPerSecond, (firstColumn + cacheWidth) / pixelsPerSecond };
        const auto toX = [&] (double t) { return (float) ((t - time.getStart()) * pixelsPerSecond); };

        auto area = background.getBounds();
        const auto strip = area.removeFromBottom (juce::jmin (sectionStripHeight, key.height / 3));
        const auto pointsPerSecond = getSummaryPointsPerSecond (key.audio.get());
        drawBandWaveform (g, *key.audio, area.reduced (0, 2), time.getStart() * pointsPerSecond,
                          time.getEnd() * pointsPerSecond);

        if (key.bpm > 0.0)
        {
            const auto beat = 60.0 / key.bpm;

            // At 120 BPM a beat lasts 0.5 s, which is 50 px at 100 px per second. At 5 px per
            // second it would be 2.5 px, and the grid is left out.
            if (beat * pixelsPerSecond >= minBeatSpacing)
            {
                // Beats are numbered from firstBeat, so those before it are negative. Rounding
                // inwards keeps the lines within both image and track: with firstBeat 0.2, a beat
                // of 0.5 s and a range of 40 s to 64 s, n runs from 80 to 127.
                const auto from = std::ceil ((juce::jmax (0.0, time.getStart()) - key.firstBeat) / beat);
                const auto to = std::floor ((juce::jmin (duration, time.getEnd()) - key.firstBeat) / beat);

                for (auto n = from; n <= to; n += 1.0)
                {
                    const auto t = key.firstBeat + n * beat;
                    // This holds for negative beats too: fmod of -4 gives a negative zero, which
                    // compares equal to 0.
                    const auto downbeat = std::fmod (n, 4.0) == 0.0;
                    g.setColour (juce::Colours::white.withAlpha (downbeat ? 0.5f : 0.2f));
                    g.fillRect (toX (t), 0.0f, downbeat ? 1.5f : 1.0f, (float) area.getHeight());
                }
            }
        }

        drawSectionStrip (g, key.sections, strip, time, duration);
    }

    // The position enters only as leftColumn, so a playhead that moved by less than a pixel column
    // need not cause a repaint.
    bool ScrollingWaveform::Shown::operator== (const Shown& o) const
    {
        return current == o.current && loopActive == o.loopActive && leftColumn == o.leftColumn && loopIn == o.loopIn
            && loopOut == o.loopOut && cue == o.cue && hotCues == o.hotCues;
    }

    ScrollingWaveform::Shown ScrollingWaveform::readDeck() const
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto& player = processor.deckPlayers[(size_t) deck];

        Shown s;
        s.hotCues = slot.hotCues;
        readPlayerMarks (player, slot.audio.get(), s);

        const auto position = s.current ? player.estimatePosition() : 0.0;
        const auto pixelsPerSecond = getWidth() / span;
        // Puts the playhead at the middle of the view. At 10 s, with a span of 8 s and 100 px per
        // second, the left edge is column 600; at 0 s it is -400. Whole columns let the image be
        // blitted without resampling.
        s.leftColumn = (juce::int64) std::llround ((position - span / 2.0) * pixelsPerSecond);
        return s;
    }

    bool ScrollingWaveform::readIntoShown()
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto w = getWidth(), h = getHeight();
        const auto now = readDeck();
        // Must be worked out before the stored key and snapshot are overwritten below, or nothing
        // would ever count as changed.
        const auto changed = ! hasShown || ! shownKey.matches (slot, span, w, h) || ! (now == shown);

        shownKey = { slot.audio, slot.sections, slot.bpm, slot.firstBeat, span, w, h };
        shown = now;
        hasShown = true;
        return changed;
    }

    void ScrollingWaveform::refresh()
    {
        // The whole view scrolls with the playhead, so any change repaints all of it.
        if (readIntoShown())
            repaint();
    }

    void ScrollingWaveform::paint (juce::Graphics& g)
    {
        const auto w = getWidth(), h = getHeight();

        if (w <= 0 || h <= 0)
            return;

        // Covers a paint that comes before the first refresh() or right after a resize, when the
        // stored columns belong to another width.
        if (! hasShown || shownKey.width != w || shownKey.height != h)
            readIntoShown();

        const auto pixelsPerSecond = w / shownKey.span;
        const auto leftColumn = shown.leftColumn;
        const auto cacheWidth = (juce::int64) w * cacheViews;

        // Rendering starts one view to the left, so the view lies in the middle of the image and
        // can move a full width either way before the next render. With w = 800 and leftColumn 600
        // the image spans -200 to 2200 and serves left edges from -200 to 1400.
        if (! background.isValid() || ! (backgroundKey == shownKey) || leftColumn < backgroundFirstColumn
            || leftColumn + w > backgroundFirstColumn + cacheWidth)
            renderBackground (leftColumn - w);

        g.drawImageAt (background, (int) (backgroundFirstColumn - leftColumn), 0);

        if (shownKey.audio == nullptr)
            return;

        const auto toX = [&] (double t) { return (float) (t * pixelsPerSecond - (double) leftColumn); };
        // Marks up to 20 px outside the view are still drawn, so that the part of a marker
        // reaching past its line does not vanish at the edge.
        const auto visible = [w] (float x) { return x > -20.0f && x < (float) w + 20.0f; };
        const auto wave = getLocalBounds().toFloat().withTrimmedBottom ((float) juce::jmin (sectionStripHeight, h / 3));

        const auto loopIn = shown.loopIn, loopOut = shown.loopOut;

        if (shown.current && loopIn >= 0.0 && loopOut > loopIn)
        {
            // The ends are held to 1 px beyond the view. A loop wholly off screen then has x1 at
            // or below x0 and is skipped; the edge lines use the true positions, so a clamped end
            // shows no false edge.
            const auto x0 = juce::jmax (-1.0f, toX (loopIn)), x1 = juce::jmin ((float) w + 1.0f, toX (loopOut));

            if (x1 > x0)
            {
                const auto active = shown.loopActive;
                g.setColour (shadeForDim (theme::loop.withAlpha (active ? 0.25f : 0.1f), dimmed));
                g.fillRect (x0, wave.getY(), x1 - x0, wave.getHeight());
                g.setColour (shadeForDim (theme::loop.withAlpha (active ? 0.9f : 0.45f), dimmed));
                g.fillRect (toX (loopIn) - 0.5f, wave.getY(), 1.5f, wave.getHeight());
                g.fillRect (toX (loopOut) - 1.0f, wave.getY(), 1.5f, wave.getHeight());
            }
        }

        const auto cueX = toX (shown.cue);

        if (shown.current && visible (cueX))
            drawCueMarker (g, cueX, shadeForDim (theme::cue, dimmed), {}, wave);

        for (int i = 0; i < 8; ++i)
        {
            const auto t = shown.hotCues[(size_t) i];

            if (t >= 0.0 && visible (toX (t)))
                drawCueMarker (g, toX (t), shadeForDim (getHotcueColour (i), dimmed), juce::String (i + 1), wave,
                               shadeForDim (waveformBackground, dimmed));
        }

        g.setColour (shadeForDim (juce::Colours::white, dimmed));
        g.fillRect ((float) w * 0.5f - 1.0f, 0.0f, 2.0f, (float) h);
    }

    void ScrollingWaveform::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
    {
        // A sideways swipe (no vertical movement) is not a zoom gesture.
        if (wheel.deltaY == 0.0f)
            return;

        // The two factors are reciprocals, so a step in and a step out cancel unless a limit was
        // hit: 8 s becomes 6.4 s and then 8 s again.
        span = juce::jlimit (minSpan, maxSpan, span * (wheel.deltaY > 0.0f ? 0.8 : 1.25));
        refresh();
    }

    // Settles at the press whether the drag will seek or nudge, so a deck that starts or stops
    // during the drag does not switch its meaning.
    void ScrollingWaveform::mouseDown (const juce::MouseEvent&)
    {
        const auto& player = processor.deckPlayers[(size_t) deck];
        const auto current = playerShowsTrack (player, processor.trackSlots[(size_t) deck].audio.get());
        dragStartPosition = current ? player.estimatePosition() : 0.0;
        dragWhilePlaying = current && player.playingPublished.load();
    }

    void ScrollingWaveform::mouseDrag (const juce::MouseEvent& e)
    {
        if (! hasTrack())
            return;

        const auto dx = e.getDistanceFromDragStartX();

        // A playing deck is not seeked; its nudge follows the distance from the press. 50 px to
        // the right gives -0.15, and the limit of 0.3 is reached at 100 px.
        if (dragWhilePlaying)
        {
            // Dragging the record to the right holds it back.
            processor.nudge[(size_t) deck].exchange ((float) juce::jlimit (-0.3, 0.3, -dx * 0.003));
            return;
        }

        // Works from the position at the press, so repeated drag events do not add up. Dragging
        // right moves back in time and the picture follows the pointer: 100 px in an 800 px view
        // of 8 s seeks 1 s earlier. The width of at least 1 prevents a division by zero.
        const auto seconds = juce::jmax (0.0, dragStartPosition - span / juce::jmax (getWidth(), 1) * dx);
        processor.deckPlayers[(size_t) deck].postCommand (DeckCommandType::seek, seconds, true);
        refresh();
    }

    void ScrollingWaveform::mouseUp (const juce::MouseEvent&)
    {
        // Cleared on every release, whichever kind of drag it was, so that a nudge does not
        // outlast the gesture.
        processor.nudge[(size_t) deck].exchange (0.0f);
    }
}
