/*
 * Shows Beatport search results in a sortable table, plays previews and loads preview clips onto a
 * deck. A search first makes sure the stored credentials have been read, then asks the client, and
 * the answer replaces the rows. Client calls answer later through callbacks that hold a safe
 * pointer, so an answer arriving after the view is gone does nothing. Request numbers, deck load
 * generations and a results version tell late answers from current ones. A timer repaints the
 * table while a preview loads or plays.
 */
#include "browser/BeatportView.h"

#include "engine/SornProcessor.h"
#include "platform/WebBrowser.h"
#include "ui/Theme.h"

#include <numeric>

namespace ql
{
    namespace
    {
        using StoreTrack = beatport::Client::Track;
        using Credentials = beatport::Client::Credentials;

        // About 15 repaints a second, for the turning loading mark and the progress bar.
        constexpr int previewTimerMs = 66;

        const juce::Colour tableBackground { 0xff07090d };

        // Every value but 0 gives "B", so callers check the deck number first.
        juce::String getDeckLetterText (int deck) { return deck == 0 ? "A" : "B"; }

        juce::String formatBpm (double bpm)
        {
            if (bpm <= 0.0)
                return {};

            // The store lists whole tempi for almost every track; show a decimal only
            // where there is one.
            const auto whole = std::round (bpm);
            // The 0.05 limit matches rounding to one decimal: 127.98 shows as "128" and 127.5 as
            // "127.5", and nothing shows as "128.0".
            return std::abs (bpm - whole) < 0.05 ? juce::String ((int) whole) : juce::String (bpm, 1);
        }

        juce::String formatLength (int32_t milliseconds)
        {
            if (milliseconds <= 0)
                return {};

            // Rounds to the nearest second: 359600 ms gives 360100 / 1000 = 360, shown as "6:00".
            // Widening before the addition keeps lengths near the 32-bit limit from overflowing.
            const auto seconds = ((juce::int64) milliseconds + 500) / 1000;
            return juce::String (seconds / 60) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
        }

