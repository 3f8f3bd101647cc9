/*
 * Runs one deck's controls: clicks, drags and dialog input become calls on the processor, and
 * refresh reads the processor's state back into lights, texts and repaints. A deck has two sources
 * of state, the track slot (file, tags, grid, cues) and the player (position, play and loop
 * state), and they may not be on the same track. Player values are therefore used where
 * playerShowsTrack confirms that the player has the slot's audio. The panel's own state is small:
 * held flags for cue and nudge, the drag highlight, the time mode, and copies of what was last
 * shown, which decide what must be repainted.
 */
#include "ui/DeckPanel.h"

#include "browser/TrackDragDescription.h"
#include "engine/LoopSize.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "library/MusicalKey.h"
#include "library/TrackAudioLoader.h"
#include "midi/MidiAction.h"
#include "midi/MidiBinding.h"
#include "midi/MidiMapper.h"
#include "platform/Clock.h"
#include "ui/FxKnobText.h"
#include "ui/MidiLearnChoices.h"
#include "ui/Theme.h"
#include "ui/WaveformDrawing.h"
#include "ui/WidgetHelpers.h"

#include <cmath>

namespace ql
{
    namespace
    {
        constexpr int pad = 6;
        constexpr int gap = 4;
        constexpr int headerHeight = 44;
        constexpr int overviewHeight = 40;
        constexpr int buttonWidth = 56;
        constexpr int buttonHeight = 30;
        constexpr int wideButtonWidth = 72;   // for the longer captions in the bold font
        constexpr int knobRowHeight = 56;
        constexpr int comboWidth = 100;
        constexpr int comboHeight = 26;
        constexpr int tempoColumnWidth = 66;
        // PLAY is lit for 250 ms and dark for 250 ms, which makes two blinks a second.
        constexpr int blinkHalfPeriodMs = 250;
    }

    //==============================================================================
    juce::String formatTrackTime (double seconds, bool remaining)
    {
        // NaN, infinite and negative times count as 0. Digits are cut, not rounded, so the seconds
        // cannot reach 60: 125.97 gives 2 minutes, 5 whole seconds and 9 tenths, shown as
        // "2:05.9".
        const auto x = std::isfinite (seconds) ? juce::jmax (0.0, seconds) : 0.0;
        const auto minutes = (int) std::floor (x / 60.0);
        const auto s = x - 60.0 * minutes;
        const auto whole = juce::jlimit (0, 59, (int) std::floor (s));
        // The limit matters when the fraction is so close to 1 that multiplying by 10 rounds up to
        // a full 10.
        const auto tenths = juce::jlimit (0, 9, (int) std::floor ((s - std::floor (s)) * 10.0));

        return (remaining ? "-" : "") + juce::String (minutes) + ":" + juce::String (whole).paddedLeft ('0', 2) + "."
             + juce::String (tenths);
    }

    juce::StringArray parseDraggedTracks (const juce::var& description)
    {
        // The browser's own reader, so that a path holding a line break arrives whole.
        return parseTrackDragDescription (description);
    }

    //==============================================================================
    DeckPanel::HotcueButton::HotcueButton (DeckPanel& owner, int hotcueIndex)
        : juce::TextButton (juce::String (hotcueIndex + 1)), panel (owner), index (hotcueIndex)
    {
        // Without keyboard focus, a clicked pad does not start receiving key presses.
        setWantsKeyboardFocus (false);
        setTooltip ("Hot cue " + juce::String (index + 1)
                    + ": click to set (empty) or jump. Right-click / Shift-click deletes.");
    }

    void DeckPanel::HotcueButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        const auto& slot = panel.processor.trackSlots[(size_t) panel.deck];
        // A negative time marks an empty cue; 0.0 is a real cue at the very start of the track.
        const auto set = slot.audio != nullptr && slot.hotCues[(size_t) index] >= 0.0;
        const auto colour = getHotcueColour (index);
        const auto box = getLocalBounds().toFloat().reduced (0.5f);

        // A set pad is filled in its colour; an empty one shows only its colour's rim.
        g.setColour (set ? colour.withMultipliedBrightness (down ? 0.75f : 1.0f) : theme::controlFace);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (set ? colour.brighter (0.3f) : colour.withAlpha (highlighted ? 0.9f : 0.55f));
        g.drawRoundedRectangle (box, 3.0f, set ? 1.0f : 1.5f);

