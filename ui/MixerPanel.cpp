/*
 * Builds two channel strips and a master section of parameter-bound controls, places them and
 * paints their boxes. getSections() is the one source of the geometry: paint() and resized() both
 * call it, so the boxes and the controls inside them cannot drift apart. updateMeters() pulls the
 * run-time values, emptying the processor's peak holders into the meters and turning the limiter's
 * reduction into text. The layout dereferences the strips' pointers unchecked and relies on the
 * constructor having filled them.
 */
#include "ui/MixerPanel.h"

#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "ui/Theme.h"

namespace ql
{
    namespace
    {
        const juce::Colour killColour { 0xffff3030 };

        constexpr int margin = 6;
        constexpr int gap = 4;
        constexpr int masterWidth = 86;
        constexpr int crossfaderHeight = 34;
        constexpr int knobRowHeight = 46;
        constexpr int buttonHeight = 22;
        constexpr int meterWidth = 8;

        void setKnobTooltip (Knob& knob, const juce::String& tip)
        {
            knob.slider.setTooltip (tip);
        }
    }

    MixerPanel::MixerPanel (SornProcessor& p)
        : processor (p),
          masterKnob (p.parameters, "master", "Master", theme::accent, false),
          cueMixKnob (p.parameters, "cueMix", "Cue Mix", theme::cue, false),
          cueVolKnob (p.parameters, "cueVol", "Cue Vol", theme::cue, false),
          quantizeButton (p.parameters, "quantize", "QUANT", theme::accent),
          crossfader (p.parameters, "xfader", juce::Slider::LinearHorizontal, theme::accent)
    {
        // The strips come first so that a later resize finds their controls in place;
        // layoutStrip() does not test the pointers.
        for (int deck = 0; deck < 2; ++deck)
            buildChannelStrip (deck);

        setKnobTooltip (cueMixKnob, "Headphones: left = cued decks only, right = the master mix");
        quantizeButton.setTooltip ("Quantize: hot cues, loops and jumps snap to the beat grid and keep the deck in time");

        limiterReadout.setFont (makeUiFont (10.5f));
        limiterReadout.setColour (juce::Label::textColourId, theme::cue);
        limiterReadout.setJustificationType (juce::Justification::centred);
        limiterReadout.setInterceptsMouseClicks (false, false);

        // Adding by pointer hands over no ownership; these are members and are destroyed with the
        // panel.
        for (auto* c : std::initializer_list<juce::Component*> { &masterKnob, &cueMixKnob, &cueVolKnob, &quantizeButton,
                                                                &crossfader, &masterMeter, &limiterReadout })
            addAndMakeVisible (c);
    }

    MixerPanel::~MixerPanel() = default;

    // Creates one deck's controls and adds them as children. The colour and the parameter ids both
    // derive from the deck index, and nothing else here differs between the two strips.
    void MixerPanel::buildChannelStrip (int deck)
    {
        auto& state = processor.parameters;
        auto& strip = strips[(size_t) deck];
        const auto colour = getDeckColour (deck);
        const auto id = [deck] (const char* base) { return makeDeckParamId (base, deck); };

        strip.gain = std::make_unique<Knob> (state, id ("gain"), "Gain", colour, false);
        strip.eqHigh = std::make_unique<Knob> (state, id ("eqHigh"), "High", colour, false);
        strip.eqMid = std::make_unique<Knob> (state, id ("eqMid"), "Mid", colour, false);
        strip.eqLow = std::make_unique<Knob> (state, id ("eqLow"), "Low", colour, false);
        strip.killHigh = std::make_unique<ParamButton> (state, id ("killHigh"), "Kill", killColour);
        strip.killMid = std::make_unique<ParamButton> (state, id ("killMid"), "Kill", killColour);
        strip.killLow = std::make_unique<ParamButton> (state, id ("killLow"), "Kill", killColour);
        strip.filter = std::make_unique<Knob> (state, id ("filter"), "Filter", colour, false);
        strip.cue = std::make_unique<ParamButton> (state, id ("cue"), "Cue", theme::cue);
        strip.fader = std::make_unique<Fader> (state, id ("fader"), juce::Slider::LinearVertical, colour);

        setKnobTooltip (*strip.gain, "Gain (on top of the track's auto gain)");
        setKnobTooltip (*strip.filter, "Filter: left low-pass, right high-pass, centre off");

        for (auto* kill : { strip.killHigh.get(), strip.killMid.get(), strip.killLow.get() })
            kill->setTooltip ("Kill: cut this band");

        strip.cue->setTooltip ("Cue: listen to this deck in the headphones (outputs 3-4)");

        for (auto* c : std::initializer_list<juce::Component*> { strip.gain.get(), strip.eqHigh.get(), strip.eqMid.get(),
                                                                strip.eqLow.get(), strip.killHigh.get(), strip.killMid.get(),
                                                                strip.killLow.get(), strip.filter.get(), strip.cue.get(),
                                                                strip.fader.get(), &strip.meter })
            addAndMakeVisible (c);
    }

