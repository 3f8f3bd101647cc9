#include "engine/SornProcessor.h"
#include "ui/Fader.h"
#include "ui/FxKnobText.h"
#include "ui/Knob.h"
#include "ui/LevelMeter.h"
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
    float valueOf (SornProcessor& p, const juce::String& id)
    {
        return p.getRawParameter (id)->load();
    }

    void setNormalised (SornProcessor& p, const juce::String& id, float normalised)
    {
        p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
    }

    juce::var firstLearnChoice (juce::Component& c)
    {
        const auto* list = c.getProperties()[ql::midiLearnChoicesId].getArray();
        return list != nullptr && ! list->isEmpty() ? list->getFirst() : juce::var();
    }

    // A window holding one widget under the program's look.
    struct WidgetFixture : ::testing::Test
    {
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

        EXPECT_EQ (knob.caption.getText(), "PARAM");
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
        EXPECT_EQ (knob.slider.findColour (juce::Slider::textBoxTextColourId),
                   ql::theme::deckB.withSaturation (0.25f).brighter (0.4f));
        EXPECT_EQ (knob.caption.findColour (juce::Label::textColourId), ql::theme::textDim.brighter (0.4f));
        EXPECT_FLOAT_EQ (knob.caption.getFont().getHeight(), 10.0f);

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

        mouse.dragFromTo (knob.slider, { 28, 30 }, { 3, 30 }); // left is down as well
        EXPECT_NEAR (valueOf (processor, "gain_a"), 2.4f, 0.1f);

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
        EXPECT_FLOAT_EQ (valueOf (processor, "fader_a"), 1.0f);

        // A press on the track jumps there; a drag follows the mouse.
        mouse.dragFromTo (fader, { 20, 20 }, { 20, 100 });
        const auto atMiddle = valueOf (processor, "fader_a");
        EXPECT_NEAR (atMiddle, 0.5f, 0.05f);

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

        mouse.dragFromTo (crossfader, { 100, 15 }, { 190, 15 });
        EXPECT_GT (valueOf (processor, "xfader"), 0.9f);
    }

    //==============================================================================
    // Double-click and Alt-click return knobs and faders to their defaults.
    struct ResetCase
    {
        const char* id;
        bool isKnob;
        bool altClick;
        float normalisedBefore;
        float expectedDefault;
    };

    void PrintTo (const ResetCase& c, std::ostream* os) { *os << c.id << (c.altClick ? " alt-click" : " double-click"); }

    class ResetToDefault : public ::testing::TestWithParam<ResetCase>
    {
    protected:
        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
    };

    TEST_P (ResetToDefault, returnsTheParameterToItsDefault)
    {
        const auto& c = GetParam();
        std::unique_ptr<juce::Component> widget;
        juce::Slider* slider = nullptr;

        if (c.isKnob)
        {
            auto knob = std::make_unique<ql::Knob> (processor.parameters, c.id, "Test", ql::theme::accent, false);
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

        for (bool expected : { true, false, true })
        {
            mouse.click (button, { 20, 11 });
            EXPECT_EQ (valueOf (processor, "killLow_a") > 0.5f, expected);
            EXPECT_EQ (button.getToggleState(), expected);
        }

        setNormalised (processor, "killLow_a", 0.0f);
        EXPECT_FALSE (button.getToggleState());
    }

    TEST_F (ParamButtonInWindow, takesItsInitialStateFromTheParameter)
    {
        ql::ParamButton quantize (processor.parameters, "quantize", "QUANT", ql::theme::accent);
        EXPECT_TRUE (quantize.getToggleState()); // quantize defaults to on
    }

    //==============================================================================
    TEST_F (WidgetFixture, unknownParameterLeavesTheWidgetDrawnButUnbound)
    {
        ql::Knob knob (processor.parameters, "nope", "Nope", ql::theme::accent, true);
        ql::Fader fader (processor.parameters, "nope", juce::Slider::LinearVertical, ql::theme::accent);
        ql::ParamButton button (processor.parameters, "nope", "Nope", ql::theme::accent);

        EXPECT_FALSE (knob.isAttached());
        EXPECT_FALSE (fader.isAttached());
        EXPECT_FALSE (button.isAttached());
        EXPECT_FALSE (knob.slider.isDoubleClickReturnEnabled());
        EXPECT_FALSE (fader.isDoubleClickReturnEnabled());

        ql::test::TestWindow window (knob, 56, 70, &lookAndFeel);
        ql::test::TestMouse mouse (window);
        mouse.doubleClick (knob.slider, { 28, 30 });
        EXPECT_FALSE (ql::test::snapshotToArtefact (knob, "knob-unbound").isNull());
    }

    TEST_F (WidgetFixture, everyWidgetOffersItsParameterForMidiLearn)
    {
        ql::Knob knob (processor.parameters, "filter_b", "Filter", ql::theme::deckB, false);
        ql::Fader fader (processor.parameters, "fader_a", juce::Slider::LinearVertical, ql::theme::deckA);
        ql::ParamButton button (processor.parameters, "cue_b", "Cue", ql::theme::cue);

        struct Case { juce::Component* widget; const char* target; int mode; const char* name; };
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

        ql::addMidiLearnChoice (button, "action:load_b", 4, 0.0, "Load B");
        const auto* list = button.getProperties()[ql::midiLearnChoicesId].getArray();
        ASSERT_NE (list, nullptr);
        ASSERT_EQ (list->size(), 2);
        EXPECT_EQ ((*list)[1]["target"].toString(), "action:load_b");
    }

    TEST_F (WidgetFixture, comboAttachmentBindsTheBoxOrIsEmpty)
    {
        juce::ComboBox box;
        box.addItemList ({ "4%", "8%", "16%", "50%" }, 1);

        auto attachment = ql::makeComboAttachment (processor.parameters, "tempoRange_a", box);
        ASSERT_NE (attachment, nullptr);
        EXPECT_EQ (box.getSelectedItemIndex(), 1); // the 8% default

        box.setSelectedItemIndex (3, juce::sendNotificationSync);
        EXPECT_EQ (juce::roundToInt (valueOf (processor, "tempoRange_a")), 3);

        EXPECT_EQ (ql::makeComboAttachment (processor.parameters, "nope", box), nullptr);
    }

    //==============================================================================
    TEST (LevelMeter, burstFallsBackAndThePeakHoldsThenSinks)
    {
        ql::LevelMeter meter;
        const auto zeroDb = 60.0f / 63.0f;

        meter.setLevels (1.0f, 1.0f);
        EXPECT_NEAR (meter.getLevel (0), zeroDb, 1.0e-6f);
        EXPECT_NEAR (meter.getPeak (0), zeroDb, 1.0e-6f);

        for (int update = 1; update <= 60; ++update)
        {
            meter.setLevels (0.0f, 0.0f);

            EXPECT_NEAR (meter.getLevel (0), juce::jmax (0.0f, zeroDb - 0.025f * (float) update), 1.0e-5f) << update;
            const auto expectedPeak = update < 40 ? zeroDb : zeroDb - 0.01f * (float) (update - 39);
            EXPECT_NEAR (meter.getPeak (0), expectedPeak, 1.0e-5f) << update;
        }
    }

    TEST (LevelMeter, mapsAmplitudeToTheScale)
    {
        struct Case { float input; float expected; };
        const Case cases[] = {
            { 0.0f, 0.0f },               // silence reads -60 dB
            { -0.5f, 0.0f },              // so does a negative input
            { 0.001f, 0.0f },             // -60 dB
            { 1.0f, 60.0f / 63.0f },      // 0 dB
            { 1.4125f, 1.0f },            // +3 dB fills the scale
            { 4.0f, 1.0f },               // and no more
            { 0.1f, 40.0f / 63.0f },      // -20 dB
        };

        for (const auto& c : cases)
        {
            ql::LevelMeter meter (true);
            meter.setLevels (c.input, 0.0f);
            EXPECT_NEAR (meter.getLevel (0), c.expected, 1.0e-4f) << c.input;
            EXPECT_EQ (meter.getLevel (1), 0.0f);
        }
    }

    // Centre pixel of segment j (1 = bottom) in a meter of the given height.
    juce::Point<int> segmentCentre (int x, int height, int j)
    {
        const auto pitch = (float) (height - 2) / 24.0f;
        return { x, (int) ((float) height - 1.0f - (float) j * pitch + 0.5f + (pitch - 1.0f) / 2.0f) };
    }

    TEST (LevelMeter, litSegmentsTakeTheirZoneColours)
    {
        ql::LevelMeter meter (true);
        meter.setBounds (0, 0, 21, 122);
        meter.setLevels (0.5012f, 1.0f); // -6 dB left (21 segments), 0 dB right (23 segments)

        const auto image = ql::test::snapshotToArtefact (meter, "level-meter-stereo");
        const juce::Colour green (0xff4fd18b), red (0xffff3030);

        struct Case { int x, segment; juce::Colour expected; };
        const Case cases[] = {
            { 5, 1, green },  { 5, 19, green },  { 5, 20, ql::theme::cue }, { 5, 21, ql::theme::cue },
            { 5, 22, ql::theme::meterOff },     { 5, 24, ql::theme::meterOff },
            { 15, 22, ql::theme::cue }, { 15, 23, red }, { 15, 24, ql::theme::meterOff },
        };

        for (const auto& c : cases)
        {
            const auto p = segmentCentre (c.x, 122, c.segment);
            EXPECT_TRUE (coloursClose (image.getPixelAt (p.x, p.y), c.expected))
                << "bar at x " << c.x << " segment " << c.segment << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true);
        }

        EXPECT_TRUE (coloursClose (image.getPixelAt (0, 60), ql::theme::window)) << "border";
        EXPECT_TRUE (coloursClose (image.getPixelAt (10, 60), ql::theme::window)) << "gap between the bars";
    }

    TEST (LevelMeter, peakSegmentStaysLitAfterTheBarFalls)
    {
        ql::LevelMeter meter;
        meter.setBounds (0, 0, 10, 122);
        meter.setLevels (1.0f, 1.0f);

        for (int i = 0; i < 20; ++i)
            meter.setLevels (0.0f, 0.0f);

        const auto image = ql::test::snapshotToArtefact (meter, "level-meter-peak-hold");
        const auto peak = segmentCentre (5, 122, 23);
        const auto below = segmentCentre (5, 122, 20);
        const auto bottom = segmentCentre (5, 122, 1);

        EXPECT_TRUE (coloursClose (image.getPixelAt (peak.x, peak.y), juce::Colour (0xffff3030)));
        EXPECT_TRUE (coloursClose (image.getPixelAt (below.x, below.y), ql::theme::meterOff));
        EXPECT_TRUE (coloursClose (image.getPixelAt (bottom.x, bottom.y), juce::Colour (0xff4fd18b))); // level 0.452 still lit
    }

    //==============================================================================
    TEST (FxKnobText, beatLengthsReadAsMusiciansWriteThem)
    {
        const std::pair<float, const char*> cases[] = {
            { 0.125f, "1/8" }, { 0.25f, "1/4" }, { 0.5f, "1/2" }, { 0.75f, "3/4" },
            { 1.0f, "1" },     { 2.0f, "2" },    { 8.0f, "8" },   { 1.4f, "1" },
        };

        for (const auto& [beats, text] : cases)
            EXPECT_EQ (ql::formatBeatLength (beats), text) << beats;
    }

    TEST (FxKnobText, knobTextsNameWhatTheEffectUses)
    {
        struct Case { int type; float value; const char* param; const char* amount; };
        const Case cases[] = {
            { 0, 0.0f, "1/4 beat", "Level / Feedback 0%" },
            { 0, 0.5f, "3/4 beat", "Level / Feedback 50%" },
            { 0, 1.0f, "2 beat", "Level / Feedback 100%" },
            { 1, 0.42f, "Size 42%", "Send 42%" },
            { 2, 0.0f, "1/8 beat", "" },
            { 2, 1.0f, "1 beat", "" },
            { 3, 0.0f, "1 beat", "Depth 0%" },
            { 3, 1.0f, "1/8 beat", "Depth 100%" },
            { 4, 0.3f, "Sweep 2 beat", "Depth / Feedback 30%" },
            { 4, 1.0f, "Sweep 8 beat", "Depth / Feedback 100%" },
            { 5, 0.0f, "Rate 22.1 kHz", "16 bits" },
            { 5, 1.0f, "Rate 0.9 kHz", "3 bits" },
            { 6, 0.5f, "", "" },
            { -1, 0.5f, "", "" },
        };

        for (const auto& c : cases)
        {
            EXPECT_EQ (ql::getFxParamText (c.type, c.value), c.param) << c.type << " at " << c.value;
            EXPECT_EQ (ql::getFxAmountText (c.type, c.value), c.amount) << c.type << " at " << c.value;
        }
    }

    //==============================================================================
    TEST_F (WidgetFixture, widgetsRenderInTheLook)
    {
        ql::Knob knob (processor.parameters, "fxParam_a", "Param", ql::theme::deckA, true);
        setNormalised (processor, "fxParam_a", 0.75f);
        {
            ql::test::TestWindow window (knob, 60, 76, &lookAndFeel);
            const auto image = ql::test::snapshotToArtefact (knob, "knob");
            EXPECT_FALSE (image.isNull());
        }

        ql::Knob eq (processor.parameters, "filter_a", "Filter", ql::theme::deckB, false);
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
            setNormalised (processor, "cue_a", on ? 1.0f : 0.0f);
            ql::test::TestWindow window (button, 60, 24, &lookAndFeel);
            const auto image = ql::test::snapshotToArtefact (button, on ? "button-on" : "button-off");
            EXPECT_TRUE (coloursClose (image.getPixelAt (4, 4), on ? ql::theme::cue : ql::theme::controlFace));
        }

        struct Strip : juce::Component
        {
            void paint (juce::Graphics& g) override
            {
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