        // The number is dark on a filled pad and takes the pad's colour on an empty one, so that
        // it stays readable on both.
        g.setColour (set ? theme::window : colour);
        g.setFont (makeUiFont (13.0f));
        g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
    }

    void DeckPanel::HotcueButton::mouseDown (const juce::MouseEvent& e)
    {
        // The choice between delete and trigger is made at the press and kept for mouseUp, as
        // Shift may have been let go by the time of the release.
        deleting = e.mods.isPopupMenu() || e.mods.isShiftDown();

        if (! deleting)
        {
            juce::TextButton::mouseDown (e);
            return;
        }

        // The base class does not see a delete press, so the button does not go down. Without a
        // track the press is swallowed with no effect. With one, refresh finds the changed cue
        // list and repaints the pads.
        if (panel.hasTrack())
        {
            panel.processor.clearHotCue (panel.deck, index);
            panel.refresh();
        }
    }

    void DeckPanel::HotcueButton::mouseUp (const juce::MouseEvent& e)
    {
        // A delete is finished on mouse down; its release must not also trigger the cue.
        if (std::exchange (deleting, false))
            return;

        juce::TextButton::mouseUp (e);
    }

    //==============================================================================
    DeckPanel::DeckPanel (SornProcessor& p, int deckIndex)
        : overview (p, deckIndex),
          scrolling (p, deckIndex),
          keylockButton (p.parameters, makeDeckParamId ("keylock", deckIndex), "KEYLOCK", theme::accent),
          fxOnButton (p.parameters, makeDeckParamId ("fxOn", deckIndex), "FX", theme::accent),
          tempoFader (p.parameters, makeDeckParamId ("tempo", deckIndex), juce::Slider::LinearVertical, getDeckColour (deckIndex)),
          fxParamKnob (p.parameters, makeDeckParamId ("fxParam", deckIndex), "Param", getDeckColour (deckIndex), true),
          fxAmountKnob (p.parameters, makeDeckParamId ("fxAmount", deckIndex), "Amount", getDeckColour (deckIndex), true),
          processor (p),
          deck (juce::jlimit (0, 1, deckIndex))
    {
        // deck was limited to 0 or 1 in the initialiser list, and the methods below use it as an
        // array index without checking it again.
        const auto colour = getDeckColour (deck);

        addAndMakeVisible (overview);
        addAndMakeVisible (scrolling);

        for (auto* b : { &cueButton, &playButton, &syncButton, &masterButton, &loopDownButton, &loopUpButton, &loopButton,
                         &loopInButton, &loopOutButton, &reloopButton, &jumpBackButton, &jumpForwardButton, &tapButton,
                         &gridButton, &nudgeDownButton, &nudgeUpButton, &tempoResetButton })
        {
            applyButtonColours (*b, theme::accent);
            addAndMakeVisible (b);
        }

        // These calls have to follow the loop above, which gives the same buttons the accent
        // colour.
        applyButtonColours (cueButton, theme::cue);
        applyButtonColours (playButton, colour);
        applyButtonColours (masterButton, colour);
        applyButtonColours (loopButton, theme::loop);
        applyButtonColours (loopInButton, theme::loop);

        addAndMakeVisible (keylockButton);
        addAndMakeVisible (fxOnButton);

        for (int i = 0; i < 8; ++i)
        {
            hotcueButtons[(size_t) i] = std::make_unique<HotcueButton> (*this, i);
            // The index is captured by value because the loop variable is gone by the time a pad
            // is clicked.
            hotcueButtons[(size_t) i]->onClick = [this, i] { processor.triggerHotCue (deck, i); refresh(); };
            addAndMakeVisible (*hotcueButtons[(size_t) i]);
            // Pad 3 has i = 2 and learns hotcue1 + 2, so the eight hot cue actions must keep
            // consecutive numbers in pad order.
            makeLearnTarget (*hotcueButtons[(size_t) i], MidiAction::hotcue1 + i, MidiBindingMode::trigger);
        }

        // Transport.
        // The press is remembered apart from the lit state: the light follows the
        // deck (a controller may hold the cue), and a hover over a button lit that
        // way must not count as the mouse letting go.
        cueButton.onStateChange = [this]
        {
            // The callback also runs for hover changes. Comparing with the remembered press turns
            // a hold into one cuePressed and one cueReleased. Dragging off the button with the
            // mouse still down counts as a release, since JUCE no longer reports it as down.
            const auto down = cueButton.isDown();

            if (down != cueMouseHeld)
            {
                cueMouseHeld = down;
                down ? processor.cuePressed (deck) : processor.cueReleased (deck);
            }
        };
        // No refresh follows here, because the caption and light come from what the player
        // publishes and a later refresh picks that up.
        playButton.onClick = [this] { processor.togglePlay (deck); };
        syncButton.onClick = [this] { processor.setSync (deck, ! processor.syncEnabled[(size_t) deck].load()); refresh(); };
        masterButton.onClick = [this] { processor.toggleMasterDeck (deck); refresh(); };

        // Loops and jumps.
        loopDownButton.onClick = [this] { processor.setLoopSize (deck, processor.loopSizeIndex[(size_t) deck] - 1); refresh(); };
        // The size is stepped as an index, not in beats, and is passed on unclamped, so keeping it
        // in range is up to setLoopSize.
        loopUpButton.onClick = [this] { processor.setLoopSize (deck, processor.loopSizeIndex[(size_t) deck] + 1); refresh(); };
        loopButton.onClick = [this] { processor.beatLoop (deck); };
        loopInButton.onClick = [this] { processor.setLoopIn (deck); };
        loopOutButton.onClick = [this] { processor.setLoopOut (deck); };
        reloopButton.onClick = [this] { processor.reloop (deck); };
        // The argument gives the direction alone: -1 is back and 1 is forward.
        jumpBackButton.onClick = [this] { processor.beatJump (deck, -1); };
        jumpForwardButton.onClick = [this] { processor.beatJump (deck, 1); };
        tapButton.onClick = [this] { processor.tapTempo (deck); refresh(); };
        gridButton.onClick = [this] { showBeatGridMenu(); };

        loopButton.setTooltip ("Loop of the selected size from the current beat (again: off)");
        tapButton.setTooltip ("Tap the beat 4+ times to set the track's BPM");
        nudgeDownButton.setTooltip ("Nudge: slower while held");
        nudgeUpButton.setTooltip ("Nudge: faster while held");
        tempoResetButton.setTooltip ("Tempo back to the track's own tempo");

        // Tempo.
        nudgeDownButton.onStateChange = [this] { updateNudge (nudgeDownButton); };
        nudgeUpButton.onStateChange = [this] { updateNudge (nudgeUpButton); };
        tempoResetButton.onClick = [this]
        {
            // getDefaultValue is on the same 0 to 1 scale that setValueNotifyingHost expects.
            // Going through the parameter, instead of moving the fader, lets the host and the
            // attached controls follow the change.
            if (auto* tempo = processor.parameters.getParameter (makeDeckParamId ("tempo", deck)))
                tempo->setValueNotifyingHost (tempo->getDefaultValue());
        };

        addAndMakeVisible (tempoFader);
        // The items go in before the attachment is made, because it selects the current one
        // straight away. They must stand in the order of the parameter's choices, since an item is
        // matched by its index.
        tempoRangeBox.addItemList ({ "4%", "8%", "16%", "50%" }, 1);
        tempoRangeBox.setWantsKeyboardFocus (false);
        tempoRangeBox.setTooltip ("Tempo fader range");
        addAndMakeVisible (tempoRangeBox);
        tempoRangeAttachment = makeComboAttachment (processor.parameters, makeDeckParamId ("tempoRange", deck), tempoRangeBox);

        // Effect.
        fxTypeBox.addItemList (getFxTypeNames(), 1);
        fxTypeBox.setWantsKeyboardFocus (false);
        addAndMakeVisible (fxTypeBox);
        fxTypeAttachment = makeComboAttachment (processor.parameters, makeDeckParamId ("fxType", deck), fxTypeBox);

        // The effect type is looked up when the text is made, so one knob can word its value
        // differently for each effect. The slider does not notice a change of type by itself,
        // which is why refresh asks it to update its text.
        fxParamKnob.slider.textFromValueFunction = [this] (double v) { return getFxParamText (getFxType(), (float) v); };
        fxAmountKnob.slider.textFromValueFunction = [this] (double v) { return getFxAmountText (getFxType(), (float) v); };
        addAndMakeVisible (fxParamKnob);
        addAndMakeVisible (fxAmountKnob);

        loopSizeLabel.setJustificationType (juce::Justification::centred);
        loopSizeLabel.setFont (makeUiFont (13.0f));
        loopSizeLabel.setColour (juce::Label::textColourId, theme::loop);
        loopSizeLabel.setInterceptsMouseClicks (false, false);
        loopSizeLabel.setTooltip ("Loop and jump size in beats");
        addAndMakeVisible (loopSizeLabel);

        makeLearnTarget (playButton, MidiAction::play, MidiBindingMode::trigger);
        // CUE and the two nudges act for as long as they are held, so they are bound as momentary.
        // The other buttons act once per press and are bound as triggers.
        makeLearnTarget (cueButton, MidiAction::cue, MidiBindingMode::momentary);
        makeLearnTarget (syncButton, MidiAction::sync, MidiBindingMode::trigger);
        makeLearnTarget (masterButton, MidiAction::master, MidiBindingMode::trigger);
        makeLearnTarget (loopButton, MidiAction::loop, MidiBindingMode::trigger);
        makeLearnTarget (loopInButton, MidiAction::loopIn, MidiBindingMode::trigger);
        makeLearnTarget (loopOutButton, MidiAction::loopOut, MidiBindingMode::trigger);
        makeLearnTarget (reloopButton, MidiAction::reloop, MidiBindingMode::trigger);
        makeLearnTarget (loopDownButton, MidiAction::loopHalve, MidiBindingMode::trigger);
        makeLearnTarget (loopUpButton, MidiAction::loopDouble, MidiBindingMode::trigger);
        makeLearnTarget (jumpBackButton, MidiAction::jumpBack, MidiBindingMode::trigger);
        makeLearnTarget (jumpForwardButton, MidiAction::jumpForward, MidiBindingMode::trigger);
        makeLearnTarget (tapButton, MidiAction::tap, MidiBindingMode::trigger);
        makeLearnTarget (nudgeDownButton, MidiAction::nudgeDown, MidiBindingMode::momentary);
        makeLearnTarget (nudgeUpButton, MidiAction::nudgeUp, MidiBindingMode::momentary);
        makeLearnTarget (tempoResetButton, MidiAction::tempoReset, MidiBindingMode::trigger);

        // The combo boxes learn each of their parameter's items (value = the item's index).
        for (auto [box, base] : { std::pair { &tempoRangeBox, "tempoRange" }, std::pair { &fxTypeBox, "fxType" } })
            if (auto* parameter = processor.parameters.getParameter (makeDeckParamId (base, deck)))
            {
                // The choices are read from the box, so it has to be filled by now.
                const auto count = box->getNumItems();

                // For the tempo range, value 2 stands for the third item, "16%".
                for (int i = 0; i < count; ++i)
                    addMidiLearnChoice (*box, makeDeckParamId (base, deck), MidiBindingMode::setValue, (double) i,
                                        parameter->getName (64) + ": " + box->getItemText (i));
            }

        // This comes last because refresh uses the hot cue buttons, which are null until the loop
        // above has created them.
        refresh();
    }

    // The zero is written just when one of this panel's own buttons holds a nudge, so a nudge set
    // from elsewhere is left alone.
    DeckPanel::~DeckPanel()
    {
        // A nudge held while the window goes must not stay on the deck.
        if (nudgeDownHeld || nudgeUpHeld)
            processor.nudge[(size_t) deck].exchange (0.0f);
    }

    // The deck is part of the target, so both panels can use the same action numbers.
    void DeckPanel::makeLearnTarget (juce::Component& control, int action, int mode)
    {
        addMidiLearnChoice (control, MidiMapper::makeActionTarget (action, deck), mode, 0.0);
    }

    // This is also true while a new track loads over an old one, as the slot keeps the previous
    // audio until then.
    bool DeckPanel::hasTrack() const
    {
        return processor.trackSlots[(size_t) deck].audio != nullptr;
    }

    // The raw parameter holds the choice index as a float, hence the rounding. A missing parameter
    // reads as type 0.
    int DeckPanel::getFxType() const
    {
        const auto* raw = processor.getRawParameter (makeDeckParamId ("fxType", deck));
        return raw != nullptr ? juce::roundToInt (raw->load()) : 0;
    }

    // Both nudge buttons report here on any state change, and the method works out the one nudge
    // value the deck should have from the pair.
    void DeckPanel::updateNudge (juce::Button& changed)
    {
        const auto downHeld = nudgeDownButton.isDown();
        const auto upHeld = nudgeUpButton.isDown();

        // Hover changes end here. Writing the value again for them could overwrite a nudge that
        // came from somewhere else.
        if (downHeld == nudgeDownHeld && upHeld == nudgeUpHeld)
            return;

        nudgeDownHeld = downHeld;
        nudgeUpHeld = upHeld;

        // The button that changed last decides: a press gives its own sign, a
        // release hands over to the other one if it is still held.
        const auto changedIsUp = &changed == &nudgeUpButton;
        const auto changedHeld = changedIsUp ? upHeld : downHeld;
        const auto otherHeld = changedIsUp ? downHeld : upHeld;
        // With down held, pressing up gives +1. Releasing up while down is still held gives -1,
        // and releasing down as well gives 0.
        const auto sign = changedHeld ? (changedIsUp ? 1.0f : -1.0f) : (otherHeld ? (changedIsUp ? -1.0f : 1.0f) : 0.0f);

        nudgeValue = sign * nudgeAmount;
        processor.nudge[(size_t) deck].exchange (nudgeValue);
    }

    //==============================================================================
    void DeckPanel::refresh()
    {
        // This needs to be called regularly: the blink, the time text and whatever changes outside
        // the panel reach the screen through it. Lights that depend on the player stay off while
        // it is not on the slot's track.
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto& player = processor.deckPlayers[(size_t) deck];
        const auto current = slot.audio != nullptr && playerShowsTrack (player, slot.audio.get());
        const auto playing = current && player.playingPublished.load();

        playButton.setButtonText (playing ? "PAUSE" : "PLAY");

        // A cued deck (stopped on its cue point) blinks PLAY to say it is ready.
        const auto cued = current && ! playing && std::abs (player.positionSeconds.load() - player.cueSeconds.load()) < 0.005;
        // The phase comes from the clock, not from a counter of calls: at 1000 ms the quotient is
        // 4, which is even and lit, and at 1250 ms it is 5 and dark. Decks that are both cued
        // therefore blink in step.
        const auto blinkOn = (platform::getMillisecondCounter() / blinkHalfPeriodMs) % 2 == 0;
        playButton.setToggleState (playing || (cued && blinkOn), juce::dontSendNotification);

        cueButton.setToggleState (current && player.cueHeldPublished.load(), juce::dontSendNotification);
        syncButton.setToggleState (processor.syncEnabled[(size_t) deck].load(), juce::dontSendNotification);
        masterButton.setToggleState (processor.masterDeck.load() == deck, juce::dontSendNotification);
        loopButton.setToggleState (current && player.loopActivePublished.load(), juce::dontSendNotification);
        // LOOP IN is lit between setting the start and setting the end of a loop. A negative time
        // means that the point is not set.
        loopInButton.setToggleState (current && player.loopInSeconds.load() >= 0.0 && player.loopOutSeconds.load() < 0.0,
                                     juce::dontSendNotification);

        loopSizeLabel.setText (getLoopSizeText (processor.loopSizeIndex[(size_t) deck]), juce::dontSendNotification);

        // A new effect type changes the wording but not the knob's value, so the sliders must be
        // told to rebuild their texts.
        if (const auto type = getFxType(); type != shownFxType)
        {
            shownFxType = type;
            fxParamKnob.slider.updateText();
            fxAmountKnob.slider.updateText();
        }

        // A deck that follows another tempo has its fader moved for it.
        tempoFader.setEnabled (! processor.isSyncActive (deck) || processor.getLinkLeaderDeck() == deck);

        // The cues are compared as well as the version, so a cue that is set or deleted shows up
        // even if the version stays the same.
        if (slot.version != lastSlotVersion || slot.hotCues != shownHotCues)
        {
            lastSlotVersion = slot.version;
            shownHotCues = slot.hotCues;

            for (auto& b : hotcueButtons)
                b->repaint();

            repaint();
        }

        // The header repaints only when one of its texts changed (the time text
        // does so ten times a second while playing).
        const auto header = getTrackText() + "|" + getInfoText() + "|" + getTimeText();

        if (header != shownHeader)
        {
            shownHeader = header;
            // The strip is 50 pixels high: the 44 of the header and the margin above it. The
            // waveforms and controls below are left out of this repaint.
            repaint (getLocalBounds().removeFromTop (headerHeight + pad));
        }

        overview.refresh();
        scrolling.refresh();
    }

    juce::String DeckPanel::getTrackText() const
    {
        // The order of the tests matters. Loading comes first because the slot may still hold the
        // previous track, and an error comes before the audio test so that it is shown whether or
        // not there is audio.
        const auto& slot = processor.trackSlots[(size_t) deck];

        if (slot.loading)
            return "Loading...";

        if (slot.errorText.isNotEmpty())
            return slot.errorText;

        if (slot.audio == nullptr)
            return "No track";

        // A track without a title tag goes by its file name without the extension, and the artist
        // is put in front if there is one.
        const auto title = slot.title.isNotEmpty() ? slot.title : juce::File (slot.path).getFileNameWithoutExtension();
        return slot.artist.isNotEmpty() ? slot.artist + " - " + title : title;
    }

    juce::String DeckPanel::getInfoText() const
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto& player = processor.deckPlayers[(size_t) deck];

        // While a load runs the slot still holds the previous track, whose tempo
        // and key would pass for the new one's.
        if (slot.audio == nullptr || slot.loading)
            return {};

        const auto current = playerShowsTrack (player, slot.audio.get());
        const auto tempo = processor.getEffectiveTempo (deck);
        // The player's ratio is used when it is on this track; otherwise the processor supplies
        // the pitch.
        const auto ratio = current ? player.tempoRatio.load() : processor.getPitchRatio (deck);
        // A ratio of 1.04 shows as +4.0% and 0.92 as -8.0%. The plus is added by hand below, while
        // the minus comes with the number.
        const auto pitch = (ratio - 1.0) * 100.0;
        juce::String info = tempo > 0.0 ? juce::String (tempo, 2) + " BPM" : juce::String ("--- BPM");
        info << "   " << (pitch >= 0.0 ? "+" : "") << juce::String (pitch, 1) << "%";

        // Key 0 is a valid key; a negative one means unknown, and the key is then left out.
        if (slot.key >= 0)
            info << "   " << getKeyName (slot.key) << " (" << getKeyWheelName (slot.key) << ")";

        return info;
    }

    juce::String DeckPanel::getTimeText() const
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto& player = processor.deckPlayers[(size_t) deck];

        if (slot.loading)
            return {};

        const auto current = slot.audio != nullptr && playerShowsTrack (player, slot.audio.get());
        const auto duration = getTrackDuration (slot.audio.get());
        // A player that is not on this track counts as position 0, so the remaining time then
        // shows the full length.
        const auto position = current ? player.estimatePosition() : 0.0;
        // For a track of 200 seconds at position 50, this gives "0:50.0" or, as remaining time,
        // "-2:30.0".
        return formatTrackTime (showRemaining ? duration - position : position, showRemaining);
    }

    // paint, mouseUp and its repaint share this rectangle, so the clickable area is the one where
    // the time is drawn.
    juce::Rectangle<int> DeckPanel::getTimeArea() const
    {
        auto header = getLocalBounds().reduced (pad).removeFromTop (headerHeight);
        // The time takes 104 pixels, or a third of a narrow header: 80 when the header is 240
        // wide.
        return header.removeFromRight (juce::jmin (104, header.getWidth() / 3));
    }

    void DeckPanel::paint (juce::Graphics& g)
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto colour = getDeckColour (deck);
        const auto bounds = getLocalBounds().toFloat();

        // The rounded panel does not cover its corners, so the whole area is filled with the
        // window colour first.
        g.fillAll (theme::window);
        g.setColour (theme::panel);
        g.fillRoundedRectangle (bounds.reduced (0.5f), 5.0f);
        g.setColour (theme::outline);
        g.drawRoundedRectangle (bounds.reduced (0.5f), 5.0f, 1.0f);

        if (processor.masterDeck.load() == deck)
        {
            g.setColour (colour);
            g.fillRoundedRectangle (bounds.getX() + 8.0f, 1.0f, bounds.getWidth() - 16.0f, 3.0f, 1.5f);
        }

        auto header = getLocalBounds().reduced (pad).removeFromTop (headerHeight);
        const auto timeArea = getTimeArea();
        // The time's share is taken off before the badge and texts are placed, so a long title is
        // cut short instead of running into it.
        header.removeFromRight (timeArea.getWidth());

        // Deck letter badge.
        const auto badge = header.removeFromLeft (30).withSizeKeepingCentre (30, 30).toFloat();
        g.setColour (colour);
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (theme::window);
        g.setFont (makeUiFont (18.0f));
        g.drawText (getDeckLetter (deck), badge, juce::Justification::centred, false);
        header.removeFromLeft (8);

        const auto lines = header;
        // The title gets slightly more than half: of 44 pixels, 24 go to the title and 20 to the
        // info line.
        auto titleLine = lines.withHeight (lines.getHeight() / 2 + 2);
        auto infoLine = lines.withTrimmedTop (titleLine.getHeight());

        g.setFont (makeUiFont (14.0f));
        // The error colour is held back during a load, because getTrackText then shows
        // "Loading..." in place of the error.
        g.setColour (slot.errorText.isNotEmpty() && ! slot.loading ? theme::cue : theme::deckHeaderText);
        g.drawText (getTrackText(), titleLine, juce::Justification::bottomLeft, true);

        g.setFont (makeUiFont (12.0f));
        g.setColour (theme::textDim.brighter (0.3f));
        g.drawText (getInfoText(), infoLine, juce::Justification::centredLeft, true);

        g.setFont (makeUiFont (19.0f));
        g.setColour (showRemaining ? theme::cue : theme::text);
        g.drawText (getTimeText(), timeArea, juce::Justification::centredRight, false);
    }

    // The drop highlight is drawn here and not in paint, where the waveforms and buttons would
    // cover it.
    void DeckPanel::paintOverChildren (juce::Graphics& g)
    {
        if (! dragOver)
            return;

        const auto colour = getDeckColour (deck);
        g.setColour (colour.withAlpha (0.18f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
        g.setColour (colour);
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 5.0f, 2.0f);
    }

    void DeckPanel::mouseUp (const juce::MouseEvent& e)
    {
        // resized keeps the child components below the header, so clicks on the time reach the
        // panel itself.
        if (getTimeArea().contains (e.getPosition()))
        {
            showRemaining = ! showRemaining;
            repaint (getTimeArea());
        }
    }

    // The header strip is set aside without a component, as paint draws it. The size limits let a
    // panel that is too small shrink its parts down to nothing instead of giving them negative
    // sizes.
    void DeckPanel::resized()
    {
        auto area = getLocalBounds().reduced (pad);
        area.removeFromTop (juce::jmin (headerHeight, area.getHeight()));
        area.removeFromTop (juce::jmin (gap, area.getHeight()));

        overview.setBounds (area.removeFromTop (juce::jmin (overviewHeight, area.getHeight())));
        area.removeFromTop (juce::jmin (gap, area.getHeight()));

        // Controls take their fixed rows from the bottom; the scrolling waveform
        // gets what is left.
        const auto controlsHeight = 4 * (buttonHeight + gap) + knobRowHeight;
        // The controls need 4 * (30 + 4) + 56 = 192 pixels. A panel 400 high leaves 100 for the
        // scrolling waveform after the margins, header, overview and gaps; in a much shorter one
        // the waveform loses its height before the controls do.
        auto controls = area.removeFromBottom (juce::jmin (controlsHeight, area.getHeight()));
        area.removeFromBottom (juce::jmin (gap, area.getHeight()));
        scrolling.setBounds (area);

        // The tempo column sits on the outer side of each deck, away from the mixer.
        auto tempoColumn = deck == 0 ? controls.removeFromLeft (tempoColumnWidth) : controls.removeFromRight (tempoColumnWidth);
        (deck == 0 ? controls.removeFromLeft (gap * 2) : controls.removeFromRight (gap * 2));

        // The column is filled from both ends, and the fader gets the middle: of 192 pixels, the
        // range box, the nudge row and two gaps leave 134.
        tempoRangeBox.setBounds (tempoColumn.removeFromTop (comboHeight));
        tempoColumn.removeFromTop (gap);
        auto nudgeRow = tempoColumn.removeFromBottom (24);
        tempoColumn.removeFromBottom (gap);
        tempoFader.setBounds (tempoColumn.withSizeKeepingCentre (juce::jmin (36, tempoColumn.getWidth()), tempoColumn.getHeight()));
        // The division drops a remainder, which the last button takes up: 66 pixels give widths of
        // 20, 20 and 22.
        const auto nudgeWidth = (nudgeRow.getWidth() - 2 * 2) / 3;
        nudgeDownButton.setBounds (nudgeRow.removeFromLeft (nudgeWidth));
        nudgeRow.removeFromLeft (2);
        tempoResetButton.setBounds (nudgeRow.removeFromLeft (nudgeWidth));
        nudgeRow.removeFromLeft (2);
        nudgeUpButton.setBounds (nudgeRow);

        // Each call cuts the next strip and the gap under it from the top of the same rectangle,
        // so the order of the calls below is the order of the rows on screen.
        const auto row = [&controls] (int height)
        {
            auto r = controls.removeFromTop (juce::jmin (height, controls.getHeight()));
            controls.removeFromTop (juce::jmin (gap, controls.getHeight()));
            return r;
        };
        const auto place = [] (juce::Rectangle<int>& r, juce::Component& c, int width)
        {
            // The row is passed by reference and shrinks with each control, so the calls run from
            // left to right. Controls that no longer fit end up with whatever width is left, down
            // to 0.
            c.setBounds (r.removeFromLeft (juce::jmin (width, r.getWidth())));
            r.removeFromLeft (juce::jmin (gap, r.getWidth()));
        };

        auto transport = row (buttonHeight);
        for (auto* b : std::initializer_list<juce::Component*> { &cueButton, &playButton, &syncButton, &masterButton, &keylockButton })
            place (transport, *b, b == &syncButton ? buttonWidth : wideButtonWidth);

        auto cues = row (buttonHeight);
        // Eight pads have seven gaps between them. A row of 300 pixels gives pads of (300 - 28) /
        // 8 = 34.
        const auto cueWidth = (cues.getWidth() - 7 * gap) / 8;
        for (auto& b : hotcueButtons)
            place (cues, *b, cueWidth);

        auto loops = row (buttonHeight);
        place (loops, loopDownButton, 28);
        place (loops, loopSizeLabel, 40);
        place (loops, loopUpButton, 28);
        for (auto* b : { &loopButton, &loopInButton, &loopOutButton, &reloopButton })
            place (loops, *b, b == &reloopButton ? wideButtonWidth : buttonWidth);

        auto jumps = row (buttonHeight);
        for (auto* b : { &jumpBackButton, &jumpForwardButton, &tapButton, &gridButton })
            place (jumps, *b, b == &jumpBackButton || b == &jumpForwardButton ? wideButtonWidth : buttonWidth);

        auto fx = row (knobRowHeight);
        place (fx, fxOnButton, buttonWidth);
        // place gives a control the full 56 pixels of the knob row, so the button, and the type
        // box after it, are cut back to their normal height and centred in it.
        fxOnButton.setBounds (fxOnButton.getBounds().withSizeKeepingCentre (buttonWidth, buttonHeight));
        place (fx, fxTypeBox, comboWidth);
        fxTypeBox.setBounds (fxTypeBox.getBounds().withSizeKeepingCentre (fxTypeBox.getWidth(), comboHeight));
        place (fx, fxParamKnob, 76);
        place (fx, fxAmountKnob, 112);   // "Level / Feedback 100%"
    }

    //==============================================================================
    void DeckPanel::applyGrid (double bpm, double firstBeat)
    {
        // The grid is replaced as a whole, so a caller that changes just the tempo has to pass the
        // current first beat along.
        processor.setBeatGrid (deck, bpm, firstBeat);
        refresh();
    }

    void DeckPanel::showBeatGridMenu()
    {
        const auto& slot = processor.trackSlots[(size_t) deck];
        const auto loaded = hasTrack();
        // Scaling or shifting needs an existing tempo. Entering a BPM, setting the marker and
        // analyzing need just a track, so they stay available when the tempo is unknown.
        const auto tempoKnown = loaded && slot.bpm > 0.0;

        juce::PopupMenu menu;
        menu.addSectionHeader ("Beat grid  " + (tempoKnown ? juce::String (slot.bpm, 2) + " BPM" : juce::String ("(no tempo)")));
        menu.addItem (gridDouble, "BPM x2", tempoKnown);
        menu.addItem (gridHalve, "BPM / 2", tempoKnown);
        menu.addItem (gridFaster, "BPM +0.01", tempoKnown);
        menu.addItem (gridSlower, "BPM -0.01", tempoKnown);
        menu.addItem (gridEnterBpm, "Enter BPM...", loaded);
        menu.addSeparator();
        menu.addItem (gridMarkerHere, "Set beat marker here", loaded);
        menu.addItem (gridEarlier, "Move grid 5 ms earlier", tempoKnown);
        menu.addItem (gridLater, "Move grid 5 ms later", tempoKnown);
        menu.addSeparator();
        menu.addItem (gridAnalyze, "Analyze again", loaded);

        // The menu returns at once and reports later, when the panel may have been deleted; the
        // safe pointer is null by then.
        juce::Component::SafePointer<DeckPanel> safe (this);
        menu.setLookAndFeel (&getLookAndFeel());
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&gridButton), [safe] (int result)
        {
            if (safe != nullptr)
                safe->applyBeatGridMenuItem (result);
        });
    }

    void DeckPanel::applyBeatGridMenuItem (int item)
    {
        // The track is checked again because the deck may have changed while the menu was open.
        if (! hasTrack())
            return;

        const auto& slot = processor.trackSlots[(size_t) deck];

        switch (item)
        {
            case gridDouble:     processor.scaleBpm (deck, 2.0); break;
            case gridHalve:      processor.scaleBpm (deck, 0.5); break;
            // The step is limited to the range the tempo dialog accepts, 20 to 400, and 128.00
            // becomes 128.01. Passing the first beat unchanged keeps the grid anchored there while
            // its spacing changes.
            case gridFaster:     if (slot.bpm > 0.0) processor.setBeatGrid (deck, juce::jlimit (20.0, 400.0, slot.bpm + 0.01), slot.firstBeat); break;
            case gridSlower:     if (slot.bpm > 0.0) processor.setBeatGrid (deck, juce::jlimit (20.0, 400.0, slot.bpm - 0.01), slot.firstBeat); break;
            // This returns without a refresh, as nothing has changed yet; the dialog applies its
            // result later through applyGrid.
            case gridEnterBpm:   showTempoDialog(); return;
            case gridMarkerHere: processor.setFirstBeatHere (deck); break;
            // The shift is in seconds, so -0.005 is 5 ms earlier.
            case gridEarlier:    processor.shiftBeatGrid (deck, -0.005); break;
            case gridLater:      processor.shiftBeatGrid (deck, 0.005); break;
            case gridAnalyze:    processor.reanalyseDeck (deck); break;
            // Closing the menu without a choice gives 0 and ends here.
            default:             return;
        }

        refresh();
    }

    void DeckPanel::showTempoDialog()
    {
        // The window is created with new and not deleted here: the final true passed to
        // enterModalState makes JUCE delete it once it is dismissed. The callback runs before
        // that, so it can still read the text.
        auto* window = new juce::AlertWindow ("BPM", "Tempo of the track (deck " + getDeckLetter (deck) + ")",
                                              juce::MessageBoxIconType::NoIcon);
        window->setLookAndFeel (&getLookAndFeel());
        window->addTextEditor ("bpm", processor.trackSlots[(size_t) deck].bpm > 0.0
                                          ? juce::String (processor.trackSlots[(size_t) deck].bpm, 2) : juce::String());
        // This limits which characters can be typed, with 0 meaning no limit on length. It does
        // not ensure a well-formed number, so the callback checks the text again.
        if (auto* editor = window->getTextEditor ("bpm"))
            editor->setInputRestrictions (0, "-+0123456789.");

        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

        juce::Component::SafePointer<DeckPanel> safe (this);
        window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window] (int result)
        {
            // Cancel gives 0. The panel is tested before its track, because hasTrack may not be
            // called on a panel that is gone.
            if (result != 1 || safe == nullptr || ! safe->hasTrack())
                return;

            const auto text = window->getTextEditorContents ("bpm").trim();

            // Text that is not a number (getDoubleValue would read it as 0) is ignored like an out-of-range value.
            if (! text.containsOnly ("-+0123456789.") || ! text.containsAnyOf ("0123456789"))
                return;

            const auto bpm = text.getDoubleValue();

            // A tempo such as 12 or 500 is dropped without a message and the grid stays as it was.
            // The first beat is read now, not when the dialog opened, so a marker moved in between
            // is kept.
            if (bpm >= 20.0 && bpm <= 400.0)
                safe->applyGrid (bpm, safe->processor.trackSlots[(size_t) safe->deck].firstBeat);
        }), true);
    }

    //==============================================================================
    bool DeckPanel::isInterestedInDragSource (const SourceDetails& details)
    {
        // A drag that carries no tracks is refused here, so it does not light the highlight
        // either.
        return ! parseDraggedTracks (details.description).isEmpty();
    }

    void DeckPanel::itemDragEnter (const SourceDetails&)
    {
        // Track drags from inside the program and file drags from outside share this flag, and
        // paintOverChildren shows it.
        dragOver = true;
        repaint();
    }

    void DeckPanel::itemDragExit (const SourceDetails&)
    {
        dragOver = false;
        repaint();
    }

    void DeckPanel::itemDropped (const SourceDetails& details)
    {
        // JUCE sends no exit call after a drop, so the highlight has to be cleared here too.
        dragOver = false;
        repaint();

        const auto paths = parseDraggedTracks (details.description);

        // A deck holds one track, so the first of several dragged ones is loaded and the rest are
        // ignored.
        if (! paths.isEmpty())
            processor.loadTrackIntoDeck (deck, juce::File (paths[0]));

        refresh();
    }

    bool DeckPanel::isInterestedInFileDrag (const juce::StringArray& files)
    {
        // One supported file is enough to accept the drag; filesDropped makes the same test to
        // find it.
        for (const auto& f : files)
            if (isSupportedAudioFile (f))
                return true;

        return false;
    }

    void DeckPanel::fileDragEnter (const juce::StringArray&, int, int)
    {
        dragOver = true;
        repaint();
    }

    void DeckPanel::fileDragExit (const juce::StringArray&)
    {
        dragOver = false;
        repaint();
    }

    void DeckPanel::filesDropped (const juce::StringArray& files, int, int)
    {
        // As with dragged tracks, the drop itself must end the highlight.
        dragOver = false;
        repaint();

        for (const auto& f : files)
            if (isSupportedAudioFile (f))
            {
                // The first supported file wins: dropping "cover.jpg" and "song.wav" together
                // loads the song if the image is not a supported type.
                processor.loadTrackIntoDeck (deck, juce::File (f));
                break;
            }

        // The header and lights are updated right after the drop instead of waiting for the next
        // regular refresh.
        refresh();
    }
}
