#include "ui/SettingsPopup.h"

#include "engine/SornProcessor.h"
#include "ui/GearButton.h"
#include "ui/SettingsPanel.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"
#include "support/MessageLoop.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;
using ql::test::pumpMessages;

namespace
{
    /** A window that owns the popup as the main window does: the gear opens it
        below itself and closes it again, the popup's close requests and the
        panel's learn button are carried out later through the message queue. */
    struct WindowWithGear : juce::Component
    {
        explicit WindowWithGear (SornProcessor& p) : processor (p)
        {
            setLookAndFeel (&lookAndFeel);
            gear.onClick = [this] { togglePopup(); };
            underneath.onClick = [this] { ++clicksUnderneath; };
            addAndMakeVisible (underneath);
            addAndMakeVisible (gear);
            setSize (1500, 900);
        }

        ~WindowWithGear() override
        {
            popup.reset();
            setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (ql::theme::window); }

        void resized() override
        {
            underneath.setBounds (100, 600, 200, 40);
            gear.setBounds (getWidth() - 42, 8, 26, 26);

            if (popup != nullptr)
            {
                popup->setBounds (getLocalBounds());
                popup->setAnchor (gear.getBounds());
                popup->resized();
            }
        }

        void togglePopup()
        {
            if (popup != nullptr)
            {
                popup.reset();
                return;
            }

            auto panel = std::make_unique<ql::SettingsPanel> (processor);
            juce::Component::SafePointer<WindowWithGear> safeThis (this);

            panel->onMidiLearn = [safeThis]
            {
                juce::MessageManager::callAsync ([safeThis]
                {
                    if (safeThis != nullptr)
                    {
                        safeThis->popup.reset();
                        safeThis->learnStarted = true;
                    }
                });
            };

            popup = std::make_unique<ql::SettingsPopup> (std::move (panel), gear.getBounds());
            popup->onClose = [this, safeThis]
            {
                ++closeRequests;
                popupAliveInItsHandler = popup != nullptr;

                juce::MessageManager::callAsync ([safeThis]
                {
                    if (safeThis != nullptr)
                        safeThis->popup.reset();
                });
            };

            addAndMakeVisible (*popup);
            popup->setBounds (getLocalBounds());
            gear.toFront (false);
            popup->grabKeyboardFocus();
        }

        ql::SettingsPanel& panel() { return *static_cast<ql::SettingsPanel*> (popup->getContent()); }

        SornProcessor& processor;
        ql::ZyLookAndFeel lookAndFeel;
        juce::TextButton underneath { "Underneath" };
        ql::GearButton gear;
        std::unique_ptr<ql::SettingsPopup> popup;
        int clicksUnderneath = 0;
        int closeRequests = 0;
        bool popupAliveInItsHandler = false;
        bool learnStarted = false;
    };

    struct PopupInWindow : ::testing::Test
    {
        SornProcessor processor;
        WindowWithGear owner { processor };
        ql::test::TestWindow window { owner, 1500, 900 };
        ql::test::TestMouse mouse { window };

        void clickGear() { mouse.click (owner.gear, owner.gear.getLocalBounds().getCentre()); }
    };

    TEST_F (PopupInWindow, opensBelowTheGearAtEveryWindowSize)
    {
        clickGear();
        ASSERT_NE (owner.popup, nullptr);
        EXPECT_EQ (owner.popup->getBounds(), owner.getLocalBounds());
        EXPECT_GT (owner.getIndexOfChildComponent (&owner.gear), owner.getIndexOfChildComponent (owner.popup.get()))
            << "the gear stays clickable above the popup";
        EXPECT_TRUE (owner.popup->hasKeyboardFocus (false));

        const std::pair<int, int> sizes[] = { { 1500, 900 }, { 1280, 800 }, { 2560, 1600 } };

        for (const auto& [w, h] : sizes)
        {
            owner.setSize (w, h);
            EXPECT_EQ (owner.panel().getBounds(), juce::Rectangle<int> (w - 410, 42, 400, 514)) << w << "x" << h;
        }

        owner.setSize (1500, 900);
        const auto image = ql::test::snapshotToArtefact (owner, "settings-popup");
        const auto ax = 1458 + 13;

        EXPECT_TRUE (coloursClose (image.getPixelAt (1095, 550), ql::theme::panel)) << "inside the bubble";
        EXPECT_TRUE (coloursClose (image.getPixelAt (ax, 39), ql::theme::panel)) << "the arrow under the gear";
        EXPECT_TRUE (coloursClose (image.getPixelAt (ax - 14, 39), ql::theme::window)) << "beside the arrow";
        EXPECT_TRUE (coloursClose (image.getPixelAt (600, 300), ql::theme::window)) << "the window shows around the bubble";
        EXPECT_LT (image.getPixelAt (1300, 42 + 514 + 1).getRed(), ql::theme::window.getRed() - 3) << "shadow below";
    }