    //==============================================================================
    juce::String MixerPanel::formatLimiterReadout (float gainReductionDb)
    {
        // Written as a negated greater-than so that NaN, which fails the comparison, also gives
        // the empty text. Exactly 0.5 stays empty, while 3.2 gives "LIMIT -3.2".
        if (! (gainReductionDb > 0.5f))
            return {};

        return "LIMIT -" + juce::String (gainReductionDb, 1);
    }

    void MixerPanel::updateMeters()
    {
        for (size_t deck = 0; deck < 2; ++deck)
        {
            // Reading and resetting in one exchange leaves no gap in which a newly stored peak
            // could be wiped unseen. A deck has a single peak value, so it is passed for both
            // levels.
            const auto peak = processor.deckPeak[deck].exchange (0.0f);
            strips[deck].meter.setLevels (peak, peak);
        }

        const auto left = processor.masterPeak[0].exchange (0.0f);
        const auto right = processor.masterPeak[1].exchange (0.0f);
        masterMeter.setLevels (left, right);

        // Calling an empty std::function would throw, so it is tested first; the 0 dB used instead
        // formats as empty text.
        const auto reduction = gainReductionSource != nullptr ? gainReductionSource() : 0.0f;
        limiterReadout.setText (formatLimiterReadout (reduction), juce::dontSendNotification);
    }

    //==============================================================================
    MixerPanel::Sections MixerPanel::getSections() const
    {
        // Cuts from the outside in, and the master gets what remains. At 500 by 400 the margin
        // leaves 488 by 388; the crossfader and its gap take 38, leaving 350 in height. Each strip
        // is then (488 - 86 - 8) / 2 = 197 wide, and the 94 between them loses 4 on either side,
        // which makes the master 86.
        Sections s;
        auto area = getLocalBounds().reduced (margin);

        s.crossfader = area.removeFromBottom (juce::jmin (crossfaderHeight, area.getHeight()));
        area.removeFromBottom (juce::jmin (gap, area.getHeight()));

        const auto centre = juce::jmin (masterWidth, area.getWidth());
        // On a narrow panel the master keeps its width at the strips' expense. With 60 px left,
        // centre is 60 and the sum would be -4, so the clamp gives strips of zero width.
        const auto stripWidth = juce::jmax (0, (area.getWidth() - centre - 2 * gap) / 2);

        s.strips[0] = area.removeFromLeft (stripWidth);
        s.strips[1] = area.removeFromRight (stripWidth);
        s.master = area.reduced (juce::jmin (gap, area.getWidth() / 2), 0);
        return s;
    }

    void MixerPanel::paint (juce::Graphics& g)
    {
        g.fillAll (theme::window);

        const auto sections = getSections();

        for (auto r : { sections.strips[0], sections.strips[1], sections.master, sections.crossfader })
        {
            if (r.isEmpty())
                continue;

            // Moving in by half a pixel centres the 1 px outline on whole pixels, so it stays
            // sharp and within the section.
            const auto box = r.toFloat().reduced (0.5f);
            g.setColour (theme::panel);
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (theme::outline);
            g.drawRoundedRectangle (box, 4.0f, 1.0f);
        }

        // A thin deck-coloured rule on top of each strip tells A from B at a glance.
        for (int deck = 0; deck < 2; ++deck)
        {
            const auto r = sections.strips[(size_t) deck];

            // The rule is inset by 8 px at both ends, so a strip of 16 px or less has no room for
            // it; one of 197 px gets a rule of 181.
            if (r.getWidth() > 16)
            {
                g.setColour (getDeckColour (deck));
                g.fillRect (r.getX() + 8, r.getY() + 1, r.getWidth() - 16, 2);
            }
        }
    }

