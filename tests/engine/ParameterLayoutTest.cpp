/*
 * Checks the plugin's parameter list against a table written out by hand, then the helpers behind
 * it. The first test walks the processor's parameters and the table in step, so position matters
 * as much as content. The others look parameters up by id and check steps, skews, the EQ curve and
 * display texts. Each test that needs a processor builds its own, so no values carry over from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"

namespace
{
    // The id and name are strings because they are joined at run time; kind and choices point at
    // string literals, which outlive the table.
    struct ParamRow
    {
        std::string id;
        std::string name;
        float minimum, maximum, defaultValue;
        const char* kind; // "float", "bool", "choice"
        const char* choices;
    };

    // The whole table, in layout order.
    std::vector<ParamRow> expectedLayout()
    {
        std::vector<ParamRow> rows;

        // Deck A's 17 rows come first, then deck B's 17, then the 6 shared ones, which makes 40.
        for (auto [suffix, letter] : { std::pair { "_a", "A" }, std::pair { "_b", "B" } })
        {
            // The init-captures turn the two literals into std::string, so the + below joins text:
            // "gain" with "_a" gives "gain_a", and "A" with "Gain" gives "A Gain".
            const auto add = [&rows, suffix = std::string (suffix), letter = std::string (letter)] (const char* base, const char* name, float lo, float hi,
                                                                                                     float def, const char* kind, const char* choices = "")
            {
                rows.push_back ({ base + suffix, letter + " " + name, lo, hi, def, kind, choices });
            };

            add ("gain", "Gain", -12, 12, 0, "float");
            add ("eqHigh", "EQ High", -40, 6, 0, "float");
            add ("eqMid", "EQ Mid", -40, 6, 0, "float");
            add ("eqLow", "EQ Low", -40, 6, 0, "float");
            add ("killHigh", "Kill High", 0, 1, 0, "bool");
            add ("killMid", "Kill Mid", 0, 1, 0, "bool");
            add ("killLow", "Kill Low", 0, 1, 0, "bool");
            add ("filter", "Filter", -1, 1, 0, "float");
            add ("fader", "Fader", 0, 1, 1, "float");
            add ("cue", "Cue", 0, 1, 0, "bool");
            add ("tempo", "Tempo", -1, 1, 0, "float");
            // For a choice the range counts list positions: four entries give 0 to 3, and default
            // 1 is "8%".
            add ("tempoRange", "Tempo Range", 0, 3, 1, "choice", "4%,8%,16%,50%");
            add ("keylock", "Keylock", 0, 1, 0, "bool");
            add ("fxOn", "FX On", 0, 1, 0, "bool");
            add ("fxType", "FX Type", 0, 5, 0, "choice", "Echo,Reverb,Roll,Gate,Flanger,Crush");
            add ("fxParam", "FX Param", 0, 1, 0.5f, "float");
            add ("fxAmount", "FX Amount", 0, 1, 0.6f, "float");
        }

        rows.push_back ({ "xfader", "Crossfader", 0, 1, 0.5f, "float", "" });
        rows.push_back ({ "xfCurve", "Crossfader Curve", 0, 2, 1, "choice", "Smooth,Power,Cut" });
        rows.push_back ({ "master", "Master", -40, 6, 0, "float", "" });
        rows.push_back ({ "cueMix", "Cue Mix", 0, 1, 0, "float", "" });
        rows.push_back ({ "cueVol", "Cue Volume", -40, 6, 0, "float", "" });
        rows.push_back ({ "quantize", "Quantize", 0, 1, 1, "bool", "" });
        return rows;
    }
}

TEST (ParameterLayout, holdsEveryParameterInOrderWithItsRangeDefaultAndChoices)
{
    SornProcessor processor;
    const auto& params = processor.getParameters();
    const auto expected = expectedLayout();

    // Fatal on a mismatch, because the loop indexes params by the table's size.
    ASSERT_EQ ((size_t) params.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& row = expected[i];
        SCOPED_TRACE (row.id);

        // The pointer is used straight after this, so a parameter of another class has to end the
        // test here.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), juce::String (row.id));
        EXPECT_EQ (ranged->getName (100), juce::String (row.name));

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        // getDefaultValue() is normalised, so it is converted back to the parameter's own unit
        // first. A gain default stored as 0.5 in a linear -12 to 12 range comes back as 0 dB.
        EXPECT_NEAR (range.convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1.0e-6f);

        const juce::String kind (row.kind);

        if (kind == "bool")
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
        else if (kind == "choice")
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (choice, nullptr);
            // Order counts as well as wording, since a choice's value is an index into this list.
            EXPECT_EQ (choice->choices.joinIntoString (","), juce::String (row.choices));
        }
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
    }
}

TEST (ParameterLayout, stepsAndSkewsMatchTheTable)
{
    SornProcessor processor;
    const auto range = [&] (const char* id) { return processor.parameters.getParameterRange (id); };

    EXPECT_FLOAT_EQ (range ("gain_a").interval, 0.01f);
    EXPECT_FLOAT_EQ (range ("filter_b").interval, 0.001f);
    EXPECT_FLOAT_EQ (range ("fader_a").interval, 0.001f);
    EXPECT_FLOAT_EQ (range ("tempo_a").interval, 0.0001f);
    EXPECT_FLOAT_EQ (range ("fxParam_a").interval, 0.001f);
    EXPECT_FLOAT_EQ (range ("xfader").interval, 0.001f);
    EXPECT_FLOAT_EQ (range ("master").interval, 0.01f);
    // In a JUCE range that is not symmetric, skew 2 makes the position the square of the
    // proportion. From -40 to 6, 0 dB has proportion 40/46 = 0.87 and so sits at about 0.76 of the
    // travel.
    EXPECT_FLOAT_EQ (range ("master").skew, 2.0f);
    EXPECT_FLOAT_EQ (range ("cueVol").skew, 2.0f);
    // An interval of zero means the range does not snap to steps.
    EXPECT_FLOAT_EQ (range ("cueMix").interval, 0.0f);
}

TEST (ParameterLayout, eqMappingPutsZeroDbAtTheMiddleAndIsQuadraticBelow)
{
    struct Case { float normalised; float db; };

    // These points fit 12 * (n - 0.5) dB from the middle up and -40 * (1 - sqrt (2n)) dB below it.
    // For n = 0.405, sqrt (0.81) = 0.9, which gives -4 dB. Both directions are checked, so the two
    // functions must stay inverses.
    for (auto c : { Case { 0.5f, 0.0f }, Case { 1.0f, 6.0f }, Case { 0.75f, 3.0f }, Case { 0.0f, -40.0f },
                    Case { 0.25f, -40.0f * (1.0f - std::sqrt (0.5f)) }, Case { 0.125f, -20.0f }, Case { 0.405f, -4.0f } })
    {
        SCOPED_TRACE (c.normalised);
        EXPECT_NEAR (ql::eqNormalisedToDb (c.normalised), c.db, 1.0e-4f);
        EXPECT_NEAR (ql::eqDbToNormalised (c.db), c.normalised, 1.0e-4f);
    }

    // Through the parameter itself, as the knob uses it.
    SornProcessor processor;
    auto* eqLow = processor.parameters.getParameter ("eqLow_b");
    EXPECT_NEAR (eqLow->convertFrom0to1 (0.5f), 0.0f, 1.0e-6f);
    EXPECT_NEAR (eqLow->convertFrom0to1 (0.25f), -11.7157f, 1.0e-3f);
    // The bottom of the travel reads as "-inf" although its value in the table is -40 dB.
    EXPECT_EQ (eqLow->getText (0.0f, 100), "-inf");

    // The sweep crosses the joint at 0.5, where the two halves of the curve meet.
    for (float v = 0.0f; v <= 1.0f; v += 0.01f)
        EXPECT_NEAR (ql::eqDbToNormalised (ql::eqNormalisedToDb (v)), v, 1.0e-5f);
}

TEST (ParameterLayout, valueTextsReadAsTheDjExpects)
{
    struct Case { const char* id; float value; const char* text; };

    SornProcessor processor;

    // Several rows sit at the edge of a rule: -39.99 dB reads "-inf" but -39.98 reads "-40.0", and
    // a filter at -0.004 is still "Off". The cue mix names the cue share first, so 0.3 reads
    // "70/30".
    for (auto c : { Case { "master", -40.0f, "-inf" }, Case { "gain_a", 12.0f, "+12.0" }, Case { "gain_a", 0.0f, "0.0" },
                    Case { "gain_b", -12.0f, "-12.0" }, Case { "eqHigh_a", 3.5f, "+3.5" }, Case { "eqMid_a", -39.99f, "-inf" },
                    Case { "cueVol", -39.98f, "-40.0" }, Case { "filter_a", -0.004f, "Off" }, Case { "filter_a", -0.5f, "LP 50" },
                    Case { "filter_b", 0.03f, "HP 3" }, Case { "filter_b", 1.0f, "HP 100" }, Case { "cueMix", 0.005f, "Cue" },
                    Case { "cueMix", 0.995f, "Master" }, Case { "cueMix", 0.5f, "50/50" }, Case { "cueMix", 0.3f, "70/30" },
                    Case { "fader_a", 0.5f, "50%" }, Case { "fxAmount_b", 0.6f, "60%" }, Case { "fxParam_a", 0.005f, "1%" } })
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto* param = processor.parameters.getParameter (c.id);
        ASSERT_NE (param, nullptr);
        // getText() expects a normalised value, so the case's value is converted first.
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 100), juce::String (c.text));
    }

    // The unit is held in the label, which is why the texts above carry no "dB".
    EXPECT_EQ (processor.parameters.getParameter ("gain_a")->getLabel(), "dB");
}

TEST (ParameterLayout, helpersNameDecksAndEffects)
{
    EXPECT_EQ (ql::makeDeckParamId ("gain", 0), "gain_a");
    EXPECT_EQ (ql::makeDeckParamId ("gain", 1), "gain_b");
    EXPECT_EQ (ql::getDeckLetter (0), "A");
    EXPECT_EQ (ql::getDeckLetter (1), "B");
    // An index past the second deck still gives "B".
    EXPECT_EQ (ql::getDeckLetter (2), "B");
    EXPECT_EQ (ql::getFxTypeNames().joinIntoString (","), "Echo,Reverb,Roll,Gate,Flanger,Crush");
}
