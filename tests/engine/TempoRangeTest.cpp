/*
 * Pins the tempo range lookup to a table of expected percents.
 */
#include <gtest/gtest.h>

#include "engine/TempoRange.h"

TEST (TempoRange, choicesGiveTheirPercentAndIndicesOutsideTakeTheNearestEnd)
{
    struct Case { int index; float percent; };
    // The last choice is 3, so 4 catches an off-by-one at the upper end.
    const Case cases[] = { { -5, 4.0f }, { 0, 4.0f }, { 1, 8.0f }, { 2, 16.0f }, { 3, 50.0f }, { 4, 50.0f }, { 99, 50.0f } };

    for (const auto& c : cases)
        EXPECT_EQ (ql::getTempoRangePercent (c.index), c.percent) << "index " << c.index;
}
