/*
 * Tests a level meter that maps amplitude to a decibel scale, lets the bar fall and the peak hold
 * a little further with each update, and draws both as coloured segments. Time passes only through
 * calls to setLevels(), so the tests step it exactly, without a timer. Some read the numbers,
 * others the pixels of a snapshot, and the last one checks that partial repaints keep up with
 * both.
 */
#include "ui/LevelMeter.h"
#include "ui/Theme.h"

#include "ui/UiTestHarness.h"

#include <gtest/gtest.h>

using ql::test::coloursClose;

namespace
{
    TEST (LevelMeter, burstFallsBackAndThePeakHoldsThenSinks)
    {
        ql::LevelMeter meter;
        // The scale runs from -60 to +3 dB, 63 dB in all, so 0 dB sits at 60/63, about 0.952.
        const auto zeroDb = 60.0f / 63.0f;

        meter.setLevels (1.0f, 1.0f);
        EXPECT_NEAR (meter.getLevel (0), zeroDb, 1.0e-6f);
        EXPECT_NEAR (meter.getPeak (0), zeroDb, 1.0e-6f);

        for (int update = 1; update <= 60; ++update)
        {
            meter.setLevels (0.0f, 0.0f);

            // The bar drops 0.025 an update and stops at 0, which it reaches at update 39.
            EXPECT_NEAR (meter.getLevel (0), juce::jmax (0.0f, zeroDb - 0.025f * (float) update), 1.0e-5f) << update;
            // The peak holds through update 39 and then loses 0.01 each time: at update 60 it has
            // sunk by 0.21, to about 0.742.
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
            // A new meter for each case, since levels fall gradually and an earlier loud input
            // would still show in a quieter one.
            ql::LevelMeter meter (true);
            meter.setLevels (c.input, 0.0f);
            EXPECT_NEAR (meter.getLevel (0), c.expected, 1.0e-4f) << c.input;
            EXPECT_EQ (meter.getLevel (1), 0.0f);
        }
    }

    // Centre pixel of segment j (1 = bottom) in a meter of the given height.
    juce::Point<int> segmentCentre (int x, int height, int j)
    {
        // 24 segments share the height inside a one-pixel border. At height 122 the pitch is 5,
        // four pixels of segment and one of gap, and segment 1 has its centre at y = 118.
        const auto pitch = (float) (height - 2) / 24.0f;
        return { x, (int) ((float) height - 1.0f - (float) j * pitch + 0.5f + (pitch - 1.0f) / 2.0f) };
    }

    TEST (LevelMeter, litSegmentsTakeTheirZoneColours)
    {
        ql::LevelMeter meter (true);
        meter.setBounds (0, 0, 21, 122);
        // -6 dB is 54/63 of the scale, or 20.6 of 24 segments, and 0 dB is 22.9, which light 21
        // and 23.
        meter.setLevels (0.5012f, 1.0f); // -6 dB left (21 segments), 0 dB right (23 segments)

        const auto image = ql::test::snapshotToArtefact (meter, "level-meter-stereo");
        const juce::Colour green (0xff4fd18b), red (0xffff3030);

        struct Case { int x, segment; juce::Colour expected; };
        // x 5 lies in the left bar and x 15 in the right. The rows sit on both sides of each
        // colour change and of each bar's end: segment 22 is off on the left but lit on the right.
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

        // After 20 updates the bar is at 0.952 - 0.5 = 0.452, about 11 segments, while the peak is
        // still holding at segment 23. Segment 20 lies between them and must be dark.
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

    TEST (LevelMeter, theScreenFollowsTheMeterUntilSilenceAndThenStaysStill)
    {
        struct Case { const char* what; float burst; bool stereo; };
        const Case cases[] = {
            { "a 0 dB burst on a deck meter", 1.0f, false },
            { "a -25 dB burst on the master meter", 0.056f, true },   // the peak alone lights a segment
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            ql::LevelMeter meter (c.stereo);
            meter.setBounds (0, 0, 21, 122);
            // JUCE ignores repaint requests from a component that isn't visible, and the mirror
            // depends on those requests.
            meter.setVisible (true);
            ql::test::RepaintMirror screen (meter);

            meter.setLevels (c.burst, c.burst);

            // The bar falls in 40 updates, the peak holds 40 and sinks 0.01 an update.
            for (int update = 0; update < 200; ++update)
            {
                // Applies the pending repaints before comparing, so the first pass checks the
                // burst itself and later ones each step of the fall.
                screen.flush();

                if (const auto at = ql::test::findDifference (screen.getScreen(), screen.paintFresh()))
                {
                    ql::test::writeArtefact (screen.getScreen(), "level-meter-stale");
                    FAIL() << "the screen keeps " << at->pixels << " stale pixels within " << at->bounds.toString() << " after update " << update;
                }

                meter.setLevels (0.0f, 0.0f);
            }

            EXPECT_EQ (meter.getPeak (0), 0.0f);

            // Silence on a silent meter asks for no painting at all.
            screen.flush();
            meter.setLevels (0.0f, 0.0f);
            EXPECT_TRUE (screen.getDirty().isEmpty());
        }
    }
}
