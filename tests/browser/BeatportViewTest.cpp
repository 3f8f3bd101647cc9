/*
 * Drives a BeatportView through searching, previewing, loading onto decks, storing credentials and
 * sorting, against a loopback HTTP server and a processor that renders audio only when a test asks
 * for it. A test acts on the view, the client sends requests to FakeStore, and the answers come
 * back through the message loop, so tests pump messages until a state is reached before they check
 * it. BeatportViewTest owns the whole chain, and makeView can rebuild the client, view and window
 * for another origin or without credentials. Outcomes are read from the view's status and results,
 * the processor's preview and deck slots, the rendered samples and the pixels of the host
 * component. FakeStore's settings decide how later requests are answered, so they are set before
 * the action that sends the request.
 */
#include "browser/BeatportView.h"
#include "support/AudioFiles.h"
#include "support/FakeWebBrowser.h"
#include "support/MixerRig.h"
#include "support/SecretServiceSandbox.h"
#include "support/StoreTestFixture.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"
#include "../ui/UiTestHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>

using ql::BeatportView;
using ql::beatport::Client;
using ql::test::canarySecret;
using ql::test::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;

namespace
{
    /** Stereo sine WAV bytes: a preview the decoder opens and the headphones carry. */
    std::string makePreviewWav (double frequency, double seconds = 3.0)
    {
        juce::MemoryBlock block;
        {
            // The writer gets a scope of its own because the WAV header receives its final sizes,
            // and the block its final length, when the writer and the stream it owns are
            // destroyed. Reading the block before that could give an incomplete file.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 2, 16, {}, 0));
            // The default 3 seconds make 132300 samples per channel, with the same tone on both
            // channels.
            const auto samples = ql::test::makeSines (2, (int) (seconds * 44100.0), 44100.0, { frequency, frequency }, 0.5f);
            writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
        }

        return std::string ((const char*) block.getData(), block.getSize());
    }

    /** The store's API as the test plays it: a token, a search that lists three
        tracks (two with a preview on this server) or none, and the previews; any
        of it can be made to fail or to answer late. */
    class FakeStore
    {
    public:
        // Atomic because a test changes these while the server may be answering a request. The
        // statuses apply to each request as it is handled, so a change takes effect from the next
        // one on.
        std::atomic<int> tokenStatus { 200 };
        std::atomic<int> searchStatus { 200 };
        std::atomic<int> slowPreviewId { 0 };   ///< this track's preview comes after 900 ms
        std::atomic<int> brokenPreviewId { 0 }; ///< this track's preview is no audio at all

        std::string origin() const { return server.getOrigin(); }
        // Walks all recorded requests and lets later searches overwrite earlier ones, so the
        // newest query wins; the result is empty when no search has arrived.
        std::string lastQuery() const
        {
            std::string query;

            for (const auto& request : server.getRequests())
                if (request.path == "/v4/catalog/search/")
                    query = request.parameter ("q");

            return query;
        }

        int countSearches() const { return server.countRequests ("/v4/catalog/search/"); }

    private:
        // Answers by path alone and falls through to a 404. It reads the settings anew for each
        // request, which lets one test switch from success to failure and back without a new
        // server.
        Response handle (const LoopbackHttpServer::Request& request)
        {
            if (request.path == "/v4/auth/o/token/")
                return tokenStatus == 200 ? Response::json (200, R"({"access_token":"tok-1","expires_in":3600})")
                                          : Response::json (tokenStatus, R"({"error_description":"Invalid client"})");

            if (request.path == "/v4/catalog/search/")
            {
                // The failure is tested before the query, so a non-200 status applies to "zzz" as
                // well.
                if (searchStatus != 200)
                    return Response::json (searchStatus, R"({"message":"Service down"})");

                if (request.parameter ("q") == "zzz")
                    return Response::json (200, R"({"results":[]})");

                // The preview addresses are built per request from the server's own origin, so the
                // downloads come back to this same handler.
                const auto preview = [this] (int id) { return "\"" + origin() + "/previews/" + std::to_string (id) + ".wav\""; };
                // The three tracks vary the shape of the same fields on purpose of coverage: key,
                // genre and label come as objects or plain strings, artists as a list or a single
                // string, and the length as milliseconds or as text. Track 103 has no key, genre,
                // label or sample_url, and a length of 0, which the tests use for blank cells and
                // for "No preview for this track".
                return Response::json (200, R"({"tracks":[
                    {"id":101,"name":"Track 10","mix_name":"Original Mix","artists":[{"name":"Ana"}],"bpm":124,
                     "key":{"name":"A min"},"genre":{"name":"Deep House"},"label":{"name":"Orbit"},"length_ms":372400,
                     "sample_url":)" + preview (101) + R"(},
                    {"id":102,"name":"Track 2","artists":[{"name":"Bo"},{"name":"Cy"}],"bpm":122.5,"key":"F# min",
                     "genre":"Tech House","label":"Lumen","length":"6:05","sample_url":)" + preview (102) + R"(},
                    {"id":103,"name":"Silent","artists":"Di","bpm":128,"length_ms":0}
                ]})");
            }

