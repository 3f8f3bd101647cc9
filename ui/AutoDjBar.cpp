/*
 * Connects the strip's controls to the Auto DJ in both directions. User input goes out through the
 * button and box callbacks set up in the constructor, and the Auto DJ's state comes back through
 * refresh, which has to be called repeatedly because nothing here listens for changes. The length,
 * order and transition boxes pass a choice on at once, while the playlist choice is read when the
 * Auto DJ is started. The playlist box is rebuilt when the collection's change counter differs
 * from the one last seen.
 */
#include "ui/AutoDjBar.h"

#include "autodj/AutoDj.h"
#include "engine/SornProcessor.h"
#include "midi/MidiAction.h"
#include "midi/MidiMapper.h"
#include "ui/MidiLearnChoices.h"
#include "ui/Theme.h"

namespace ql
{
    namespace
    {
        const juce::Colour textOnLit { 0xff111213 };
    }

    //==============================================================================
    void AutoDjBar::StatusText::setText (const juce::String& newText)
    {
        // While the Auto DJ runs, refresh passes its text in again and again; equal text stops
        // here and costs no repaint.
        if (newText == text)
            return;

        text = newText;
        setTooltip (text.replace ("\n", "  /  "));
        repaint();
    }

    void AutoDjBar::StatusText::paint (juce::Graphics& g)
    {
        // Empty text gives no tokens at all, so a cleared status draws nothing.
        juce::StringArray lines;
        lines.addTokens (text, "\n", {});

        if (lines.isEmpty())
            return;

        g.setColour (theme::text.brighter (0.3f));
        g.setFont (makeUiFont (11.5f));

        const auto height = (float) getHeight();
        // The height is shared by at least two rows, so one line keeps the size it would have in a
        // pair. At a height of 30, two lines start at 0 and 15, and a single line is centred at
        // 7.5.
        const auto lineHeight = height / (float) juce::jmax (2, lines.size());
        auto y = lines.size() == 1 ? (height - lineHeight) * 0.5f : 0.0f;

        for (const auto& line : lines)
        {
            g.drawFittedText (line, juce::Rectangle<float> (2.0f, y, (float) getWidth() - 4.0f, lineHeight).toNearestInt(),
                              juce::Justification::centredLeft, 1);
            y += lineHeight;
        }
    }

    //==============================================================================
    AutoDjBar::AutoDjBar (SornProcessor& owner) : processor (owner), autoDj (owner.autoDj)
    {
        // A click must not light the button by itself, because a start can fail. refresh sets the
        // light from isRunning.
        autoDjButton.setClickingTogglesState (false);
        autoDjButton.setColour (juce::TextButton::textColourOnId, textOnLit);
        autoDjButton.setTooltip ("Auto DJ: plays the playlist and mixes each track into the next");
        autoDjButton.onClick = [this] { toggleAutoDj(); };

        playlistCombo.setTextWhenNothingSelected ("Playlist");
        playlistCombo.setTextWhenNoChoicesAvailable ("No playlists");
        playlistCombo.setTooltip ("The playlist Auto DJ plays");

        lengthCombo.addItem ("8 BARS", 8);
        lengthCombo.addItem ("16 BARS", 16);
        lengthCombo.addItem ("32 BARS", 32);
        lengthCombo.setTooltip ("How long each mix takes");
        // Here the item id is the number of bars itself.
        lengthCombo.setSelectedId (autoDj.bars, juce::dontSendNotification);
        lengthCombo.onChange = [this] { autoDj.setBars (lengthCombo.getSelectedId()); };

        orderCombo.addItem ("IN ORDER", autoDjInOrder + 1);
        orderCombo.addItem ("SMART", autoDjSmart + 1);
        orderCombo.addSectionHeading ("SMART + SET FLOW");
        orderCombo.addItem ("WARM-UP", autoDjWarmUp + 1);
        orderCombo.addItem ("JOURNEY", autoDjJourney + 1);
        orderCombo.addItem ("PEAK TIME", autoDjPeakTime + 1);
        orderCombo.setTooltip ("IN ORDER: the playlist's order. SMART: next the track that mixes best with the playing one (key, BPM). "
                               "WARM-UP / JOURNEY / PEAK TIME: SMART, and the energy follows a shape through the set "
                               "(rising / up to a peak and down a little / the most driving first)");
        // Ids are the order value plus one, since a ComboBox uses id 0 for "nothing selected";
        // onChange takes the one off again. The transition box works the same way.
        orderCombo.setSelectedId (autoDj.order + 1, juce::dontSendNotification);
        orderCombo.onChange = [this] { autoDj.setOrder (orderCombo.getSelectedId() - 1); };

        for (auto kind : { transitionAutoMix, transitionBassSwap, transitionFilter, transitionEchoOut, transitionCut })
            transitionCombo.addItem (getTransitionName (kind), kind + 1);

        transitionCombo.setTooltip ("How to mix: AUTO MIX chooses per mix (key / BPM match). "
                                    "BASS SWAP and FILTER blend over the mix length; ECHO OUT and CUT change on the phrase");
        transitionCombo.setSelectedId (autoDj.transition + 1, juce::dontSendNotification);
        transitionCombo.onChange = [this] { autoDj.setTransition (transitionCombo.getSelectedId() - 1); };

        skipButton.setColour (juce::TextButton::textColourOnId, textOnLit);
        skipButton.setTooltip ("Mix into the next track now (at the next 4 bars)");
        skipButton.onClick = [this] { autoDj.skip(); };

        addMidiLearnChoice (autoDjButton, MidiMapper::makeActionTarget (MidiAction::autoDj, 0), MidiBindingMode::trigger, 0.0);
        addMidiLearnChoice (skipButton, MidiMapper::makeActionTarget (MidiAction::autoDjSkip, 0), MidiBindingMode::trigger, 0.0);

        for (auto* child : std::initializer_list<juce::Component*> { &autoDjButton, &playlistCombo, &lengthCombo, &orderCombo,
                                                                     &transitionCombo, &skipButton, &status })
            addAndMakeVisible (child);

        refresh();
    }

