/*
 * Runs a track search against the Beatport catalogue and turns its JSON reply into Track values.
 * runSearch sends the query and hands a 2xx body to parseSearchReply, which finds the track list
 * in it and gives each object there to parseTrack. The helpers accept several keys for one field
 * and several shapes for one value (plain text, object or list), so an absent field leaves a
 * member empty or zero instead of failing the whole reply. They share no state.
 */
#include "beatport/Client.h"

#include "beatport/ClientCore.h"

#include <limits>

namespace ql::beatport
{
    namespace
    {
        // Lets an empty list or an empty text pass as absent, so that a later key gets its turn:
        // with "artists" set to [] and "artist_name" set to "Ana", getFirstProperty moves on and
        // returns "Ana".
        bool isUsable (const juce::var& value)
        {
            if (value.isArray())
                return value.size() > 0;

            if (isJsonObject (value))
                return true;

            return getScalarText (value).isNotEmpty();
        }

        /** The value of the first key that holds something: a non-empty scalar, any
            object, or a non-empty array. */
        juce::var getFirstProperty (const juce::var& item, std::initializer_list<const char*> keys)
        {
            for (auto* key : keys)
            {
                const auto value = getProperty (item, key);

                if (isUsable (value))
                    return value;
            }

            // A void value tells the caller that no key matched; readLength and parseTrack test
            // for it with isVoid.
            return {};
        }

        // Reduces a name in any of its shapes to one text. A list is handled by recursion on its
        // elements, so objects and plain strings can both stand in it: two objects named "Ana" and
        // "Ben" give "Ana, Ben". An object gives the first non-empty text among nameKeys, in the
        // order given.
        juce::String getName (const juce::var& value, std::initializer_list<const char*> nameKeys)
        {
            if (auto* array = value.getArray())
            {
                juce::StringArray names;

                for (const auto& element : *array)
                {
                    const auto name = getName (element, nameKeys);

                    // The second argument of contains is ignoreCase, so exact repeats are dropped
                    // while "Ana" and "ANA" both stay. Skipping empty names avoids stray commas in
                    // the joined text.
                    if (name.isNotEmpty() && ! names.contains (name, false))
                        names.add (name);
                }

                return names.joinIntoString (", ");
            }

            if (isJsonObject (value))
            {
                for (auto* key : nameKeys)
                {
                    const auto text = getScalarText (getProperty (value, key));

                    if (text.isNotEmpty())
                        return text;
                }

                return {};
            }

            return getScalarText (value);
        }

        // Reads the digits at the start of the text and stops at the first other character: "30
        // min" gives 30, while an empty text or one that starts with a space gives 0.
        int leadingNumber (const juce::String& text)
        {
            int value = 0;

            for (auto c : text)
            {
                if (c < '0' || c > '9')
                    break;

                value = value * 10 + (int) (c - '0');

                // Keeps the next multiplication within an int: a value that goes on is at most
                // 100000000, so the following digit can bring it to 1000000009 at most.
                if (value > 100000000)
                    break;
            }

            return value;
        }

        // Prefers a length in milliseconds. One that is absent, zero or negative falls through to
        // a text such as "6:30", which gives (6 * 60 + 30) * 1000 = 390000. Without a colon in
        // that text the length is 0.
        int32_t readLength (const juce::var& item)
        {
            const auto millis = getFirstProperty (item, { "length_ms", "duration_ms" });

            // The limit is applied while the value is still a double, because converting a double
            // outside the int32_t range is undefined behaviour.
            if (! millis.isVoid() && (double) millis > 0.0)
                return (int32_t) juce::jmin ((double) std::numeric_limits<int32_t>::max(), (double) millis);

            const auto text = getScalarText (getProperty (item, "length"));

            if (! text.containsChar (':'))
                return 0;

            const auto minutes = leadingNumber (text.upToFirstOccurrenceOf (":", false, false));
            const auto seconds = leadingNumber (text.fromFirstOccurrenceOf (":", false, false));
            // Worked out in 64 bits, since leadingNumber can return values whose product with
            // 60000 overflows an int; the result is then held at the int32_t maximum.
            return (int32_t) juce::jmin ((int64_t) std::numeric_limits<int32_t>::max(),
                                         ((int64_t) minutes * 60 + seconds) * 1000);
        }

        // Looks for an image object on the release first, then on the item, and falls back to the
        // flat address fields when neither has one. An image object settles the matter: if it
        // lacks a "uri", the flat fields are not tried.
        juce::String readImageUrl (const juce::var& item)
        {
            const auto release = getProperty (item, "release");
            auto image = isJsonObject (release) ? getProperty (release, "image") : juce::var();

            if (! isJsonObject (image))
                image = getProperty (item, "image");

            if (! isJsonObject (image))
                return getScalarText (getFirstProperty (item, { "release_image_uri", "image_uri" }));

            return getScalarText (getProperty (image, "uri"));
        }