            if (request.path.rfind ("/previews/", 0) == 0)
            {
                // Track 101 gets the 440 Hz tone and every other preview path the 660 Hz one, so
                // the rendered sound tells which preview is playing.
                auto response = Response { 200, { { "Content-Type", "audio/wav" } }, request.path == "/previews/101.wav" ? wavA : wavB };

                if (request.path == "/previews/" + std::to_string (slowPreviewId.load()) + ".wav")
                    response.delayBeforeHeadersMs = 900;

                // Only the body is replaced; the status stays 200 and the type audio/wav. The
                // download therefore succeeds and the failure shows up at decoding.
                if (request.path == "/previews/" + std::to_string (brokenPreviewId.load()) + ".wav")
                    response.body = std::string (20000, 'x');

                return response;
            }

            return Response::json (404, R"({"detail":"no such page"})");
        }

        const std::string wavA = makePreviewWav (440.0);
        const std::string wavB = makePreviewWav (660.0);
        // Declared last so that the settings and both WAVs exist before the server can call
        // handle, and so that the server is destroyed before the members its handler reads.
        LoopbackHttpServer server { [this] (const LoopbackHttpServer::Request& r) { return handle (r); } };
    };

    /** The view as the browser panel holds it, with the panel's status line above,
        over a processor rendering four outputs (master, then headphones). */
    class BeatportViewTest : public ql::test::StoreTest
    {
    protected:
        void SetUp() override
        {
            StoreTest::SetUp();
            rig = std::make_unique<ql::test::MixerRig> (4);
            rig->set ("cueMix", 0.0f); // headphones hear the cue alone
            makeView (store.origin());
        }

        // Takes things down against the direction of use: the window shows the host with the view
        // in it, the view works on the client and the processor. The keyring is stopped here for
        // the tests that started one.
        void TearDown() override
        {
            window.reset();
            view.reset();
            client.reset();
            rig.reset();
            ql::test::SecretServiceSandbox::get().stopKeyring();
            StoreTest::TearDown();
        }

        // Builds a fresh client, view and window, and may be called again within a test. Without
        // credentials the client starts empty, so whatever it ends up with has come from the
        // keyring or the dialog.
        void makeView (const std::string& origin, bool withCredentials = true)
        {
            // The old window and view have to go before the client is replaced, since the view was
            // built on that client.
            window.reset();
            view.reset();
            client = std::make_unique<Client> (juce::String (origin), shortLimits());

            if (withCredentials)
                client->setCredentials ({ "my-id", canarySecret, {} });

            view = std::make_unique<BeatportView> (rig->processor, *client);
            // Installed after construction, so a status set by the view's constructor is not
            // recorded. From here on each report updates the label and is appended to statuses,
            // which keeps short-lived ones that getStatus() would no longer show.
            view->onStatusChanged = [this]
            {
                statusLine.setText (view->getStatus(), juce::dontSendNotification);
                statuses.add (view->getStatus());
            };

            host.setSize (900, 260);
            host.addAndMakeVisible (statusLine);
            host.addAndMakeVisible (*view);
            statusLine.setBounds (0, 0, 900, 26);
            statusLine.setJustificationType (juce::Justification::centredRight);
            statusLine.setColour (juce::Label::textColourId, ql::theme::textDim);
            statusLine.setColour (juce::Label::backgroundColourId, ql::theme::panel);
            // The status line takes the top 26 pixels and the view the other 234 of the 260. Pixel
            // checks must therefore convert table coordinates to host coordinates.
            view->setBounds (0, 26, 900, 234);
            window = std::make_unique<ql::test::TestWindow> (host, 900, 260, &lookAndFeel);
        }

        // Relies on isSearching() being true as soon as search() returns for a query that is sent;
        // a blank query starts nothing and the wait ends at once. A timeout is a fatal failure
        // that leaves this helper, while the calling test carries on.
        void searchAndWait (const juce::String& query)
        {
            view->search (query);
            ASSERT_TRUE (pumpUntil ([this] { return ! view->isSearching(); }));
        }

        /** Where a cell of the table is, in the table's own coordinates. */
        juce::Point<int> cellCentre (int column, int row)
        {
            // Columns are header ids, which start at 1: 1 is the mark, 2 the title, 3 the artists,
            // 4 the tempo, 5 the key, 6 the genre, 7 the label and 8 the length. Rows count from
            // 0.
            return view->getTable().getCellPosition (column, row, true).getCentre();
        }

        // Looks at the dialog's direct children only and matches the exact button text. Gives
        // nullptr when no dialog is open or no button has that text.
        juce::TextButton* findDialogButton (const juce::String& text)
        {
            if (auto* dialog = view->getCredentialsDialog())
                for (auto* child : dialog->getChildren())
                    if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                        return button;

            return nullptr;
        }

        /** Until the preview asked for is downloaded and decoded (the player has it,
            but no audio block has played it yet). */
        bool pumpUntilPreviewDecoded()
        {
            auto& p = rig->processor;
            // The three conditions cover successive stages: the view no longer waits for the
            // download, the processor is no longer decoding, and there is audio. The last one is
            // needed because both flags are also false before anything was asked for. The test
            // with the undecodable preview leaves it out and waits on the flags alone.
            return pumpUntil ([&] { return ! view->isPreviewPending() && ! p.previewLoading && p.previewAudio != nullptr; });
        }

        /** The colour at the centre of a row's mark (play, stop or loading). */
        juce::Colour markColourOfRow (int row)
        {
            // The repaint and the short pump let the row be drawn in its current state before the
            // snapshot is taken.
            view->getTable().repaint();
            ql::test::pumpMessages (30);
            auto image = host.createComponentSnapshot (host.getLocalBounds());
            // The snapshot covers the host at its own size, so a point in host coordinates is also
            // the pixel position in the image.
            const auto centre = host.getLocalPoint (&view->getTable(), cellCentre (1, row));
            return image.getPixelAt (centre.x, centre.y);
        }

        bool pumpUntilStatus (const juce::String& text, int timeoutMs = 10000)
        {
            return pumpUntil ([&] { return view->getStatus() == text; }, timeoutMs);
        }

        // Works out where the client caches a track's preview: the previews folder, then a folder
        // named by the id, then the track's own file name. The file need not exist yet. It looks
        // the track up in the view's results, so it needs a live view, and an id that is not
        // listed gives an empty File that never exists.
        juce::File previewFile (int64_t id) const
        {
            for (const auto& track : view->getResults())
                if (track.id == id)
                    return client->getPreviewsFolder().getChildFile (juce::String (id)).getChildFile (track.getPreviewFileName());

            return {};
        }

        static double rms (const std::vector<float>& x)
        {
            double sum = 0.0;

            for (auto v : x)
                sum += (double) v * v;

            // An empty buffer counts as silence instead of dividing by zero. For scale, a sine
            // with a peak of 0.5 has an RMS of about 0.35.
            return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
        }

        // Counts changes of sign between neighbouring samples, with 0 taken as positive. A sine
        // crosses twice per cycle, so the count is about 2 x frequency x seconds.
        static int countZeroCrossings (const std::vector<float>& x)
        {
            int count = 0;

            for (size_t i = 1; i < x.size(); ++i)
                count += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;

            return count;
        }

        FakeStore store;
        std::unique_ptr<ql::test::MixerRig> rig;
        std::unique_ptr<Client> client;
        std::unique_ptr<BeatportView> view;
        // Handed to the window by address, so it is declared before the window and outlives it.
        ql::ZyLookAndFeel lookAndFeel;
        juce::Component host;
        juce::Label statusLine;
        juce::StringArray statuses;   ///< every status the view reported, in order
        std::unique_ptr<ql::test::TestWindow> window;
    };
}