        void drawPlayMark (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
        {
            juce::Path triangle;
            triangle.addTriangle (box.getX() + 1.0f, box.getY(), box.getRight(), box.getCentreY(), box.getX() + 1.0f, box.getBottom());
            g.setColour (colour);
            g.fillPath (triangle);
        }

        /** A quarter arc that turns with the clock; the preview timer repaints it. */
        void drawLoadingMark (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
        {
            // The angle comes from the clock alone, one turn per second, so no state is kept
            // between repaints: 250 ms into a second it is a quarter turn.
            const auto turn = (float) (juce::Time::getMillisecondCounter() % 1000) / 1000.0f * juce::MathConstants<float>::twoPi;
            juce::Path arc;
            arc.addCentredArc (box.getCentreX(), box.getCentreY(), box.getWidth() * 0.5f, box.getHeight() * 0.5f,
                               turn, 0.0f, juce::MathConstants<float>::pi * 1.5f, true);
            g.setColour (colour);
            g.strokePath (arc, juce::PathStrokeType (1.6f));
        }
    }

    //==============================================================================
    BeatportView::BeatportView (SornProcessor& p) : BeatportView (p, p.storeClient) {}

    // The other constructor delegates here with the processor's storeClient, so the set-up is the
    // same whichever client is used.
    BeatportView::BeatportView (SornProcessor& p, beatport::Client& c) : processor (p), client (c)
    {
        table.setRowHeight (22);
        table.setOutlineThickness (1);
        table.setColour (juce::ListBox::backgroundColourId, tableBackground);
        table.setColour (juce::ListBox::outlineColourId, theme::waveBorder);

        auto& header = table.getHeader();
        header.setColour (juce::TableHeaderComponent::backgroundColourId, theme::controlFace);
        header.setColour (juce::TableHeaderComponent::textColourId, theme::textDim.brighter (0.3f));
        header.setColour (juce::TableHeaderComponent::outlineColourId, theme::waveBorder);
        header.setColour (juce::TableHeaderComponent::highlightColourId, theme::accent.withAlpha ((juce::uint8) 0x33));

        using Header = juce::TableHeaderComponent;
        // Fixed at 30 pixels and given neither the resizable nor the sortable flag, as there is no
        // text in it to sort by.
        header.addColumn ({}, markColumn, 30, 30, 30, Header::visible | Header::draggable | Header::appearsOnColumnMenu);
        header.addColumn ("Title", titleColumn, 300, 80, 800);
        header.addColumn ("Artist", artistColumn, 200, 60, 500);
        header.addColumn ("BPM", bpmColumn, 56, 40, 90);
        header.addColumn ("Key", keyColumn, 90, 40, 140);
        header.addColumn ("Genre", genreColumn, 130, 50, 300);
        header.addColumn ("Label", labelColumn, 150, 50, 300);
        header.addColumn ("Time", timeColumn, 56, 40, 90);
        addAndMakeVisible (table);

        messageLabel.setJustificationType (juce::Justification::centred);
        messageLabel.setColour (juce::Label::textColourId, theme::textDim.brighter (0.3f));
        messageLabel.setFont (juce::Font (14.0f));
        // The label lies over the table, so clicks have to pass through it.
        messageLabel.setInterceptsMouseClicks (false, false);
        addChildComponent (messageLabel);

        setUpButton.setWantsKeyboardFocus (false);
        setUpButton.onClick = [this] { showCredentialsDialog(); };
        addChildComponent (setUpButton);

        // The label and the button were added hidden; this decides which of them show at the
        // start.
        updateMessage();
    }

    BeatportView::~BeatportView()
    {
        stopTimer();

        // The dialog's answer would find its safe pointer empty; close it rather
        // than leave it on screen with nothing behind it.
        if (auto* dialog = credentialsDialog.getComponent())
            dialog->exitModalState (0);

        // The table calls back into this view as its model, so the link is cut before the members
        // are destroyed.
        table.setModel (nullptr);
    }

    //==============================================================================
    void BeatportView::setStatus (const juce::String& text)
    {
        // Stored before the callback runs, so a listener that reads the status gets the new text.
        status = text;

        if (onStatusChanged)
            onStatusChanged();
    }

    void BeatportView::search (const juce::String& query)
    {
        const auto trimmed = query.trim();

        // A blank query changes nothing: the previous results and the remembered query stay.
        if (trimmed.isEmpty())
            return;

        // Remembered even without credentials, so that saving them in the dialog
        // that opens runs the search the DJ asked for.
        rememberedQuery = trimmed;
        // The callback may hold a bare this: it either runs at once or is kept in this view, which
        // calls it only after checking that it still exists.
        ensureCredentialsLoaded ([this] { runSearch(); });
    }

    // Searches for rememberedQuery, so that has to be set first. It is reached from the search
    // field once the keyring has answered, and again after credentials are saved in the dialog.
    void BeatportView::runSearch()
    {
        if (! client.hasCredentials())
        {
            openCredentialsDialog();
            return;
        }

        // Set before updateMessage, which otherwise would claim that nothing was found while the
        // request is still running.
        searching = true;
        setStatus ("Searching Beatport...");
        updateMessage();

        client.search (rememberedQuery, [safe = juce::Component::SafePointer<BeatportView> (this)] (beatport::Client::SearchResult result)
        {
            if (auto* view = safe.getComponent())
                view->searchFinished (std::move (result));
        });
    }

    void BeatportView::searchFinished (beatport::Client::SearchResult result)
    {
        searching = false;
        // Stored on success too, so that an empty error clears the one from an earlier search.
        // After a failure the old rows stay in the table and only the status shows the error.
        searchError = result.error;

        if (result.error.isNotEmpty())
        {
            setStatus (result.error);
        }
        else
        {
            // A row index from the old results would name another track in the new
            // ones: a LOAD button must not load a track the DJ never picked.
            table.deselectAllRows();
            results = std::move (result.tracks);
            ++resultsVersion;
            table.updateContent();
            // New results come in the store's order; this makes the header call sortOrderChanged
            // again with the column and direction already chosen.
            table.getHeader().reSortTable();
            table.repaint();
            setStatus (juce::String ((int) results.size()) + " tracks on Beatport");
        }

        updateMessage();
    }

    //==============================================================================
    void BeatportView::ensureCredentialsLoaded (std::function<void()> then)
    {
        // Credentials the client already holds make reading the keyring unnecessary.
        if (credentialsLoad == CredentialsLoad::notStarted && client.hasCredentials())
            credentialsLoad = CredentialsLoad::done;

        if (credentialsLoad == CredentialsLoad::done)
        {
            updateMessage();

            if (then)
                then();

            return;
        }

        // Only the newest request waits for the keyring: a second search typed
        // meanwhile replaces the first.
        if (then)
            afterCredentialsLoaded = std::move (then);

        if (credentialsLoad == CredentialsLoad::notStarted)
        {
            credentialsLoad = CredentialsLoad::running;

            client.loadCredentialsInBackground ([safe = juce::Component::SafePointer<BeatportView> (this)] (Credentials stored)
            {
                auto* view = safe.getComponent();

                if (view == nullptr)
                    return;

                // Done even if the keyring held nothing; callers check hasCredentials themselves
                // and open the dialog if needed.
                view->credentialsLoad = CredentialsLoad::done;

                // Credentials entered in the dialog while the keyring answered win.
                if (! view->client.hasCredentials())
                    view->client.setCredentials (stored);

                view->updateMessage();

                // The slot is emptied before the call, so the callback runs once and may itself
                // queue another without having it wiped afterwards.
                if (auto next = std::exchange (view->afterCredentialsLoaded, {}))
                    next();
            });
        }

        updateMessage();
    }

    // Waits for the keyring so that the fields open with the stored values. If a search was
    // waiting, this takes its place, but the query stays remembered and runs after a save.
    void BeatportView::showCredentialsDialog()
    {
        ensureCredentialsLoaded ([this] { openCredentialsDialog(); });
    }

    void BeatportView::openCredentialsDialog()
    {
        // One dialog at a time: a second request brings the open one to the front and keeps what
        // was typed.
        if (auto* open = credentialsDialog.getComponent())
        {
            open->toFront (true);
            return;
        }

        auto* dialog = new juce::AlertWindow ("Beatport API",
                                              "Enter the client ID and secret Beatport issued to you (or an access token).",
                                              juce::MessageBoxIconType::NoIcon, this);
        dialog->setLookAndFeel (&getLookAndFeel());
        const auto current = client.getCredentials();
        dialog->addTextEditor ("id", current.clientId, "Client ID");
        // The last argument masks the typed text, here and for the token.
        dialog->addTextEditor ("secret", current.clientSecret, "Client secret", true);
        dialog->addTextEditor ("token", current.accessToken, "Access token (optional)", true);
        // These return values are what credentialsDialogFinished tests: 1 saves, 2 removes and 0
        // changes nothing. The destructor also closes the dialog with 0.
        dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
        dialog->addButton ("Remove", 2);
        dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        credentialsDialog = dialog;

        // The modal manager calls back before it deletes the window, so the texts
        // can still be read there.
        juce::Component::SafePointer<juce::AlertWindow> window (dialog);
        // The final true makes the modal manager delete the window when it is dismissed, so
        // nothing here deletes it. The callback checks view and window separately because either
        // can go first.
        dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<BeatportView> (this), window] (int result)
        {
            auto* view = safe.getComponent();

            if (view == nullptr || window == nullptr)
                return;

            const Credentials entered { window->getTextEditorContents ("id").trim(),
                                        window->getTextEditorContents ("secret").trim(),
                                        window->getTextEditorContents ("token").trim() };
            view->credentialsDialogFinished (result, entered);
        }), true);
    }

    void BeatportView::credentialsDialogFinished (int result, const Credentials& entered)
    {
        // Cancel, or any other way of closing the dialog, leaves both the client and the keyring
        // untouched.
        if (result != 1 && result != 2)
            return;

        const auto removing = result == 2;
        const auto record = removing ? Credentials {} : entered;

        // They apply at once, whether or not the keyring takes them.
        client.setCredentials (record);
        // Taken now and carried into the callback, so the status describes this answer even if the
        // credentials change again while the keyring is writing.
        const auto usable = client.hasCredentials();
        updateMessage();

        client.saveCredentialsInBackground (record, [safe = juce::Component::SafePointer<BeatportView> (this), removing, usable] (bool saved)
        {
            auto* view = safe.getComponent();

            if (view == nullptr)
                return;

            if (! saved)
                view->setStatus ("Couldn't save the credentials (they apply until you quit)");
            else if (removing)
                view->setStatus ("Beatport credentials removed");
            else
                view->setStatus (usable ? "Beatport credentials saved" : "Enter the client ID and secret");

            view->updateMessage();

            // Not tied to saved: the credentials already apply, so the remembered search runs even
            // if the keyring refused them.
            if (! removing && usable && view->rememberedQuery.isNotEmpty())
                view->runSearch();
        });
    }

    //==============================================================================
    void BeatportView::updateMessage()
    {
        const auto usable = client.hasCredentials();
        setUpButton.setVisible (! usable);
        // The label covers the table's middle, so it shows only without usable credentials or
        // without rows. During a first search it is visible but its text is empty.
        messageLabel.setVisible (! usable || results.empty());

        juce::String text;

        if (! usable)
            text = "Search Beatport and preview tracks on the headphones (cue).\nThis needs Beatport API credentials (client ID and secret) issued by Beatport.";
        else if (results.empty() && ! searching && searchError.isNotEmpty())
            text = searchError; // a failed search found nothing only because it never ran
        else if (results.empty() && ! searching)
            text = rememberedQuery.isEmpty() ? juce::String ("Type in the search field and press Return to search Beatport.")
                                             : "Nothing found for \"" + rememberedQuery + "\".";

        messageLabel.setText (text, juce::dontSendNotification);
        // The button's visibility moves the label, and a visibility change alone does not lay out
        // this view again.
        resized();
    }

    //==============================================================================
    const StoreTrack* BeatportView::getTrack (int row) const
    {
        // Null for any row outside the results, including the -1 the table reports when nothing is
        // selected. The pointer leads into results, so it holds only until a search or a sort
        // replaces them.
        return juce::isPositiveAndBelow (row, (int) results.size()) ? &results[(size_t) row] : nullptr;
    }

    bool BeatportView::isPlayingPreview (const StoreTrack& track) const
    {
        // Compares source ids rather than rows, so the mark stays with its track after a sort. The
        // empty check keeps a track with an empty id from matching while nothing plays.
        return processor.previewSourceId.isNotEmpty() && processor.previewSourceId == track.getPreviewSourceId();
    }

    void BeatportView::repaintRow (int row)
    {
        table.repaintRow (row);
    }

    // Stops the preview if this row is the one playing; otherwise stops whatever plays and starts
    // a download. The previous preview falls silent at the click, not when the new file arrives.
    void BeatportView::togglePreview (int row)
    {
        const auto* track = getTrack (row);

        if (track == nullptr)
            return;

        if (isPlayingPreview (*track))
        {
            processor.stopPreview();
            repaintRow (row);
            return;
        }

        if (track->previewUrl.isEmpty())
        {
            setStatus ("No preview for this track");
            return;
        }

        processor.stopPreview();
        pendingPreviewId = track->id;
        // Numbers start at 1 because the counter is raised first, which leaves 0 free to mean that
        // no download is pending.
        pendingPreviewRequest = ++lastPreviewRequest;
        setStatus ("Loading the preview...");

        // The row that was loading or playing before changes its mark as well.
        table.repaint();
        startTimer (previewTimerMs);

        // The callback gets a copy of the track, because a search or sort during the download
        // would leave the pointer into results dangling.
        client.downloadPreview (*track, [safe = juce::Component::SafePointer<BeatportView> (this), request = pendingPreviewRequest, copy = *track]
                                        (juce::File file, juce::String error)
        {
            if (auto* view = safe.getComponent())
                view->previewDownloaded (request, copy, file, error);
        });
    }

    void BeatportView::previewDownloaded (int request, const StoreTrack& track, const juce::File& file, const juce::String& error)
    {
        // Another row was clicked since: its preview is the one the DJ wants.
        if (request != pendingPreviewRequest)
            return;

        // Cleared on success and failure alike: the loading mark goes, and the timer may stop once
        // nothing plays.
        pendingPreviewId = 0;
        pendingPreviewRequest = 0;

        if (file != juce::File() && error.isEmpty())
        {
            processor.playPreview (file, track.getPreviewSourceId());
            setStatus ("Preview: " + track.artists + " - " + track.getDisplayTitle());
        }
        else
        {
            setStatus (error);
        }

        table.repaint();
    }

    void BeatportView::timerCallback()
    {
        // A download that arrived whole can still be no audio the decoder reads; the
        // player then holds the source with nothing to play, and only the processor
        // knows why.
        if (processor.previewSourceId.isNotEmpty() && ! processor.previewLoading && processor.previewError.isNotEmpty())
        {
            processor.stopPreview();
            setStatus (processor.previewError);
        }

        // Repaints before the stop test, so the last tick still removes the progress bar and the
        // playing mark.
        table.repaint();

        if (pendingPreviewRequest == 0 && processor.previewSourceId.isEmpty())
            stopTimer();
    }

    // Works on the selected row, not on one passed in, so a caller with a certain row in mind has
    // to select it first.
    void BeatportView::loadPreviewOnDeck (int deck)
    {
        if (deck != 0 && deck != 1)
            return;

        const auto* track = getTrack (table.getSelectedRow());

        if (track == nullptr)
            return;

        if (track->previewUrl.isEmpty())
        {
            setStatus ("No preview for this track");
            return;
        }

        const auto d = (size_t) deck;
        const auto loadingText = "Loading the preview on deck " + getDeckLetterText (deck) + "...";
        setStatus (loadingText);

        // The download can take seconds; whatever reaches the deck in that time
        // (a track from the table, the Auto DJ, a controller) is newer than this
        // request and must not be replaced when the preview finally arrives.
        const auto request = ++deckLoadRequest[d];
        // Two checks guard the late answer. The request number drops it if another preview was
        // asked for on the same deck; the generation drops it if something else was loaded. With
        // generation 4 noted here and 5 found later, the deck is left alone. Both are kept per
        // deck, so a request for A does not cancel one for B.
        deckLoadGeneration[d] = processor.loadGeneration[d];

        client.downloadPreview (*track, [safe = juce::Component::SafePointer<BeatportView> (this), deck, request, loadingText]
                                        (juce::File file, juce::String error)
        {
            auto* view = safe.getComponent();

            if (view == nullptr)
                return;

            const auto index = (size_t) deck;

            if (request != view->deckLoadRequest[index])
                return;

            if (view->deckLoadGeneration[index] != view->processor.loadGeneration[index])
            {
                // Clears only its own loading text; a newer message stays.
                if (view->status == loadingText)
                    view->setStatus ({});

                return;
            }

            if (file == juce::File() || error.isNotEmpty())
                view->setStatus (error);
            else if (view->processor.loadTrackIntoDeck (deck, file))
                view->setStatus ("Preview clip on deck " + getDeckLetterText (deck));
            else
                view->setStatus ("Can't read " + file.getFileName());
        });
    }

    //==============================================================================
    juce::String BeatportView::getStoreHostName()
    {
        const auto domain = juce::URL (SORN_STORE_TRACK_PAGE_PREFIX).getDomain();
        return domain.startsWithIgnoreCase ("www.") ? domain.substring (4) : domain;
    }

    bool BeatportView::openStorePage (int row)
    {
        const auto* track = getTrack (row);

        // An id of 0 means there is no page to open; createRowMenu leaves the item out on the same
        // condition.
        if (track == nullptr || track->id == 0)
            return false;

        return platform::openInWebBrowser (juce::String (SORN_STORE_TRACK_PAGE_PREFIX) + juce::String (track->id));
    }

    juce::PopupMenu BeatportView::createRowMenu (int row) const
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());
        menu.addItem (previewItem, "Preview");
        menu.addItem (loadOnDeckAItem, "Load preview on deck A");
        menu.addItem (loadOnDeckBItem, "Load preview on deck B");
        menu.addSeparator();

        if (const auto* track = getTrack (row); track != nullptr && track->id != 0)
            menu.addItem (openPageItem, "Open on " + getStoreHostName());

        menu.addItem (settingsItem, "Beatport API settings...");
        return menu;
    }

    // The row counts only for the preview and the store page. The deck items use the table's
    // selection, which cellClicked sets before the menu opens.
    void BeatportView::performMenuItem (int row, int itemId)
    {
        switch (itemId)
        {
            case previewItem:     togglePreview (row); break;
            case loadOnDeckAItem: loadPreviewOnDeck (0); break;
            case loadOnDeckBItem: loadPreviewOnDeck (1); break;
            case openPageItem:    openStorePage (row); break;
            case settingsItem:    showCredentialsDialog(); break;
            default: break;
        }
    }

    //==============================================================================
    int BeatportView::getNumRows()
    {
        return (int) results.size();
    }

    // Also supplies the sort key for the text columns, so a change to the wording here changes
    // their order too.
    juce::String BeatportView::getCellText (const StoreTrack& track, int columnId)
    {
        switch (columnId)
        {
            case titleColumn:  return track.getDisplayTitle();
            case artistColumn: return track.artists;
            case bpmColumn:    return formatBpm (track.bpm);
            case keyColumn:    return track.key;
            case genreColumn:  return track.genre;
            case labelColumn:  return track.label;
            case timeColumn:   return formatLength (track.lengthMs);
            default:           return {};
        }
    }

    void BeatportView::paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected)
    {
        if (selected)
            g.fillAll (theme::accent.withAlpha ((juce::uint8) 0x47));
        else if ((row & 1) != 0)
            g.fillAll (juce::Colours::white.withAlpha ((juce::uint8) 0x05));

        const auto* track = getTrack (row);

        if (track == nullptr || ! isPlayingPreview (*track))
            return;

        // The bar grows with the preview: at a progress of 0.25 in a row 800 pixels wide, it
        // covers 200. A faint tint fills the row's height, with a 2 pixel line along the bottom.
        const auto played = (float) (processor.getPreviewProgress() * width);
        g.setColour (theme::accent.withAlpha ((juce::uint8) 0x26));
        g.fillRect (0.0f, 0.0f, played, (float) height);
        g.setColour (theme::accent);
        g.fillRect (0.0f, (float) height - 2.0f, played, 2.0f);
    }

    void BeatportView::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
    {
        const auto* track = getTrack (row);

        if (track == nullptr)
            return;

        if (columnId == markColumn)
        {
            const auto box = juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ width * 0.5f, height * 0.5f });

            // The request number is tested as well as the id, since a cleared pendingPreviewId of
            // 0 would match a track whose id is 0.
            if (pendingPreviewRequest != 0 && pendingPreviewId == track->id)
                drawLoadingMark (g, box, theme::accent);
            else if (isPlayingPreview (*track))
                g.setColour (theme::accent), g.fillRect (box.reduced (1.0f));
            else
                drawPlayMark (g, box, track->previewUrl.isEmpty() ? theme::outline : theme::text);

            return;
        }

        const auto colour = selected ? theme::text.brighter (0.3f) : theme::text;
        const auto justification = (columnId == bpmColumn || columnId == timeColumn) ? juce::Justification::centredRight
                                                                                    : juce::Justification::centredLeft;
        g.setColour (colour);
        g.setFont (juce::Font (13.0f));
        // Leaves 6 pixels on the left and 4 on the right; longer text ends in an ellipsis.
        g.drawText (getCellText (*track, columnId), 6, 0, width - 10, height, justification, true);
    }

    void BeatportView::cellClicked (int row, int columnId, const juce::MouseEvent& event)
    {
        if (event.mods.isPopupMenu())
        {
            if (getTrack (row) == nullptr)
                return;

            // Selects the row under the pointer, because the menu's deck items load the selected
            // row.
            table.selectRow (row);

            // The menu stays open while a search may replace the rows: its answer
            // applies only to the rows it was opened on.
            createRowMenu (row).showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                                               [safe = juce::Component::SafePointer<BeatportView> (this), row, version = resultsVersion] (int item)
            {
                // Item 0 means the menu was dismissed. The version also rises when the table is
                // sorted, so a choice is dropped after that as well.
                if (auto* view = safe.getComponent(); view != nullptr && item != 0 && view->resultsVersion == version)
                    view->performMenuItem (row, item);
            });
            return;
        }

        if (columnId == markColumn)
            togglePreview (row);
    }

    void BeatportView::cellDoubleClicked (int row, int columnId, const juce::MouseEvent& event)
    {
        // The mark column is left out because its single clicks already toggle the preview;
        // another toggle would undo the last one.
        if (columnId != markColumn && ! event.mods.isPopupMenu())
            togglePreview (row);
    }

    void BeatportView::returnKeyPressed (int lastRowSelected)
    {
        togglePreview (lastRowSelected);
    }

    void BeatportView::sortOrderChanged (int columnId, bool isForwards)
    {
        // Relies on the sortable columns having ids that run from titleColumn to timeColumn. A new
        // column outside that range would not sort.
        if (columnId < titleColumn || columnId > timeColumn || results.size() < 2)
            return;

        const auto compare = [columnId] (const StoreTrack& a, const StoreTrack& b) -> int
        {
            if (columnId == bpmColumn)
                return a.bpm < b.bpm ? -1 : (b.bpm < a.bpm ? 1 : 0);

            // Compares milliseconds, not the shown text, so lengths that display alike are still
            // put in order.
            if (columnId == timeColumn)
                return a.lengthMs < b.lengthMs ? -1 : (b.lengthMs < a.lengthMs ? 1 : 0);

            return getCellText (a, columnId).compareNatural (getCellText (b, columnId));
        };

        std::vector<size_t> order (results.size());
        std::iota (order.begin(), order.end(), size_t { 0 });
        // Sorts indices and leaves the tracks in place, so the old position of each row stays
        // known. Being stable, it keeps the earlier order among ties in both directions: sorting
        // by artist and then by BPM leaves the artists in order within each tempo.
        std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b)
        {
            const auto c = compare (results[a], results[b]);
            return isForwards ? c < 0 : c > 0;
        });

        // The selection follows its track, so that LOAD still loads the row the
        // DJ picked.
        const auto selected = table.getSelectedRow();
        std::vector<StoreTrack> sorted;
        sorted.reserve (results.size());
        int newSelected = -1;

        // Finds where the selected track went: with order 2, 0, 1 and row 0 selected, it is now
        // row 1. A selection of -1 matches nothing. Tracks can be moved out because the
        // comparisons are finished.
        for (size_t i = 0; i < order.size(); ++i)
        {
            if ((int) order[i] == selected)
                newSelected = (int) i;

            sorted.push_back (std::move (results[order[i]]));
        }

        results = std::move (sorted);
        // Row numbers now mean other tracks, so a menu still open from before must not act on
        // them.
        ++resultsVersion;

        if (newSelected >= 0)
            table.selectRow (newSelected);

        table.updateContent();
        table.repaint();
    }

    //==============================================================================
    void BeatportView::paint (juce::Graphics& g)
    {
        g.fillAll (theme::window);
    }

    void BeatportView::resized()
    {
        const auto area = getLocalBounds();
        table.setBounds (area);

        const auto labelWidth = juce::jmin (560, area.getWidth() - 20);
        const auto labelHeight = 48;
        // 28 pixels for the button and 10 for the gap above it, or nothing when it is hidden, so
        // the label alone is then centred.
        const auto buttonHeight = setUpButton.isVisible() ? 28 + 10 : 0;
        // Centres label and button as one block. In a view 400 high with the button shown, top is
        // 200 - 86 / 2 = 157; the button runs from 215 to 243.
        const auto top = area.getCentreY() - (labelHeight + buttonHeight) / 2;

        messageLabel.setBounds (area.getCentreX() - labelWidth / 2, top, labelWidth, labelHeight);
        setUpButton.setBounds (area.getCentreX() - 110, top + labelHeight + 10, 220, 28);
    }
}
