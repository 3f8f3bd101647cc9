/*
 * Covers the window during MIDI learn, marks each visible control that can be mapped and turns
 * clicks on them into learn or remove requests to the mapper. Targets are collected from the
 * component tree and handed in; paint() draws them from cached looks. Clicks and menu results
 * change the mapper or the armed choice and then call refresh(), which drops the cache if anything
 * shown has changed. The armed choice is kept here as well as in the mapper, and isLearning()
 * checks that the two still agree. Menus are asynchronous, so their callbacks must allow for the
 * overlay being gone.
 */
#include "ui/LearnOverlay.h"

#include "ui/MidiLearnChoices.h"
#include "ui/Theme.h"
#include "ui/WaveformDrawing.h"

namespace ql
{
    namespace
    {
        const juce::Colour bannerColour { 0xf0101114u };
        constexpr juce::uint8 fillAlpha = 0x26, armedFillAlpha = 0x99;
        constexpr float labelHeight = 13.0f;
        constexpr int doneWidth = 72;

        juce::String getTarget (const juce::var& choice) { return choice["target"].toString(); }
        int getMode (const juce::var& choice) { return (int) choice["mode"]; }
        float getValue (const juce::var& choice) { return (float) (double) choice["value"]; }

        // A choice is identified by target, mode and value together, so one parameter can offer
        // several. The value gets a tolerance because it is stored as a double and compared as a
        // float.
        bool isChoiceFor (const juce::var& choice, const juce::String& target, int mode, float value)
        {
            return choice.isObject() && getTarget (choice) == target && getMode (choice) == mode
                && std::abs (getValue (choice) - value) < 1.0e-4f;
        }

        /** Whether the component and every parent up to the overlay's own are
            visible. Component::isShowing asks the window system whether the window
            is minimised, a round trip to the X server for each target on every
            paint; a window that paints is showing. */
        bool isVisibleUnder (const juce::Component& component, const juce::Component* root)
        {
            // The walk stops before root, so root's own visibility is not tested. With a null root
            // it runs to the top of the tree.
            for (auto* c = &component; c != nullptr && c != root; c = c->getParentComponent())
                if (! c->isVisible())
                    return false;

            return true;
        }

        // A void b, which is what the armed choice is while nothing is armed, matches no choice.
        bool isSameChoice (const juce::var& a, const juce::var& b)
        {
            return b.isObject() && isChoiceFor (a, getTarget (b), getMode (b), getValue (b));
        }

        // A hidden component ends the walk for its whole subtree, so controls on a hidden page are
        // not collected. Parents are added before their children and back siblings before front
        // ones; pick() relies on that order.
        void collectInto (juce::Component& component, const juce::Component* excluded, std::vector<LearnTarget>& out)
        {
            if (&component == excluded || ! component.isVisible())
                return;

            if (const auto* list = component.getProperties()[midiLearnChoicesId].getArray())
                if (! list->isEmpty())
                    out.push_back ({ &component, *list });

            for (auto* child : component.getChildren())
                collectInto (*child, excluded, out);
        }
    }

    std::vector<LearnTarget> collectMidiLearnTargets (juce::Component& root, const juce::Component* excluded)
    {
        std::vector<LearnTarget> result;
        collectInto (root, excluded, result);
        return result;
    }

    //==============================================================================
    const juce::String LearnOverlay::idleBannerText { "MIDI LEARN: click a control to map it. Right-click removes. Esc / DONE: finish" };
    const juce::String LearnOverlay::armedBannerText { "Now move a knob / fader or press a button on your MIDI controller (Esc: cancel)" };

    LearnOverlay::LearnOverlay (MidiMapper& m, std::vector<LearnTarget> t)
        : mapper (m), targets (std::move (t))
    {
        // The overlay takes the clicks itself, so the controls underneath do not react while they
        // are being mapped.
        setInterceptsMouseClicks (true, false);
        setOpaque (false);
        // Starts from the current count, so that bindings made earlier do not count as a change on
        // the first refresh().
        lastChangeCount = mapper.getChangeCount();
    }

    LearnOverlay::~LearnOverlay() = default;

    void LearnOverlay::setTargets (std::vector<LearnTarget> newTargets)
    {
        // The cached looks run parallel to the targets by index, so they have to be rebuilt with
        // them.
        targets = std::move (newTargets);
        invalidateLooks();
    }