//==============================================================================
TEST_F (BeatportViewTest, searchListsTheTracksWithTheirCountAndCells)
{
    const auto picture = [this] (const char* name) { return ql::test::snapshotToArtefact (host, name); };

    EXPECT_TRUE (view->getMessageLabel().isVisible());
    EXPECT_EQ (view->getMessageLabel().getText(), "Type in the search field and press Return to search Beatport.");
    EXPECT_FALSE (view->getSetUpButton().isVisible());

    // The spaces around the query check that it is trimmed before it is sent. The status must
    // change inside the call itself, as nothing is pumped before the next line.
    view->search ("  deep house ");
    EXPECT_EQ (view->getStatus(), "Searching Beatport...");
    ASSERT_TRUE (pumpUntil ([this] { return ! view->isSearching(); }));

    EXPECT_EQ (store.lastQuery(), "deep house");
    EXPECT_EQ (statusLine.getText(), "3 tracks on Beatport");
    ASSERT_EQ (view->getTable().getNumRows(), 3);
    EXPECT_FALSE (view->getMessageLabel().isVisible());

    struct Cell { int row; int column; const char* text; };
    // The expected texts follow from the store's answer: 372400 ms is 372 whole seconds, shown as
    // 6:12; 124 has no decimals while 122.5 keeps its one; a length of 0 leaves the cell blank.
    // Column 1 is drawn as a mark and has no text.
    const Cell cells[] { { 0, 2, "Track 10 (Original Mix)" }, { 0, 3, "Ana" }, { 0, 4, "124" }, { 0, 5, "A min" },
                         { 0, 6, "Deep House" }, { 0, 7, "Orbit" }, { 0, 8, "6:12" }, { 1, 3, "Bo, Cy" }, { 1, 4, "122.5" },
                         { 1, 5, "F# min" }, { 1, 8, "6:05" }, { 2, 4, "128" }, { 2, 8, "" }, { 2, 1, "" } };

    for (const auto& c : cells)
        EXPECT_EQ (BeatportView::getCellText (view->getResults()[(size_t) c.row], c.column), c.text) << c.row << "/" << c.column;

    view->getTable().selectRow (1);
    ql::test::pumpMessages (50);
    picture ("beatport_view_results");
}

