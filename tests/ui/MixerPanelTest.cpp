/*
 * Tests the mixer panel against a real processor: its geometry at several sizes, its parameter
 * bindings and texts, mouse input, metering and the painted pixels. Control runs both ways, from
 * the mouse through a control to its parameter and from a parameter changed elsewhere back to the
 * control. Levels take another path: the tests store peaks in the processor's atomics, where
 * updateMeters picks them up, and the limiter reduction comes from a callback the panel asks on
 * the same call. Each test gets its own processor and panel.
 */
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "ui/MidiLearnChoices.h"
#include "ui/MixerPanel.h"
#include "ui/Theme.h"
#include "ui/ZyLookAndFeel.h"

#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;

namespace
{
    struct MixerPanelInWindow : ::testing::Test
    {
        SornProcessor processor;
        ql::ZyLookAndFeel lookAndFeel;
        ql::MixerPanel panel { processor };

        // Reads the parameter in its own units, not in the 0 to 1 range that setValueNotifyingHost
        // takes; an equaliser band, for example, can read above 1.
        float valueOf (const juce::String& id) { return processor.getRawParameter (id)->load(); }

        // Ties each control to the parameter it should drive: ten per deck and five shared, 25 in
        // all. A control added to the panel has to be added here, or the layout and binding tests
        // pass it by.
        std::vector<std::pair<juce::Component*, juce::String>> controlsWithIds()
        {
            std::vector<std::pair<juce::Component*, juce::String>> list;

            for (int deck = 0; deck < 2; ++deck)
            {
                const auto& s = panel.getStrip (deck);
                const auto id = [deck] (const char* base) { return ql::makeDeckParamId (base, deck); };
                list.insert (list.end(), { { s.gain.get(), id ("gain") },       { s.eqHigh.get(), id ("eqHigh") },
                                           { s.eqMid.get(), id ("eqMid") },     { s.eqLow.get(), id ("eqLow") },
                                           { s.killHigh.get(), id ("killHigh") }, { s.killMid.get(), id ("killMid") },
                                           { s.killLow.get(), id ("killLow") }, { s.filter.get(), id ("filter") },
                                           { s.cue.get(), id ("cue") },         { s.fader.get(), id ("fader") } });
            }

            list.insert (list.end(), { { &panel.getMasterKnob(), "master" },     { &panel.getCueMixKnob(), "cueMix" },
                                       { &panel.getCueVolumeKnob(), "cueVol" }, { &panel.getQuantizeButton(), "quantize" },
                                       { &panel.getCrossfader(), "xfader" } });
            return list;
        }

        // Adds the three meters and the limiter readout, which have no parameter, to make 29
        // components for the layout test.
        std::vector<juce::Component*> allChildren()
        {
            std::vector<juce::Component*> list;
            for (auto& [c, id] : controlsWithIds())
                list.push_back (c);
            // getStrip gives const access. The cast just lets the meter fit the list; the layout
            // test reads its bounds and changes nothing.
            list.push_back (const_cast<ql::LevelMeter*> (&panel.getStrip (0).meter));
            list.push_back (const_cast<ql::LevelMeter*> (&panel.getStrip (1).meter));
            list.push_back (&panel.getMasterMeter());
            list.push_back (const_cast<juce::Label*> (&panel.getLimiterReadout()));
            return list;
        }
    };