        /** The track list of a reply: a bare array, or the first list found under
            "tracks", "results" or "data", searching nested objects depth first. */
        juce::var findTrackList (const juce::var& value)
        {
            if (value.isArray())
                return value;

            for (auto* key : { "tracks", "results", "data" })
            {
                const auto child = getProperty (value, key);

                // An empty list ends the search too, so an empty "tracks" wins over a filled
                // "results".
                if (child.isArray())
                    return child;

                if (isJsonObject (child))
                {
                    // A nested object without a list doesn't end the search; the loop goes on to
                    // the next key of this level.
                    const auto found = findTrackList (child);

                    if (found.isArray())
                        return found;
                }
            }

            return {};
        }
    }

    //==============================================================================
    juce::String Client::Track::getDisplayTitle() const
    {
        // Title "Night" with mix "Dub" gives "Night (Dub)"; without a mix there are no empty
        // brackets.
        return mix.isEmpty() ? title : title + " (" + mix + ")";
    }

    juce::String Client::Track::getPreviewSourceId() const
    {
        return "beatport:" + juce::String (id);
    }

    // Accepts both nested objects and flat fields; the order of the keys in each call is their
    // precedence. It rejects nothing itself: an item without known keys comes back with id 0 and
    // an empty title, which parseSearchReply then filters out.
    Client::Track Client::parseTrack (const juce::var& item)
    {
        Track track;
        track.id = (int64_t) static_cast<juce::int64> (getFirstProperty (item, { "id", "track_id" }));
        track.title = getScalarText (getFirstProperty (item, { "name", "track_name", "title" }));
        track.mix = getScalarText (getFirstProperty (item, { "mix_name", "mix" }));
        track.artists = getName (getFirstProperty (item, { "artists", "artist_name" }), { "name", "artist_name" });
        track.remixers = getName (getProperty (item, "remixers"), { "name", "artist_name" });

        auto label = getFirstProperty (item, { "label", "label_name" });

        // The release is asked for a label just when the item names none, so the track's own label
        // takes precedence.
        if (label.isVoid())
        {
            const auto release = getProperty (item, "release");

            if (isJsonObject (release))
                label = getProperty (release, "label");
        }

        track.label = getName (label, { "name", "label_name" });
        track.genre = getName (getFirstProperty (item, { "genre", "genres", "genre_name" }), { "name", "genre_name" });
        track.key = getName (getFirstProperty (item, { "key", "key_name" }), { "name", "key_name" });
        track.release = getName (getProperty (item, "release"), { "name", "release_name" });
        track.imageUrl = readImageUrl (item);
        track.previewUrl = getScalarText (getFirstProperty (item, { "sample_url", "preview_url", "sample" }));
        track.bpm = (double) getProperty (item, "bpm");
        track.lengthMs = readLength (item);
        track.sampleStartMs = (int) getProperty (item, "sample_start_ms");
        track.sampleEndMs = (int) getProperty (item, "sample_end_ms");
        return track;
    }

    std::vector<Client::Track> Client::parseSearchReply (const juce::String& body)
    {
        std::vector<Track> tracks;
        const auto json = parseBoundedJson (body);

        // Keep this value in a variable: elements points at the array it holds, so it has to live
        // until the loop is done.
        const auto list = findTrackList (json);

        if (auto* elements = list.getArray())
        {
            for (const auto& element : *elements)
            {
                if (! isJsonObject (element))
                    continue;

                auto track = parseTrack (element);

                // An id or a title is enough to keep a track, so one with a title but id 0 is
                // still listed.
                if (track.id != 0 || track.title.isNotEmpty())
                    tracks.push_back (std::move (track));
            }
        }

        return tracks;
    }

    Client::SearchResult Client::Core::runSearch (const juce::String& query)
    {
        juce::StringPairArray parameters (true);
        parameters.set ("q", query);
        parameters.set ("type", "tracks");
        parameters.set ("per_page", "50");

        SearchResult result;
        juce::String body;
        // The request writes its error straight into the result, so a status outside 200 to 299
        // returns that error with an empty track list.
        const auto status = sendAuthorisedRequest ("/catalog/search/", parameters, body, result.error);

        if (status >= 200 && status <= 299)
        {
            result.tracks = parseSearchReply (body);
            // Clears whatever the request may have left there, so a 2xx reply is reported without
            // an error, even when no track was found in it.
            result.error = {};
        }

        return result;
    }
}