// The cases run in order on one view, and each starts from the rows the one before left behind.
// Reordering them changes what is expected: the last failure shows its message in the centre only
// because the search before it found nothing, while the 500 and 429 cases still have three rows to
// show.
TEST_F (BeatportViewTest, emptyQueriesEmptyResultsAndFailingServersEndUpInTheStatusLine)
{
    struct Case
    {
        const char* query;
        int tokenStatus;
        int searchStatus;
        const char* status;     ///< nullptr: nothing happens
        int rows;
        const char* message;    ///< the centred message, nullptr when hidden
    };

    const Case cases[] {
        { "   ", 200, 200, nullptr, 0, "Type in the search field and press Return to search Beatport." },
        { "zzz", 200, 200, "0 tracks on Beatport", 0, "Nothing found for \"zzz\"." },
        { "house", 200, 200, "3 tracks on Beatport", 3, nullptr },
        // A failure keeps the rows of the last good search.
        { "techno", 200, 500, "Beatport error 500: Service down", 3, nullptr },
        { "techno", 200, 429, "Too many requests to Beatport; try again in a moment: Service down", 3, nullptr },
        { "zzz", 200, 200, "0 tracks on Beatport", 0, "Nothing found for \"zzz\"." },
        { "techno", 401, 200, "Beatport didn't accept the API credentials: Invalid client", 0,
          "Beatport didn't accept the API credentials: Invalid client" },
    };

    for (const auto& c : cases)
    {
        store.tokenStatus = c.tokenStatus;
        store.searchStatus = c.searchStatus;
        // Without this a token fetched for an earlier case would be reused and tokenStatus would
        // never come into play, so the 401 case would search successfully.
        client->setCredentials ({ "my-id", canarySecret, {} }); // drops the cached token
        const auto before = store.countSearches();
        const auto statusBefore = view->getStatus();

        searchAndWait (c.query);

        if (c.status == nullptr)
        {
            // A blank query must not reach the server or touch the status, so both are compared
            // with their values from before the call.
            EXPECT_EQ (store.countSearches(), before) << c.query;
            EXPECT_EQ (view->getStatus(), statusBefore) << c.query;
        }
        else
        {
            EXPECT_EQ (statusLine.getText(), c.status) << c.query;
        }

        EXPECT_EQ (view->getTable().getNumRows(), c.rows) << c.query;
        EXPECT_EQ (view->getMessageLabel().isVisible(), c.message != nullptr) << c.query;

        if (c.message != nullptr)
            EXPECT_EQ (view->getMessageLabel().getText(), c.message) << c.query;
    }

    ql::test::snapshotToArtefact (host, "beatport_view_error");

    // Nobody listens on port 1 of this machine.
    makeView ("http://127.0.0.1:1");
    // This runs on a new client and view, so the connection failure is not mixed up with the rows
    // or message of the cases above.
    searchAndWait ("house");
    EXPECT_EQ (statusLine.getText(), "Can't reach Beatport (check the internet connection)");
    ql::test::snapshotToArtefact (host, "beatport_view_unreachable");
}

