#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "beatport/Client.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class SornProcessor;

// Where "Open on ..." takes a track: this prefix followed by the track's id. A build
// setting beside the API origin; it must be https, or nothing is opened.
#ifndef SORN_STORE_TRACK_PAGE_PREFIX
 #define SORN_STORE_TRACK_PAGE_PREFIX "https://www.beatport.com/track/-/"
#endif

namespace ql
{
    /** The store's search results in the browser panel, shown in place of the track
        table while the store is the browser's source. From here the DJ previews a
        track on the headphones, loads a preview onto a deck, opens the track's
        page in the web browser and enters or removes the API credentials.

        Every request goes through the client, which answers on the message thread;
        each answer is guarded by a safe pointer, so one that arrives after the
        view is gone does nothing. Failures only ever reach the status text (the
        owner shows it); the view never opens an alert for them.

        Threads: message thread only. Realtime-safe: no. */
    class BeatportView : public juce::Component,
                         public juce::TableListBoxModel,
                         private juce::Timer
    {
    public:
        /** Uses the processor's own store client. */
        explicit BeatportView (SornProcessor& processor);

        /** Uses the given client, which must outlive the view. */
        BeatportView (SornProcessor& processor, beatport::Client& client);

        ~BeatportView() override;

        /** Searches the store for the trimmed query (the browser's search box on
            Return); nothing happens for an empty one. Opens the credentials dialog
            when no usable credentials are set up. */
        void search (const juce::String& query);

        /** Fetches the selected row's preview and loads it onto deck 0 or 1 (the
            browser's LOAD buttons). A result that arrives after the deck was given
            another track, or after a newer preview was asked for on the deck, is
            dropped. */
        void loadPreviewOnDeck (int deck);

        /** Starts the row's preview on the preview player, or stops it when it is
            the one playing. */
        void togglePreview (int row);

        /** Opens the row's page on the store's web site; false when the row has no
            id or the page could not be opened. */
        bool openStorePage (int row);

        /** Loads the stored credentials onto the client, the first time only and
            only when the client has none yet; then runs `then`, if given. */
        void ensureCredentialsLoaded (std::function<void()> then = {});

        /** The dialog for the client id, secret and access token ("Save",
            "Remove", "Cancel"); it opens once the stored record is loaded. */
        void showCredentialsDialog();

        /** The status line: the client's texts and the view's progress. */
        void setStatus (const juce::String& text);
        const juce::String& getStatus() const noexcept { return status; }

        /** Called after every status change; set by the owner. */
        std::function<void()> onStatusChanged;

        const std::vector<beatport::Client::Track>& getResults() const noexcept { return results; }
        bool isSearching() const noexcept { return searching; }
        bool isPreviewPending() const noexcept { return pendingPreviewRequest != 0; }

        /** The row's context menu (ids as in performMenuItem). */
        juce::PopupMenu createRowMenu (int row) const;
        void performMenuItem (int row, int itemId);

        enum MenuItem { previewItem = 1, loadOnDeckAItem, loadOnDeckBItem, openPageItem, settingsItem };

        /** The text a column shows for a track (empty for the mark column). */
        static juce::String getCellText (const beatport::Client::Track& track, int columnId);

        /** "Open on" followed by this host names the store's page in the menu. */
        static juce::String getStoreHostName();

        juce::TableListBox& getTable() noexcept { return table; }
        juce::Label& getMessageLabel() noexcept { return messageLabel; }
        juce::TextButton& getSetUpButton() noexcept { return setUpButton; }

        /** The credentials dialog while it is open, else null. */
        juce::AlertWindow* getCredentialsDialog() const noexcept { return credentialsDialog.getComponent(); }

        //==============================================================================
        int getNumRows() override;
        void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
        void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
        void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
        void cellDoubleClicked (int row, int columnId, const juce::MouseEvent&) override;
        void sortOrderChanged (int columnId, bool isForwards) override;
        void returnKeyPressed (int lastRowSelected) override;

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        enum Column { markColumn = 1, titleColumn, artistColumn, bpmColumn, keyColumn, genreColumn, labelColumn, timeColumn };

        void timerCallback() override;
        void searchFinished (beatport::Client::SearchResult result);
        void previewDownloaded (int request, const beatport::Client::Track& track, const juce::File& file, const juce::String& error);
        void credentialsDialogFinished (int result, const beatport::Client::Credentials& entered);
        void runSearch();
        void openCredentialsDialog();
        void updateMessage();
        void repaintRow (int row);
        const beatport::Client::Track* getTrack (int row) const;
        bool isPlayingPreview (const beatport::Client::Track& track) const;

        SornProcessor& processor;
        beatport::Client& client;

        juce::TableListBox table { {}, this };
        juce::Label messageLabel;
        juce::TextButton setUpButton { "SET UP BEATPORT API" };

        std::vector<beatport::Client::Track> results;
        int resultsVersion = 0;   ///< moves whenever the rows change order or content
        juce::String status;
        juce::String rememberedQuery;
        juce::String searchError;  ///< the last search's failure, empty after a good one
        bool searching = false;

        enum class CredentialsLoad { notStarted, running, done };
        CredentialsLoad credentialsLoad = CredentialsLoad::notStarted;
        std::function<void()> afterCredentialsLoaded;

        /** The track whose preview is being fetched (0 = none) and the number of that
            request: each click is a new request, so only the newest result plays. */
        int64_t pendingPreviewId = 0;
        int pendingPreviewRequest = 0;
        int lastPreviewRequest = 0;

        /** Per deck: the newest "load preview" request, and the deck's load
            generation when it was made. */
        std::array<int, 2> deckLoadRequest { 0, 0 };
        std::array<int32_t, 2> deckLoadGeneration { 0, 0 };

        juce::Component::SafePointer<juce::AlertWindow> credentialsDialog;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BeatportView)
    };
}
