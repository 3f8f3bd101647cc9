/*
 * Builds the whole editor on a real desktop window and checks, by pixels and by queried fonts and
 * colours, that the theme reaches value boxes, the popup menu, alerts and dialogs. A test first
 * constructs the window fixture, then opens the part it needs through the editor or its processor,
 * waits on the message loop until that part shows, and takes a picture that is also saved as an
 * artefact. Surfaces are judged by the share of their pixels in the panel colour, text by its
 * colour id or measured width. The fixture's destructor closes whatever menus or modal dialogs a
 * test leaves open.
 */
#include "engine/SornProcessor.h"
#include "ui/SettingsPanel.h"
#include "ui/SornEditor.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"

#include "browser/BrowserTestSupport.h"
#include "support/MessageLoop.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace
{
    /** The main window on screen, built and shown as the standalone app shows it. */
    struct ThemedWindow
    {
        /** collectionOpenElsewhere: another instance holds the collection, so this
            one starts read-only. */
        explicit ThemedWindow (bool collectionOpenElsewhere = false)
            : otherInstance (collectionOpenElsewhere ? std::make_unique<ql::Collection> (ql::Collection::getDefaultFile()) : nullptr)
        {
            // The size is read from the finished editor, which is why this happens in the body. No
            // look is passed to the harness, so the host window sets none and cannot supply the
            // theme itself.
            window = std::make_unique<ql::test::TestWindow> (editor, editor.getWidth(), editor.getHeight());
        }

        // Popups are closed while the editor and processor still exist, since their callbacks may
        // refer to both.
        ~ThemedWindow()
        {
            juce::PopupMenu::dismissAllActiveMenus();

            // Each exit makes that component inactive, so index 0 then yields the next modal one
            // and the loop ends at null.
            while (auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0))
                modal->exitModalState (0);

            // JUCE delivers modal results and deletes the dismissed windows asynchronously; this
            // pump lets that happen before the editor goes.
            ql::test::pumpMessages (50);
            window.reset();
        }

        // Members are built in this order and destroyed in reverse. The config home has to exist
        // before otherInstance asks for the default collection file and before the processor
        // starts, and it outlives both.
        ql::test::ScopedConfigHome configHome;
        // Built ahead of the processor so that it has the collection first; null unless the
        // constructor was given true.
        std::unique_ptr<ql::Collection> otherInstance;
        SornProcessor processor;
        SornEditor editor { processor };
        std::unique_ptr<ql::test::TestWindow> window;
    };

    /** The share 0..1 of the picture's pixels that show the colour. */
    float shareOf (const juce::Image& image, juce::Colour colour)
    {
        // Counts pixels within 2 levels in each channel, alpha included. With 600 matches in a 40
        // x 20 picture the result is 600 / 800 = 0.75; an empty image divides by 1 and gives 0.
        int matching = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                matching += ql::test::coloursClose (image.getPixelAt (x, y), colour, 2) ? 1 : 0;

        return (float) matching / (float) juce::jmax (1, image.getWidth() * image.getHeight());
    }

    /** The newest window on the desktop that the predicate accepts, once it shows. */
    juce::Component* waitForDesktopWindow (std::function<bool (juce::Component&)> accepts)
    {
        // Set from inside the polled lambda. It stays null when nothing was accepted by the time
        // pumpUntil gives up, so callers assert on the result before using it.
        juce::Component* found = nullptr;
        ql::test::pumpUntil ([&]
        {
            auto& desktop = juce::Desktop::getInstance();

            // Walks from the highest index down, so of several matching windows the last in the
            // desktop's list wins.
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing() && accepts (*c))
                    return (found = c) != nullptr;

            return false;
        });
        return found;
    }

    // Rendered at scale 1, so a pixel's position in the picture equals its local position in the
    // component. The tests that look up single pixels through getLocalArea depend on this.
    juce::Image pictureOf (juce::Component& c, const juce::String& artefact)
    {
        return ql::test::snapshotToArtefact (c, artefact);
    }

    // Takes the first direct child that is a Label, which is how a JUCE slider holds its text box;
    // null for a slider without one.
    juce::Label* findValueBox (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;

        return nullptr;
    }

    // Parts that sliders build from the look while they have no parent yet: the
    // window's look must reach them once they join it, on the decks and in the
    // settings popup that opens later.
    TEST (SornEditorTheme, valueBoxesOfKnobsAndTheTimingSliderTakeTheTheme)
    {
        ThemedWindow w;
        // The popup has to be open before its content can be fetched as a settings panel below.
        w.editor.toggleSettingsPopup();
        ql::test::pumpMessages (50);
        auto* panel = dynamic_cast<ql::SettingsPanel*> (w.editor.settingsPopup->getContent());
        ASSERT_NE (panel, nullptr);

        struct Case { const char* what; juce::Slider* slider; };
        const Case cases[] = {
            { "the effect amount knob", &w.editor.deckA.fxAmountKnob.slider },
            { "the effect parameter knob of deck B", &w.editor.deckB.fxParamKnob.slider },
            { "the settings' TIMING slider", &panel->getTimingSlider() },
        };

        // One picture serves all the cases, so it is taken with the settings popup open.
        const auto window = pictureOf (w.editor, "themed-editor-with-settings");

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto* box = findValueBox (*c.slider);
            ASSERT_NE (box, nullptr);
            EXPECT_FLOAT_EQ (box->getFont().getHeight(), 11.0f);
            EXPECT_EQ (box->findColour (juce::Label::outlineColourId), ql::theme::transparent);
            // The theme's dim text, unless the slider names its own (a knob's deck tint).
            const auto text = c.slider->isColourSpecified (juce::Slider::textBoxTextColourId)
                                  ? c.slider->findColour (juce::Slider::textBoxTextColourId) : ql::theme::textDim;
            EXPECT_EQ (box->findColour (juce::Label::textColourId), text);

            // No outline is drawn: the box's edge shows what lies behind it, as
            // its inside does next to the edge.
            const auto area = w.editor.getLocalArea (box, box->getLocalBounds());
            // The edge sample is the box's first column at half height and the inside sample lies
            // two pixels further in, so a one pixel outline would change only the first.
            const auto edge = window.getPixelAt (area.getX(), area.getCentreY());
            const auto inside = window.getPixelAt (area.getX() + 2, area.getCentreY());
            EXPECT_TRUE (ql::test::coloursClose (edge, inside, 6)) << edge.toDisplayString (true) << " at the edge, "
                                                                   << inside.toDisplayString (true) << " inside";
        }
    }

    TEST (SornEditorTheme, theGridMenuDrawsOnThePanelColour)
    {
        ThemedWindow w;
        w.editor.deckA.showBeatGridMenu();
        // JUCE keeps its menu window class private, so it is recognised by its runtime type name.
        // A substring is matched because compilers decorate that name differently.
        auto* menu = waitForDesktopWindow ([] (juce::Component& c) { return juce::String (typeid (c).name()).contains ("MenuWindow"); });
        ASSERT_NE (menu, nullptr);

        const auto picture = pictureOf (*menu, "themed-grid-menu");
        // A menu's background is the panel colour slightly brightened, not the plain one the
        // alerts use.
        EXPECT_GT (shareOf (picture, ql::theme::panel.brighter (0.05f)), 0.5f);
    }

    TEST (SornEditorTheme, anAlertOfTheWindowDrawsOnThePanelColour)
    {
        ThemedWindow w;
        w.editor.toggleSettingsPopup();
        auto* panel = dynamic_cast<ql::SettingsPanel*> (w.editor.settingsPopup->getContent());
        ASSERT_NE (panel, nullptr);

        // Without the standalone app's device there is nothing to route: the panel says so.
        panel->applyOutputs (0, 1);
        auto* alert = dynamic_cast<juce::AlertWindow*> (waitForDesktopWindow ([] (juce::Component& c)
        {
            return dynamic_cast<juce::AlertWindow*> (&c) != nullptr && c.getName() == "Audio outputs";
        }));
        ASSERT_NE (alert, nullptr);

        const auto picture = pictureOf (*alert, "themed-audio-outputs-alert");
        EXPECT_GT (shareOf (picture, ql::theme::panel), 0.5f);
        EXPECT_EQ (alert->findColour (juce::AlertWindow::textColourId), ql::theme::text);
    }

    TEST (SornEditorTheme, theStoreCredentialsDialogDrawsOnThePanelColour)
    {
        ThemedWindow w;
        auto& store = w.editor.browser.getBeatportView();
        store.showCredentialsDialog();
        // The dialog may be null at first and then exist without showing, so both are polled, the
        // null test first.
        ASSERT_TRUE (ql::test::pumpUntil ([&store] { return store.getCredentialsDialog() != nullptr
                                                         && store.getCredentialsDialog()->isShowing(); }));
        auto& dialog = *store.getCredentialsDialog();
        ql::test::pumpMessages (50);

        const auto picture = pictureOf (dialog, "themed-store-credentials-dialog");
        EXPECT_GT (shareOf (picture, ql::theme::panel), 0.4f);

        auto* id = dialog.getTextEditor ("id");
        ASSERT_NE (id, nullptr);
        // The centre is in the dialog's coordinates, as is the picture. Text drawn at that point
        // would hide the face colour, so the field has to be blank there.
        const auto face = dialog.getLocalArea (id, id->getLocalBounds()).getCentre();
        EXPECT_TRUE (ql::test::coloursClose (picture.getPixelAt (face.x, face.y), ql::theme::controlFace, 3))
            << picture.getPixelAt (face.x, face.y).toDisplayString (true);
    }

    // The effect knobs' longest texts ("Level / Feedback 100%") are whole in
    // their boxes, in the theme's font, at a size that still reads.
    TEST (SornEditorTheme, effectKnobBoxesShowTheirWholeText)
    {
        ThemedWindow w;

        struct Case { int type; float amount; const char* text; };
        const Case cases[] = {
            { 0, 0.6f, "Level / Feedback 60%" }, { 0, 1.0f, "Level / Feedback 100%" },
            { 4, 1.0f, "Depth / Feedback 100%" }, { 1, 0.42f, "Send 42%" }, { 5, 0.0f, "16 bits" },
        };

        for (auto* deck : { &w.editor.deckA, &w.editor.deckB })
        {
            const auto suffix = deck == &w.editor.deckA ? "_a" : "_b";

            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.text) + " on deck " + suffix);
                // The host value runs from 0 to 1, so the type index is divided by 5: type 4 is
                // sent as 0.8 and type 5 as 1.0.
                w.processor.parameters.getParameter (juce::String ("fxType") + suffix)->setValueNotifyingHost ((float) c.type / 5.0f);
                w.processor.parameters.getParameter (juce::String ("fxAmount") + suffix)->setValueNotifyingHost (c.amount);
                // Called by hand so that the check does not depend on when the timer next fires.
                w.editor.timerCallback();
                ql::test::pumpMessages (10);

                auto* box = findValueBox (deck->fxAmountKnob.slider);
                ASSERT_NE (box, nullptr);
                // Fatal, because the width check below measures the expected text and means
                // nothing if the box shows another.
                ASSERT_EQ (box->getText(), c.text);

                const auto font = ql::ZyLookAndFeel::getValueBoxFont (*box);
                const auto area = box->getBorderSize().subtractedFrom (box->getLocalBounds());
                EXPECT_LE (font.getStringWidthFloat (c.text), (float) area.getWidth()) << "box " << area.toString();
                // A lower bound is needed beside the width check: shrinking the font far enough
                // would make any text fit.
                EXPECT_GE (font.getHeight(), 8.0f);
                EXPECT_FALSE (font.isBold());
                EXPECT_EQ (font.getTypefaceName(), juce::Font (11.0f).getTypefaceName());

                // The exact comparison holds because the table uses the same literal; just the
                // first case matches, giving one picture per deck.
                if (c.amount == 0.6f)
                    ql::test::snapshotToArtefact (*deck, juce::String ("deck-echo-amount-text") + suffix);
            }
        }
    }

    // The browser's own dialogs and the collection's alert open from code that
    // has no window of its own at hand: they too must take the window's look.
    void expectThemedAlert (const juce::String& name)
    {
        // A failed ASSERT leaves this helper only, and the calling test goes on to its next step.
        SCOPED_TRACE (name);
        auto* alert = dynamic_cast<juce::AlertWindow*> (waitForDesktopWindow ([&name] (juce::Component& d)
        {
            return dynamic_cast<juce::AlertWindow*> (&d) != nullptr && d.getName() == name;
        }));
        ASSERT_NE (alert, nullptr);
        ql::test::pumpMessages (20);

        // Illegal characters such as quotes are dropped and spaces become hyphens: "New playlist"
        // is saved as themed-New-playlist.
        const auto picture = pictureOf (*alert, "themed-" + juce::File::createLegalFileName (name).replaceCharacter (' ', '-'));
        EXPECT_GT (shareOf (picture, ql::theme::panel), 0.4f);
        EXPECT_EQ (alert->findColour (juce::AlertWindow::textColourId), ql::theme::text);
        alert->exitModalState (0);
        ql::test::pumpMessages (20);
    }

    TEST (SornEditorTheme, theBrowsersDialogsDrawOnThePanelColour)
    {
        ThemedWindow w;
        auto& browser = w.editor.browser;
        auto& collection = w.processor.collection;
        const auto outer = w.configHome.folder.getChildFile ("Outer");
        ASSERT_TRUE (outer.createDirectory());
        collection.addFolder (outer.getFullPathName());
        ql::Track track;
        // Only the path is recorded; the test never creates the wave file.
        track.path = outer.getChildFile ("one.wav").getFullPathName();
        collection.putTrack (track);
        // Establishes that folder 0 holds one track no other folder covers before its removal is
        // asked for.
        ASSERT_EQ (collection.countTracksOnlyInFolder (0), 1);

        browser.showNewPlaylistDialog ({});
        expectThemedAlert ("New playlist");

        browser.getSidebar().confirmRemoveFolder (0);
        expectThemedAlert ("Remove \"Outer\" from music folders");
    }

    TEST (SornEditorTheme, theCollectionsAlertDrawsOnThePanelColour)
    {
        ThemedWindow w (true);
        ASSERT_TRUE (w.processor.collection.isReadOnly());
        // Nothing here asks for the alert: it has to come from starting up with the collection
        // read-only.
        expectThemedAlert ("Collection");
    }
}