    void LearnOverlay::setSelfDimming (std::vector<juce::Component::SafePointer<juce::Component>> views)
    {
        selfDimming = std::move (views);
        repaint();
    }

    // Both paint() and mouseDown() use this, so the drawn button and its click area stay the same.
    // A banner 600 wide starting at x = 0 puts the button at 522..594. An empty banner gives an
    // empty area, which no click can hit.
    juce::Rectangle<int> LearnOverlay::getDoneButtonBounds() const
    {
        return bannerBounds.reduced (6).removeFromRight (doneWidth);
    }

    // An empty text is taken to mean that the choice has no binding.
    juce::String LearnOverlay::describe (const juce::var& choice) const
    {
        return mapper.describeBinding (getTarget (choice), getMode (choice), getValue (choice));
    }

    //==============================================================================
    void LearnOverlay::updateLooks()
    {
        // Describing every binding builds strings for every choice of every
        // target: done once per change of the map or the armed choice, never per
        // paint (the decks' waveforms repaint under the overlay 60 times a second).
        looks.clear();
        looks.reserve (targets.size());
        const auto font = makeUiFont (labelHeight);

        for (const auto& target : targets)
        {
            juce::StringArray bound;
            bool armed = false;

            for (const auto& choice : target.choices)
            {
                // One armed choice marks the whole target, even when its other choices are already
                // mapped.
                armed = armed || isSameChoice (choice, armedChoice);

                if (const auto text = describe (choice); text.isNotEmpty())
                    bound.add (text);
            }

            TargetLook look;
            look.armed = armed;
            // Orange while awaited, green once mapped, the accent while still free.
            look.colour = armed ? theme::cue : (bound.isEmpty() ? theme::accent : theme::deckB);
            // A target with two mapped choices shows both texts separated by a comma; an unmapped
            // one has no label and so gets no plate.
            look.label = armed ? juce::String ("...") : bound.joinIntoString (", ");
            // Measured here because text layout is too slow to repeat for each target on each
            // paint.
            look.labelWidth = look.label.isEmpty() ? 0.0f : font.getStringWidthFloat (look.label);
            looks.push_back (std::move (look));
        }

        looksValid = true;
    }

    void LearnOverlay::invalidateLooks()
    {
        looksValid = false;
        repaint();
    }

    void LearnOverlay::paint (juce::Graphics& g)
    {
        // The size check guards the looks[i] access below, which needs one look for each target.
        if (! looksValid || looks.size() != targets.size())
            updateLooks();

        {
            // Views that draw themselves dimmed (the waveforms, which repaint 60
            // times a second while the decks play) are left out of the dim: a
            // blend over every pixel they repaint would cost several times what
            // they cost themselves.
            juce::Graphics::ScopedSaveState state (g);

            // Only opaque views are left out: anything showing through a transparent one would
            // stay undimmed. The exclusion ends with this scope, so outlines and labels can still
            // be drawn over these views.
            for (const auto& view : selfDimming)
                if (auto* c = view.getComponent(); c != nullptr && c->isOpaque() && isVisibleUnder (*c, getParentComponent()))
                    g.excludeClipRegion (getLocalArea (c, c->getLocalBounds()));

            g.fillAll (learnDim);
        }
        g.setFont (makeUiFont (labelHeight));
        const auto* root = getParentComponent();

        for (size_t i = 0; i < targets.size(); ++i)
        {
            // The pointer is weak, as a control may be deleted while its target is still listed.
            // Controls that have left the overlay's parent, or have been hidden since they were
            // collected, are skipped too.
            auto* component = targets[i].component.getComponent();

            if (component == nullptr || (root != nullptr && ! root->isParentOf (component)) || ! isVisibleUnder (*component, root))
                continue;

            // Converts the control's bounds into the overlay's coordinates, however deeply the
            // control is nested.
            const auto bounds = getLocalArea (component, component->getLocalBounds());

            // Most repaints under the overlay are the playing decks' waveforms and
            // meters, far apart: skip what the repainted region itself misses (its
            // bounding box spans the window).
            if (! g.clipRegionIntersects (bounds))
                continue;

            const auto area = bounds.toFloat();
            const auto& look = looks[i];
            g.setColour (look.colour.withAlpha (look.armed ? armedFillAlpha : fillAlpha));
            g.fillRoundedRectangle (area, 4.0f);
            g.setColour (look.colour);
            g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, look.armed ? 2.0f : 1.0f);

            if (look.label.isNotEmpty())
            {
                // A dark plate keeps the text readable over the control's own drawing.
                const auto width = juce::jmin (area.getWidth() - 4.0f, look.labelWidth + 8.0f);
                const auto plate = juce::Rectangle<float> (width, labelHeight + 4.0f).withCentre (area.getCentre());
                g.setColour (theme::window.withAlpha ((juce::uint8) 0xcc));
                g.fillRoundedRectangle (plate, 3.0f);
                g.setColour (theme::text);
                // On a control 40 wide, a label measuring 60 gets a plate of 36; the text may then
                // be squeezed to 70 % of its width before it is cut short.
                g.drawFittedText (look.label, plate.toNearestInt(), juce::Justification::centred, 1, 0.7f);
            }
        }