TEST_F (BeatportViewTest, aPreviewPlaysOnTheHeadphonesAndASecondClickStopsIt)
{
    searchAndWait ("house");
    ql::test::TestMouse mouse (*window);

    // A double click on the title asks for the preview, as a click on the mark does.
    mouse.doubleClick (view->getTable(), cellCentre (2, 0));
    // Checked without pumping: the view reports the request at once, before any answer could have
    // been handled.
    EXPECT_EQ (view->getStatus(), "Loading the preview...");
    EXPECT_TRUE (view->isPreviewPending());
    ASSERT_TRUE (pumpUntilPreviewDecoded());

    EXPECT_EQ (view->getStatus(), "Preview: Ana - Track 10 (Original Mix)");
    EXPECT_EQ (rig->processor.previewSourceId, "beatport:101");
    EXPECT_FALSE (view->isPreviewPending());

    // The first 0.2 seconds are rendered and thrown away, so that the half second measured next
    // lies within the running preview.
    rig->renderSeconds (0.2);
    rig->forgetOutput();
    rig->renderSeconds (0.5);

    // The headphones carry the 440 Hz preview; the master stays silent.
    for (int channel : { 2, 3 })
    {
        EXPECT_GT (rms (rig->output[(size_t) channel]), 0.05) << channel;
        // 440 Hz for 0.5 seconds crosses zero about 440 times. The other preview, at 660 Hz, would
        // give about 660, far outside the tolerance of 12.
        EXPECT_NEAR (countZeroCrossings (rig->output[(size_t) channel]), 440, 12) << channel;
    }

    EXPECT_LT (rms (rig->output[0]), 1.0e-4);
    EXPECT_LT (rms (rig->output[1]), 1.0e-4);
    EXPECT_GT (rig->processor.getPreviewProgress(), 0.1);

    // The row shows the preview's progress: its left part is lit in the accent.
    ql::test::pumpMessages (150);
    {
        const auto row = view->getTable().getRowPosition (0, true);
        auto image = host.createComponentSnapshot (host.getLocalBounds());
        const auto topLeft = host.getLocalPoint (&view->getTable(), row.getPosition());
        // After 0.7 of 3 seconds about 23% has been played, so a pixel 40 from the left edge lies
        // in the played part and one 20 from the right edge does not. Both are taken from the
        // bottom line of the row.
        const auto lit = image.getPixelAt (topLeft.x + 40, topLeft.y + row.getHeight() - 1);
        const auto unlit = image.getPixelAt (topLeft.x + row.getWidth() - 20, topLeft.y + row.getHeight() - 1);
        EXPECT_TRUE (ql::test::coloursClose (lit, ql::theme::accent, 10)) << lit.toDisplayString (true);
        EXPECT_FALSE (ql::test::coloursClose (unlit, ql::theme::accent, 60)) << unlit.toDisplayString (true);
        ql::test::snapshotToArtefact (host, "beatport_view_preview_playing");
    }

    mouse.click (view->getTable(), cellCentre (1, 0));
    // The source is cleared by the click itself, while the sound is given 0.1 rendered seconds to
    // die away before silence is measured.
    EXPECT_EQ (rig->processor.previewSourceId, "");
    rig->renderSeconds (0.1);
    rig->forgetOutput();
    rig->renderSeconds (0.2);
    EXPECT_LT (rms (rig->output[2]), 1.0e-4);

    rig->expectRealtimeSafe();
}

TEST_F (BeatportViewTest, aPreviewThatCannotBeDecodedSaysSoAndStopsShowingAsPlaying)
{
    searchAndWait ("house");
    store.brokenPreviewId = 101;
    // Sampled before the preview is asked for, as the reference for the row's idle look.
    const auto playMark = markColourOfRow (0);

    view->togglePreview (0);
    ASSERT_TRUE (pumpUntil ([this] { return ! view->isPreviewPending() && ! rig->processor.previewLoading; }));

    // The processor's reason reaches the status line, and the row is back to its
    // play mark with nothing left to animate.
    EXPECT_TRUE (pumpUntilStatus ("Can't read " + previewFile (101).getFileName(), 3000)) << view->getStatus();
    EXPECT_EQ (rig->processor.previewSourceId, "");
    EXPECT_EQ (markColourOfRow (0), playMark);
    ql::test::snapshotToArtefact (host, "beatport_view_preview_unreadable");

    // A good preview afterwards plays as usual.
    view->togglePreview (1);
    ASSERT_TRUE (pumpUntilPreviewDecoded());
    EXPECT_EQ (view->getStatus(), "Preview: Bo, Cy - Track 2");
    EXPECT_EQ (rig->processor.previewSourceId, "beatport:102");
}

TEST_F (BeatportViewTest, aPreviewCountsAsStartedOnlyOnceThePlayerPlaysIt)
{
    searchAndWait ("house");
    auto& processor = rig->processor;

    view->togglePreview (0);
    ASSERT_TRUE (pumpUntilPreviewDecoded());

    // Decoded and handed to the player, but no audio block has run: the preview
    // has not started, so it cannot have ended either.
    EXPECT_FALSE (processor.previewStarted);
    // Gives the view time to look at a preview that is decoded but not yet playing. If it took
    // "not playing" for "finished", it would clear the source here.
    ql::test::pumpMessages (200);
    EXPECT_EQ (processor.previewSourceId, "beatport:101");

    rig->renderSeconds (0.1);
    ASSERT_TRUE (pumpUntil ([&] { return processor.previewStarted; }, 3000));
    EXPECT_EQ (processor.previewSourceId, "beatport:101");

    // Played to its end, it is over.
    rig->renderSeconds (3.2);
    EXPECT_TRUE (pumpUntil ([&] { return processor.previewSourceId.isEmpty(); }, 3000));
}

