/*
 * Tests the knob, fader and parameter button, the MIDI-learn and combo helpers, and the title
 * strip against the parameters of a real SornProcessor. Many tests place a widget in a TestWindow,
 * work it with a TestMouse in the widget's own coordinates and read the parameter; then they set
 * the parameter and read the widget, so both directions of the binding are covered. Values are
 * read in the parameter's own units but written as a fraction from 0 to 1. Widgets refer to the
 * processor's parameters, so the processor has to outlive them.
 */
#include "engine/SornProcessor.h"
#include "ui/Fader.h"
#include "ui/Knob.h"
#include "ui/MidiLearnChoices.h"
#include "ui/ParamButton.h"
#include "ui/Theme.h"
#include "ui/WidgetHelpers.h"
#include "ui/ZyLookAndFeel.h"

#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;

namespace
{
    // Gives the value in the parameter's own units, such as dB for a gain, not the fraction
    // setNormalised takes. The id must name an existing parameter.
    float valueOf (SornProcessor& p, const juce::String& id)
    {
        return p.getRawParameter (id)->load();
    }

    // Takes 0 to 1 whatever the parameter's range is, and notifies listeners as a change from the
    // host would. The tests read the widget right after this call, with no message loop in
    // between, so the widget has to follow at once. The id must name an existing parameter.
    void setNormalised (SornProcessor& p, const juce::String& id, float normalised)
    {
        p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
    }

    // The choices are kept as an array in the component's properties. If there is none, or it is
    // empty, the void value returned also gives void for "target" and the other keys, so a test
    // fails on its comparison and does not crash.
    juce::var firstLearnChoice (juce::Component& c)
    {
        const auto* list = c.getProperties()[ql::midiLearnChoicesId].getArray();
        return list != nullptr && ! list->isEmpty() ? list->getFirst() : juce::var();
    }

    // A window holding one widget under the program's look.
    struct WidgetFixture : ::testing::Test
    {
        // Both are members so that they outlive the widgets and windows, which are locals of the
        // test bodies.
        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
    };

    using KnobInWindow = WidgetFixture;
    using FaderInWindow = WidgetFixture;
    using ParamButtonInWindow = WidgetFixture;

    //==============================================================================
    TEST_F (KnobInWindow, captionTakesTheTopThirteenPixelsAndTheSliderTheRest)
    {
        struct Case { const char* caption; int width, height; juce::Rectangle<int> captionBounds, sliderBounds; };
        // In the second case the 13 pixel caption is cut to the 10 there are, and the slider is
        // left at y 10 with no height. With an empty caption the label is hidden and the slider
        // gets all 56 rows; the caption bounds of that case are not compared.
        const Case cases[] = {
            { "Gain", 56, 56, { 0, 0, 56, 13 }, { 0, 13, 56, 43 } },
            { "Gain", 40, 10, { 0, 0, 40, 10 }, { 0, 10, 40, 0 } },
            { "", 56, 56, {}, { 0, 0, 56, 56 } },
        };

        for (const auto& c : cases)
        {
            ql::Knob knob (processor.parameters, "gain_a", c.caption, ql::theme::deckA, false);
            ql::test::TestWindow window (knob, c.width, c.height, &lookAndFeel);

            EXPECT_EQ (knob.caption.isVisible(), juce::String (c.caption).isNotEmpty());
            if (knob.caption.isVisible())
                EXPECT_EQ (knob.caption.getBounds(), c.captionBounds) << c.width << "x" << c.height;
            EXPECT_EQ (knob.slider.getBounds(), c.sliderBounds) << c.width << "x" << c.height;
        }
    }

