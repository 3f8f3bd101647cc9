/*
 * Paints the parts of a waveform view and supplies the two conversions from a track's sample rate.
 * Bands, section strip and cue markers are separate calls that share no state, so the order of a
 * view's calls decides what lies on top. Points and times outside the visible range are skipped or
 * clamped here, so callers may pass ranges that run past either end of the track.
 */
#include "ui/WaveformDrawing.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    void drawBandWaveform (juce::Graphics& g, const TrackAudio& summary, juce::Rectangle<int> area,
                           double firstPoint, double lastPoint)
    {
        // The shortest band sets the count, so one index is valid in all four arrays.
        const auto numPoints = (int) std::min ({ summary.full.size(), summary.low.size(), summary.mid.size(),
                                                 summary.high.size() });
        const auto width = area.getWidth();

        // Written as a negated comparison so that a NaN bound is rejected too.
        if (numPoints == 0 || width <= 0 || area.getHeight() <= 0 || ! (lastPoint > firstPoint))
            return;

        const auto pointsPerColumn = (lastPoint - firstPoint) / width;
        const auto half = area.getHeight() * 0.5f;
        const auto centre = (float) area.getY() + half;
        const auto scale = half / 255.0f;

        // Bars are collected per band and filled in three passes, so that the
        // colour changes three times per paint instead of three times per column.
        juce::RectangleList<float> lows, mids, highs;

        for (int column = 0; column < width; ++column)
        {
            const auto from = firstPoint + column * pointsPerColumn;
            // At 2.5 points per column, column 0 covers points 0 and 1 and column 1 covers 2 to 4,
            // so no peak falls between columns. At 0.25, columns 0 to 3 would cover nothing, and
            // the `begin + 1` makes each of them show point 0.
            auto begin = (int) std::floor (from);
            auto end = std::max (begin + 1, (int) std::floor (from + pointsPerColumn));
            // Clamping comes after the widening to one point. A column at -0.5 has begin -1 and
            // end 0, so it ends up empty; clamped first, it would repeat point 0 before the
            // track's start. Rounding down matters for the same reason, as a plain cast would turn
            // -0.5 into 0.
            begin = std::max (begin, 0);
            end = std::min (end, numPoints);

            if (begin >= end)
                continue;

            uint8_t full = 0, low = 0, mid = 0, high = 0;

            for (int i = begin; i < end; ++i)
            {
                full = std::max (full, summary.full[(size_t) i]);
                low = std::max (low, summary.low[(size_t) i]);
                mid = std::max (mid, summary.mid[(size_t) i]);
                high = std::max (high, summary.high[(size_t) i]);
            }

            const auto x = (float) (area.getX() + column);
            const auto bar = [&] (juce::RectangleList<float>& list, float levelByte)
            {
                const auto h = levelByte * scale;
                // Columns never overlap within a band, so the list can skip its merging work.
                if (h > 0.0f)
                    list.addWithoutMerging ({ x, centre - h, 1.0f, 2.0f * h });
            };

            // A loud point with little bass still gets a body: full 200 and low 90 give a level of
            // 120. In an area 100 high that reaches 120 * 50 / 255, about 23.5 pixels, to each
            // side of the centre.
            bar (lows, std::max ((float) low, full * 3.0f / 5.0f));
            bar (mids, mid * 4.0f / 5.0f);
            bar (highs, high * 3.0f / 5.0f);
        }

        // Lows are filled first, so mids and then highs lie over them.
        g.setColour (theme::waveLow);
        g.fillRectList (lows);
        g.setColour (theme::waveMid.withAlpha (0.9f));
        g.fillRectList (mids);
        g.setColour (theme::waveHigh.withAlpha (0.85f));
        g.fillRectList (highs);
    }

    juce::String getSectionName (int type)
    {
        static const char* const names[] { "INTRO", "MAIN", "BREAK", "BUILD", "DROP", "OUTRO" };
        return type >= 0 && type < 6 ? juce::String (names[type]) : juce::String();
    }

    void drawSectionStrip (juce::Graphics& g, const std::vector<Section>& sections, juce::Rectangle<int> area,
                           juce::Range<double> visibleTime, double endOfLast)
    {
        if (sections.empty() || area.isEmpty() || visibleTime.getLength() <= 0.0)
            return;

        auto sorted = sections;
        std::stable_sort (sorted.begin(), sorted.end(), [] (const Section& a, const Section& b) { return a.time < b.time; });

        const auto toX = [&] (double t)
        {
            // Clamping also makes an infinite end usable, since it becomes the right edge. With 10
            // to 20 s visible in 200 pixels, a section from 0 to 15 s covers the left 100.
            const auto clamped = juce::jlimit (visibleTime.getStart(), visibleTime.getEnd(), t);
            return (float) area.getX() + (float) ((clamped - visibleTime.getStart()) / visibleTime.getLength() * area.getWidth());
        };

        g.setFont (makeUiFont (juce::jmin (10.0f, area.getHeight() - 1.0f)));

        for (size_t i = 0; i < sorted.size(); ++i)
        {
            const auto start = sorted[i].time;
            const auto end = i + 1 < sorted.size() ? sorted[i + 1].time : endOfLast;

            // Without this test a section outside the range would clamp to zero width and still
            // draw its start line at the edge. Of two sections at the same time, the earlier in
            // the list has no length and is dropped.
            if (end <= visibleTime.getStart() || start >= visibleTime.getEnd() || end <= start)
                continue;

            const auto x0 = toX (start), x1 = toX (end);
            const auto colour = getSectionColour (sorted[i].type);
            const juce::Rectangle<float> box { x0, (float) area.getY(), x1 - x0, (float) area.getHeight() };

            g.setColour (colour.withAlpha (0.55f));
            // The half pixel off each side keeps neighbouring fills apart.
            g.fillRect (box.reduced (0.5f, 0.0f));
            g.setColour (colour);
            g.fillRect (x0, (float) area.getY(), 1.0f, (float) area.getHeight());

            const auto name = getSectionName (sorted[i].type);

            // The width is that of the visible piece, so a name stays at the left edge after its
            // section's start has scrolled out, until 34 pixels or fewer remain.
            if (box.getWidth() > 34.0f && name.isNotEmpty())
            {
                g.setColour (theme::text);
                g.drawText (name, box.reduced (3.0f, 0.0f), juce::Justification::centredLeft, false);
            }
        }
    }

    void drawCueMarker (juce::Graphics& g, float x, juce::Colour colour, const juce::String& label,
                        juce::Rectangle<float> area, juce::Colour labelColour)
    {
        g.setColour (colour);
        g.fillRect (x - 0.5f, area.getY(), 1.5f, area.getHeight());

        juce::Path triangle;
        triangle.addTriangle (x - 5.0f, area.getY(), x + 5.0f, area.getY(), x, area.getY() + 7.0f);
        g.fillPath (triangle);

        if (label.isNotEmpty())
        {
            g.setFont (makeUiFont (10.0f));
            // The tag starts level with the triangle's tip, just right of the line, and takes the
            // marker's colour, which is why the label needs its own.
            const juce::Rectangle<float> tag { x + 3.0f, area.getY() + 7.0f, 14.0f, 12.0f };
            g.fillRect (tag);
            g.setColour (labelColour);
            g.drawText (label, tag, juce::Justification::centred, false);
        }
    }

    double getTrackDuration (const TrackAudio* audio) noexcept
    {
        if (audio == nullptr || audio->sampleRate <= 0.0)
            return 0.0;

        // 441000 samples at 44100 Hz give 10 seconds.
        return audio->samples.getNumSamples() / audio->sampleRate;
    }

    double getSummaryPointsPerSecond (const TrackAudio* audio) noexcept
    {
        if (audio == nullptr || audio->sampleRate <= 0.0)
            return 0.0;

        // At 44100 Hz and 441 samples per point this is 100. The floor of 1 prevents a division by
        // zero when the point size is 0.
        return audio->sampleRate / std::max (1, (int) audio->samplesPerPoint);
    }
}
