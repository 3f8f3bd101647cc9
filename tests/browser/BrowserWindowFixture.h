#pragma once

#include "browser/BrowserPanel.h"
#include "browser/TrackDragDescription.h"
#include "engine/SornProcessor.h"
#include "ui/ZyLookAndFeel.h"

#include "browser/BrowserTestSupport.h"
#include "library/CollectionTestSupport.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

namespace juce
{
    inline void PrintTo (const StringArray& strings, std::ostream* os)
    {
        *os << "{ \"" << strings.joinIntoString ("\", \"") << "\" }";
    }
}

namespace ql::test
{
    /** Stands in for the main window as the drag-and-drop container. */
    struct BrowserHost : juce::Component, juce::DragAndDropContainer
    {
        explicit BrowserHost (BrowserPanel& p) : panel (p) { addAndMakeVisible (panel); }
        void resized() override { panel.setBounds (getLocalBounds()); }
        BrowserPanel& panel;
    };

    /** A browser panel in a real window on the display, driven by the mouse. */
    struct BrowserWindowTest : ::testing::Test
    {
        ScopedConfigHome configHome;
        SornProcessor processor;
        ZyLookAndFeel lookAndFeel;
        BrowserPanel panel { processor };
        BrowserHost host { panel };
        std::unique_ptr<TestWindow> window;
        TempFolder files;

        void SetUp() override
        {
            window = std::make_unique<TestWindow> (host, 1200, 520, &lookAndFeel);
            panel.refresh();
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            pumpMessages (30);
        }

        BrowserPanel::Sidebar& sidebar() { return panel.getSidebar(); }

        /** The middle of a sidebar item, or its right end (the "+" zone). */
        juce::Point<int> itemPoint (int index, bool plusZone = false)
        {
            return { plusZone ? sidebar().getWidth() - 10 : 40, index * BrowserPanel::Sidebar::itemHeight + 12 };
        }

        int indexOfItem (int kind, int index = -1)
        {
            const auto items = panel.getSidebarItems();

            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].kind == kind && items[i].index == index)
                    return (int) i;

            return -1;
        }

        void clickItem (int kind, int index, bool rightButton = false, bool plusZone = false)
        {
            const auto item = indexOfItem (kind, index);
            ASSERT_GE (item, 0);
            const auto mods = rightButton ? juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier) : juce::ModifierKeys();
            clickWith (sidebar(), itemPoint (item, plusZone), mods);
        }

        /** A click with the given button (the left one unless told), far in time
            from any other so that no two clicks make a double click. */
        void clickWith (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttons = {})
        {
            const auto held = buttons.isAnyMouseButtonDown() ? buttons : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
            time += 2000;
            send (target, local, held);
            send (target, local, {});

            // A right click opens its menu at once. Until an item is chosen no
            // message loop may run: a menu closes itself when the program loses
            // the display's focus, which other windows on a shared test display
            // take at will.
            if (! buttons.isRightButtonDown())
                pumpMessages (20);
        }

        void doubleClick (juce::Component& target, juce::Point<int> local)
        {
            const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
            time += 2000;

            for (int i = 0; i < 2; ++i)
            {
                send (target, local, left);
                send (target, local, {});
            }

            pumpMessages (20);
        }

        /** Press at `from`, move in steps to `to` (both in target's space), run
            `whileHovering` if given, let go there. */
        void dragWith (juce::Component& target, juce::Point<int> from, juce::Point<int> to,
                       const std::function<void()>& whileHovering = {})
        {
            const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
            time += 2000;
            send (target, from, left);

            // No message loop runs between press and release: the display's own
            // pointer events (say, as the drag image's window comes and goes)
            // must not cut into the synthetic drag.
            for (int step = 1; step <= 12; ++step)
                send (target, from + (to - from) * step / 12, left);

            if (whileHovering != nullptr)
                whileHovering();

            send (target, to, {});

            // The drag's image goes on a timer; until then the container refuses
            // a new drag from the same mouse.
            pumpUntil ([this] { return ! host.isDragAndDropActive(); }, 3000);
            pumpMessages (150);
        }

        void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
        {
            auto* peer = window->getPeer();
            ASSERT_NE (peer, nullptr);
            const auto at = window->getHost().getLocalPoint (&target, local).toFloat();
            time += 20;
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                    juce::MouseInputSource::defaultPressure, 0.0f, time);
        }

        juce::Point<int> rowPoint (int row)
        {
            return panel.getTable().getRowPosition (row, true).getCentre().withX (120);
        }

        void rightClickRow (int row) { clickWith (panel.getTable(), rowPoint (row), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)); }

        /** Presses on a row (selected rows stay selected), drags to a point of the
            target and lets go. */
        void dragRows (int row, juce::Component& target, juce::Point<int> to, const std::function<void()>& whileHovering = {})
        {
            auto& table = panel.getTable();
            dragWith (table, rowPoint (row), table.getLocalPoint (&target, to), whileHovering);
        }

        //==============================================================================
        /** The accessible item of a shown popup menu with this text, or null. */
        static juce::AccessibilityHandler* findMenuItem (const juce::String& text)
        {
            std::function<juce::AccessibilityHandler* (juce::Component&)> search = [&] (juce::Component& c) -> juce::AccessibilityHandler*
            {
                for (auto* child : c.getChildren())
                {
                    // Disabled items are still there, with no role and no press.
                    if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                        return handler;

                    if (auto* found = search (*child))
                        return found;
                }

                return nullptr;
            };

            auto& desktop = juce::Desktop::getInstance();

            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
                    if (auto* found = search (*c))
                        return found;

            return nullptr;
        }

        /** Chooses an item as a user would (the accessible press of the item);
            for an item of a sub-menu, the path to it. The steps run without the
            message loop between them, so neither the menu's tracking of the
            display's pointer nor a loss of focus can close a menu first. */
        static bool chooseMenuItem (std::initializer_list<const char*> path)
        {
            for (const auto* text : path)
            {
                auto* item = findMenuItem (text);

                if (item == nullptr || ! item->getActions().invoke (juce::AccessibilityActionType::press))
                    return false;
            }

            pumpMessages (60);
            return true;
        }

        static bool chooseMenuItem (const char* text) { return chooseMenuItem ({ text }); }

        static bool isMenuItemEnabled (const juce::String& text)
        {
            auto* item = findMenuItem (text);
            return item != nullptr && item->getActions().contains (juce::AccessibilityActionType::press);
        }

        /** The alert window that is modal now, or null. */
        static juce::AlertWindow* getModalAlert()
        {
            return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        }

        /** Types into the modal alert's "name" field and presses its button. */
        static void answerDialog (const juce::String& name, const juce::String& button)
        {
            auto* alert = getModalAlert();
            ASSERT_NE (alert, nullptr);
            auto* field = alert->getTextEditor ("name");
            ASSERT_NE (field, nullptr);
            field->setText (name, true);
            pressAlertButton (button);
        }

        static void pressAlertButton (const juce::String& button)
        {
            auto* alert = getModalAlert();
            ASSERT_NE (alert, nullptr);

            for (auto* child : alert->getChildren())
                if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == button)
                {
                    b->triggerClick();
                    pumpMessages (60);
                    return;
                }

            FAIL() << "no button " << button;
        }

        /** A real silent WAV in the test's folder. */
        juce::String writeTrack (const juce::String& relativePath, double seconds = 0.5)
        {
            const auto file = files.folder.getChildFile (relativePath);
            writeWav (file, seconds);
            return file.getFullPathName();
        }

        juce::int64 time = juce::Time::currentTimeMillis();
    };
}