    void MixerPanel::resized()
    {
        const auto sections = getSections();

        layoutStrip (0, sections.strips[0]);
        layoutStrip (1, sections.strips[1]);
        layoutMaster (sections.master);

        // The side inset is 40 px, or a quarter of the width where that is less: a row of 488
        // gives a crossfader of 408, one of 100 gives 50.
        crossfader.setBounds (sections.crossfader.reduced (juce::jmin (40, sections.crossfader.getWidth() / 4), 2));
    }

    // Stacks the rows from the top down. The row lambda shrinks the captured area, so its calls
    // must stay in visual order, and the fader and meter share whatever is left. Five knob rows,
    // the cue button and six 2 px gaps use 264 px; a strip 350 high is inset to 340, which leaves
    // 76 for the fader.
    void MixerPanel::layoutStrip (int deck, juce::Rectangle<int> area)
    {
        auto& strip = strips[(size_t) deck];
        area = area.reduced (4, 4).withTrimmedTop (2);

        const auto row = [&area] (int height) {
            auto r = area.removeFromTop (juce::jmin (height, area.getHeight()));
            area.removeFromTop (juce::jmin (2, area.getHeight()));
            return r;
        };

        // The kill button sits beside its band's knob on the side away from the
        // master section, so the two strips mirror each other.
        const bool killOnLeft = deck == 1;
        const auto knobWithKill = [killOnLeft] (juce::Rectangle<int> r, Knob& knob, ParamButton& kill) {
            // Cutting the kill area also narrows r, so this must come before the knob takes r as
            // its bounds. A row of 189 px gives the button 75 and the knob 114.
            auto killArea = killOnLeft ? r.removeFromLeft (r.getWidth() * 2 / 5) : r.removeFromRight (r.getWidth() * 2 / 5);
            knob.setBounds (r);
            // In a full 46 px row the 20 px button is centred at 13 and then moved down by 6, so
            // it spans 19 to 39 and still fits the row.
            kill.setBounds (killArea.withSizeKeepingCentre (killArea.getWidth(), juce::jmin (20, killArea.getHeight()))
                                .translated (0, 6));
        };

        strip.gain->setBounds (row (knobRowHeight));
        knobWithKill (row (knobRowHeight), *strip.eqHigh, *strip.killHigh);
        knobWithKill (row (knobRowHeight), *strip.eqMid, *strip.killMid);
        knobWithKill (row (knobRowHeight), *strip.eqLow, *strip.killLow);
        strip.filter->setBounds (row (knobRowHeight));
        strip.cue->setBounds (row (buttonHeight).reduced (6, 0));

        // Fader in the middle of what is left, the meter on the side facing the
        // master section.
        auto faderArea = area;
        // The column is 4 px wider than the meter, which leaves 2 px clear on either side once the
        // meter is centred in it.
        auto meterArea = deck == 0 ? faderArea.removeFromRight (meterWidth + 4) : faderArea.removeFromLeft (meterWidth + 4);
        strip.meter.setBounds (meterArea.withSizeKeepingCentre (juce::jmin (meterWidth, meterArea.getWidth()),
                                                                 meterArea.getHeight()));
        strip.fader->setBounds (faderArea.withSizeKeepingCentre (juce::jmin (36, faderArea.getWidth()), faderArea.getHeight()));
    }

    // Takes rows from both ends, and the meter fills the middle. Rows taken from the bottom stack
    // upwards, so quantize, taken first, ends up lowest and the readout sits just under the meter.
    // The five rows and their gaps use 196 px, leaving the meter 144 of an inset height of 340.
    void MixerPanel::layoutMaster (juce::Rectangle<int> area)
    {
        area = area.reduced (4, 4).withTrimmedTop (2);

        const auto take = [&area] (int height, bool fromBottom) {
            auto r = fromBottom ? area.removeFromBottom (juce::jmin (height, area.getHeight()))
                                : area.removeFromTop (juce::jmin (height, area.getHeight()));
            if (fromBottom)
                area.removeFromBottom (juce::jmin (2, area.getHeight()));
            else
                area.removeFromTop (juce::jmin (2, area.getHeight()));
            return r;
        };

        masterKnob.setBounds (take (50, false));
        quantizeButton.setBounds (take (buttonHeight, true).reduced (4, 0));
        cueVolKnob.setBounds (take (50, true));
        cueMixKnob.setBounds (take (50, true));
        limiterReadout.setBounds (take (14, true));
        masterMeter.setBounds (area.withSizeKeepingCentre (juce::jmin (22, area.getWidth()), area.getHeight()));
    }
}
