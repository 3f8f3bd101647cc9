/*
 * Checks both directions of the text that carries dragged tracks: makeTrackDragDescription turns a
 * list of paths into a prefix followed by one line a path, and parseTrackDragDescription turns
 * that back into the list. The first test fixes the exact text for plain paths, the second sends
 * awkward paths through both functions, and the third gives the parser text that was not built by
 * the writer.
 */
#include "browser/TrackDragDescription.h"

#include <gtest/gtest.h>

namespace
{
    TEST (TrackDragDescription, plainPathsAreWrittenAsTheyStandOnePerLine)
    {
        // The percent sign stays as it is here, so a plain path is not escaped.
        EXPECT_EQ (ql::makeTrackDragDescription ({ "/m/b.wav", "/m/a 100%.flac" }).toString(),
                   juce::String ("ql-tracks\n/m/b.wav\n/m/a 100%.flac"));
        EXPECT_EQ (ql::makeTrackDragDescription ({}).toString(), juce::String ("ql-tracks\n"));
    }

    TEST (TrackDragDescription, everyPathComesBackWholeAndInOrder)
    {
        // Line breaks inside a path would split it in two, and a path that itself starts with
        // "file:" must not be taken for an escaped one.
        const juce::StringArray cases[] {
            { "/m/one.wav" },
            { "/m/line\nbreak.wav", "/m/after.wav" },
            { "/m/carriage\rreturn.wav", "/m/both\r\n.wav" },
            { "/m/file:odd.wav", "file:relative.wav", "FILE://upper.wav" },
            { "/m/caf\xc3\xa9 %41 #?&.wav", "/m/\xe2\x99\xab tune.flac" },
            { "/m/ trailing space .wav", "/m/\tleading tab.wav" },
        };

        for (const auto& paths : cases)
        {
            juce::StringArray expected;

            for (const auto& p : paths)
                expected.add (juce::String::fromUTF8 (p.toRawUTF8()));

            const auto description = ql::makeTrackDragDescription (expected);
            // The prefix is cut off so that the count below sees path lines only.
            const auto body = description.toString().substring (ql::trackDragPrefix.length());
            // One line a path, whatever the path holds.
            EXPECT_FALSE (body.containsChar ('\r')) << body;
            EXPECT_EQ (juce::StringArray::fromLines (body).size(), expected.size()) << body;
            EXPECT_EQ (ql::parseTrackDragDescription (description), expected) << body;
        }
    }

    TEST (TrackDragDescription, aDescriptionWithoutThePrefixOrWithoutPathsCarriesNoTracks)
    {
        // Blank lines are skipped and CRLF endings accepted, but the prefix must match in case.
        const struct { juce::var description; juce::StringArray paths; } cases[] {
            { "ql-tracks\n/a/one.wav\n\n  \n/b/two.flac\n", { "/a/one.wav", "/b/two.flac" } },
            { "ql-tracks\n/a/one.wav\r\n/b/two.wav", { "/a/one.wav", "/b/two.wav" } },
            { "ql-tracks\n\n \n\t", {} },
            { "ql-tracks", {} },
            { "QL-TRACKS\n/a/one.wav", {} },
            { "/a/one.wav", {} },
            { juce::var (42), {} },
            { juce::var(), {} },
        };

        for (const auto& c : cases)
            EXPECT_EQ (ql::parseTrackDragDescription (c.description), c.paths) << c.description.toString();
    }
}