    TEST_F (PopupInWindow, escapeAsksToCloseAndTheOwnerDeletesItLater)
    {
        clickGear();
        ASSERT_NE (owner.popup, nullptr);
        juce::Component::SafePointer<ql::SettingsPopup> popup (owner.popup.get());

        ASSERT_TRUE (window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_EQ (owner.closeRequests, 1);
        EXPECT_TRUE (owner.popupAliveInItsHandler);
        EXPECT_NE (popup, nullptr) << "not deleted inside its own key handler";

        pumpMessages();
        EXPECT_EQ (popup, nullptr);
        EXPECT_EQ (owner.popup, nullptr);
    }

    TEST_F (PopupInWindow, onlyAPlainEscapeClosesIt)
    {
        clickGear();
        ASSERT_NE (owner.popup, nullptr);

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
            const auto before = owner.closeRequests;
            EXPECT_EQ (owner.popup->keyPressed (key), closes);
            EXPECT_EQ (owner.closeRequests, before + (closes ? 1 : 0));
        }
    }

    TEST_F (PopupInWindow, aClickOutsideClosesItWithoutReachingTheControlUnderneath)
    {
        clickGear();
        ASSERT_NE (owner.popup, nullptr);

        // Inside the bubble nothing closes.
        mouse.click (owner.panel(), { 10, 200 });
        EXPECT_EQ (owner.closeRequests, 0);
        ASSERT_NE (owner.popup, nullptr);

        juce::Component::SafePointer<ql::SettingsPopup> popup (owner.popup.get());
        mouse.down (owner.underneath, owner.underneath.getLocalBounds().getCentre());
        EXPECT_EQ (owner.closeRequests, 1);
        EXPECT_NE (popup, nullptr) << "not deleted inside its own mouse handler";
        mouse.up (owner.underneath, owner.underneath.getLocalBounds().getCentre());

        pumpMessages();
        EXPECT_EQ (owner.popup, nullptr);
        EXPECT_EQ (owner.clicksUnderneath, 0);

        // Once closed, the control takes clicks again.
        mouse.click (owner.underneath, owner.underneath.getLocalBounds().getCentre());
        EXPECT_EQ (owner.clicksUnderneath, 1);
    }

    TEST_F (PopupInWindow, theGearClosesWhatItOpened)
    {
        clickGear();
        ASSERT_NE (owner.popup, nullptr);
        clickGear();
        EXPECT_EQ (owner.popup, nullptr);
        clickGear();
        EXPECT_NE (owner.popup, nullptr) << "each opening builds a fresh popup";
    }

    TEST_F (PopupInWindow, midiLearnClosesThePopupAndStartsLearn)
    {
        clickGear();
        ASSERT_NE (owner.popup, nullptr);
        auto& learn = owner.panel().getLearnButton();
        mouse.click (learn, learn.getLocalBounds().getCentre());

        EXPECT_TRUE (ql::test::pumpUntil ([&] { return owner.learnStarted; }));
        EXPECT_EQ (owner.popup, nullptr);
    }

    TEST_F (PopupInWindow, aCloseRequestedJustBeforeTheWindowGoesDoesNothing)
    {
        SornProcessor otherProcessor;
        auto other = std::make_unique<WindowWithGear> (otherProcessor);
        other->togglePopup();
        ASSERT_TRUE (other->popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        other.reset();
        pumpMessages(); // the posted close finds no window and does nothing
    }

    //==============================================================================
    struct PlacementCase
    {
        int popupWidth;
        juce::Rectangle<int> anchor;
        int contentX;
    };

    TEST (SettingsPopup, theBubbleKeepsSixPixelsInsideTheWindow)
    {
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
            juce::Image image (juce::Image::ARGB, 26, 26, true);
            {
                juce::Graphics g (image);
                gear.paintEntireComponent (g, true);
            }

            // Centre (13, 13), teeth out to 10 px, gaps at 7.4 px, hole 3.2 px.
            EXPECT_EQ (image.getPixelAt (13, 13).getAlpha(), 0) << "the hole stays empty";
            EXPECT_TRUE (coloursClose (image.getPixelAt (13, 8), c.colour)) << "the ring";
            EXPECT_TRUE (coloursClose (image.getPixelAt (14, 4), c.colour)) << "a tooth";
            EXPECT_EQ (image.getPixelAt (18, 5).getAlpha(), 0) << "a gap between teeth";
        }

        ql::test::snapshotToArtefact (gear, "gear");
    }
}
