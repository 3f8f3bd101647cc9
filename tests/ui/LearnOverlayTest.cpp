/*
 * Drives MIDI learn mode through a real editor window: a click on a control arms the mapper, a
 * MIDI message rendered through the processor is captured, and pumping the message loop completes
 * the binding. The tests then read the result from the mapper, the overlay and the parameters,
 * which all have to agree. Other tests cover menus, Escape, closing, deleted controls and
 * painting. The order is fixed: open the overlay, click, then send, since a message sent with
 * nothing armed binds nothing new.
 */
#include "engine/SornProcessor.h"
#include "ui/LearnOverlay.h"
#include "ui/MidiLearnChoices.h"
#include "ui/SornEditor.h"
#include "ui/Theme.h"

#include "browser/BrowserTestSupport.h"
#include "midi/MidiTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TrackSignals.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    using Mods = juce::ModifierKeys;

    juce::MidiMessage cc (int channel, int number, int value) { return juce::MidiMessage::controllerEvent (channel, number, value); }
    juce::MidiMessage noteOn (int channel, int number) { return juce::MidiMessage::noteOn (channel, number, (juce::uint8) 100); }

    // Gives the first learn choice attached to a control, or a void var if it has none, so callers
    // can test the result with isObject().
    juce::var firstChoice (juce::Component& c)
    {
        // Indexing a var that holds no array dereferences null in JUCE, so an
        // unlearnable control is answered here.
        const auto* list = c.getProperties()[ql::midiLearnChoicesId].getArray();
        return list != nullptr && ! list->isEmpty() ? list->getFirst() : juce::var();
    }

    // The text of the binding held by a choice. Target, mode and value together identify the
    // choice, and the text is empty when nothing is mapped to it.
    juce::String describe (ql::MidiMapper& mapper, const juce::var& choice)
    {
        return mapper.describeBinding (choice["target"].toString(), (int) choice["mode"], (float) (double) choice["value"]);
    }

    /** The main window on screen with audio prepared, the way a DJ opens learn
        mode: every click goes through the window's peer. */
    struct LearnWindow
    {
        LearnWindow()
        {
            // Messages reach the mapper through rendered blocks, so the processor is prepared
            // before anything is sent.
            processor.prepareToPlay (44100.0, 256);
            window = std::make_unique<ql::test::TestWindow> (editor, editor.getWidth(), editor.getHeight());
            mouse = std::make_unique<ql::test::TestMouse> (*window);
        }

        // Taken down in reverse: the mouse was built on the window, and the window shows the
        // editor, so both go before the processor releases its resources and the members are
        // destroyed.
        ~LearnWindow()
        {
            mouse.reset();
            window.reset();
            processor.releaseResources();
        }

        // The editor owns the overlay, so the reference is good only until learn mode closes.
        ql::LearnOverlay& openOverlay()
        {
            editor.setLearnMode (true);
            EXPECT_NE (editor.learnOverlay, nullptr);
            return *editor.learnOverlay;
        }

        void send (const juce::MidiMessage& message)
        {
            // One block holding just this message. It goes through the processor's normal
            // rendering, not straight to the mapper.
            auto midi = ql::test::makeBuffer ({ message });
            ql::test::renderBlock (processor, midi);
        }

        /** Sends the message the armed learn captures, and lets the mapper's timer
            and the window's tick complete it. */
        bool learnFrom (const juce::MidiMessage& message)
        {
            send (message);
            // Waits for both sides, because the mapper disarms and the overlay clears its armed
            // choice in separate steps. The count matters only for the first binding; when a
            // mapping already exists, the first two conditions do the work.
            return ql::test::pumpUntil ([this] { return ! processor.midiMapper.isLearnArmed()
                                                  && editor.learnOverlay->getArmedChoice().isVoid()
                                                  && processor.midiMapper.getNumBindings() > 0; });
        }

        /** The value the engine reads, as 0..1. */
        float parameterValue (const juce::var& choice)
        {
            // The raw value is in the parameter's own range and is normalised so that one expected
            // number fits any control. The choice must name a parameter; the "action:" targets are
            // only described, never read here.
            const auto id = choice["target"].toString();
            return processor.parameters.getParameter (id)->convertTo0to1 (processor.getRawParameter (id)->load());
        }

        // Declared first so that it is in place before the processor is constructed and outlives
        // it. The editor follows the processor because it is built from it.
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        SornEditor editor { processor };
        std::unique_ptr<ql::test::TestWindow> window;
        std::unique_ptr<ql::test::TestMouse> mouse;
    };

    // In the component's own coordinates, as the mouse helper takes them; pick() takes screen
    // coordinates instead.
    juce::Point<int> centreOf (juce::Component& c) { return c.getLocalBounds().getCentre(); }

    //==============================================================================
    TEST (LearnOverlay, clickingAControlAndMovingAControllerBindsItAndTheBindingDrivesIt)
    {
        struct Case
        {
            const char* what;
            std::function<juce::Component& (SornEditor&)> control;
            juce::MidiMessage learned, played;
            const char* description;
            float expected;   // the parameter's 0..1 value after `played`; -1: flipped from before
            const char* picture = nullptr;
        };

        // The learned and played values differ for the two controllers, so the expected value has
        // to come from the played message: the knob learns at 0 and 127 takes it to 1.0, the fader
        // learns at 64 and 0 takes it to 0.0. The button gets the same note twice and has to flip.
        const Case cases[] = {
            { "a knob learns a controller", [] (SornEditor& e) -> juce::Component& { return e.mixer.getMasterKnob(); },
              cc (1, 7, 0), cc (1, 7, 127), "CC 7", 1.0f, "LearnOverlayWithAKnobMapped" },
            { "a fader learns a controller on channel 2", [] (SornEditor& e) -> juce::Component& { return e.mixer.getCrossfader(); },
              cc (2, 21, 64), cc (2, 21, 0), "CC 21 ch2", 0.0f },
            { "a toggle button learns a note", [] (SornEditor& e) -> juce::Component& { return e.mixer.getQuantizeButton(); },
              noteOn (10, 36), noteOn (10, 36), "Note C1 ch10", -1.0f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // A new window for each case starts with no bindings, so the count that learnFrom()
            // waits for can only come from this case.
            LearnWindow w;
            auto& overlay = w.openOverlay();
            auto& control = c.control (w.editor);
            const auto choice = firstChoice (control);
            ASSERT_TRUE (choice.isObject());

            // Every learnable control of the window is a target; the overlay is not.
            ASSERT_GT (overlay.getTargets().size(), 20u);
            EXPECT_NE (overlay.pick (control.getScreenBounds().getCentre()), nullptr);

            // The point is given relative to the control, but the click travels through the
            // window's peer, so it is the overlay lying on top that handles it.
            w.mouse->click (control, centreOf (control));
            EXPECT_TRUE (overlay.isLearning());
            EXPECT_TRUE (w.processor.midiMapper.isLearnArmed());
            juce::String target;
            // Starts at a value no choice uses, so a mode that was never written fails the
            // comparison below.
            int mode = -1;
            float value = -1.0f;
            w.processor.midiMapper.getPendingLearn (target, mode, value);
            EXPECT_EQ (target, choice["target"].toString());
            EXPECT_EQ (mode, (int) choice["mode"]);

            ASSERT_TRUE (w.learnFrom (c.learned));
            EXPECT_EQ (describe (w.processor.midiMapper, choice), c.description);
            EXPECT_FALSE (overlay.isLearning());

            // Read after learning, in case the captured message itself moved the parameter. A
            // toggle has no fixed result, so it is compared with 1 - before: 0 becomes 1 and 1
            // becomes 0.
            const auto before = w.parameterValue (choice);
            w.send (c.played);
            EXPECT_NEAR (w.parameterValue (choice), c.expected < 0.0f ? 1.0f - before : c.expected, 1.0e-3f);

            if (c.picture != nullptr)
                ql::test::snapshotToArtefact (w.editor, c.picture);
        }
    }

    TEST (LearnOverlay, theAutoDjButtonsLearnNotesAndTheNotesDriveTheAutoDj)
    {
        LearnWindow w;
        auto& overlay = w.openOverlay();
        auto& bar = w.editor.autoDjBar;

        struct Case { juce::Button* button; const char* target; int note; };
        // Both cases share one window, so the second learn runs with the first binding already in
        // the map. These targets are actions, not parameters, so only their description and their
        // effect can be checked.
        const Case cases[] = { { &bar.autoDjButton, "action:autoDj", 40 }, { &bar.skipButton, "action:autoDjSkip", 41 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.target);
            const auto choice = firstChoice (*c.button);
            ASSERT_TRUE (choice.isObject());
            EXPECT_EQ (choice["target"].toString(), c.target);
            EXPECT_EQ ((int) choice["mode"], ql::MidiBindingMode::trigger);
            EXPECT_NE (overlay.pick (c.button->getScreenBounds().getCentre()), nullptr);

            // SKIP is disabled while the Auto DJ is off, and still learnable.
            w.mouse->click (*c.button, centreOf (*c.button));
            ASSERT_TRUE (overlay.isLearning());
            ASSERT_TRUE (w.learnFrom (noteOn (1, c.note)));
            EXPECT_TRUE (describe (w.processor.midiMapper, choice).startsWith ("Note ")) << describe (w.processor.midiMapper, choice);
        }

        // The learned note presses AUTO DJ: with no playlist the bar says why it cannot start.
        w.send (noteOn (1, 40));
        // The note arrives in a rendered block while the bar's text is set later from the message
        // loop, hence the wait.
        EXPECT_TRUE (ql::test::pumpUntil ([&bar] { return bar.status.getText() == "Make a playlist first"; }));
    }

    // The labels come from the map, rebuilt when it changes rather than on every
    // paint; the parts of the window that repaint under the overlay (a playing
    // deck's waveforms) get the overlay drawn over them as a full repaint would.
    TEST (LearnOverlay, labelsFollowTheMapAndRepaintsUnderTheOverlayMatchAFullRepaint)
    {
        LearnWindow w;
        auto& player = w.processor.deckPlayers[0];
        const auto audio = ql::test::makeSineTrack (30.0, 44100.0, 220.0, 0.5f);
        // The slot shares ownership of the track, because the player is given only a raw pointer
        // that has to stay valid while the editor paints.
        w.processor.trackSlots[0].audio = audio;
        player.renderedTrack = audio.get();
        player.hasTrack = true;

        // Fakes playback by writing the values the player publishes, so no audio has to run and
        // the position is exact for each tick.
        const auto play = [&player] (double seconds)
        {
            player.positionSeconds = seconds;
            player.playingPublished = true;
            player.ratePublished = 1.0;
            player.publishTimeMs = 0.0;   // long ago: every paint reads the same extrapolation
        };

        play (1.0);
        auto& overlay = w.openOverlay();
        auto& master = w.editor.mixer.getMasterKnob();
        // Keeps an image that is updated only where the window asks for repainting. Comparing it
        // with paintFresh(), a full repaint, reveals an area that changed without being
        // invalidated.
        ql::test::RepaintMirror screen (w.window->getHost());
        // Turns the knob's centre from screen to host coordinates and reads it from a full
        // repaint, so the colour doesn't depend on the partial repaints being tested.
        const auto labelPixel = [&] { return screen.paintFresh().getPixelAt (master.getScreenBounds().getCentre().x - w.window->getHost().getScreenX(),
                                                                             master.getScreenBounds().getCentre().y - w.window->getHost().getScreenY()); };
        const auto unmapped = labelPixel();

        // Advances the deck by 1/60 s a step, runs the editor's timer by hand and compares after
        // each one: 30 steps from 1.0 end just before 1.5 s. It stops at the first difference so
        // that the saved picture shows that moment.
        const auto ticks = [&] (const char* what, int count, double from)
        {
            for (int i = 0; i < count; ++i)
            {
                play (from + i / 60.0);
                w.editor.timerCallback();
                screen.flush();

                if (const auto d = ql::test::findDifference (screen.getScreen(), screen.paintFresh()))
                {
                    ql::test::writeArtefact (screen.getScreen(), "learn-overlay-partial-repaints");
                    // ADD_FAILURE and a returned bool, since FAIL() returns void and can't be used
                    // in a lambda that returns a value. The caller's ASSERT_TRUE then ends the
                    // test.
                    ADD_FAILURE() << what << ": " << d->pixels << " pixels differ within " << d->bounds.toString();
                    return false;
                }
            }

            return true;
        };

        // The baseline, with nothing mapped: only the moving deck repaints under the overlay.
        ASSERT_TRUE (ticks ("playing under the overlay", 30, 1.0));

        w.mouse->click (master, centreOf (master));
        ASSERT_TRUE (w.learnFrom (cc (1, 7, 0)));
        ASSERT_TRUE (ticks ("a knob just learned", 5, 2.0));
        const auto mapped = labelPixel();
        EXPECT_NE (mapped, unmapped) << "the new binding's label shows on the knob";

        // A repaint that cuts through a target (an expose, a tooltip going away).
        auto& host = w.window->getHost();
        const auto knob = host.getLocalArea (&master, master.getLocalBounds());
        // Half the knob's width, moved down by a third of its height, so the edges of the dirty
        // area run through the knob and its label. A label drawn only in part, or drawn twice over
        // itself, would differ from the full repaint.
        host.repaint (knob.withWidth (knob.getWidth() / 2).translated (0, knob.getHeight() / 3));
        ASSERT_TRUE (ticks ("a repaint across the learned knob", 1, 2.1));

        // A right click on a control with a single choice removes its binding without a menu.
        w.mouse->click (master, centreOf (master), Mods::rightButtonModifier);
        ASSERT_TRUE (ticks ("the binding removed", 5, 3.0));
        EXPECT_EQ (labelPixel(), unmapped) << "the label goes with the binding";

        ql::test::writeArtefact (screen.getScreen(), "learn-overlay-over-a-playing-deck");
    }

    // A controller drives one target and a target has one controller, so each learn here evicts
    // the binding it conflicts with, and three learns leave one binding.
    TEST (LearnOverlay, aLearnThatConflictsReplacesTheOldBinding)
    {
        LearnWindow w;
        w.openOverlay();
        auto& mapper = w.processor.midiMapper;
        auto& master = w.editor.mixer.getMasterKnob();
        auto& cueMix = w.editor.mixer.getCueMixKnob();

        w.mouse->click (master, centreOf (master));
        ASSERT_TRUE (w.learnFrom (cc (1, 7, 10)));

        // The same controller on another knob moves the controller there.
        w.mouse->click (cueMix, centreOf (cueMix));
        // The map already holds a binding, so this wait rests on the mapper and the overlay both
        // disarming.
        ASSERT_TRUE (w.learnFrom (cc (1, 7, 10)));
        EXPECT_EQ (describe (mapper, firstChoice (master)), "");
        EXPECT_EQ (describe (mapper, firstChoice (cueMix)), "CC 7");

        // Another controller for the same knob replaces its controller.
        w.mouse->click (cueMix, centreOf (cueMix));
        ASSERT_TRUE (w.learnFrom (cc (1, 8, 10)));
        EXPECT_EQ (describe (mapper, firstChoice (cueMix)), "CC 8");
        EXPECT_EQ (mapper.getNumBindings(), 1);

        // The old controller drives nothing any more.
        const auto before = w.parameterValue (firstChoice (cueMix));
        w.send (cc (1, 7, 127));
        EXPECT_FLOAT_EQ (w.parameterValue (firstChoice (cueMix)), before);
    }

    TEST (LearnOverlay, clicksArmCancelAndRemoveAsTheUserExpects)
    {
        LearnWindow w;
        auto& overlay = w.openOverlay();
        auto& mapper = w.processor.midiMapper;
        auto& master = w.editor.mixer.getMasterKnob();
        auto& cueMix = w.editor.mixer.getCueMixKnob();
        // Each row gives note or controller, channel, number, target, mode and value: the second
        // one maps CC 8 on channel 1 to "cueMix".
        mapper.setState (ql::test::makeMidiMap ({ { false, 1, 7, "master", 0, 0 }, { false, 1, 8, "cueMix", 0, 0 } }));
        ASSERT_EQ (describe (mapper, firstChoice (cueMix)), "CC 8");

        // The target is all the steps need, and it stays empty while nothing is armed. Mode and
        // value are only there to receive the other results.
        const auto pendingTarget = [&mapper] { juce::String t; int m; float v; mapper.getPendingLearn (t, m, v); return t; };
        const auto emptySpace = juce::Point<int> (200, 20);   // the top bar between the logo and the Auto DJ bar
        // Guards the point itself: if a layout change put a learnable control there, the step for
        // empty space would test something else.
        ASSERT_EQ (overlay.pick (w.editor.localPointToGlobal (emptySpace)), nullptr);

        struct Step { const char* what; juce::Component* control; juce::Point<int> at; Mods mods; juce::String armedFor; int bindings; };
        // The steps run in order on one window, each starting from the state the last one left.
        // Arming and cancelling leave both bindings alone; only right clicks on mapped controls
        // bring the count from 2 to 1 and then 0.
        const Step steps[] = {
            { "a left click arms", &master, {}, {}, "master", 2 },
            { "the same click again cancels", &master, {}, {}, "", 2 },
            { "arming another control", &master, {}, {}, "master", 2 },
            { "... then a second one arms the second", &cueMix, {}, {}, "cueMix", 2 },
            { "a click on empty space cancels", &w.editor, emptySpace, {}, "", 2 },
            { "arm again", &cueMix, {}, {}, "cueMix", 2 },
            { "a right click cancels and removes at once", &cueMix, {}, Mods::rightButtonModifier, "", 1 },
            { "a right click on an unmapped control changes nothing", &cueMix, {}, Mods::rightButtonModifier, "", 1 },
            { "a right click on the other removes it", &master, {}, Mods::rightButtonModifier, "", 0 },
        };

        for (const auto& s : steps)
        {
            SCOPED_TRACE (s.what);
            // Only the step on the editor itself uses its own point; the others aim at the middle
            // of the control.
            const auto at = s.control == &w.editor ? s.at : centreOf (*s.control);
            w.mouse->click (*s.control, at, s.mods);
            // A menu left open would be modal and take the next step's click.
            juce::PopupMenu::dismissAllActiveMenus();
            EXPECT_EQ (pendingTarget(), s.armedFor);
            // The mapper and the overlay each track whether a learn is armed, and they must agree
            // after each click.
            EXPECT_EQ (mapper.isLearnArmed(), s.armedFor.isNotEmpty());
            EXPECT_EQ (overlay.isLearning(), s.armedFor.isNotEmpty());
            EXPECT_EQ (mapper.getNumBindings(), s.bindings);
        }
    }

    TEST (LearnOverlay, aControlWithSeveralChoicesOffersAMenuOfThem)
    {
        LearnWindow w;
        auto& overlay = w.openOverlay();
        auto& mapper = w.processor.midiMapper;
        auto& box = w.editor.deckA.fxTypeBox;
        const auto* target = overlay.pick (box.getScreenBounds().getCentre());
        ASSERT_NE (target, nullptr);
        // At least three choices are needed, because the third one is picked below.
        ASSERT_GT (target->choices.size(), 2);
        const auto second = target->choices[1];
        // Maps note 60 to the second choice only. All choices share the target "fxType_a" and
        // differ by value, so the menus must match on the value too.
        mapper.setState (ql::test::makeMidiMap ({ { true, 1, 60, "fxType_a", 2, 1.0f } }));
        ASSERT_EQ (describe (mapper, second), "Note C3");

        // Reduces a menu to its texts and enabled flags, so it can be checked without being shown.
        const auto items = [] (const juce::PopupMenu& menu)
        {
            std::vector<std::pair<juce::String, bool>> list;
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                list.emplace_back (it.getItem().text, it.getItem().isEnabled);
            return list;
        };

        // The flag selects the menu: false lists the choices to learn, true the ones to remove.
        const auto learnMenu = items (overlay.makeLearnMenu (*target, false));
        const auto removeMenu = items (overlay.makeLearnMenu (*target, true));
        ASSERT_EQ ((int) learnMenu.size(), target->choices.size());
        ASSERT_EQ ((int) removeMenu.size(), target->choices.size());

        for (int i = 0; i < target->choices.size(); ++i)
        {
            const auto name = target->choices[i]["name"].toString();
            const auto suffix = i == 1 ? juce::String ("  [Note C3]") : juce::String();
            // Any choice can be learned, mapped or not, but only a mapped one can be removed. At
            // index 1 both menus show "[Note C3]"; elsewhere the remove item is disabled.
            EXPECT_EQ (learnMenu[(size_t) i], std::make_pair ("Learn " + name + suffix, true)) << i;
            EXPECT_EQ (removeMenu[(size_t) i], std::make_pair ("Remove " + name + suffix, i == 1)) << i;
        }

        // Clicking the box opens the menu, not a learn; a pick arms that choice.
        w.mouse->click (box, centreOf (box));
        EXPECT_FALSE (mapper.isLearnArmed());
        EXPECT_NE (juce::Component::getCurrentlyModalComponent(), nullptr) << "the menu is open";
        juce::PopupMenu::dismissAllActiveMenus();
        // Lets any callback from the dismissal run, so that the check after it sees its effect.
        ql::test::pumpMessages();
        EXPECT_FALSE (mapper.isLearnArmed()) << "a dismissed menu arms nothing";

        // Menu results count from 1, as JUCE keeps 0 for a dismissed menu. Result 3 is therefore
        // choices[2], whose value is 2.0.
        overlay.learnMenuPicked (target->choices, false, 3);
        juce::String pending; int mode; float value;
        mapper.getPendingLearn (pending, mode, value);
        EXPECT_EQ (pending, "fxType_a");
        EXPECT_EQ (mode, 2);
        EXPECT_FLOAT_EQ (value, 2.0f);
        EXPECT_TRUE (overlay.isLearning());

        // With the remove flag set, result 2 means choices[1], the one mapped to the note, and the
        // map ends up empty.
        overlay.learnMenuPicked (target->choices, true, 2);
        EXPECT_EQ (mapper.getNumBindings(), 0);

        // On empty space the right button offers to remove everything, only while there is something.
        const auto removeAll = [&] { return items (overlay.makeRemoveAllMenu()); };
        EXPECT_EQ (removeAll(), (std::vector<std::pair<juce::String, bool>> { { "Remove all MIDI mappings", false } }));
        mapper.setState (ql::test::makeMidiMap ({ { false, 1, 7, "master", 0, 0 }, { false, 1, 8, "cueMix", 0, 0 } }));
        EXPECT_EQ (removeAll()[0].second, true);
        // Result 1 is the menu's only item.
        overlay.removeAllMenuPicked (1);
        EXPECT_EQ (mapper.getNumBindings(), 0);
    }

    TEST (LearnOverlay, escapeCancelsTheArmedLearnFirstAndThenClosesTheOverlay)
    {
        LearnWindow w;
        w.openOverlay();
        auto& master = w.editor.mixer.getMasterKnob();
        const juce::KeyPress escape (juce::KeyPress::escapeKey);
        const juce::KeyPress ctrlEscape (juce::KeyPress::escapeKey, Mods::ctrlModifier, 0);

        w.mouse->click (master, centreOf (master));
        ASSERT_TRUE (w.processor.midiMapper.isLearnArmed());

        struct Step { juce::KeyPress key; bool consumed, armed, open; };
        // Escape undoes one thing at a time: the first press cancels the learn and leaves the
        // overlay open, the second closes it, and the third is not consumed. Each step relies on
        // the one before.
        const Step steps[] = {
            { ctrlEscape, false, true, true },    // Ctrl+Escape is not for the editor
            { escape, true, false, true },
            { escape, true, false, false },
            { escape, false, false, false },      // without the overlay Escape passes on
        };

        // Opening learn mode gave the editor the keyboard focus, so keys typed in
        // the window reach its handler.
        EXPECT_TRUE (w.editor.hasKeyboardFocus (false));

        for (const auto& s : steps)
        {
            // Sent to the window's peer, which passes keys to the focused component, so this
            // covers the focus as well as the handler.
            EXPECT_EQ (w.window->getPeer()->handleKeyPress (s.key), s.consumed);
            EXPECT_EQ (w.processor.midiMapper.isLearnArmed(), s.armed);
            EXPECT_EQ (w.editor.learnOverlay != nullptr, s.open);
        }

        // A captured message after closing binds nothing.
        w.send (cc (1, 7, 10));
        // Gives the mapper's timer time to act. There is no event to wait for when the expected
        // result is that nothing happens.
        ql::test::pumpMessages (30);
        EXPECT_EQ (w.processor.midiMapper.getNumBindings(), 0);
    }

    TEST (LearnOverlay, doneClosesTheOverlayOnlyAfterItsClickHandlerHasReturned)
    {
        // Held by pointer so that the window can be destroyed in the middle of the test, with a
        // message still queued.
        auto w = std::make_unique<LearnWindow>();
        auto& overlay = w->openOverlay();
        auto& master = w->editor.mixer.getMasterKnob();
        w->mouse->click (master, centreOf (master));
        ASSERT_TRUE (w->processor.midiMapper.isLearnArmed());

        bool aliveAfterRequest = false;
        // Keeps the editor's own handler, so that the wrapper can call it and then look at once
        // whether the overlay still exists. Deleting the overlay there would destroy the callback
        // while it is running.
        auto close = overlay.onClose;
        overlay.onClose = [&]
        {
            close();
            aliveAfterRequest = w->editor.learnOverlay != nullptr;
        };

        // Becomes null when the component is deleted, which makes it usable after the plain
        // reference has gone stale.
        juce::Component::SafePointer<juce::Component> safeOverlay (&overlay);
        const auto done = overlay.getDoneButtonBounds().getCentre();
        // The button acts on the press, so the request has already been made when the checks below
        // run.
        w->mouse->down (overlay, done);
        EXPECT_TRUE (aliveAfterRequest);
        EXPECT_NE (safeOverlay, nullptr) << "still there while its handler runs";
        // Addressed to the editor, which outlives the overlay. The same point works for both
        // because the overlay covers the editor from its origin.
        w->mouse->up (w->editor, done);

        ASSERT_TRUE (ql::test::pumpUntil ([&] { return w->editor.learnOverlay == nullptr; }));
        EXPECT_EQ (safeOverlay, nullptr);
        // Closing also cancels the learn armed at the start.
        EXPECT_FALSE (w->processor.midiMapper.isLearnArmed());

        // Closing the window with a close request still queued leaves nothing behind.
        auto& again = w->openOverlay();
        // This is a new overlay with the editor's own handler; the wrapper went with the first
        // one. The request is queued, the window is destroyed, and pumping then delivers whatever
        // is left.
        again.onClose();
        w.reset();
        ql::test::pumpMessages (30);
    }

    TEST (LearnOverlay, aControlDeletedWhileTheOverlayIsOpenIsSkipped)
    {
        SornProcessor processor;
        juce::Component host;
        host.setSize (400, 300);
        // Held by pointer so it can be deleted while the overlay still lists it as a target.
        auto control = std::make_unique<juce::Component>();
        ql::addMidiLearnChoice (*control, "master", 0, 0.0, "Master");
        juce::Component plain;   // no learn choices: not a target
        host.addAndMakeVisible (*control);
        host.addAndMakeVisible (plain);
        control->setBounds (10, 10, 100, 50);
        plain.setBounds (200, 10, 100, 50);

        ql::LearnOverlay overlay (processor.midiMapper);
        host.addAndMakeVisible (overlay);
        overlay.setBounds (host.getLocalBounds());

        ql::test::TestWindow window (host, 400, 300);
        // The overlay is passed in to be left out of the search, as it is itself a child of the
        // host. Of the other two children only the one with a choice counts.
        overlay.setTargets (ql::collectMidiLearnTargets (host, &overlay));
        ASSERT_EQ (overlay.getTargets().size(), 1u);
        // Saved now, because the same point is needed once the control is gone.
        const auto centre = control->getScreenBounds().getCentre();
        EXPECT_NE (overlay.pick (centre), nullptr);
        EXPECT_EQ (overlay.pick (plain.getScreenBounds().getCentre()), nullptr);

        control.reset();
        EXPECT_EQ (overlay.pick (centre), nullptr);
        ql::test::snapshotToArtefact (overlay, "LearnOverlayAfterItsTargetWent");   // paints without the control
    }

    TEST (LearnOverlay, paintsTheWindowDimmedWithTheBannerAtTheBottom)
    {
        LearnWindow w;
        auto& overlay = w.openOverlay();
        auto& master = w.editor.mixer.getMasterKnob();
        w.mouse->click (master, centreOf (master));

        // Centred near the bottom of a 1500 by 900 window: x is 750 - 380 = 370 and y is 840.
        const auto expectedBanner = juce::Rectangle<int> (1500 / 2 - 380, 900 - 60, 760, 38);
        EXPECT_EQ (overlay.bannerBounds, expectedBanner);
        EXPECT_EQ (overlay.getBounds(), w.editor.getLocalBounds());
        // A higher child index is drawn later, so the overlay has to come after its siblings to
        // cover them and receive their clicks. Always-on-top children are exempt because JUCE
        // keeps those in front.
        for (auto* child : w.editor.getChildren())
            if (child != &overlay && ! child->isAlwaysOnTop())
                EXPECT_LT (w.editor.getIndexOfChildComponent (child), w.editor.getIndexOfChildComponent (&overlay)) << child->getName();

        auto picture = ql::test::snapshotToArtefact (w.editor, "LearnOverlayArmed");
        const auto logoGap = juce::Point<int> (200, 30);   // window background under the dimming
        // The dimming is black at alpha 0x66, which is 40 percent. The banner's nearly opaque
        // colour is then laid over the dimmed background, so the expected colours are built up in
        // the same order.
        const auto dimmed = ql::theme::window.overlaidWith (juce::Colour (0x66000000u));
        EXPECT_TRUE (ql::test::coloursClose (picture.getPixelAt (logoGap.x, logoGap.y), dimmed, 4));
        EXPECT_TRUE (ql::test::coloursClose (picture.getPixelAt (expectedBanner.getX() + 6, expectedBanner.getCentreY()),
                                             dimmed.overlaidWith (juce::Colour (0xf0101114u)), 4));

        // Resizing keeps the overlay over the whole window and the banner centred.
        w.editor.setSize (1280, 800);
        EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 1280, 800));
        // The banner is still 760 by 38 and 60 above the bottom edge: 1280 / 2 - 380 = 260 and 800
        // - 60 = 740.
        EXPECT_EQ (overlay.bannerBounds, juce::Rectangle<int> (640 - 380, 740, 760, 38));
    }
}