        if (bannerBounds.isEmpty())
            return;

        const auto banner = bannerBounds.toFloat();
        g.setColour (bannerColour);
        g.fillRoundedRectangle (banner, 5.0f);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (banner.reduced (0.75f), 5.0f, 1.5f);

        g.setColour (theme::text);
        // The trimmed width keeps the text clear of the DONE button: with a banner 600 wide the
        // text area ends at 506, 16 pixels before the button.
        g.drawFittedText (isLearning() ? armedBannerText : idleBannerText,
                          bannerBounds.reduced (14, 4).withTrimmedRight (doneWidth + 8),
                          juce::Justification::centredLeft, 1, 0.8f);

        const auto done = getDoneButtonBounds().toFloat();
        g.setColour (theme::accent);
        g.fillRoundedRectangle (done, 4.0f);
        g.setColour (theme::window);
        g.drawText ("DONE", done, juce::Justification::centred, false);
    }

    //==============================================================================
    void LearnOverlay::mouseDown (const juce::MouseEvent& e)
    {
        const auto rightButton = e.mods.isPopupMenu();
        const auto position = e.getPosition();

        // Tested before the banner, which contains the button. A click elsewhere on the banner
        // only refreshes and keeps an armed choice armed.
        if (getDoneButtonBounds().contains (position))
        {
            // The editor deletes the overlay later; nothing here may touch it after
            // the request, so the refresh comes first.
            refresh();

            if (onClose)
                onClose();

            return;
        }

        if (! bannerBounds.contains (position))
        {
            if (const auto* target = pick (e.getScreenPosition()))
            {
                targetClicked (*target, rightButton);
            }
            else
            {
                // A click on no target abandons the pending learn; with the right button it also
                // offers to remove all mappings.
                cancel();

                if (rightButton)
                    showMenu (makeRemoveAllMenu(), [this] (int result) { removeAllMenuPicked (result); });
            }
        }

        refresh();
    }

    void LearnOverlay::targetClicked (const LearnTarget& target, bool rightButton)
    {
        if (target.choices.size() > 1)
        {
            // Copied for the callback: the menu answers later, and by then setTargets() may have
            // replaced the list that target belongs to.
            const auto choices = target.choices;
            showMenu (makeLearnMenu (target, rightButton),
                      [this, choices, rightButton] (int result) { learnMenuPicked (choices, rightButton, result); });
            return;
        }

        if (target.choices.isEmpty())
            return;

        const auto& choice = target.choices.getReference (0);

        if (rightButton)
        {
            // A pending learn is dropped first, so that a control moved next cannot bind again
            // what was just removed.
            cancel();
            removeChoiceBinding (choice);
        }
        else if (isSameChoice (choice, armedChoice) && isLearning())
        {
            cancel();
        }
        else
        {
            arm (choice);
        }
    }

    juce::PopupMenu LearnOverlay::makeLearnMenu (const LearnTarget& target, bool removing) const
    {
        juce::PopupMenu menu;

        for (int i = 0; i < target.choices.size(); ++i)
        {
            const auto& choice = target.choices.getReference (i);
            const auto binding = describe (choice);
            auto text = juce::String (removing ? "Remove " : "Learn ") + choice["name"].toString();

            if (binding.isNotEmpty())
                text << "  [" << binding << "]";

            // Ids start at 1 because 0 reports a dismissed menu; learnMenuPicked() subtracts the 1
            // again. When removing, choices without a binding are listed but disabled.
            menu.addItem (i + 1, text, ! removing || binding.isNotEmpty());
        }

        return menu;
    }

    void LearnOverlay::learnMenuPicked (const juce::Array<juce::var>& choices, bool removing, int result)
    {
        // 0 is a dismissed menu.
        if (result < 1 || result > choices.size())
            return;

        const auto& choice = choices.getReference (result - 1);

        if (removing)
            removeChoiceBinding (choice);
        else
            arm (choice);

        refresh();
    }

    juce::PopupMenu LearnOverlay::makeRemoveAllMenu() const
    {
        juce::PopupMenu menu;
        menu.addItem (1, "Remove all MIDI mappings", mapper.getNumBindings() > 0);
        return menu;
    }

    void LearnOverlay::removeAllMenuPicked (int result)
    {
        if (result == 1)
            mapper.clearBindings();

        // Runs for a dismissed menu too, which changes nothing by itself.
        refresh();
    }

    void LearnOverlay::showMenu (juce::PopupMenu menu, std::function<void (int)> picked)
    {
        // The deletion check closes the menu if the overlay goes away, and the weak pointer stops
        // a late result from reaching it. The callbacks passed in capture a plain this and depend
        // on that test.
        juce::Component::SafePointer<LearnOverlay> safeThis (this);
        menu.setLookAndFeel (&getLookAndFeel());
        menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition().withDeletionCheck (*this),
                            [safeThis, picked = std::move (picked)] (int result)
                            {
                                if (safeThis != nullptr)
                                    picked (result);
                            });
    }

    //==============================================================================
    void LearnOverlay::arm (const juce::var& choice)
    {
        // Ends an earlier learn first, so at most one choice is armed. The choice is stored after
        // that because cancel() clears armedChoice.
        cancel();
        mapper.beginLearn (getTarget (choice), getMode (choice), getValue (choice));
        armedChoice = choice;
    }

    void LearnOverlay::cancel()
    {
        // Cancels whatever learn the mapper has pending, even one for another choice than the
        // overlay's own.
        if (mapper.isLearnArmed())
            mapper.cancelLearn();

        armedChoice = juce::var();
    }

    void LearnOverlay::removeChoiceBinding (const juce::var& choice)
    {
        mapper.removeBinding (getTarget (choice), getMode (choice), getValue (choice));
    }

    // True only while the mapper is waiting for exactly the choice armed here. If the learn has
    // ended, or the mapper now waits for something else, the overlay stops showing its choice as
    // armed.
    bool LearnOverlay::isLearning() const
    {
        if (armedChoice.isVoid() || ! mapper.isLearnArmed())
            return false;

        juce::String target;
        int mode = 0;
        float value = 0.0f;
        mapper.getPendingLearn (target, mode, value);
        return isChoiceFor (armedChoice, target, mode, value);
    }

    // Searches backwards, so where bounds overlap a child wins over its parent and a front sibling
    // over one behind it. The result points into targets and is valid only until the list is
    // replaced.
    const LearnTarget* LearnOverlay::pick (juce::Point<int> screenPoint) const
    {
        for (auto it = targets.rbegin(); it != targets.rend(); ++it)
            if (auto* component = it->component.getComponent())
                if (component->isShowing() && component->getScreenBounds().contains (screenPoint))
                    return &*it;

        return nullptr;
    }

    void LearnOverlay::refresh()
    {
        const auto learning = isLearning();

        // Forgets a choice whose learn has ended in the mapper, so its mark goes from "..." to the
        // binding's text or to none.
        if (! learning)
            armedChoice = juce::var();

        const auto changeCount = mapper.getChangeCount();

        // All three are compared because each can change alone: moving the armed state from one
        // control to another leaves learning true and may not alter the map. With nothing changed
        // there is no repaint, so repeated calls are cheap.
        if (changeCount != lastChangeCount || learning != lastLearning || ! armedChoice.equalsWithSameType (shownArmedChoice))
        {
            lastChangeCount = changeCount;
            lastLearning = learning;
            shownArmedChoice = armedChoice;
            invalidateLooks();
        }
    }
}
