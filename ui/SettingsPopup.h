#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace ql
{
    /** A transparent layer over the whole window that shows one content component
        in a bubble below an anchor (the gear) and asks to be closed on Escape or
        on a click outside the bubble. The click outside is swallowed, so it never
        reaches the control under it.

        It never deletes itself: onClose is called from inside its own key and
        mouse handlers, so the owner must delete it later (posted through
        juce::MessageManager::callAsync behind a SafePointer). The owner covers its
        whole area with the popup and, when it lays itself out again, sets the
        anchor and calls resized(). Message thread only. */
    class SettingsPopup : public juce::Component
    {
    public:
        /** anchorBounds: the gear's bounds in the popup's (the owner's) coordinates. */
        SettingsPopup (std::unique_ptr<juce::Component> content, juce::Rectangle<int> anchorBounds);
        ~SettingsPopup() override;

        /** Called when the popup wants to close; set by the owner. */
        std::function<void()> onClose;

        /** Where the content sits: its right edge 6 px right of the anchor's, kept
            6 px inside the popup's sides, 8 px below the anchor. */
        juce::Rectangle<int> getContentBounds() const;

        void setAnchor (juce::Rectangle<int> anchorBounds) { anchor = anchorBounds; }
        juce::Rectangle<int> getAnchor() const noexcept { return anchor; }
        juce::Component* getContent() const noexcept { return content.get(); }

        void paint (juce::Graphics&) override;
        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;
        void mouseDown (const juce::MouseEvent&) override;

        /** The content grows with its rows (the panel's MIDI inputs): the bubble follows. */
        void childBoundsChanged (juce::Component*) override;

    private:
        void requestClose();

        std::unique_ptr<juce::Component> content;
        juce::Rectangle<int> anchor;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPopup)
    };
}
