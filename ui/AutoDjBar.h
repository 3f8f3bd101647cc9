#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class SornProcessor;

namespace ql
{
    class AutoDj;

    /** The strip of the main window that runs the Auto DJ: the AUTO DJ toggle, the
        playlist, mix length, order and transition boxes, SKIP and the status line.
        It writes the Auto DJ's settings directly and calls its operations; the
        editor calls refresh on every third tick of its timer.

        Thread-safe: no; message thread only, like every component. */
    class AutoDjBar : public juce::Component
    {
    public:
        /** The status line: one or two lines of text, the whole of it also as the
            tooltip (lines joined by "  /  "), for when the strip is too narrow. */
        class StatusText : public juce::Component,
                           public juce::SettableTooltipClient
        {
        public:
            void setText (const juce::String& newText);
            const juce::String& getText() const noexcept { return text; }
            void paint (juce::Graphics&) override;

        private:
            juce::String text;
        };

        explicit AutoDjBar (SornProcessor& processor);

        /** The AUTO DJ button's action (also the mapped "autoDj" action): stops a
            running Auto DJ, or starts it on the chosen playlist. */
        void toggleAutoDj();

        /** Brings the controls and the status in line with the Auto DJ. */
        void refresh();

        /** Refills the playlist box from the collection, keeping the selection. */
        void fillPlaylistCombo();

        void resized() override;

        juce::TextButton autoDjButton { "AUTO DJ" };
        juce::ComboBox playlistCombo, lengthCombo, orderCombo, transitionCombo;
        juce::TextButton skipButton { "SKIP" };
        StatusText status;

    private:
        SornProcessor& processor;
        AutoDj& autoDj;
        int32_t lastChangeCount = -1;
        bool wasRunning = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoDjBar)
    };
}