    TEST_F (KnobInWindow, isStyledAsTheControlsAsk)
    {
        ql::Knob knob (processor.parameters, "fxParam_a", "Param", ql::theme::deckB, true);

        // The caption was passed as "Param"; the knob shows it in capitals.
        EXPECT_EQ (knob.caption.getText(), "PARAM");
        // Both start as true, so the check fails unless the label itself reports false for them.
        bool clicks = true, childClicks = true;
        knob.caption.getInterceptsMouseClicks (clicks, childClicks);
        EXPECT_FALSE (clicks || childClicks) << "clicks on the caption must reach the knob";
        EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob.slider.getTextBoxWidth(), 60);
        EXPECT_EQ (knob.slider.getTextBoxHeight(), 14);
        EXPECT_FALSE (knob.slider.isTextBoxEditable());
        EXPECT_FALSE (knob.slider.getWantsKeyboardFocus());
        EXPECT_EQ (knob.slider.findColour (juce::Slider::rotarySliderFillColourId), ql::theme::deckB);
        // The value text uses the knob's own colour, washed out and lightened, so it changes with
        // the colour passed in.
        EXPECT_EQ (knob.slider.findColour (juce::Slider::textBoxTextColourId),
                   ql::theme::deckB.withSaturation (0.25f).brighter (0.4f));
        EXPECT_EQ (knob.caption.findColour (juce::Label::textColourId), ql::theme::textDim.brighter (0.4f));
        EXPECT_FLOAT_EQ (knob.caption.getFont().getHeight(), 10.0f);

        // The last constructor argument decides whether the value is shown under the knob; the
        // knob above passed true and this one passes false.
        ql::Knob plain (processor.parameters, "gain_a", "Gain", ql::theme::deckA, false);
        EXPECT_EQ (plain.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    }

    TEST_F (KnobInWindow, dragUpRaisesTheParameterAndTheParameterMovesTheKnob)
    {
        ql::Knob knob (processor.parameters, "gain_a", "Gain", ql::theme::deckA, false);
        ql::test::TestWindow window (knob, 56, 70, &lookAndFeel);
        ql::test::TestMouse mouse (window);

        // A full turn is 250 px of drag; 50 px up is a fifth of -12..+12 dB.
        mouse.dragFromTo (knob.slider, { 28, 30 }, { 28, -20 });
        EXPECT_NEAR (valueOf (processor, "gain_a"), 4.8f, 0.1f);

        // 25 pixels are a tenth of a full turn, or 2.4 dB, taken off the 4.8 dB reached before.
        // The press itself does not move a knob; only the distance dragged counts.
        mouse.dragFromTo (knob.slider, { 28, 30 }, { 3, 30 }); // left is down as well
        EXPECT_NEAR (valueOf (processor, "gain_a"), 2.4f, 0.1f);

        // A quarter of the range from -12 to +12 dB is -12 + 0.25 * 24 = -6 dB.
        setNormalised (processor, "gain_a", 0.25f);
        EXPECT_NEAR (knob.slider.getValue(), -6.0, 0.01);
    }

