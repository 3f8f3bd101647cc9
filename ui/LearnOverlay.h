#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "midi/MidiMapper.h"

namespace ql
{
    /** A control that can be mapped and the learn choices it offers (the objects of
        its "midiLearnChoices" list). The reference is safe: a control deleted while
        learn mode is on is skipped. */
    struct LearnTarget
    {
        juce::Component::SafePointer<juce::Component> component;
        juce::Array<juce::var> choices;
    };

    /** Every visible component under root that carries a non-empty learn-choice
        list, in paint order (a later entry lies above an earlier one). The excluded
        component and everything inside it are left out. Message thread only. */
    std::vector<LearnTarget> collectMidiLearnTargets (juce::Component& root, const juce::Component* excluded = nullptr);

    /** The transparent layer over the whole main window while MIDI learn is on.

        It marks each learn target with its binding, arms learn in the mapper for
        the control the user clicks (a menu picks among several choices), removes
        bindings on a right click, and shows a banner that says what is awaited.
        It takes every click in the window. The editor owns it, lays it out, calls
        refresh from its timer, handles Escape and deletes it; the overlay never
        deletes itself but asks through onClose. Message thread only. */
    class LearnOverlay : public juce::Component
    {
    public:
        explicit LearnOverlay (MidiMapper& mapper, std::vector<LearnTarget> targets = {});
        ~LearnOverlay() override;

        /** Replaces the target list and repaints. */
        void setTargets (std::vector<LearnTarget> newTargets);
        const std::vector<LearnTarget>& getTargets() const noexcept { return targets; }

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

        /** The click on a target: arms, cancels or removes for a single choice, or
            opens the learn menu for several. */
        void targetClicked (const LearnTarget& target, bool rightButton);

        /** The menu for a target with several choices: item i + 1 is choice i,
            "Learn "/"Remove " and its name with its binding in brackets; a remove
            entry without a binding is disabled. */
        juce::PopupMenu makeLearnMenu (const LearnTarget& target, bool removing) const;

        /** Carries out a learn-menu pick (0: dismissed). */
        void learnMenuPicked (const juce::Array<juce::var>& choices, bool removing, int result);

        /** The menu of a right click on empty space: item 1 removes all bindings,
            enabled only while there is one. */
        juce::PopupMenu makeRemoveAllMenu() const;
        void removeAllMenuPicked (int result);

        /** Whether the mapper still waits for a message for the armed choice. */
        bool isLearning() const;

        /** The topmost target whose screen rectangle holds the screen point, or null. */
        const LearnTarget* pick (juce::Point<int> screenPoint) const;

        /** Clears the armed choice once the mapper no longer waits for it, and
            repaints when the mapper's learn state or bindings changed. Called from
            the editor's timer. */
        void refresh();

        /** The choice learn is armed for; void when nothing is armed. */
        const juce::var& getArmedChoice() const noexcept { return armedChoice; }

        /** Opaque components that draw themselves as the dim would show them
            (learnDim, shadeForDim); the dim is not drawn over them again. */
        void setSelfDimming (std::vector<juce::Component::SafePointer<juce::Component>> views);

        /** Where the banner and its "DONE" button are drawn (set by the editor). */
        juce::Rectangle<int> bannerBounds;
        juce::Rectangle<int> getDoneButtonBounds() const;

        /** Called when the user presses "DONE". */
        std::function<void()> onClose;

        static const juce::String idleBannerText, armedBannerText;

    private:
        void arm (const juce::var& choice);
        void cancel();
        void removeChoiceBinding (const juce::var& choice);
        juce::String describe (const juce::var& choice) const;
        void showMenu (juce::PopupMenu menu, std::function<void (int)> picked);

        /** How a target is drawn: built from the mapper's descriptions when the
            map, the armed choice or the targets change, not on every paint. */
        struct TargetLook
        {
            juce::String label;
            float labelWidth = 0.0f;
            juce::Colour colour;
            bool armed = false;
        };

        void updateLooks();
        void invalidateLooks();

        MidiMapper& mapper;
        std::vector<LearnTarget> targets;
        juce::var armedChoice;
        int lastChangeCount = -1;
        bool lastLearning = false;
        juce::var shownArmedChoice;
        std::vector<TargetLook> looks;   // one per target
        std::vector<juce::Component::SafePointer<juce::Component>> selfDimming;
        bool looksValid = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnOverlay)
    };
}
