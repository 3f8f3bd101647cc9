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

    void OverviewWaveform::updateBackground()
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto w = getWidth(), h = getHeight();

        if (background.isValid() && background.getWidth() == w && background.getHeight() == h
            && backgroundAudio == slot.audio && sameSections (backgroundSections, slot.sections))
            return;

        backgroundAudio = slot.audio;
        backgroundSections = slot.sections;
        ++backgroundRenders;

        background = juce::Image (juce::Image::RGB, juce::jmax (1, w), juce::jmax (1, h), false);
        juce::Graphics g (background);
        g.fillAll (waveformBackground);

        const auto duration = getTrackDuration (slot.audio.get());

        if (duration <= 0.0)
            return;

        auto area = background.getBounds();
        const auto strip = slot.sections.empty() ? juce::Rectangle<int>()
                                                  : area.removeFromBottom (juce::jmin (sectionStripHeight, h / 3));
        const auto points = duration * getSummaryPointsPerSecond (slot.audio.get());
        drawBandWaveform (g, *slot.audio, area.reduced (0, 1), 0.0, points);
        drawSectionStrip (g, slot.sections, strip, { 0.0, duration }, duration);
    }

    void OverviewWaveform::paint (juce::Graphics& g)
    {
        updateBackground();
        g.drawImageAt (background, 0, 0);

        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto& player = processor.deckPlayers[(size_t) deck];
        const auto duration = getTrackDuration (slot.audio.get());

        if (duration <= 0.0)
            return;

        // Until the player renders this track its marks belong to the previous one.
        const auto current = playerShowsTrack (player, slot.audio.get());
        const auto w = (float) getWidth(), h = (float) getHeight();
        const auto toX = [&] (double t) { return (float) (juce::jlimit (0.0, duration, t) / duration) * w; };

        const auto loopIn = player.loopInSeconds.load(), loopOut = player.loopOutSeconds.load();

        if (current && loopIn >= 0.0 && loopOut > loopIn)
        {
            const auto x0 = toX (loopIn), x1 = juce::jmax (toX (loopOut), x0 + 1.0f);
            g.setColour (theme::loop.withAlpha (player.loopActivePublished.load() ? 0.35f : 0.15f));
            g.fillRect (x0, 0.0f, x1 - x0, h);
        }

        for (int i = 0; i < 8; ++i)
        {
            const auto t = slot.hotCues[(size_t) i];

            if (t >= 0.0)
            {
                g.setColour (getHotcueColour (i));
                g.fillRect (toX (t) - 0.5f, 0.0f, 1.5f, h);
            }
        }

        if (current)
        {
            const auto cueX = toX (player.cueSeconds.load());
            g.setColour (theme::cue);
            juce::Path cueMark;
            cueMark.addTriangle (cueX - 4.0f, h, cueX + 4.0f, h, cueX, h - 6.0f);
            g.fillPath (cueMark);
        }

        const auto playX = toX (current ? player.estimatePosition() : 0.0);
        g.setColour (juce::Colours::white);
        g.fillRect (playX - 1.0f, 0.0f, 2.0f, h);
    }

    void OverviewWaveform::seekTo (float x)
    {
        const auto duration = getTrackDuration (processor.trackSlots[(size_t) deck].audio.get());

        if (duration <= 0.0 || getWidth() <= 0)
            return;

        const auto seconds = juce::jlimit (0.0, duration, (double) x / getWidth() * duration);
        processor.deckPlayers[(size_t) deck].postCommand (DeckCommandType::seek, seconds, true);
        repaint();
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