    //==============================================================================
    TEST_F (FaderInWindow, isStyledWithoutTextBoxAndFollowsClicksAndTheParameter)
    {
        ql::Fader fader (processor.parameters, "fader_a", juce::Slider::LinearVertical, ql::theme::deckA);
        ql::test::TestWindow window (fader, 40, 200, &lookAndFeel);
        ql::test::TestMouse mouse (window);

        EXPECT_EQ (fader.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (fader.findColour (juce::Slider::trackColourId), ql::theme::deckA);
        EXPECT_FALSE (fader.getWantsKeyboardFocus());
        // The channel fader starts fully open, so the drag below has to bring it down.
        EXPECT_FLOAT_EQ (valueOf (processor, "fader_a"), 1.0f);

        // A press on the track jumps there; a drag follows the mouse.
        mouse.dragFromTo (fader, { 20, 20 }, { 20, 100 });
        const auto atMiddle = valueOf (processor, "fader_a");
        EXPECT_NEAR (atMiddle, 0.5f, 0.05f);

        // y grows downwards, so 150 of 200 is about a quarter of the way up, some 0.25 below the
        // middle. Asking for a drop of 0.2 leaves room for the margin the track keeps at its ends.
        mouse.dragFromTo (fader, { 20, 100 }, { 20, 150 });
        EXPECT_LT (valueOf (processor, "fader_a"), atMiddle - 0.2f);

        setNormalised (processor, "fader_a", 0.8f);
        EXPECT_NEAR (fader.getValue(), 0.8, 0.001);
    }

    TEST_F (FaderInWindow, horizontalCrossfaderMovesWithTheMouse)
    {
        ql::Fader crossfader (processor.parameters, "xfader", juce::Slider::LinearHorizontal, ql::theme::accent);
        ql::test::TestWindow window (crossfader, 200, 30, &lookAndFeel);
        ql::test::TestMouse mouse (window);

        // 190 of 200 pixels is about 0.95 of the way to the right, less what the track's end
        // margins change, hence the looser limit of 0.9.
        mouse.dragFromTo (crossfader, { 100, 15 }, { 190, 15 });
        EXPECT_GT (valueOf (processor, "xfader"), 0.9f);
    }

    //==============================================================================
    // Double-click and Alt-click return knobs and faders to their defaults.
    struct ResetCase
    {
        // normalisedBefore is a fraction from 0 to 1, while expectedDefault is in the parameter's
        // units. For gain_a, 0.9 means -12 + 0.9 * 24 = 9.6 dB before the reset, and 0 dB is
        // expected after it.
        const char* id;
        bool isKnob;
        bool altClick;
        float normalisedBefore;
        float expectedDefault;
    };

    // GoogleTest finds this by argument lookup when it prints a failing case, so it has to stay in
    // the same namespace as ResetCase.
    void PrintTo (const ResetCase& c, std::ostream* os) { *os << c.id << (c.altClick ? " alt-click" : " double-click"); }

    // Holds the same members as WidgetFixture but cannot simply add it as a base, because
    // TestWithParam already brings its own ::testing::Test.
    class ResetToDefault : public ::testing::TestWithParam<ResetCase>
    {
    protected:
        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
    };

    TEST_P (ResetToDefault, returnsTheParameterToItsDefault)
    {
        const auto& c = GetParam();
        // Owns the knob or the fader through their common base, so the window and mouse code below
        // is the same for both.
        std::unique_ptr<juce::Component> widget;
        juce::Slider* slider = nullptr;

        if (c.isKnob)
        {
            auto knob = std::make_unique<ql::Knob> (processor.parameters, c.id, "Test", ql::theme::accent, false);
            // A knob wraps its slider, whereas a fader is one. The pointer stays good after the
            // move below, as moving a unique_ptr does not move the object it owns.
            slider = &knob->slider;
            widget = std::move (knob);
        }
        else
        {
            auto fader = std::make_unique<ql::Fader> (processor.parameters, c.id, juce::Slider::LinearVertical, ql::theme::accent);
            slider = fader.get();
            widget = std::move (fader);
        }

        ql::test::TestWindow window (*widget, 60, 120, &lookAndFeel);
        ql::test::TestMouse mouse (window);

        setNormalised (processor, c.id, c.normalisedBefore);
        // Makes sure the value is away from the default first; otherwise a gesture that did
        // nothing would pass.
        ASSERT_GT (std::abs (valueOf (processor, c.id) - c.expectedDefault), 0.05f);

        // Off the centre, so a fader's first press (which jumps to the mouse) cannot
        // land on a default by itself.
        const juce::Point<int> spot { slider->getWidth() / 2, slider->getHeight() / 4 };

        if (c.altClick)
            mouse.click (*slider, spot, juce::ModifierKeys::altModifier);
        else
            mouse.doubleClick (*slider, spot);

        EXPECT_NEAR (valueOf (processor, c.id), c.expectedDefault, 0.001f);
    }

    // Knobs and faders each get both gestures, and the starting values lie on either side of the
    // knobs' defaults, so a reset has to work upwards as well as downwards.
    INSTANTIATE_TEST_SUITE_P (KnobsAndFaders, ResetToDefault,
                              ::testing::Values (ResetCase { "gain_a", true, false, 0.9f, 0.0f },
                                                 ResetCase { "gain_b", true, true, 0.1f, 0.0f },
                                                 ResetCase { "fxAmount_a", true, true, 0.05f, 0.6f },
                                                 ResetCase { "eqHigh_b", true, false, 0.95f, 0.0f },
                                                 ResetCase { "fader_a", false, false, 0.2f, 1.0f },
                                                 ResetCase { "fader_b", false, true, 0.2f, 1.0f },
                                                 ResetCase { "xfader", false, false, 0.1f, 0.5f },
                                                 ResetCase { "master", false, true, 0.1f, 0.0f }),
                              [] (const ::testing::TestParamInfo<ResetCase>& info) {
                                  // Test names may hold only letters, digits and underscores and
                                  // must be unique, so they are joined without separators, as in
                                  // gain_aKnobDoubleClick.
                                  return std::string (info.param.id) + (info.param.isKnob ? "Knob" : "Fader")
                                       + (info.param.altClick ? "AltClick" : "DoubleClick");
                              });

    //==============================================================================
    TEST_F (ParamButtonInWindow, clickTogglesItsBoolParameterAndFollowsIt)
    {
        ql::ParamButton button (processor.parameters, "killLow_a", "Kill", juce::Colour (0xffff3030));
        ql::test::TestWindow window (button, 40, 22, &lookAndFeel);
        ql::test::TestMouse mouse (window);

        EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffff3030));
        EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId), ql::theme::window);
        EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), ql::theme::text);
        EXPECT_FALSE (button.getWantsKeyboardFocus());

        // The parameter starts off, so the first click turns it on; the third shows that switching
        // off leaves the button usable. The parameter is stored as a float, so anything above 0.5
        // counts as on.
        for (bool expected : { true, false, true })
        {
            mouse.click (button, { 20, 11 });
            EXPECT_EQ (valueOf (processor, "killLow_a") > 0.5f, expected);
            EXPECT_EQ (button.getToggleState(), expected);
        }

        // The last click left the button on. It must go off here through the parameter alone, with
        // no click.
        setNormalised (processor, "killLow_a", 0.0f);
        EXPECT_FALSE (button.getToggleState());
    }

    TEST_F (ParamButtonInWindow, takesItsInitialStateFromTheParameter)
    {
        // Neither a window nor a message loop is used, so the state has to be right as soon as the
        // constructor returns.
        ql::ParamButton quantize (processor.parameters, "quantize", "QUANT", ql::theme::accent);
        EXPECT_TRUE (quantize.getToggleState()); // quantize defaults to on
    }

    //==============================================================================
    TEST_F (WidgetFixture, unknownParameterLeavesTheWidgetDrawnButUnbound)
    {
        // An id with no parameter behind it must not make the constructors fail; isAttached tells
        // the caller that nothing is bound.
        ql::Knob knob (processor.parameters, "nope", "Nope", ql::theme::accent, true);
        ql::Fader fader (processor.parameters, "nope", juce::Slider::LinearVertical, ql::theme::accent);
        ql::ParamButton button (processor.parameters, "nope", "Nope", ql::theme::accent);

        EXPECT_FALSE (knob.isAttached());
        EXPECT_FALSE (fader.isAttached());
        EXPECT_FALSE (button.isAttached());
        // There is no default to return to without a parameter, so the double-click reset stays
        // off.
        EXPECT_FALSE (knob.slider.isDoubleClickReturnEnabled());
        EXPECT_FALSE (fader.isDoubleClickReturnEnabled());

        ql::test::TestWindow window (knob, 56, 70, &lookAndFeel);
        ql::test::TestMouse mouse (window);
        // The gesture that would reset a bound knob must pass without effect here, and the knob
        // must still paint afterwards.
        mouse.doubleClick (knob.slider, { 28, 30 });
        EXPECT_FALSE (ql::test::snapshotToArtefact (knob, "knob-unbound").isNull());
    }

    TEST_F (WidgetFixture, everyWidgetOffersItsParameterForMidiLearn)
    {
        ql::Knob knob (processor.parameters, "filter_b", "Filter", ql::theme::deckB, false);
        ql::Fader fader (processor.parameters, "fader_a", juce::Slider::LinearVertical, ql::theme::deckA);
        ql::ParamButton button (processor.parameters, "cue_b", "Cue", ql::theme::cue);

        struct Case { juce::Component* widget; const char* target; int mode; const char* name; };
        // The knob and the fader register with mode 0 and the on/off button with mode 1. The names
        // carry the deck letter in front, so the same control on the two decks can be told apart.
        const Case cases[] = {
            { &knob, "filter_b", 0, "B Filter" },
            { &fader, "fader_a", 0, "A Fader" },
            { &button, "cue_b", 1, "B Cue" },
        };

        for (const auto& c : cases)
        {
            const auto choice = firstLearnChoice (*c.widget);
            EXPECT_EQ (choice["target"].toString(), c.target);
            EXPECT_EQ ((int) choice["mode"], c.mode) << c.target;
            EXPECT_EQ ((double) choice["value"], 0.0) << c.target;
            EXPECT_EQ (choice["name"].toString(), c.name);
        }

        EXPECT_TRUE (knob.slider.getProperties()[ql::midiLearnChoicesId].isVoid()) << "the knob itself is the target";

        // A further choice is added behind the widget's own one and does not replace it, so the
        // parameter stays first and the action comes second.
        ql::addMidiLearnChoice (button, "action:load_b", 4, 0.0, "Load B");
        const auto* list = button.getProperties()[ql::midiLearnChoicesId].getArray();
        ASSERT_NE (list, nullptr);
        ASSERT_EQ (list->size(), 2);
        EXPECT_EQ ((*list)[1]["target"].toString(), "action:load_b");
    }

    TEST_F (WidgetFixture, comboAttachmentBindsTheBoxOrIsEmpty)
    {
        juce::ComboBox box;
        // The items go in before the attachment is made, because it selects one of them from the
        // parameter's value. Item ids start at 1 while the index starts at 0, so "8%" has id 2 and
        // index 1.
        box.addItemList ({ "4%", "8%", "16%", "50%" }, 1);

        auto attachment = ql::makeComboAttachment (processor.parameters, "tempoRange_a", box);
        ASSERT_NE (attachment, nullptr);
        EXPECT_EQ (box.getSelectedItemIndex(), 1); // the 8% default

        // Index 3 is "50%". The synchronous notification passes it on to the parameter before the
        // next line reads it.
        box.setSelectedItemIndex (3, juce::sendNotificationSync);
        EXPECT_EQ (juce::roundToInt (valueOf (processor, "tempoRange_a")), 3);

        EXPECT_EQ (ql::makeComboAttachment (processor.parameters, "nope", box), nullptr);
    }

    //==============================================================================
    TEST_F (WidgetFixture, widgetsRenderInTheLook)
    {
        ql::Knob knob (processor.parameters, "fxParam_a", "Param", ql::theme::deckA, true);
        setNormalised (processor, "fxParam_a", 0.75f);
        {
            // The inner block closes the window before the next widget gets its own, while the
            // knob itself lives on to the end of the test.
            ql::test::TestWindow window (knob, 60, 76, &lookAndFeel);
            const auto image = ql::test::snapshotToArtefact (knob, "knob");
            EXPECT_FALSE (image.isNull());
        }

        ql::Knob eq (processor.parameters, "filter_a", "Filter", ql::theme::deckB, false);
        // Put well below the middle of the range, so the picture shows the knob turned to the left
        // of its centre.
        setNormalised (processor, "filter_a", 0.2f);
        {
            ql::test::TestWindow window (eq, 56, 56, &lookAndFeel);
            ql::test::snapshotToArtefact (eq, "knob-bipolar");
        }

        ql::Fader fader (processor.parameters, "fader_b", juce::Slider::LinearVertical, ql::theme::deckB);
        setNormalised (processor, "fader_b", 0.6f);
        {
            ql::test::TestWindow window (fader, 40, 160, &lookAndFeel);
            ql::test::snapshotToArtefact (fader, "fader");
        }

        ql::ParamButton button (processor.parameters, "cue_a", "Cue", ql::theme::cue);
        for (bool on : { false, true })
        {
            // Set before the window opens, so the snapshot already shows the new state and no
            // click is needed.
            setNormalised (processor, "cue_a", on ? 1.0f : 0.0f);
            ql::test::TestWindow window (button, 60, 24, &lookAndFeel);
            const auto image = ql::test::snapshotToArtefact (button, on ? "button-on" : "button-off");
            // This pixel is near the corner of the 60 by 24 button, clear of the text in the
            // middle, so it shows the plain face colour.
            EXPECT_TRUE (coloursClose (image.getPixelAt (4, 4), on ? ql::theme::cue : ql::theme::controlFace));
        }

        // paintTitleStrip is a plain function that draws into a Graphics, so it needs a component
        // to paint it before a snapshot can be taken.
        struct Strip : juce::Component
        {
            void paint (juce::Graphics& g) override
            {
                // The window colour goes underneath, so the panel colour looked for below can only
                // come from the strip.
                g.fillAll (ql::theme::window);
                ql::paintTitleStrip (g, getLocalBounds(), "Mixer", ql::theme::accent);
            }
        } strip;
        {
            ql::test::TestWindow window (strip, 200, 27, &lookAndFeel);
            const auto image = ql::test::snapshotToArtefact (strip, "title-strip");
            EXPECT_TRUE (coloursClose (image.getPixelAt (13, 12), ql::theme::accent)) << "accent tick";
            EXPECT_TRUE (coloursClose (image.getPixelAt (5, 22), ql::theme::panel)) << "strip";
        }
    }
}
