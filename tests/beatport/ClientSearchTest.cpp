/*
 * Checks how Beatport's JSON becomes Track values without any network: the static parsers of
 * Client are called on literal text and the resulting fields compared. The two helpers feed a
 * whole reply body or a single track object to those parsers, so the tables hold just input and
 * expected output. The tests share no state and can run in any order.
 */
#include "beatport/Client.h"

#include <gtest/gtest.h>

using ql::beatport::Client;

namespace
{
    std::vector<juce::String> titles (const juce::String& body)
    {
        std::vector<juce::String> result;

        for (const auto& track : Client::parseSearchReply (body))
            result.push_back (track.title);

        return result;
    }

    // Goes around parseSearchReply, which skips elements without id and title, so that rows giving
    // a single other field can still be examined.
    Client::Track parse (const char* json)
    {
        return Client::parseTrack (juce::JSON::parse (json));
    }
}

TEST (ClientSearch, findsTheTrackListInEveryAcceptedShape)
{
    struct Case { const char* body; std::vector<juce::String> titles; };
    // Two rows fix the order of lookup: a list inside "tracks" wins over an outer "results", but a
    // "tracks" object without a list, here just a count, lets the lookup go on to "results".
    const Case cases[] {
        { R"({"tracks":[{"id":1,"name":"A"}]})", { "A" } },
        { R"({"results":[{"id":1,"name":"A"},{"id":2,"name":"B"}]})", { "A", "B" } },
        { R"([{"id":1,"name":"A"}])", { "A" } },
        { R"({"data":{"tracks":[{"id":1,"name":"Nested"}]}})", { "Nested" } },
        { R"({"tracks":{"results":[{"id":1,"name":"Inner"}]},"results":[{"id":2,"name":"Outer"}]})", { "Inner" } },
        { R"({"tracks":{"count":0},"results":[{"id":2,"name":"Outer"}]})", { "Outer" } },
        { R"({"count":3})", {} },
        { "not json", {} },
        { "", {} },
        // Elements that are no object, or have neither id nor title, are skipped.
        { R"([1,"x",[{"id":4}],{"id":0,"name":""},{"id":0,"name":"Kept"},{"id":"12"}])", { "Kept", "" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (titles (c.body), c.titles) << c.body;

    // A quoted id is read as a number, which is why the last element of the table above is kept
    // although its title is empty.
    EXPECT_EQ (Client::parseSearchReply (R"([{"id":"12"}])").at (0).id, 12);
    // This is 2^53 + 1, which no double can hold; an id that passed through floating point would
    // come back as 9007199254740992.
    EXPECT_EQ (Client::parseSearchReply (R"([{"track_id":9007199254740993}])").at (0).id, 9007199254740993LL);
}

TEST (ClientSearch, readsTrackFieldsByTheirPreferredKeys)
{
    const auto track = parse (R"({
        "id": 42, "name": "  Title  ", "mix_name": "Extended Mix",
        "artists": [{"name":"A"},{"artist_name":"B"},{"name":"A"},{"name":""}],
        "remixers": [{"name":"R"}],
        "genre": {"genre_name":"Techno"},
        "key": {"name":"A min", "key_name":"8A"},
        "release": {"name":"The EP", "label": {"name":"Lbl"}, "image": {"uri":"https://img/x.jpg"}},
        "sample_url": "https://s/clip.mp3", "bpm": 124.5,
        "length_ms": 0, "length": "6:05",
        "sample_start_ms": 1000, "sample_end_ms": "121000"
    })");

    EXPECT_EQ (track.id, 42);
    EXPECT_EQ (track.title, "Title");
    EXPECT_EQ (track.getDisplayTitle(), "Title (Extended Mix)");
    // Four entries give two names: the second A is a duplicate, the empty name is dropped, and B
    // is read from artist_name.
    EXPECT_EQ (track.artists, "A, B");
    EXPECT_EQ (track.remixers, "R");
    EXPECT_EQ (track.genre, "Techno");
    EXPECT_EQ (track.key, "A min");
    EXPECT_EQ (track.release, "The EP");
    EXPECT_EQ (track.label, "Lbl");
    EXPECT_EQ (track.imageUrl, "https://img/x.jpg");
    EXPECT_EQ (track.previewUrl, "https://s/clip.mp3");
    EXPECT_DOUBLE_EQ (track.bpm, 124.5);
    // A length_ms of 0 counts as unknown, so the text is read instead: (6 * 60 + 5) * 1000 =
    // 365000.
    EXPECT_EQ (track.lengthMs, 365000);
    EXPECT_EQ (track.sampleStartMs, 1000);
    EXPECT_EQ (track.sampleEndMs, 121000);
    EXPECT_EQ (track.getPreviewSourceId(), "beatport:42");
}

TEST (ClientSearch, fallsBackToFlatKeysAndIgnoresUnusableValues)
{
    // The pointer to member lets one loop check a different field in each row. It fits
    // juce::String fields only, so lengths have a table of their own.
    struct Case { const char* json; juce::String Client::Track::* field; juce::String expected; };
    // An empty or blank value passes the turn to the next key, as "name" does to "title". A "name"
    // that holds an object doesn't: the title stays empty although "track_name" has text.
    const Case cases[] {
        { R"({"artists":"Plain Name"})", &Client::Track::artists, "Plain Name" },
        { R"({"artists":[],"artist_name":"Flat"})", &Client::Track::artists, "Flat" },
        { R"({"artist_name":"Flat"})", &Client::Track::artists, "Flat" },
        { R"({"key":"11B"})", &Client::Track::key, "11B" },
        { R"({"key_name":"3A"})", &Client::Track::key, "3A" },
        { R"({"label_name":"Flat Label","release":{"label":{"name":"Inner"}}})", &Client::Track::label, "Flat Label" },
        { R"({"genres":[{"name":"House"},{"name":"Tech House"}]})", &Client::Track::genre, "House, Tech House" },
        { R"({"release_name":"Top level"})", &Client::Track::release, "" },
        { R"({"release_image_uri":"https://r.jpg","image":"not an object"})", &Client::Track::imageUrl, "https://r.jpg" },
        { R"({"image":{"uri":"https://own.jpg"}})", &Client::Track::imageUrl, "https://own.jpg" },
        { R"({"preview_url":"  ","sample":"https://s.mp3"})", &Client::Track::previewUrl, "https://s.mp3" },
        { R"({"name":{"x":1},"track_name":"Second"})", &Client::Track::title, "" },
        { R"({"name":"","title":"Third"})", &Client::Track::title, "Third" },
        { R"({"name":"T","mix_name":""})", &Client::Track::mix, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parse (c.json).*(c.field), c.expected) << c.json;

    EXPECT_EQ (parse (R"({"name":"T"})").getDisplayTitle(), "T");
}

TEST (ClientSearch, lengthComesFromMillisecondsOrAMinutesSecondsText)
{
    struct Case { const char* json; int lengthMs; };
    // Milliseconds above zero win and are cut, not rounded. Text needs a colon, so "365" gives 0,
    // while a side without a number counts as zero: "x:30" is 30 s and "4:" is 240 s.
    const Case cases[] {
        { R"({"length_ms":215000.9})", 215000 },
        { R"({"duration_ms":1000,"length":"9:00"})", 1000 },
        { R"({"length_ms":0,"length":"6:05"})", 365000 },
        { R"({"length":"365"})", 0 },
        { R"({"length":"x:30"})", 30000 },
        { R"({"length":"4:"})", 240000 },
        { R"({})", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parse (c.json).lengthMs, c.lengthMs) << c.json;
}