TEST_F (BeatportViewTest, onlyTheNewestPreviewAskedForPlays)
{
    searchAndWait ("house");
    // Holds back the first preview by 900 ms, so the one asked for second is ready first.
    store.slowPreviewId = 101;

    view->togglePreview (0);
    view->togglePreview (1);
    ASSERT_TRUE (pumpUntilPreviewDecoded());
    EXPECT_EQ (rig->processor.previewSourceId, "beatport:102");

    // The first preview arrives late and must not take over.
    ASSERT_TRUE (pumpUntil ([this] { return previewFile (101).existsAsFile(); }));
    ql::test::pumpMessages (300);
    EXPECT_EQ (rig->processor.previewSourceId, "beatport:102");
    EXPECT_EQ (view->getStatus(), "Preview: Bo, Cy - Track 2");

    // A track without a preview says so and leaves the playing one alone.
    view->togglePreview (2);
    EXPECT_EQ (view->getStatus(), "No preview for this track");
    EXPECT_EQ (rig->processor.previewSourceId, "beatport:102");
}

TEST_F (BeatportViewTest, aPreviewLoadsOntoTheDeckAskedFor)
{
    searchAndWait ("house");

    // Deck and row go together: deck 0 takes row 0 with track 101, and deck 1 takes row 1 with
    // track 102, hence 101 + deck below.
    for (int deck : { 0, 1 })
    {
        const auto letter = juce::String (deck == 0 ? "A" : "B");
        view->getTable().selectRow (deck);
        view->loadPreviewOnDeck (deck);
        EXPECT_EQ (view->getStatus(), "Loading the preview on deck " + letter + "...");

        ASSERT_TRUE (pumpUntilStatus ("Preview clip on deck " + letter));
        const auto& slot = rig->processor.trackSlots[(size_t) deck];
        // The status can arrive while the deck is still decoding, so the slot is waited for as
        // well.
        ASSERT_TRUE (pumpUntil ([&] { return ! slot.loading && slot.audio != nullptr; }));
        EXPECT_EQ (slot.path, previewFile (101 + deck).getFullPathName());
    }

    view->getTable().selectRow (2);
    view->loadPreviewOnDeck (0);
    EXPECT_EQ (view->getStatus(), "No preview for this track");
}

// Covers two ways in which a pending deck load becomes outdated: the deck got a track directly
// through the processor, without the view being told by the test, or the view itself was asked for
// another preview. In both the slow answer for track 101 must leave the deck as it is.
TEST_F (BeatportViewTest, aLatePreviewNeverReplacesWhatTheDeckWasGivenSince)
{
    searchAndWait ("house");
    const auto ownTrack = root.getChildFile ("own.wav");
    ASSERT_TRUE (ql::test::writeAudioFile (ownTrack, ql::test::makeSines (2, 44100, 44100.0, { 220.0, 220.0 }, 0.3f), 44100.0));

    struct Case { const char* name; bool loadOwnTrackMeanwhile; };

    for (const auto& c : { Case { "the DJ loads a track meanwhile", true }, Case { "a newer preview is asked for", false } })
    {
        store.slowPreviewId = 101;
        ql::test::pumpMessages (50);
        juce::File expected;

        view->getTable().selectRow (0);
        view->loadPreviewOnDeck (0);

        if (c.loadOwnTrackMeanwhile)
        {
            ASSERT_TRUE (rig->processor.loadTrackIntoDeck (0, ownTrack));
            expected = ownTrack;
        }
        else
        {
            view->getTable().selectRow (1);
            view->loadPreviewOnDeck (0);
            // The path is known from the search results alone, so it can be noted before the
            // download has finished.
            expected = previewFile (102);
        }

        // Wait until the slow preview is in the cache and its answer has had time
        // to reach the view.
        ASSERT_TRUE (pumpUntil ([this] { return previewFile (101).existsAsFile(); })) << c.name;
        ql::test::pumpMessages (400);
        const auto& slot = rig->processor.trackSlots[0];
        ASSERT_TRUE (pumpUntil ([&] { return ! slot.loading; })) << c.name;

        EXPECT_EQ (slot.path, expected.getFullPathName()) << c.name;
        // The overtaken load must not leave its progress text standing, even though its result is
        // dropped.
        EXPECT_NE (view->getStatus(), "Loading the preview on deck A...") << c.name;

        // With the file still in the cache, the next round would have no slow download and so no
        // late answer to test.
        previewFile (101).deleteFile(); // the next case downloads it again, slowly
    }
}

