/*
 * Checks the text shown beside the effect knobs, given an effect type and a knob position from 0
 * to 1. Two tables of expected strings drive the plain text functions, so no window or audio is
 * needed. Each failure prints the input that caused it.
 */
#include "ui/FxKnobText.h"

#include <gtest/gtest.h>

namespace
{
    TEST (FxKnobText, beatLengthsReadAsMusiciansWriteThem)
    {
        // Lengths below one beat read as fractions and longer ones as whole numbers, so 1.4 beats
        // comes out as "1".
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
        // Mostly the ends of each knob's range. Types 6 and -1 must give empty texts, not a
        // failure.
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
}