    // The window gives the mixer 310 or 311 px at its start size (the decks take
    // the truncated halves) and more when the window grows.
    TEST_F (MixerPanelInWindow, everyControlGetsItsOwnRoomAtTheWindowsSizes)
    {
        const std::pair<int, int> sizes[] = { { 310, 453 }, { 311, 453 }, { 310, 436 }, { 400, 520 } };

        for (const auto& [w, h] : sizes)
        {
            panel.setSize (w, h);
            const auto children = allChildren();

            for (size_t i = 0; i < children.size(); ++i)
            {
                const auto r = children[i]->getBounds();
                EXPECT_TRUE (panel.getLocalBounds().contains (r)) << w << "x" << h << " child " << i;
                EXPECT_GE (r.getWidth(), 8) << w << "x" << h << " child " << i;
                EXPECT_GE (r.getHeight(), 14) << w << "x" << h << " child " << i;

                // Starting at i + 1 compares each pair once and never a component with itself; 29
                // components make 406 pairs. Edges that merely touch do not count as intersecting.
                for (size_t k = i + 1; k < children.size(); ++k)
                    EXPECT_FALSE (r.intersects (children[k]->getBounds())) << w << "x" << h << " children " << i << " and " << k;
            }

            // Knobs are big enough to grab and the strips mirror each other.
            for (auto* knob : { panel.getStrip (0).eqMid.get(), panel.getStrip (1).eqMid.get() })
                EXPECT_GE (juce::jmin (knob->slider.getWidth(), knob->slider.getHeight()), 30) << w << "x" << h;

            const auto a = panel.getStrip (0).fader->getBounds();
            const auto b = panel.getStrip (1).fader->getBounds();
            EXPECT_EQ (a.getWidth(), b.getWidth());
            EXPECT_EQ (a.getY(), b.getY());
            // Two centres mirrored about the middle add up to the panel's width, for example 100
            // and 210 at 310 px.
            EXPECT_NEAR (a.getCentreX() + b.getCentreX(), w, 12) << "faders sit symmetrically";
            EXPECT_GE (a.getHeight(), 100) << "a channel fader needs travel";
            EXPECT_GE (panel.getMasterMeter().getHeight(), 100);
            EXPECT_GE (panel.getCrossfader().getWidth(), w / 2);

            // The look is attached just for the picture and taken off again, so each size is
            // measured under the same default look.
            panel.setLookAndFeel (&lookAndFeel);
            ql::test::snapshotToArtefact (panel, "mixer-panel-" + juce::String (w) + "x" + juce::String (h));
            panel.setLookAndFeel (nullptr);
        }
    }