    // The closing refresh leaves a failure message standing, because it clears the status just on
    // the step from running to stopped.
    void AutoDjBar::toggleAutoDj()
    {
        if (autoDj.isRunning())
        {
            autoDj.stop();
        }
        else if (playlistCombo.getSelectedId() <= 0)
        {
            status.setText ("Make a playlist first");
        }
        else
        {
            // An id of 0 means no length is selected, and the Auto DJ then keeps the one it has.
            if (lengthCombo.getSelectedId() > 0)
                autoDj.bars = lengthCombo.getSelectedId();

            // Id 3 in the box is playlist index 2.
            autoDj.startAt (playlistCombo.getSelectedId() - 1);

            // Whether the start worked is read back from the running state.
            if (! autoDj.isRunning())
                status.setText ("The playlist is empty");
        }

        refresh();
    }

    void AutoDjBar::refresh()
    {
        // The remembered count starts at -1, so the constructor's refresh fills the box for a
        // counter that begins at 0 or above.
        const auto changeCount = processor.collection.getChangeCount();

        if (changeCount != lastChangeCount)
        {
            lastChangeCount = changeCount;
            fillPlaylistCombo();
        }

        const auto running = autoDj.isRunning();
        autoDjButton.setToggleState (running, juce::dontSendNotification);
        skipButton.setEnabled (autoDj.state == AutoDj::waiting);
        // The playlist is read at the start, so the box is locked until the Auto DJ stops.
        playlistCombo.setEnabled (! running);

        if (running)
            status.setText (autoDj.getStatusText());
        else if (wasRunning)
            status.setText ({});

        wasRunning = running;
    }

    void AutoDjBar::fillPlaylistCombo()
    {
        // This has to be read before clear, which drops the selection.
        const auto previous = playlistCombo.getSelectedId();
        const auto& playlists = processor.collection.getPlaylists();
        playlistCombo.clear (juce::dontSendNotification);

        // Unnamed playlists are left out but still use up their number: "A", "" and "C" get ids 1
        // and 3, so id minus one remains the index in the collection.
        for (size_t i = 0; i < playlists.size(); ++i)
            if (playlists[i].name.isNotEmpty())
                playlistCombo.addItem (playlists[i].name, (int) i + 1);

        // A running Auto DJ decides the selection. Otherwise the previous id stays if it is within
        // the list, and the first playlist replaces it if not: with three playlists, 5 becomes 1.
        auto selection = previous;

        if (autoDj.isRunning() && autoDj.playlistIndex >= 0)
            selection = autoDj.playlistIndex + 1;
        else if ((previous <= 0 || previous > (int) playlists.size()) && ! playlists.empty())
            selection = 1;

        playlistCombo.setSelectedId (selection, juce::dontSendNotification);
    }

    void AutoDjBar::resized()
    {
        auto area = getLocalBounds();
        // The boxes sit 2 pixels below the top and are 4 pixels shorter than the strip, while the
        // buttons use its full height.
        const auto comboHeight = juce::jmax (0, getHeight() - 4);
        const auto place = [&area] (juce::Component& c, int width) { c.setBounds (area.removeFromLeft (width)); };
        const auto placeCombo = [&] (juce::ComboBox& c, int width)
        {
            const auto slot = area.removeFromLeft (width);
            c.setBounds (slot.getX(), 2, slot.getWidth(), comboHeight);
        };
        const auto gap = [&area] (int width) { area.removeFromLeft (width); };

        place (autoDjButton, 84);
        gap (6);
        placeCombo (playlistCombo, 130);
        gap (5);
        placeCombo (lengthCombo, 84);
        gap (5);
        placeCombo (orderCombo, 92);
        gap (5);
        placeCombo (transitionCombo, 104);
        gap (5);
        place (skipButton, 56);
        gap (10);
        // The fixed controls and gaps use 586 pixels. A strip of 800 leaves 214 for the status,
        // and one of 586 or less leaves none.
        status.setBounds (area);
    }
}
