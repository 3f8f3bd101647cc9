/*
 * Turns linear peak amplitudes into a segmented bar with a held peak, and repaints only when the
 * set of lit segments changes. Each update compares the lit set before and after moving the level,
 * peak and hold values. That comparison and the drawing both use the same lit test, so a change to
 * that rule affects both together. Fall and hold are counted in updates, not in time, so the
 * caller's rate sets their speed.
 */
#include "ui/LevelMeter.h"

#include "ui/Theme.h"

#include <cmath>

namespace ql
{
    LevelMeter::LevelMeter (bool isStereo) : stereo (isStereo) {}

    void LevelMeter::setStereo (bool shouldBeStereo)
    {
        if (stereo != shouldBeStereo)
        {
            stereo = shouldBeStereo;
            // Channel 1 is updated in mono too, so its bar is current as soon as stereo is
            // switched on.
            repaint();
        }
    }

    void LevelMeter::setLevels (float left, float right)
    {
        const std::array<float, 2> inputs { left, right };
        const auto before = getShownSegments();

        for (size_t c = 0; c < 2; ++c)
        {
            const auto x = inputs[c];
            // The test keeps zero and negative input away from log10. An input of 0.5 gives about
            // -6 dB, so n is 54/63 = 0.857 and 21 segments light.
            const auto db = juce::jmax (x > 0.0f ? 20.0f * std::log10 (x) : -60.0f, -60.0f);
            const auto n = juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 63.0f);

            // Rises at once but falls by at most 0.025 per update, so full scale takes 40 updates
            // to empty.
            level[c] = juce::jmax (level[c] - 0.025f, n);

            if (n >= peak[c])
            {
                peak[c] = n;
                hold[c] = 40;
            }
            else if (--hold[c] <= 0)
            {
                // Stops the counter at 0 so that it can't run ever further down while the peak
                // sinks.
                hold[c] = 0;
                peak[c] = juce::jmax (peak[c] - 0.01f, 0.0f);
            }
        }

        // The picture changes only when a segment lights or goes out: the bar's
        // top or the held peak's segment (a sinking peak must repaint too, or a
        // stopped deck keeps a lit segment on silence).
        if (getShownSegments() != before)
            repaint();
    }

    bool LevelMeter::isSegmentLit (int channel, int j) const noexcept
    {
        // Half of 1/numSegments, so it must change along with the segment count. A segment lights
        // once the level reaches its middle.
        constexpr float halfSegment = 1.0f / 48.0f;
        const auto f = (float) j / (float) numSegments;
        const auto held = peak[(size_t) channel];
        return level[(size_t) channel] >= f - halfSegment || (std::abs (held - f) < halfSegment && held > 0.02f);
    }

    LevelMeter::ShownSegments LevelMeter::getShownSegments() const noexcept
    {
        ShownSegments shown {};

        // A mono meter shows channel 0 alone.
        for (int c = 0; c < (stereo ? 2 : 1); ++c)
            for (int j = 1; j <= numSegments; ++j)
                if (isSegmentLit (c, j))
                    shown[(size_t) c] |= 1u << (j - 1);

        return shown;
    }

    juce::Colour LevelMeter::getLitColour (float f)
    {
        if (f > 0.95f)
            return juce::Colour (0xffff3030);

        if (f > 0.82f)
            return theme::cue;

        return juce::Colour (0xff4fd18b);
    }

    void LevelMeter::paint (juce::Graphics& g)
    {
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();

        g.fillAll (theme::window);

        const int bars = stereo ? 2 : 1;
        // Leaves one pixel at each side and one between bars: a stereo width of 21 gives two bars
        // of 9.
        const auto barWidth = (w - 2.0f - (float) (bars - 1)) / (float) bars;
        const auto pitch = (h - 2.0f) / (float) numSegments;

        for (int i = 0; i < bars; ++i)
        {
            const auto x = (float) i * (barWidth + 1.0f) + 1.0f;

            for (int j = 1; j <= numSegments; ++j)
            {
                const auto f = (float) j / (float) numSegments;
                g.setColour (isSegmentLit (i, j) ? getLitColour (f) : theme::meterOff);
                g.fillRect (x, h - 1.0f - (float) j * pitch + 0.5f, barWidth, pitch - 1.0f);
            }
        }
    }
}