    TEST_F (MixerPanelInWindow, controlsAreBoundToTheirParametersWithTheirTexts)
    {
        for (auto& [component, id] : controlsWithIds())
        {
            const auto* list = component->getProperties()[ql::midiLearnChoicesId].getArray();
            // getArray returns null when the property is missing or is not an array, so this has
            // to end the test before the next line follows the pointer.
            ASSERT_NE (list, nullptr) << id;
            EXPECT_EQ (list->getFirst()["target"].toString(), id);
        }

        const auto& a = panel.getStrip (0);
        struct Case { juce::String actual, expected; };
        const Case cases[] = {
            { a.gain->caption.getText(), "GAIN" },
            { a.filter->caption.getText(), "FILTER" },
            { panel.getMasterKnob().caption.getText(), "MASTER" },
            { panel.getCueMixKnob().caption.getText(), "CUE MIX" },
            { panel.getCueVolumeKnob().caption.getText(), "CUE VOL" },
            { panel.getQuantizeButton().getButtonText(), "QUANT" },
            { a.gain->slider.getTooltip(), "Gain (on top of the track's auto gain)" },
            { a.killMid->getTooltip(), "Kill: cut this band" },
            { a.filter->slider.getTooltip(), "Filter: left low-pass, right high-pass, centre off" },
            { panel.getStrip (1).cue->getTooltip(), "Cue: listen to this deck in the headphones (outputs 3-4)" },
            { panel.getCueMixKnob().slider.getTooltip(), "Headphones: left = cued decks only, right = the master mix" },
            { panel.getQuantizeButton().getTooltip(),
              "Quantize: hot cues, loops and jumps snap to the beat grid and keep the deck in time" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (c.actual, c.expected);

        EXPECT_FALSE (panel.getStrip (0).meter.isStereo());
        EXPECT_TRUE (panel.getMasterMeter().isStereo());
    }

    TEST_F (MixerPanelInWindow, userDrivesTheMixThroughThePanel)
    {
        ql::test::TestWindow window (panel, 310, 453, &lookAndFeel);
        ql::test::TestMouse mouse (window);

        auto& cueB = *panel.getStrip (1).cue;
        mouse.click (cueB, cueB.getLocalBounds().getCentre());
        EXPECT_GT (valueOf ("cue_b"), 0.5f);
        EXPECT_LT (valueOf ("cue_a"), 0.5f);

        auto& killLowA = *panel.getStrip (0).killLow;
        mouse.click (killLowA, killLowA.getLocalBounds().getCentre());
        EXPECT_GT (valueOf ("killLow_a"), 0.5f);

        auto& xf = panel.getCrossfader();
        mouse.dragFromTo (xf, xf.getLocalBounds().getCentre(), { 2, xf.getHeight() / 2 });
        EXPECT_LT (valueOf ("xfader"), 0.1f);

        auto& faderA = *panel.getStrip (0).fader;
        mouse.dragFromTo (faderA, { faderA.getWidth() / 2, 10 }, { faderA.getWidth() / 2, faderA.getHeight() - 2 });
        EXPECT_LT (valueOf ("fader_a"), 0.1f);
        // A third of the way down is not the full-level position, so exactly 1.0 shows the
        // double-click reset and not a jump to the mouse.
        mouse.doubleClick (faderA, { faderA.getWidth() / 2, faderA.getHeight() / 3 });
        EXPECT_FLOAT_EQ (valueOf ("fader_a"), 1.0f);

        auto& high = panel.getStrip (1).eqHigh->slider;
        mouse.dragFromTo (high, high.getLocalBounds().getCentre(), high.getLocalBounds().getCentre().translated (0, -60));
        EXPECT_GT (valueOf ("eqHigh_b"), 1.0f) << "dragging up boosts the band";

        // A parameter moved elsewhere (MIDI, Auto DJ) shows in the panel.
        processor.parameters.getParameter ("quantize")->setValueNotifyingHost (0.0f);
        // Read with no message pump in between, so the button has to follow the parameter at once.
        EXPECT_FALSE (panel.getQuantizeButton().getToggleState());
    }

    TEST_F (MixerPanelInWindow, meterUpdateTakesEachPeakOnce)
    {
        // Peaks are linear gains: 1.0 is 0 dB, 0.5012 is about -6 dB and 0.1 is -20 dB.
        processor.deckPeak[0].store (1.0f);
        processor.deckPeak[1].store (0.0f);
        processor.masterPeak[0].store (0.5012f);
        processor.masterPeak[1].store (0.1f);

        panel.updateMeters();

        // A separate load and store could wipe out a peak that the audio thread writes between the
        // two.
        for (auto* peak : { &processor.deckPeak[0], &processor.deckPeak[1], &processor.masterPeak[0], &processor.masterPeak[1] })
            EXPECT_EQ (peak->load(), 0.0f) << "taken by exchange with 0";

        // The bar covers -60 to +3 dB, so its level is (dB + 60) / 63: 0 dB gives 60/63, -6 dB
        // 54/63 and -20 dB 40/63. A peak of 0 has no finite dB value and must still read as
        // exactly 0.
        EXPECT_NEAR (panel.getStrip (0).meter.getLevel (0), 60.0f / 63.0f, 1.0e-4f);
        EXPECT_NEAR (panel.getStrip (0).meter.getLevel (1), 60.0f / 63.0f, 1.0e-4f) << "a deck feeds both channels";
        EXPECT_EQ (panel.getStrip (1).meter.getLevel (0), 0.0f);
        EXPECT_NEAR (panel.getMasterMeter().getLevel (0), 54.0f / 63.0f, 2.0e-3f);
        EXPECT_NEAR (panel.getMasterMeter().getLevel (1), 40.0f / 63.0f, 1.0e-4f);

        // Nothing new since the last tick: the bars fall.
        panel.updateMeters();
        // The peaks are 0 by now, yet the level drops by just one step of 0.025, from about 0.952
        // to 0.927, instead of falling to zero at once.
        EXPECT_NEAR (panel.getStrip (0).meter.getLevel (0), 60.0f / 63.0f - 0.025f, 1.0e-4f);
    }

    TEST_F (MixerPanelInWindow, limiterReadoutShowsReductionsAboveHalfADecibel)
    {
        // The text appears strictly above 0.5 and is rounded to one decimal: 0.5 gives nothing,
        // 0.51 gives -0.5 and 1.26 gives -1.3. A negative reduction lies below the limit and NaN
        // fails any such comparison, so both leave the readout blank.
        const std::pair<float, const char*> cases[] = {
            { 0.0f, "" },           { 0.5f, "" },           { 0.51f, "LIMIT -0.5" },
            { 1.26f, "LIMIT -1.3" }, { 12.0f, "LIMIT -12.0" }, { -3.0f, "" },
            { std::numeric_limits<float>::quiet_NaN(), "" },
        };

        float reduction = 0.0f;
        panel.gainReductionSource = [&reduction] { return reduction; };

        for (const auto& [db, text] : cases)
        {
            reduction = db;
            panel.updateMeters();
            EXPECT_EQ (panel.getLimiterReadout().getText(), text) << db;
        }

        // Calling an empty std::function throws, so updateMeters has to treat a missing source as
        // no reduction.
        panel.gainReductionSource = nullptr;
        panel.updateMeters();
        EXPECT_EQ (panel.getLimiterReadout().getText(), "");
    }

    TEST_F (MixerPanelInWindow, rendersSectionsAndMetersInTheTheme)
    {
        float reduction = 2.04f;
        panel.gainReductionSource = [&reduction] { return reduction; };
        processor.parameters.getParameter ("cue_a")->setValueNotifyingHost (1.0f);
        processor.parameters.getParameter ("killMid_b")->setValueNotifyingHost (1.0f);
        processor.parameters.getParameter ("filter_b")->setValueNotifyingHost (0.3f);
        processor.parameters.getParameter ("fader_b")->setValueNotifyingHost (0.7f);

        ql::test::TestWindow window (panel, 310, 453, &lookAndFeel);

        processor.deckPeak[0].store (1.0f);   // deck A at 0 dB
        processor.masterPeak[0].store (0.5012f); // master left at -6 dB
        processor.masterPeak[1].store (0.5012f);
        panel.updateMeters();
        ql::test::pumpMessages();

        const auto image = ql::test::snapshotToArtefact (panel, "mixer-panel");
        // Most sample points below come from the panel's own section rectangles, so they move
        // along when the layout changes.
        const auto sections = panel.getSections();

        EXPECT_TRUE (coloursClose (image.getPixelAt (2, 2), ql::theme::window)) << "margin";
        EXPECT_TRUE (coloursClose (image.getPixelAt (sections.master.getCentreX(), 0), ql::theme::window));

        // Empty panel area inside deck A's strip, just below its top rule.
        const auto stripA = sections.strips[0];
        EXPECT_TRUE (coloursClose (image.getPixelAt (stripA.getX() + 3, stripA.getY() + 20), ql::theme::panel));
        EXPECT_TRUE (coloursClose (image.getPixelAt (stripA.getCentreX(), stripA.getY() + 1), ql::theme::deckA));
        EXPECT_TRUE (coloursClose (image.getPixelAt (sections.strips[1].getCentreX(), sections.strips[1].getY() + 1),
                                   ql::theme::deckB));
        EXPECT_TRUE (coloursClose (image.getPixelAt (stripA.getX(), stripA.getCentreY()), ql::theme::outline, 8)) << "outline";

        // Meter segments: (meter, segment from the bottom, expected colour).
        const auto segment = [&image] (const juce::Component& meter, int bar, int j) {
            const auto bars = static_cast<const ql::LevelMeter&> (meter).isStereo() ? 2 : 1;
            // Leaves a 1 px border on each side and a 1 px gap between bars. A stereo meter 21 px
            // wide has two bars of (21 - 2 - 1) / 2 = 9 px, sampled at x = 5 and x = 15 from its
            // left edge.
            const auto barWidth = (float) (meter.getWidth() - 2 - (bars - 1)) / (float) bars;
            const auto pitch = (float) (meter.getHeight() - 2) / 24.0f;
            const auto x = meter.getX() + (int) ((float) bar * (barWidth + 1.0f) + 1.0f + barWidth / 2.0f);
            // Segments count up from 1 at the bottom while y grows downwards. With a height of 242
            // the pitch is 10, so segment 1 is sampled at y = 236 and segment 24 at y = 6, near
            // the middle of each and clear of the gaps.
            const auto y = meter.getY() + (int) ((float) meter.getHeight() - 1.0f - (float) j * pitch + 0.5f + (pitch - 1.0f) / 2.0f);
            return image.getPixelAt (x, y);
        };

        const juce::Colour green (0xff4fd18b), red (0xffff3030);
        const auto& meterA = panel.getStrip (0).meter;
        const auto& meterB = panel.getStrip (1).meter;
        const auto& master = panel.getMasterMeter();

        struct Case { const juce::Component* meter; int bar, j; juce::Colour expected; };
        // Of 24 segments, 0 dB fills 60/63, or 22.9, so 23 is lit and 24 dark; -6 dB fills 20.6,
        // so 21 is lit and 22 dark. Deck B got no peak and is dark from segment 1. Going up, 19 is
        // still green, 21 has the cue colour and 23 is red.
        const Case cases[] = {
            { &meterA, 0, 1, green },          { &meterA, 0, 19, green },       { &meterA, 0, 21, ql::theme::cue },
            { &meterA, 0, 23, red },           { &meterA, 0, 24, ql::theme::meterOff },
            { &meterB, 0, 1, ql::theme::meterOff },
            { &master, 0, 10, green },         { &master, 1, 21, ql::theme::cue }, { &master, 1, 22, ql::theme::meterOff },
        };

        for (const auto& c : cases)
            EXPECT_TRUE (coloursClose (segment (*c.meter, c.bar, c.j), c.expected))
                << "bar " << c.bar << " segment " << c.j << ": " << segment (*c.meter, c.bar, c.j).toDisplayString (true);

        EXPECT_EQ (panel.getLimiterReadout().getText(), "LIMIT -2.0");
    }
}
