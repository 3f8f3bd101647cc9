/*
 * Checks the settings popup from opening to deletion, its placement in windows of several widths,
 * and the drawing of the gear that opens it. A fixture puts a real editor in a window and sends
 * mouse and key events through it, while the placement and gear tests build their components
 * alone. Closing from inside the popup takes two steps: the handler calls onClose at once, but the
 * editor drops the popup when a posted message runs. The tests therefore look at the popup both
 * before and after pumpMessages.
 */
#include "ui/SettingsPopup.h"

#include "engine/SornProcessor.h"
#include "ui/GearButton.h"
#include "ui/SettingsPanel.h"
#include "ui/SornEditor.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"
#include "support/MessageLoop.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;
using ql::test::pumpMessages;

namespace
{
    /** Counts the presses that reach a component or any of its children. */
    struct PressCounter : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    };

    /** The main window in a real window on the display, with the gear that
        opens the popup. */
    struct PopupInWindow : ::testing::Test
    {
        // Declaration order matters: the editor refers to the processor, the window to the editor
        // and the mouse to the window. Destruction runs in reverse, so each goes before what it
        // refers to.
        SornProcessor processor;
        SornEditor editor { processor };
        ql::test::TestWindow window { editor, 1500, 900 };
        ql::test::TestMouse mouse { window };

        void clickGear() { mouse.click (editor.gearButton, editor.gearButton.getLocalBounds().getCentre()); }

        // Valid only while the popup is open, since it dereferences settingsPopup. The cast is
        // unchecked and relies on the editor having filled the popup with a SettingsPanel.
        ql::SettingsPanel& panel() { return *static_cast<ql::SettingsPanel*> (editor.settingsPopup->getContent()); }
    };

    TEST_F (PopupInWindow, opensBelowTheGearAtEveryWindowSize)
    {
        EXPECT_EQ (editor.gearButton.getBounds(), juce::Rectangle<int> (1458, 8, 26, 26));
        // The bubble covers rows 42 to 555, so row 557 lies just under it, and x 1300 is well
        // within its width of 1090 to 1489.
        const juce::Point<int> belowTheBubble { 1300, 42 + 514 + 1 };
        // Read before the gear is clicked, as the unshaded brightness that the shadow is compared
        // with at the end.
        const auto withoutPopup = editor.createComponentSnapshot (editor.getLocalBounds()).getPixelAt (belowTheBubble.x, belowTheBubble.y);
        clickGear();
        ASSERT_NE (editor.settingsPopup, nullptr);
        EXPECT_EQ (editor.settingsPopup->getBounds(), editor.getLocalBounds());
        // The popup covers the whole editor, so a gear lying below it could not receive the click
        // that closes it again.
        EXPECT_GT (editor.getIndexOfChildComponent (&editor.gearButton), editor.getIndexOfChildComponent (editor.settingsPopup.get()))
            << "the gear stays clickable above the popup";
        // The popup itself must hold the focus, not one of its children, for Escape to reach it
        // straight after opening.
        EXPECT_TRUE (editor.settingsPopup->hasKeyboardFocus (false));

        // The last size returns to 1500 x 900, which the fixed pixel positions further down depend
        // on.
        const std::pair<int, int> sizes[] = { { 1280, 800 }, { 2560, 1600 }, { 1500, 900 } };

        for (const auto& [w, h] : sizes)
        {
            // Resizing with the popup open must move the popup, its anchor and the panel together,
            // with no reopening.
            editor.setSize (w, h);
            EXPECT_EQ (editor.settingsPopup->getBounds(), editor.getLocalBounds());
            EXPECT_EQ (editor.settingsPopup->getAnchor(), editor.gearButton.getBounds());
            // The gear's right edge is at w - 16 and the bubble ends 6 px past it, at w - 10. Less
            // its width of 400 that gives x = w - 410, for example 870 at 1280. The top is the
            // gear's bottom, 34, plus 8.
            EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (w - 410, 42, 400, 514)) << w << "x" << h;
        }

        const auto image = ql::test::snapshotToArtefact (editor, "settings-popup");
        // The gear's centre line, x = 1471. The arrow is sampled at y 39, in the 8 px between the
        // gear's bottom at 34 and the bubble's top at 42.
        const auto ax = 1458 + 13;

        EXPECT_TRUE (coloursClose (image.getPixelAt (1095, 550), ql::theme::panel)) << "inside the bubble";
        EXPECT_TRUE (coloursClose (image.getPixelAt (ax, 39), ql::theme::panel)) << "the arrow under the gear";
        EXPECT_TRUE (coloursClose (image.getPixelAt (ax - 14, 39), ql::theme::window)) << "beside the arrow";
        const auto shaded = image.getPixelAt (belowTheBubble.x, belowTheBubble.y);
        EXPECT_LT (shaded.getBrightness(), withoutPopup.getBrightness() * 0.8f) << "the shadow darkens what lies below the bubble";
    }

    TEST_F (PopupInWindow, escapeAsksToCloseAndTheWindowDeletesItLater)
    {
        clickGear();
        ASSERT_NE (editor.settingsPopup, nullptr);
        // A SafePointer turns null when the component is deleted, so it follows the popup's own
        // life separately from the editor's owning pointer.
        juce::Component::SafePointer<ql::SettingsPopup> popup (editor.settingsPopup.get());

        // Sent through the window's peer rather than to keyPressed, so the focus has to lead the
        // key to the popup.
        ASSERT_TRUE (window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_NE (popup, nullptr) << "not deleted inside its own key handler";

        pumpMessages();
        EXPECT_EQ (popup, nullptr);
        EXPECT_EQ (editor.settingsPopup, nullptr);
    }

    TEST_F (PopupInWindow, onlyAPlainEscapeClosesIt)
    {
        clickGear();
        ASSERT_NE (editor.settingsPopup, nullptr);
        int closeRequests = 0;
        // Replaces the editor's handler, so the popup survives the whole table and a request shows
        // up as a count instead of a deletion.
        editor.settingsPopup->onClose = [&] { ++closeRequests; };

        const std::pair<juce::KeyPress, bool> keys[] = {
            { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
            { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
            { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
            { juce::KeyPress ('a'), false },
            { juce::KeyPress (juce::KeyPress::returnKey), false },
            { juce::KeyPress (juce::KeyPress::escapeKey), true },
        };

        for (const auto& [key, closes] : keys)
        {
            SCOPED_TRACE (key.getTextDescription().toStdString());
            const auto before = closeRequests;
            // The return value matters as much as the count: an unconsumed key has to be reported
            // as false so that it can travel on to the parents.
            EXPECT_EQ (editor.settingsPopup->keyPressed (key), closes);
            EXPECT_EQ (closeRequests, before + (closes ? 1 : 0));
        }
    }

    TEST_F (PopupInWindow, aClickOutsideClosesItWithoutReachingTheDeckUnderneath)
    {
        PressCounter deckPresses;
        // The true also covers the deck's nested children, so a press landing on a control inside
        // the deck would be counted too.
        editor.deckA.addMouseListener (&deckPresses, true);
        // Inside deck A, which spans x 8 to 586 and y 42 to 494, and far left of the bubble at x
        // 1090.
        const juce::Point<int> onDeckA { 300, 300 };

        clickGear();
        ASSERT_NE (editor.settingsPopup, nullptr);

        // Inside the bubble nothing closes.
        mouse.click (panel(), { 10, 200 });
        // A close is carried out by a posted message, so checking without pumping would miss one
        // that had been requested.
        pumpMessages();
        ASSERT_NE (editor.settingsPopup, nullptr);

        juce::Component::SafePointer<ql::SettingsPopup> popup (editor.settingsPopup.get());
        // Press and release are sent apart so that the check falls between them, while the close
        // is still pending.
        mouse.down (editor, onDeckA);
        EXPECT_NE (popup, nullptr) << "not deleted inside its own mouse handler";
        mouse.up (editor, onDeckA);

        pumpMessages();
        EXPECT_EQ (editor.settingsPopup, nullptr);
        EXPECT_EQ (deckPresses.presses, 0);

        // Once closed, the deck takes clicks again.
        mouse.click (editor, onDeckA);
        EXPECT_EQ (deckPresses.presses, 1);
        // The counter lives on this test's stack but the deck belongs to the fixture and outlives
        // it, so the listener must be taken off here.
        editor.deckA.removeMouseListener (&deckPresses);
    }

    TEST_F (PopupInWindow, theGearClosesWhatItOpened)
    {
        clickGear();
        ASSERT_NE (editor.settingsPopup, nullptr);
        // No pumpMessages follows: unlike Escape or a click outside, the gear has to close the
        // popup by the time its click is done.
        clickGear();
        EXPECT_EQ (editor.settingsPopup, nullptr);
        clickGear();
        EXPECT_NE (editor.settingsPopup, nullptr) << "each opening builds a fresh popup";
    }

    TEST_F (PopupInWindow, midiLearnClosesThePopupAndOpensTheLearnOverlay)
    {
        clickGear();
        ASSERT_NE (editor.settingsPopup, nullptr);
        auto& learn = panel().getLearnButton();
        int learnRequests = 0;
        // A copy of the editor's handler, taken before the next line overwrites it. The wrapper
        // counts the request and then calls the copy, so the real action still runs.
        const auto editorsLearn = panel().onMidiLearn;
        panel().onMidiLearn = [&] { ++learnRequests; editorsLearn(); };

        mouse.down (learn, learn.getLocalBounds().getCentre());
        mouse.up (learn, learn.getLocalBounds().getCentre());
        EXPECT_EQ (learnRequests, 1);
        // The learn button goes with the popup, so the reference to it must not be used from here
        // on.
        EXPECT_TRUE (ql::test::pumpUntil ([&] { return editor.settingsPopup == nullptr; }));
        EXPECT_NE (editor.learnOverlay, nullptr);
    }

    TEST (SettingsPopupInEditor, aCloseRequestedJustBeforeTheWindowGoesDoesNothing)
    {
        SornProcessor processor;
        auto editor = std::make_unique<SornEditor> (processor);
        editor->toggleSettingsPopup();
        ASSERT_NE (editor->settingsPopup, nullptr);
        ASSERT_TRUE (editor->settingsPopup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        // Destroyed while the close is still queued. A callback that held on to the editor without
        // checking it would touch freed memory when the messages are pumped.
        editor.reset();
        pumpMessages(); // the posted close finds no window and does nothing
    }

    //==============================================================================
    struct PlacementCase
    {
        int popupWidth;
        // The gear's bounds in the popup's own coordinates.
        juce::Rectangle<int> anchor;
        // The expected left edge of the content.
        int contentX;
    };

    TEST (SettingsPopup, theBubbleKeepsSixPixelsInsideTheWindow)
    {
        // The wanted left edge is anchor right + 6 - 400, then kept 6 px inside both sides. The
        // second row gives 36 + 6 - 400 = -358, raised to 6; the fourth gives 1090, lowered to
        // 1000 - 6 - 400 = 594. In the third both sides cannot hold, so the left margin wins and
        // the content runs past the right edge.
        const PlacementCase cases[] = {
            { 1500, { 1458, 8, 26, 26 }, 1090 }, // right edge 6 px past the gear's
            { 1500, { 10, 8, 26, 26 }, 6 },      // would leave on the left
            { 300, { 258, 8, 26, 26 }, 6 },      // window narrower than the bubble
            { 1000, { 1458, 8, 26, 26 }, 594 },  // gear beyond the right edge
        };

        for (const auto& c : cases)
        {
            auto content = std::make_unique<juce::Component>();
            content->setSize (400, 514);
            // The popup takes ownership of the content, so later checks go through getContent.
            ql::SettingsPopup popup (std::move (content), c.anchor);
            popup.setSize (c.popupWidth, 900);
            EXPECT_EQ (popup.getContentBounds(), juce::Rectangle<int> (c.contentX, 42, 400, 514)) << c.popupWidth;
            EXPECT_EQ (popup.getContent()->getBounds(), popup.getContentBounds());
        }
    }

    //==============================================================================
    TEST (GearButton, drawsAGearWithAHoleInTheColourOfItsState)
    {
        ql::GearButton gear;
        gear.setSize (26, 26);
        EXPECT_EQ (gear.getName(), "Settings");
        EXPECT_EQ (gear.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

        struct StateCase
        {
            juce::Button::ButtonState state;
            bool toggled;
            juce::Colour colour;
        };

        // A toggled gear at rest has the same colour as a pressed one, so it stays lit while its
        // toggle is on.
        const StateCase cases[] = {
            { juce::Button::buttonNormal, false, ql::theme::textDim },
            { juce::Button::buttonOver, false, ql::theme::text },
            { juce::Button::buttonDown, false, ql::theme::accent },
            { juce::Button::buttonNormal, true, ql::theme::accent },
        };

        for (const auto& c : cases)
        {
            gear.setToggleState (c.toggled, juce::dontSendNotification);
            gear.setState (c.state);
            // Cleared to transparent, so an alpha of 0 proves that nothing was painted at that
            // pixel.
            juce::Image image (juce::Image::ARGB, 26, 26, true);
            {
                // The Graphics object is scoped so that its drawing is finished before the pixels
                // are read.
                juce::Graphics g (image);
                gear.paintEntireComponent (g, true);
            }

            // Centre (13, 13), teeth out to 10 px, gaps at 7.4 px, hole 3.2 px.
            EXPECT_EQ (image.getPixelAt (13, 13).getAlpha(), 0) << "the hole stays empty";
            // Distances from the centre choose the samples: (13, 8) is 5 px away, between hole and
            // gaps. (14, 4) is about 9.1 px and (18, 5) about 9.4 px away, both in the band of the
            // teeth, one on a tooth and one between two.
            EXPECT_TRUE (coloursClose (image.getPixelAt (13, 8), c.colour)) << "the ring";
            EXPECT_TRUE (coloursClose (image.getPixelAt (14, 4), c.colour)) << "a tooth";
            EXPECT_EQ (image.getPixelAt (18, 5).getAlpha(), 0) << "a gap between teeth";
        }

        ql::test::snapshotToArtefact (gear, "gear");
    }
}