// The cases form one story on a single dialog flow. An incomplete entry is stored but starts no
// search, a complete one starts the search that has been waiting, Cancel changes nothing, and
// Remove empties the keyring and the client but leaves the three rows in the table.
TEST_F (BeatportViewTest, theCredentialsDialogSavesToTheKeyringRunsTheSearchAndRemovesThem)
{
    ASSERT_TRUE (ql::test::SecretServiceSandbox::get().startKeyring());
    makeView (store.origin(), false);
    EXPECT_TRUE (view->getSetUpButton().isVisible());
    EXPECT_TRUE (view->getMessageLabel().getText().startsWith ("Search Beatport and preview tracks on the headphones (cue)."));

    // Searching without credentials asks for them; the search waits for them.
    view->search ("house");
    ASSERT_TRUE (pumpUntil ([this] { return view->getCredentialsDialog() != nullptr; })) << statuses.joinIntoString (" | ");
    EXPECT_EQ (store.countSearches(), 0);
    ql::test::snapshotToArtefact (*view->getCredentialsDialog(), "beatport_credentials_dialog");

    struct Case { const char* button; Client::Credentials entered; const char* status; Client::Credentials stored; int rows; };
    const Case cases[] {
        { "Save", { "  only-an-id ", "", "" }, "Enter the client ID and secret", { "only-an-id", "", "" }, 0 },
        { "Save", { " my-id ", canarySecret, "" }, "Beatport credentials saved", { "my-id", canarySecret, "" }, 3 },
        { "Cancel", { "other", "other", "other" }, nullptr, { "my-id", canarySecret, "" }, 3 },
        { "Remove", { "my-id", canarySecret, "" }, "Beatport credentials removed", {}, 3 },
    };

    for (const auto& c : cases)
    {
        // The first case uses the dialog the search opened; the later ones open it themselves, as
        // every button closes it.
        if (view->getCredentialsDialog() == nullptr)
            view->showCredentialsDialog();

        auto* dialog = view->getCredentialsDialog();
        ASSERT_NE (dialog, nullptr) << c.button;

        // The dialog opens with what the client holds, the secrets masked.
        EXPECT_EQ (dialog->getTextEditor ("id")->getText(), client->getCredentials().clientId) << c.button;
        EXPECT_NE (dialog->getTextEditor ("secret")->getPasswordCharacter(), 0) << c.button;
        EXPECT_NE (dialog->getTextEditor ("token")->getPasswordCharacter(), 0) << c.button;

        dialog->getTextEditor ("id")->setText (c.entered.clientId);
        dialog->getTextEditor ("secret")->setText (c.entered.clientSecret);
        dialog->getTextEditor ("token")->setText (c.entered.accessToken);

        const auto statusBefore = view->getStatus();
        // Cleared so that a status found below can only come from this button.
        statuses.clear();
        auto* button = findDialogButton (c.button);
        ASSERT_NE (button, nullptr) << c.button;
        button->triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return view->getCredentialsDialog() == nullptr; })) << c.button;

        // Looks through all reported statuses because "Beatport credentials saved" is soon
        // replaced by those of the search that follows.
        if (c.status != nullptr)
            ASSERT_TRUE (pumpUntil ([&] { return statuses.contains (c.status); })) << c.button << ": " << statuses.joinIntoString (" | ");

        // The row count is part of the condition because the waiting search may not have begun
        // when the dialog closes, and isSearching() alone would then be satisfied too early.
        ASSERT_TRUE (pumpUntil ([&] { return ! view->isSearching() && view->getTable().getNumRows() == c.rows; })) << c.button;

        if (c.status == nullptr)
            EXPECT_EQ (view->getStatus(), statusBefore);

        // Reads the keyring itself rather than the client's copy, which proves what was kept. The
        // surrounding spaces typed into the id are gone by then.
        EXPECT_EQ (Client::loadCredentials(), c.stored) << c.button;
        EXPECT_EQ (view->getSetUpButton().isVisible(), ! client->hasCredentials()) << c.button;
    }

    // One search in total: the first one waited for complete credentials, and neither Cancel nor
    // Remove set off another.
    EXPECT_EQ (store.countSearches(), 1);
    EXPECT_FALSE (client->hasCredentials());
}

