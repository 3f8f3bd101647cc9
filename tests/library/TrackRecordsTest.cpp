/*
 * Pins down the plain records of the library: the defaults of a new track, the text form of
 * sections, and the names and circle positions of keys. Section text is tested in each direction
 * against literal strings and then as a round trip, so parser and formatter are held to one
 * format. Parsing is lenient and skips what it can't read, while formatting forces a type outside
 * the range into it.
 */
#include <gtest/gtest.h>

#include "library/MusicalKey.h"
#include "library/Playlist.h"
#include "library/Section.h"
#include "library/Track.h"
#include "library/TrackTags.h"

namespace
{
    using Sections = std::vector<ql::Section>;

    /** Sections as plain pairs, which GoogleTest compares and prints. */
    std::vector<std::pair<double, int>> pairs (const Sections& sections)
    {
        std::vector<std::pair<double, int>> result;

        for (const auto& s : sections)
            result.emplace_back (s.time, (int) s.type);

        return result;
    }
}

TEST (TrackRecord, startsWithEveryMarkerEmptyAndNothingKnown)
{
    const ql::Track track;

    for (auto hotcue : track.hotcues)
        EXPECT_EQ (hotcue, -1.0);

    // Key 0 is C, so an unknown key needs a value outside the range; bpm, duration and energy use
    // 0 for unknown.
    EXPECT_EQ (track.key, -1);
    EXPECT_EQ (track.phraseStart, -1.0);
    EXPECT_EQ (track.kickStart, -1.0);
    EXPECT_EQ (track.kickEnd, -1.0);
    EXPECT_FALSE (track.analyzed);
    EXPECT_EQ (track.bpm, 0.0);
    EXPECT_EQ (track.duration, 0.0);
    EXPECT_EQ (track.energy, 0);
    EXPECT_EQ (track.playCount, 0);
    EXPECT_EQ (track.added, 0);
    EXPECT_TRUE (track.sections.empty());

    const ql::TrackTags tags;
    EXPECT_TRUE (tags.title.isEmpty());
    EXPECT_EQ (tags.duration, 0.0);
}

TEST (SectionText, parsesItemsInTextOrderAndSkipsMalformedOnes)
{
    const struct { const char* text; Sections expected; } cases[] = {
        { "I:0.000,M:32.500", { { 0.0, ql::intro }, { 32.5, ql::main } } },
        { "", {} },
        { ",,,", {} },
        { "X:1.000", {} },                          // unknown letter
        { "m:1.000", {} },                          // letters are upper case
        { "M1.000", {} },                           // no colon in second place
        { "M", {} },
        { "M:", { { 0.0, ql::main } } },            // no number reads as 0
        { "M:abc", { { 0.0, ql::main } } },
        { "O:90.250,B:10.000,B:10.000", { { 90.25, ql::outro }, { 10.0, ql::breakdown }, { 10.0, ql::breakdown } } },
        { "U:1.5,,D:2.25", { { 1.5, ql::buildUp }, { 2.25, ql::drop } } },
        { "X:1,D:7.125,I:", { { 7.125, ql::drop }, { 0.0, ql::intro } } },
        { "D:-4.000", { { -4.0, ql::drop } } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pairs (ql::parseSections (c.text)), pairs (c.expected)) << "text: \"" << c.text << "\"";
}

TEST (SectionText, formatsThreeDecimalsAndClampsTheType)
{
    // Type 9 is written as the last letter, O, and type -2 as the first, I. The sections keep the
    // order given, even when their times run backwards.
    const struct { Sections sections; const char* expected; } cases[] = {
        { {}, "" },
        { { { 0.0, ql::intro }, { 32.5, ql::main } }, "I:0.000,M:32.500" },
        { { { 32.512, ql::main } }, "M:32.512" },
        { { { 1.0, 9 } }, "O:1.000" },
        { { { 1.0, -2 } }, "I:1.000" },
        { { { 5400.25, ql::breakdown }, { 1.0, ql::buildUp } }, "B:5400.250,U:1.000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ql::formatSections (c.sections), juce::String (c.expected));
}

TEST (SectionText, roundTripsEveryTypeAtMillisecondTimes)
{
    Sections sections;

    // Multiples of 16.125 are exact in binary and need no more than three decimals, so the times
    // can be compared for equality after the trip through text.
    for (int type = 0; type < 6; ++type)
        sections.push_back ({ type * 16.125, type });

    const auto text = ql::formatSections (sections);
    EXPECT_EQ (text, "I:0.000,M:16.125,B:32.250,U:48.375,D:64.500,O:80.625");
    EXPECT_EQ (pairs (ql::parseSections (text)), pairs (sections));
    EXPECT_EQ (ql::formatSections (ql::parseSections (text)), text);
}

TEST (MusicalKey, namesWheelNamesAndCirclePositions)
{
    // Each step round the circle is seven semitones, so a major sits at key x 7 mod 12: Eb is 3 x
    // 7 = 21, position 9, shown as 10d. Numbers outside 0 to 23 give empty names.
    const struct { int key; const char* name; const char* wheel; } cases[] = {
        { 0, "C", "1d" },   { 7, "G", "2d" },   { 2, "D", "3d" },  { 3, "Eb", "10d" },
        { 5, "F", "12d" },  { 11, "B", "6d" },  { 6, "F#", "7d" }, { 21, "Am", "1m" },
        { 16, "Em", "2m" }, { 13, "C#m", "5m" }, { 12, "Cm", "10m" }, { 23, "Bm", "3m" },
        { -1, "", "" },     { 24, "", "" },     { 1000, "", "" },  { -13, "", "" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ql::getKeyName (c.key), juce::String (c.name)) << c.key;
        EXPECT_EQ (ql::getKeyWheelName (c.key), juce::String (c.wheel)) << c.key;
    }
}

TEST (MusicalKey, minorKeysShareTheirRelativeMajorsPosition)
{
    for (int major = 0; major < 12; ++major)
    {
        // The relative minor has its root nine semitones up: Eb, 3, gives (3 + 9) % 12 = 0 and so
        // key 12, C minor.
        const auto relativeMinor = 12 + (major + 9) % 12;
        EXPECT_EQ (ql::getCirclePosition (relativeMinor), ql::getCirclePosition (major)) << major;
        // Going up a fifth moves one place on, and the modulo covers the wrap: F at position 11
        // leads to C at position 0.
        EXPECT_EQ (ql::getCirclePosition ((major + 7) % 12), (ql::getCirclePosition (major) + 1) % 12) << major;
    }
}
