#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace ql
{
    /** A 24-segment peak meter with peak hold: green, orange above 82 % of the
        scale, red above 95 %. The scale runs from -60 dB to +3 dB, so 0 dB lights
        60/63 of it. Mono draws one bar from channel 0; stereo two bars side by
        side.

        Fed once per editor tick with the peaks taken since the last tick; the bar
        falls 0.025 of the scale per update, the peak segment holds for 40 updates
        and then sinks 0.01 per update. Message thread only. */
    class LevelMeter : public juce::Component
    {
    public:
        explicit LevelMeter (bool isStereo = false);

        /** One update with the linear peak amplitudes of the two channels; 0 or
            below reads -60 dB. Repaints when a segment lit or went out, whether
            by the bar or by the held peak. */
        void setLevels (float left, float right);

        void setStereo (bool shouldBeStereo);
        bool isStereo() const noexcept { return stereo; }

        /** Lit height 0..1 and peak-hold position 0..1 of a channel. */
        float getLevel (int channel) const noexcept { return level[(size_t) channel]; }
        float getPeak (int channel) const noexcept { return peak[(size_t) channel]; }

        void paint (juce::Graphics&) override;

        static constexpr int numSegments = 24;

        /** Colour of a lit segment whose top lies at fraction f of the scale. */
        static juce::Colour getLitColour (float f);

    private:
        /** Per channel, bit j - 1 set when segment j is lit. */
        using ShownSegments = std::array<juce::uint32, 2>;
        ShownSegments getShownSegments() const noexcept;
        bool isSegmentLit (int channel, int segment) const noexcept;

        std::array<float, 2> level {};
        std::array<float, 2> peak {};
        std::array<int, 2> hold {};
        bool stereo = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
    };
}
