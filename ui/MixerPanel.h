#pragma once

#include "ui/Fader.h"
#include "ui/Knob.h"
#include "ui/LevelMeter.h"
#include "ui/ParamButton.h"

#include <array>
#include <functional>
#include <memory>

class SornProcessor;

namespace ql
{
    /** The centre mixer: a channel strip per deck (trim, three EQ bands with
        kills, filter, headphone cue, channel fader and meter), the master section
        (master level, headphone mix and volume, quantize, stereo master meter and
        the limiter readout) and the crossfader along the bottom.

        Every control is bound to a processor parameter; the panel lays them out,
        paints the section backgrounds and, once per editor tick, takes the peaks
        the audio thread left since the last tick. Message thread only; the
        processor must outlive the panel. */
    class MixerPanel : public juce::Component
    {
    public:
        explicit MixerPanel (SornProcessor& processor);
        ~MixerPanel() override;

        /** Once per editor tick: takes the deck and master peaks by exchange with
            0, feeds the meters, and refreshes the limiter readout. */
        void updateMeters();

        void paint (juce::Graphics&) override;
        void resized() override;

        struct ChannelStrip
        {
            std::unique_ptr<Knob> gain, eqHigh, eqMid, eqLow;
            std::unique_ptr<ParamButton> killHigh, killMid, killLow;
            std::unique_ptr<Knob> filter;
            std::unique_ptr<ParamButton> cue;
            std::unique_ptr<Fader> fader;
            LevelMeter meter { false };
        };

        const ChannelStrip& getStrip (int deck) const { return strips[(size_t) juce::jlimit (0, 1, deck)]; }
        Knob& getMasterKnob() noexcept { return masterKnob; }
        Knob& getCueMixKnob() noexcept { return cueMixKnob; }
        Knob& getCueVolumeKnob() noexcept { return cueVolKnob; }
        ParamButton& getQuantizeButton() noexcept { return quantizeButton; }
        Fader& getCrossfader() noexcept { return crossfader; }
        LevelMeter& getMasterMeter() noexcept { return masterMeter; }
        const juce::Label& getLimiterReadout() const noexcept { return limiterReadout; }

        /** The limiter's current gain reduction in dB (positive), read once per
            tick; when unset the readout stays empty. */
        std::function<float()> gainReductionSource;

        /** "LIMIT -" and the reduction with one decimal above 0.5 dB, else empty. */
        static juce::String formatLimiterReadout (float gainReductionDb);

        /** Section rectangles for the current size: the two strips, the master
            section between them and the crossfader row below. */
        struct Sections
        {
            std::array<juce::Rectangle<int>, 2> strips;
            juce::Rectangle<int> master, crossfader;
        };
        Sections getSections() const;

    private:
        void buildChannelStrip (int deck);
        void layoutStrip (int deck, juce::Rectangle<int> area);
        void layoutMaster (juce::Rectangle<int> area);

        SornProcessor& processor;
        std::array<ChannelStrip, 2> strips;

        Knob masterKnob, cueMixKnob, cueVolKnob;
        ParamButton quantizeButton;
        Fader crossfader;
        LevelMeter masterMeter { true };
        juce::Label limiterReadout;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerPanel)
    };
}
