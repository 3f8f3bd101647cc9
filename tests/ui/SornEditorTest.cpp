/*
 * Checks the main window: its layout over the allowed sizes, its routing of keys and controller
 * actions, its timer work and its repainting. The tests call timerCallback by hand and pump no
 * messages, so tick counts are exact and results repeat. State is written straight into the
 * processor, as the audio side or a loader would leave it, and then read back from the editor's
 * components or pixels. The last test ties this together by comparing a screen painted piece by
 * piece with a full repaint after each tick.
 */
#include "engine/SornProcessor.h"
#include "ui/SornEditor.h"
#include "ui/Theme.h"

#include "browser/BrowserTestSupport.h"
#include "library/TrackAudioLoader.h"
#include "midi/MidiAction.h"
#include "support/AudioFiles.h"
#include "support/TrackSignals.h"
#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    using Rect = juce::Rectangle<int>;

    TEST (SornEditor, startsAt1500By900WithItsChildrenWhereTheLayoutPutsThem)
    {
        SornProcessor processor;
        SornEditor editor (processor);

        EXPECT_EQ (editor.getWidth(), 1500);
        EXPECT_EQ (editor.getHeight(), 900);
        // Widths at 1500: two 8 px margins and two 8 px gaps leave 1468, the mixer takes 310 and
        // each deck half of the remaining 1158, which is 579. Deck B then starts at 595 + 310 + 8
        // = 913.
        EXPECT_EQ (editor.deckA.getBounds(), Rect (8, 42, 579, 453));
        EXPECT_EQ (editor.mixer.getBounds(), Rect (595, 42, 310, 453));
        EXPECT_EQ (editor.deckB.getBounds(), Rect (913, 42, 579, 453));
        // The browser starts 8 px below the decks, at 42 + 453 + 8 = 503, and ends 8 px above the
        // bottom, so it is 900 - 8 - 503 = 389 high.
        EXPECT_EQ (editor.browser.getBounds(), Rect (8, 503, 1484, 389));
        EXPECT_EQ (editor.linkToggle.getBounds(), Rect (1278, 8, 96, 26));
        EXPECT_EQ (editor.linkToggle.getButtonText(), "Link");

        // The parts that other panels will fill keep their places.
        const auto layout = SornEditor::computeLayout (1500, 900);
        // The bar ends at 250 + 1012 = 1262, which is 16 px before the Link toggle at 1278.
        EXPECT_EQ (layout.autoDjBar, Rect (250, 7, 1012, 28));
        EXPECT_EQ (layout.gear, Rect (1458, 8, 26, 26));
        EXPECT_EQ (layout.cpuText.getRight(), 1500 - 50);
        EXPECT_EQ (layout.cpuText, Rect (1386, 0, 64, 42));

        // Later children lie above earlier ones: deck A, the mixer, deck B, the browser, then the toggle.
        const juce::Component* order[] { &editor.deckA, &editor.mixer, &editor.deckB, &editor.browser, &editor.linkToggle };
        // Comparing neighbours is enough: if each lies above the one before it, the whole order
        // holds.
        for (size_t i = 1; i < std::size (order); ++i)
            EXPECT_LT (editor.getIndexOfChildComponent (order[i - 1]), editor.getIndexOfChildComponent (order[i])) << i;

        auto* constrainer = editor.getConstrainer();
        // Stops the test here if there is no constrainer, because the following lines dereference
        // it.
        ASSERT_NE (constrainer, nullptr);
        // These limits are the smallest and largest sizes in the layout test below, so that table
        // covers both ends of what the window allows.
        EXPECT_EQ (constrainer->getMinimumWidth(), 1280);
        EXPECT_EQ (constrainer->getMinimumHeight(), 800);
        EXPECT_EQ (constrainer->getMaximumWidth(), 2560);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1600);
        EXPECT_TRUE (editor.isResizable());
        // Without this the window could not take the focus, and browsing keys would not reach its
        // keyPressed.
        EXPECT_TRUE (editor.getWantsKeyboardFocus());
    }

    TEST (SornEditor, layoutRulesHoldFromTheSmallestToTheLargestWindow)
    {
        struct Case { int w, h, deckHeight, autoDjWidth, mixerWidth; };
        // R is the window height less 50. The deck heights agree with 334 plus 0.14 R, with that
        // share held between 110 and 180: height 900 gives 334 + 119 = 453, and 800 gives 334 +
        // 110 = 444 because 0.14 x 750 is 105. The Auto DJ width is w - 488, for example 1280 -
        // 488 = 792.
        const Case cases[] = {
            { 1280, 800, 444, 792, 310 },    // R = 750: 0.14 R is below 110
            { 1281, 801, 444, 793, 311 },    // an odd content width gives the mixer the spare pixel
            { 1500, 900, 453, 1012, 310 },
            { 1920, 1080, 478, 1432, 310 },
            { 2559, 1599, 514, 2071, 311 },
            { 2560, 1600, 514, 2072, 310 },  // R = 1550: the deck height reaches its cap
        };

        SornProcessor processor;
        // One editor goes through all the sizes, so each layout must come out right whatever size
        // preceded it.
        SornEditor editor (processor);

        for (const auto& c : cases)
        {
            editor.setSize (c.w, c.h);
            // computeLayout is static and needs no editor. Its rectangles are checked here next to
            // the real bounds, so the two cannot drift apart unnoticed.
            const auto l = SornEditor::computeLayout (c.w, c.h);
            const auto where = juce::String (c.w) + "x" + juce::String (c.h);

            EXPECT_EQ (editor.deckA.getHeight(), c.deckHeight) << where;
            EXPECT_EQ (editor.deckB.getHeight(), c.deckHeight) << where;
            EXPECT_EQ (editor.mixer.getWidth(), c.mixerWidth) << where;
            EXPECT_EQ (l.autoDjBar.getWidth(), c.autoDjWidth) << where;
            EXPECT_EQ (l.autoDjBar.getX(), 250) << where;

            // Decks of equal width at both edges, 8 px margins and gaps, the
            // browser 8 px below and down to 8 px above the bottom.
            EXPECT_EQ (editor.deckA.getX(), 8) << where;
            EXPECT_EQ (editor.deckB.getRight(), c.w - 8) << where;
            // An odd content width must not make the decks unequal. At 1281 the content is 1249,
            // the decks get 469 each and the mixer 311.
            EXPECT_EQ (editor.deckA.getWidth(), editor.deckB.getWidth()) << where;
            EXPECT_EQ (editor.mixer.getX(), editor.deckA.getRight() + 8) << where;
            EXPECT_EQ (editor.deckB.getX(), editor.mixer.getRight() + 8) << where;
            EXPECT_EQ (editor.browser.getBounds(), l.browser) << where;
            EXPECT_EQ (l.browser.getY(), 42 + c.deckHeight + 8) << where;
            EXPECT_EQ (l.browser.getBottom(), c.h - 8) << where;
            EXPECT_EQ (l.browser.getWidth(), c.w - 16) << where;

            // The top bar from left to right: Auto DJ bar, Link, CPU text, gear.
            EXPECT_EQ (editor.linkToggle.getBounds(), Rect (c.w - 222, 8, 96, 26)) << where;
            EXPECT_LE (l.autoDjBar.getRight(), l.linkToggle.getX() - 16) << where;
            // At 1500 the toggle ends at 1374 and the CPU text starts at 1386, so the 4 px
            // allowance is not used there.
            EXPECT_LE (l.linkToggle.getRight(), l.cpuText.getX() + 4) << where;
            EXPECT_EQ (l.cpuText.getRight(), l.gear.getX() - 8) << where;
            EXPECT_EQ (l.gear.getRight(), c.w - 16) << where;
        }
    }

    TEST (SornEditor, installsItsActionRouteAndTakesItAwayWhenItGoes)
    {
        SornProcessor processor;

        {
            SornEditor editor (processor);
            // The constructor installs the callback, with no further call needed from the host.
            EXPECT_TRUE (processor.uiActionCallback != nullptr);
        }

        // The processor outlives its window. A callback left behind would call into the deleted
        // editor on the next mapped action.
        EXPECT_TRUE (processor.uiActionCallback == nullptr);

        // A new window can be opened on the same processor.
        std::unique_ptr<juce::AudioProcessorEditor> again (processor.createEditor());
        // createEditor returns the base class, so the cast shows that the new window is of the
        // same kind as the first.
        EXPECT_NE (dynamic_cast<SornEditor*> (again.get()), nullptr);
    }

    // The browser's selection moves and loads from the keyboard and from mapped
    // controller actions, which reach the window through the processor.
    TEST (SornEditor, keysAndRoutedActionsBrowseAndLoadTheSelection)
    {
        // Declared before the processor so that it is in place when the processor is constructed
        // and stays until after it is destroyed.
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;

        for (int i = 0; i < 3; ++i)
            processor.collection.putTrack (ql::test::makeGeneratedTrack (i));

        SornEditor editor (processor);
        std::vector<std::pair<int, juce::String>> loads;
        // Takes the place of the editor's own load handler: requests are recorded as deck index
        // and path, and no deck loads anything.
        editor.browser.onLoadTrack = [&loads] (int deck, const juce::File& file) { loads.emplace_back (deck, file.getFullPathName()); };

        // The browser fills its rows from the timer, so a few ticks have to pass before there is
        // anything to select.
        for (int tick = 0; tick < 6; ++tick)
            editor.timerCallback();

        const auto& rows = editor.browser.getRows();
        // The steps below index rows 0 and 1 while they are being built, so the count must be
        // certain first.
        ASSERT_EQ (rows.size(), 3u);
        const auto selected = [&] { return editor.browser.getSelectedPaths(); };

        using Mods = juce::ModifierKeys;
        // An action of -1 means that the step sends its key instead. The consumed flag is checked
        // for keys alone, and an empty path in load means that the step must not load.
        struct Step { int action; juce::KeyPress key; bool consumed; juce::String selectedRow; std::pair<int, juce::String> load; };
        // The steps build on each other. With nothing selected the first browseDown picks row 0,
        // and the second picks row 1. Shift with the left or right arrow then loads row 1 into
        // deck 0 or 1, and extra Ctrl does not disturb that, while Ctrl without Shift is refused.
        // The last action must be accepted without changing the selection or loading.
        const Step steps[] = {
            { ql::MidiAction::browseDown, {}, true, rows[0], {} },
            { ql::MidiAction::browseDown, {}, true, rows[1], {} },
            { -1, { juce::KeyPress::leftKey, Mods::shiftModifier, 0 }, true, rows[1], { 0, rows[1] } },
            { -1, { juce::KeyPress::rightKey, Mods (Mods::shiftModifier | Mods::ctrlModifier), 0 }, true, rows[1], { 1, rows[1] } },
            { ql::MidiAction::browseUp, {}, true, rows[0], {} },
            { ql::MidiAction::load, {}, true, rows[0], { 1, rows[0] } },
            { -1, { juce::KeyPress::leftKey, Mods::ctrlModifier, 0 }, false, rows[0], {} },
            { -1, { juce::KeyPress::escapeKey, {}, 0 }, false, rows[0], {} },
            { ql::MidiAction::autoDjSkip, {}, true, rows[0], {} },
        };

        for (const auto& s : steps)
        {
            const auto loadsBefore = loads.size();

            // The second argument is the deck, which is why the load action in the table expects
            // deck 1. The browse steps pass it too, and their expected selection is the same list.
            if (s.action >= 0)
                processor.uiActionCallback (s.action, 1);
            else
                EXPECT_EQ (editor.keyPressed (s.key), s.consumed) << s.key.getTextDescription();

            // Compared as a whole list, so a step that added a row to the selection instead of
            // moving it would fail.
            EXPECT_EQ (selected(), juce::StringArray (s.selectedRow)) << s.action;

            const auto expectedLoads = loadsBefore + (s.load.second.isEmpty() ? 0 : 1);
            // An assertion rather than an expectation, because loads.back() below needs at least
            // one entry.
            ASSERT_EQ (loads.size(), expectedLoads) << s.action;

            if (s.load.second.isNotEmpty())
                EXPECT_EQ (loads.back(), s.load) << s.action;
        }
    }

    TEST (SornEditor, timerSpreadsItsWorkAndReadsTheLoadEveryThirtiethTick)
    {
        SornProcessor processor;
        SornEditor editor (processor);
        // 441 samples at 44100 Hz last 10 ms. Each block below sleeps for 25 ms, about two and a
        // half times its length.
        processor.loadMeasurer.reset (44100.0, 441);

        // Blocks that take longer than they last read as a full load, clamped to 100 %.
        for (int block = 0; block < 4; ++block)
        {
            // The timer measures its own lifetime, so the sleep has to stay inside the same scope.
            juce::AudioProcessLoadMeasurer::ScopedTimer timer (processor.loadMeasurer, 441);
            juce::Thread::sleep (25);
        }

        // Stops one tick short, so that the single call after the check is the 30th.
        for (int tick = 1; tick <= 29; ++tick)
            editor.timerCallback();

        EXPECT_EQ (editor.getCpuLoad(), 0.0f) << "no reading before the 30th tick";
        editor.timerCallback();
        EXPECT_EQ (editor.getTickCount(), 30);
        EXPECT_EQ (editor.getCpuLoad(), 1.0f);

        // The top bar: the glowing logo at the left, the CPU text in red above 80 %.
        const auto bar = editor.createComponentSnapshot ({ 0, 0, editor.getWidth(), SornEditor::topBarHeight });
        // Counts the matching pixels in an area given in editor coordinates. These work unchanged
        // in the snapshot because it starts at the editor's origin.
        const auto countPixels = [&bar] (juce::Rectangle<int> area, std::function<bool (juce::Colour)> matches)
        {
            int n = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    n += matches (bar.getPixelAt (x, y)) ? 1 : 0;
            return n;
        };

        const auto logoArea = Rect (10, 8, 80, 28);
        // Glow and smoothed edges blend the logo's colour with the background, so the test asks
        // for a number of close pixels instead of an exact shape.
        EXPECT_GT (countPixels (logoArea, [] (juce::Colour c) { return ql::test::coloursClose (c, ql::theme::logo, 12); }), 60);
        const auto cpuArea = SornEditor::computeLayout (editor.getWidth(), editor.getHeight()).cpuText;
        // The limits accept a range of reds, since the edges of the small text are blended with
        // the bar behind it.
        EXPECT_GT (countPixels (cpuArea, [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90; }), 20);
        // The same cell moved 70 px left spans x 1316 to 1379, ending short of the real cell at
        // 1386. Red found there would be text spilling out to the left.
        EXPECT_EQ (countPixels (cpuArea.withX (cpuArea.getX() - 70), [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 90; }), 0)
            << "the text stays in its cell";
    }

    /** A 40 s track with a beat every half second, decoded as a deck loads it. */
    std::shared_ptr<ql::TrackAudio> makeBeatTrack()
    {
        const auto track = ql::test::makeTrack (40.0, 44100.0, [] (int i, int)
        {
            // The time within the beat restarts every 0.5 s, which makes 120 beats a minute, the
            // bpm the slots are given later. The level starts at 0.9 and decays to about 0.1
            // before the next beat, so the peaks stand out and nothing reaches full scale.
            const auto t = i / 44100.0;
            const auto inBeat = std::fmod (t, 0.5);
            return (float) ((0.8 * std::exp (-inBeat * 20.0) + 0.1) * std::sin (juce::MathConstants<double>::twoPi * 110.0 * t));
        });

        // The file is deleted when this function returns, so the loader must be done reading by
        // then.
        juce::TemporaryFile file (".wav");
        // An expectation, because the fatal assertions cannot be used in a function that returns a
        // value. The caller checks the result for null.
        EXPECT_TRUE (ql::test::writeAudioFile (file.getFile(), track->samples, 44100.0));
        return ql::loadTrackAudio (file.getFile());
    }

    // The window repaints what changed and nothing else, yet shows at every tick
    // what a repaint of everything would: the screen is painted only in the
    // regions each tick invalidated, as the window's peer paints it.
    TEST (SornEditor, repaintsOnlyWhatChangedAndShowsWhatAFullRepaintWould)
    {
        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        const auto audio = makeBeatTrack();
        ASSERT_NE (audio, nullptr);

        // Both decks hold the track; their published values are set as the audio
        // thread leaves them, stamped long ago so the playheads read the same
        // extrapolation at every paint.
        const auto publish = [&processor] (int deck, double seconds, bool playing)
        {
            auto& player = processor.deckPlayers[(size_t) deck];
            player.positionSeconds = seconds;
            player.playingPublished = playing;
            player.ratePublished = playing ? 1.0 : 0.0;
            player.publishTimeMs = 0.0;
        };

        for (int deck = 0; deck < 2; ++deck)
        {
            auto& slot = processor.trackSlots[(size_t) deck];
            // Both slots share one decoded track. The local pointer keeps it alive for the whole
            // test, which matters for renderedTrack: that is a plain pointer and owns nothing.
            slot.audio = audio;
            slot.path = "/music/beat.wav";
            slot.title = "Beat";
            slot.bpm = 120.0;
            slot.sections = { { 0.0, ql::SectionType::intro }, { 8.0, ql::SectionType::main } };
            slot.hotCues[0] = 4.0;
            // Raised after the slot's fields are set, so whoever sees the new version finds the
            // finished contents.
            ++slot.version;
            auto& player = processor.deckPlayers[(size_t) deck];
            player.renderedTrack = audio.get();
            player.hasTrack = true;
            player.cueSeconds = 1.0;
            publish (deck, 2.0 + deck, false);
        }

        SornEditor editor (processor);
        editor.setVisible (true);
        // One tick lets the editor take in the loaded decks before the mirror starts to record.
        editor.timerCallback();
        ql::test::RepaintMirror screen (editor);
        int frame = 0;

        // One frame of the comparison: the timer marks what changed, flush paints those regions,
        // and a fresh full paint shows what should be there. Returns false at the first
        // difference, so that callers stop instead of reporting the same fault on later frames.
        const auto tick = [&] (const char* what)
        {
            editor.timerCallback();
            screen.flush();
            ++frame;

            if (const auto at = ql::test::findDifference (screen.getScreen(), screen.paintFresh()))
            {
                // Both pictures are kept on failure, so the stale region can be seen as well as
                // read from the message.
                ql::test::writeArtefact (screen.getScreen(), "editor-partial-repaints");
                ql::test::writeArtefact (screen.paintFresh(), "editor-full-repaint");
                ADD_FAILURE() << what << ": the screen differs from a full repaint in " << at->pixels << " pixels within "
                              << at->bounds.toString() << " on frame " << frame;
                return false;
            }

            return true;
        };

        // Both decks playing: every tick moves the playheads.
        for (int i = 0; i < 90; ++i)
        {
            // Steps of 1/60 s for 90 frames take deck A from 2 s to about 3.5 s and deck B from 3
            // s to about 4.5 s. Deck B thereby passes its hot cue at 4 s.
            publish (0, 2.0 + i / 60.0, true);
            publish (1, 3.0 + i / 60.0, true);

            if (! tick ("both decks playing"))
                return;
        }

        // Stopped: the decks' views cost nothing any more.
        publish (0, 5.0, false);
        publish (1, 6.0, false);
        // This tick paints the jump to the new positions and the stopped state. It has to come
        // before the area is read, or that work would count as idle.
        ASSERT_TRUE (tick ("both decks stopped"));
        const auto areaBefore = screen.getPaintedArea();

        // These are ticks 93 to 121 of this editor, so the CPU reading of the 120th tick falls
        // among them.
        for (int i = 0; i < 29; ++i)
            ASSERT_TRUE (tick ("idle"));

        // The painted area is a running total, so the idle share is the difference between two
        // readings.
        const auto idleArea = screen.getPaintedArea() - areaBefore;
        const auto deckArea = (juce::int64) editor.deckA.getWidth() * editor.deckA.getHeight();
        // A deck here is 579 x 453 = 262287 px, so the limit is 26228 px. One needless repaint of
        // a whole deck would exceed it.
        EXPECT_LT (idleArea, deckArea / 10) << "an idle second repaints no more than the top bar's text";

        // Each change on a stopped deck is shown as a full repaint would show it.
        auto& player = processor.deckPlayers[0];
        auto& slot = processor.trackSlots[0];
        // Order matters, as each change works on what the previous ones left: the loop is set
        // before it is released, and the deck is emptied last because the others need its track.
        // The grid and the emptied deck raise the version, but the hot cue does not, so the editor
        // must notice it by itself.
        const std::pair<const char*, std::function<void()>> changes[] = {
            { "a loop set", [&] { player.loopInSeconds = 5.0; player.loopOutSeconds = 7.0; player.loopActivePublished = true; } },
            { "the loop released", [&] { player.loopActivePublished = false; } },
            { "the cue moved", [&] { player.cueSeconds = 5.5; } },
            { "a hot cue set", [&] { slot.hotCues[3] = 6.0; } },
            { "a seek", [&] { publish (0, 20.0, false); } },
            { "a new grid", [&] { slot.bpm = 126.0; ++slot.version; } },
            { "a zoom", [&]
              {
                  auto& view = editor.deckA.scrolling;
                  const auto now = juce::Time::getCurrentTime();
                  // A made-up event at the view's origin with no buttons or modifiers. It is
                  // handed directly to the view, so the test does not depend on where the real
                  // pointer is.
                  const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                            &view, &view, now, {}, now, 0, false);
                  // One full step of vertical wheel movement, neither reversed, smooth nor
                  // inertial.
                  view.mouseWheelMove (e, juce::MouseWheelDetails { 0.0f, 1.0f, false, false, false });
              } },
            { "the deck emptied", [&] { slot.audio = nullptr; ++slot.version; } },
        };

        // Each change is followed by two compared ticks. The first must already show it, and the
        // second makes sure that nothing is left over or altered afterwards.
        for (const auto& [what, change] : changes)
        {
            change();
            ASSERT_TRUE (tick (what));
            ASSERT_TRUE (tick (what));
        }

        // Keeps the final screen as a picture, with deck A empty and deck B still loaded.
        ql::test::writeArtefact (screen.getScreen(), "editor-after-partial-repaints");
    }
}