TEST_F (BeatportViewTest, storedCredentialsAreLoadedOnceAndAFailedSaveStillAppliesThem)
{
    ASSERT_TRUE (ql::test::SecretServiceSandbox::get().startKeyring());
    ASSERT_TRUE (Client::saveCredentials ({ "stored-id", canarySecret, {} }));

    makeView (store.origin(), false);
    // The client starts empty, so this search can only succeed by fetching the credentials from
    // the keyring first, and it must do so without opening the dialog.
    view->search ("house");
    ASSERT_TRUE (pumpUntilStatus ("3 tracks on Beatport"));
    EXPECT_EQ (client->getCredentials(), (Client::Credentials { "stored-id", canarySecret, "" }));
    EXPECT_EQ (view->getCredentialsDialog(), nullptr);

    // Without a keyring the credentials cannot be kept, yet they work until quitting.
    ql::test::SecretServiceSandbox::get().stopKeyring();
    view->showCredentialsDialog();
    ASSERT_NE (view->getCredentialsDialog(), nullptr);
    // Only the id is changed. The dialog was filled from the client, so the secret is still there
    // and the entry is complete.
    view->getCredentialsDialog()->getTextEditor ("id")->setText ("new-id");

    statuses.clear();
    findDialogButton ("Save")->triggerClick();

    // The search runs again with the credentials that could not be kept.
    ASSERT_TRUE (pumpUntil ([this] { return statuses.size() >= 3; }, 15000)) << statuses.joinIntoString (" | ");
    EXPECT_EQ (statuses, (juce::StringArray { "Couldn't save the credentials (they apply until you quit)",
                                              "Searching Beatport...", "3 tracks on Beatport" }));
    EXPECT_EQ (client->getCredentials().clientId, "new-id");
}

TEST_F (BeatportViewTest, sortingKeepsTheSelectedTrackAndTheMenuOffersItsStorePage)
{
    searchAndWait ("house");
    view->getTable().selectRow (0); // "Track 10"

    struct Case { int column; bool forwards; std::vector<int64_t> ids; };
    const Case cases[] {
        { 2, true, { 103, 102, 101 } },   // Silent, Track 2, Track 10: numbers compare as numbers
        { 2, false, { 101, 102, 103 } },
        { 4, true, { 102, 101, 103 } },   // 122.5, 124, 128
        { 8, false, { 101, 102, 103 } },  // 6:12, 6:05, none
    };

    for (const auto& c : cases)
    {
        view->getTable().getHeader().setSortColumnId (c.column, c.forwards);
        // The header announces a new sort order asynchronously, so the rows are in the new order
        // only after messages have been handled.
        ql::test::pumpMessages (30);
        std::vector<int64_t> ids;

        for (const auto& track : view->getResults())
            ids.push_back (track.id);

        EXPECT_EQ (ids, c.ids) << c.column << (c.forwards ? " up" : " down");
        const auto selected = view->getTable().getSelectedRow();
        // getSelectedRow() gives -1 when nothing is selected; the check ends the test before that
        // could be used as an index.
        ASSERT_TRUE (juce::isPositiveAndBelow (selected, (int) view->getResults().size())) << c.column;
        EXPECT_EQ (view->getResults()[(size_t) selected].id, 101) << c.column;
    }

    // Row 0 is "Track 10" after the last sort.
    juce::StringArray items;
    const auto menu = view->createRowMenu (0);

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.add (it.getItem().text);

    EXPECT_EQ (items, (juce::StringArray { "Preview", "Load preview on deck A", "Load preview on deck B",
                                           "Open on " + BeatportView::getStoreHostName(), "Beatport API settings..." }));
    EXPECT_EQ (BeatportView::getStoreHostName(), "beatport.com");

    // Must exist before the menu item is performed, so that the page is opened in the fake and its
    // arguments can be read back.
    ql::test::FakeWebBrowser browser;
    view->performMenuItem (0, BeatportView::openPageItem);
    EXPECT_EQ (browser.waitForArguments(), juce::StringArray ("https://www.beatport.com/track/-/101"));
}

// Leaves a deck load, a headphone preview and a search unanswered, then destroys the view while
// the client and the processor live on. The late answers must neither touch the destroyed view nor
// load anything into the processor.
TEST_F (BeatportViewTest, answersArrivingAfterTheViewIsGoneChangeNothing)
{
    searchAndWait ("house");
    store.slowPreviewId = 101;

    view->getTable().selectRow (0);
    view->loadPreviewOnDeck (0);
    view->togglePreview (0);
    view->search ("techno");

    window.reset();
    view.reset();

    // Looks in the cache folder directly, since previewFile would need the view's results. A file
    // there shows that the slow download went on without the view.
    ASSERT_TRUE (pumpUntil ([this] { return client->getPreviewsFolder().getChildFile ("101").getNumberOfChildFiles (juce::File::findFiles) > 0; }));
    // Gives the answers that were meant for the view time to be delivered before the processor is
    // checked.
    ql::test::pumpMessages (400);

    EXPECT_EQ (rig->processor.trackSlots[0].path, "");
    EXPECT_FALSE (rig->processor.trackSlots[0].loading);
    EXPECT_EQ (rig->processor.previewSourceId, "");
}
