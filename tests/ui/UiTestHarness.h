#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/WidgetHelpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace ql::test
{
    /** Pumps the message loop so that posted updates and repaints run. */
    inline void pumpMessages (int milliseconds = 20)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** A real top-level window on the display, showing one component at the
        given size under the given look-and-feel. */
    class TestWindow
    {
    public:
        TestWindow (juce::Component& content, int width, int height, juce::LookAndFeel* lookAndFeel = nullptr)
        {
            host.setBounds (40, 40, width, height);
            // As the editor builds itself: its look first, then the children
            // (built before they had a parent) joined to it in that look.
            host.setLookAndFeel (lookAndFeel);
            ql::addAndShowInParentLook (host, content);
            content.setBounds (0, 0, width, height);
            host.addToDesktop (0);
            host.setVisible (true);
            pumpMessages();
        }

        ~TestWindow()
        {
            // The content belongs to the test: detach it, never delete it.
            host.removeAllChildren();
            host.removeFromDesktop();
            host.setLookAndFeel (nullptr);
        }

        juce::Component& getHost() noexcept { return host; }
        juce::ComponentPeer* getPeer() { return host.getPeer(); }

    private:
        juce::Component host;
    };

    /** Drives the window's peer with mouse events, so that JUCE's own hit
        testing, drag tracking and double-click detection run as for a user. */
    class TestMouse
    {
    public:
        explicit TestMouse (TestWindow& w) : window (w) {}

        void down (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods = {})
        {
            // The left button unless the caller names another.
            heldMods = mods.isAnyMouseButtonDown() ? mods : mods.withFlags (juce::ModifierKeys::leftButtonModifier);
            send (target, local, heldMods);
        }

        void drag (juce::Component& target, juce::Point<int> local) { send (target, local, heldMods); }

        void up (juce::Component& target, juce::Point<int> local)
        {
            heldMods = heldMods.withoutMouseButtons();
            send (target, local, heldMods);
            heldMods = {};
            juce::ModifierKeys::currentModifiers = {}; // the keys are let go as well
            pumpMessages (5);
        }

        /** A single click, far enough in time from any earlier click that it
            cannot join it as a double-click. */
        void click (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods = {})
        {
            time += 2000;
            down (target, local, mods);
            up (target, local);
        }

        void doubleClick (juce::Component& target, juce::Point<int> local)
        {
            click (target, local);
            down (target, local);
            up (target, local);
        }

        /** Press at `from`, move in steps to `to`, release there. */
        void dragFromTo (juce::Component& target, juce::Point<int> from, juce::Point<int> to)
        {
            time += 2000;
            down (target, from);

            for (int step = 1; step <= 10; ++step)
                drag (target, from + (to - from) * step / 10);

            up (target, to);
        }

    private:
        void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
        {
            auto* peer = window.getPeer();
            ASSERT_NE (peer, nullptr);
            const auto inPeer = window.getHost().getLocalPoint (&target, local).toFloat();
            time += 20;
            // JUCE reads held keys (Alt, Shift) from the global state a key event
            // would have left, and only the buttons from the mouse event.
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                    juce::MouseInputSource::defaultPressure, 0.0f, time);
        }

        TestWindow& window;
        juce::ModifierKeys heldMods;
        juce::int64 time = juce::Time::currentTimeMillis();
    };

    /** Renders the component and keeps the picture under the test artefacts. */
    inline juce::Image snapshotToArtefact (juce::Component& component, const juce::String& name)
    {
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        auto file = juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("ui").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        if (auto stream = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (image, *stream);

        return image;
    }

    /** True when the two colours differ by at most `tolerance` in every channel. */
    inline bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    /** What a window's screen shows when only what was asked to repaint is
        painted again, as a window's peer does: the mirror records every region
        invalidated under the top-level component and, on flush(), paints just
        those regions into its picture. Comparing the picture with a fresh paint
        of everything shows whether a view repainted all that its change touched.
        Works with or without the component on the desktop. Message thread only. */
    class RepaintMirror
    {
    public:
        explicit RepaintMirror (juce::Component& topLevel) : component (topLevel)
        {
            jassert (topLevel.getParentComponent() == nullptr);
            screen = paintFresh();
            component.setCachedComponentImage (new Recorder (*this));
        }

        ~RepaintMirror() { component.setCachedComponentImage (nullptr); }

        /** Paints the regions invalidated since the last flush into the picture. */
        void flush()
        {
            if (screen.getWidth() != component.getWidth() || screen.getHeight() != component.getHeight())
            {
                screen = paintFresh();
                dirty.clear();
                return;
            }

            if (dirty.isEmpty())
                return;

            paintedArea += dirty.getBounds().getWidth() * (juce::int64) dirty.getBounds().getHeight();

            // As a peer does for a window that is not opaque, the region starts clear.
            for (const auto& r : dirty)
                screen.clear (r);

            juce::Graphics g (screen);
            g.reduceClipRegion (dirty);
            dirty.clear();
            component.paintEntireComponent (g, true);
        }

        /** Everything painted now, as if the whole window repainted on every tick. */
        juce::Image paintFresh()
        {
            juce::Image image (juce::Image::RGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
            juce::Graphics g (image);
            component.paintEntireComponent (g, true);
            return image;
        }

        const juce::Image& getScreen() const noexcept { return screen; }
        const juce::RectangleList<int>& getDirty() const noexcept { return dirty; }
        /** Pixels of the bounding boxes painted by flush() so far. */
        juce::int64 getPaintedArea() const noexcept { return paintedArea; }

    private:
        struct Recorder : juce::CachedComponentImage
        {
            explicit Recorder (RepaintMirror& m) : mirror (m) {}
            void paint (juce::Graphics& g) override { mirror.component.paintEntireComponent (g, false); }
            bool invalidateAll() override { mirror.dirty.add (mirror.component.getLocalBounds()); return true; }
            bool invalidate (const juce::Rectangle<int>& area) override { mirror.dirty.add (area); return true; }
            void releaseResources() override {}
            RepaintMirror& mirror;
        };

        juce::Component& component;
        juce::Image screen;
        juce::RectangleList<int> dirty;
        juce::int64 paintedArea = 0;
    };

    /** Where two pictures differ: how many pixels and their bounding box. */
    struct PictureDifference
    {
        int pixels = 0;
        juce::Rectangle<int> bounds;
        int x = 0, y = 0;   // the first one
    };

    /** None when the two pictures are the same size and alike in every pixel,
        within `tolerance` in each channel. JUCE's renderer fills a shape that
        crosses the edge of a repainted region at 255/256 coverage in the region's
        last column, a window's peer as well as the mirror, so a partial repaint
        can leave such pixels a level off a full paint for each layer drawn
        across that edge; anything stale is far more than that. */
    inline std::optional<PictureDifference> findDifference (const juce::Image& a, const juce::Image& b, int tolerance = 2)
    {
        if (a.getBounds() != b.getBounds())
            return PictureDifference { -1, a.getBounds().getUnion (b.getBounds()) };

        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        PictureDifference d;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! coloursClose (da.getPixelColour (x, y), db.getPixelColour (x, y), tolerance))
                {
                    if (d.pixels++ == 0)
                    {
                        d.x = x;
                        d.y = y;
                        d.bounds = { x, y, 1, 1 };
                    }

                    d.bounds = d.bounds.getUnion ({ x, y, 1, 1 });
                }

        return d.pixels > 0 ? std::optional<PictureDifference> (d) : std::nullopt;
    }

    /** Writes a picture under the test artefacts. */
    inline void writeArtefact (const juce::Image& image, const juce::String& name)
    {
        auto file = juce::File (SORN_TEST_ARTEFACTS_DIR).getChildFile ("ui").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        if (auto stream = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (image, *stream);
    }

}
