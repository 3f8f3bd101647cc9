#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "ui/Fader.h"
#include "ui/Knob.h"
#include "ui/OverviewWaveform.h"
#include "ui/ParamButton.h"
#include "ui/ScrollingWaveform.h"

class SornProcessor;

namespace ql
{
    /** "m:ss.t" of x seconds (tenths cut, not rounded), with a leading "-" for
        remaining time: 187.4 gives "3:07.4". Negative input counts as 0. */
    juce::String formatTrackTime (double seconds, bool remaining);

    /** The paths of a track drag from the browser ("ql-tracks\n" and one path a
        line); empty for anything else. */
    juce::StringArray parseDraggedTracks (const juce::var& description);

    /** The control surface of one deck: header (deck letter, track, tempo, key,
        pitch and time), the overview and scrolling waveforms, transport, sync and
        master, loops and beat jumps, tap and the beat-grid menu, the tempo fader
        with its range, nudge and reset, keylock, the deck effect and eight hot
        cues. It takes tracks dragged from the browser and audio files dropped
        from the shell.

        Controls post deck commands, call the processor's deck operations or are
        bound to the deck's parameters; everything shown is read back from the
        processor by refresh(), which the editor calls on every tick. Message
        thread only; the processor must outlive the panel. */
    class DeckPanel : public juce::Component,
                      public juce::DragAndDropTarget,
                      public juce::FileDragAndDropTarget
    {
    public:
        DeckPanel (SornProcessor& processor, int deck);
        ~DeckPanel() override;

        /** A hot-cue pad: a click triggers the cue (sets an empty one, jumps to a
            set one); a right-click or Shift-click deletes it. */
        class HotcueButton : public juce::TextButton
        {
        public:
            HotcueButton (DeckPanel& panel, int index);

            void paintButton (juce::Graphics&, bool highlighted, bool down) override;
            void mouseDown (const juce::MouseEvent&) override;
            void mouseUp (const juce::MouseEvent&) override;

            int getIndex() const noexcept { return index; }

        private:
            DeckPanel& panel;
            const int index;
            bool deleting = false;
        };

        /** Follows the deck: button states and texts, the blinking PLAY of a cued
            deck, the loop size, the effect texts, the tempo fader's enablement,
            hot cues and the header when they change. */
        void refresh();

        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;
        void mouseUp (const juce::MouseEvent&) override;

        bool isInterestedInDragSource (const SourceDetails&) override;
        void itemDragEnter (const SourceDetails&) override;
        void itemDragExit (const SourceDetails&) override;
        void itemDropped (const SourceDetails&) override;

        bool isInterestedInFileDrag (const juce::StringArray& files) override;
        void fileDragEnter (const juce::StringArray& files, int x, int y) override;
        void fileDragExit (const juce::StringArray& files) override;
        void filesDropped (const juce::StringArray& files, int x, int y) override;

        /** The GRID menu: tempo x2, / 2, +-0.01, typed; the first beat here or 5 ms
            earlier or later; a fresh analysis. Shown asynchronously. */
        void showBeatGridMenu();
        void showTempoDialog();

        enum BeatGridMenuItem
        {
            gridDouble = 1, gridHalve, gridFaster, gridSlower, gridEnterBpm, gridMarkerHere, gridEarlier, gridLater, gridAnalyze
        };

        /** What picking an item of the GRID menu does; nothing while the deck is empty. */
        void applyBeatGridMenuItem (int item);

        int getDeck() const noexcept { return deck; }
        bool isShowingRemainingTime() const noexcept { return showRemaining; }
        bool isDragOver() const noexcept { return dragOver; }

        /** Where the header's time text sits; a click there toggles elapsed and
            remaining time. */
        juce::Rectangle<int> getTimeArea() const;

        /** What the header shows in the track line ("Loading...", the error,
            "No track" or the track's name). */
        juce::String getTrackText() const;

        /** The header's second line (tempo, pitch offset and key) and its time
            text (elapsed or remaining); empty when there is nothing to show. */
        juce::String getInfoText() const;
        juce::String getTimeText() const;

        OverviewWaveform overview;
        ScrollingWaveform scrolling;

        juce::TextButton cueButton { "CUE" }, playButton { "PLAY" }, syncButton { "SYNC" }, masterButton { "MASTER" };
        ParamButton keylockButton;
        juce::TextButton loopDownButton { "<" }, loopUpButton { ">" }, loopButton { "LOOP" }, loopInButton { "IN" },
            loopOutButton { "OUT" }, reloopButton { "RELOOP" }, jumpBackButton { "<< JUMP" }, jumpForwardButton { "JUMP >>" },
            tapButton { "TAP" }, gridButton { "GRID" }, nudgeDownButton { "-" }, nudgeUpButton { "+" }, tempoResetButton { "0" };
        ParamButton fxOnButton;
        std::array<std::unique_ptr<HotcueButton>, 8> hotcueButtons;

        Fader tempoFader;
        juce::ComboBox tempoRangeBox, fxTypeBox;
        Knob fxParamKnob, fxAmountKnob;
        juce::Label loopSizeLabel;

    private:
        void makeLearnTarget (juce::Component& control, int action, int mode);
        void updateNudge (juce::Button& changed);
        void applyGrid (double bpm, double firstBeat);
        bool hasTrack() const;
        int getFxType() const;

        SornProcessor& processor;
        const int deck;

        // After the boxes they attach, so destroyed first.
        std::unique_ptr<juce::ComboBoxParameterAttachment> tempoRangeAttachment, fxTypeAttachment;

        bool showRemaining = false;
        bool dragOver = false;
        int32_t lastSlotVersion = -1;
        std::array<double, 8> shownHotCues {};
        int shownFxType = -1;
        juce::String shownHeader;
        bool cueMouseHeld = false;
        bool nudgeDownHeld = false, nudgeUpHeld = false;
        float nudgeValue = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckPanel)
    };
}
