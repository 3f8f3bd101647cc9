/*
 * Follows preview clips from file name to cached file: the name a track gets, the transfer from a
 * loopback server into the track's folder, and what is left on disk after a failure. download()
 * starts a transfer and pumps the message loop until a file and an error text arrive. The tests
 * then compare these, the files on disk and the number of requests, which tells a cache hit from a
 * new transfer. Clips that are meant to be kept are real WAV data, since a cached file that can't
 * be decoded is fetched again.
 */
#include "support/StoreTestFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

using ql::beatport::Client;
using ql::test::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;

namespace
{
    /** A short sine as WAV bytes: a preview the program's decoder opens. */
    std::string makeWav (int seconds = 1)
    {
        juce::MemoryBlock block;
        {
            // The writer completes the WAV header and releases its stream when it is destroyed at
            // the end of this scope. The block must not be read before that.
            juce::WavAudioFormat wav;
            // The writer owns the stream passed to it. Mono with 16 bits at 44100 Hz makes 88200
            // bytes a second, plus the header.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> buffer (1, 44100 * seconds);

            // 0.06 radians a sample is a tone of about 421 Hz.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, 0.5f * std::sin ((float) i * 0.06f));

            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        // The size is passed along because WAV data contains zero bytes, at which a plain
        // character pointer would end the string.
        return std::string ((const char*) block.getData(), block.getSize());
    }

    class PreviewDownloadTest : public ql::test::StoreTest
    {
    protected:
        // The default id is also the name of the track's cache folder; the test that plants cached
        // files relies on the 77.
        Client::Track trackAt (const LoopbackHttpServer& server, const std::string& path, int64_t id = 77)
        {
            Client::Track track;
            track.id = id;
            track.title = "Song";
            track.artists = "Artist";
            track.previewUrl = juce::String (server.getOrigin() + path);
            return track;
        }

        std::pair<juce::File, juce::String> download (Client& client, const Client::Track& track)
        {
            std::optional<std::pair<juce::File, juce::String>> result;
            client.downloadPreview (track, [&] (juce::File f, juce::String e) { result = std::make_pair (f, e); });
            EXPECT_TRUE (pumpUntil ([&] { return result.has_value(); }));
            // A download that doesn't answer gives "no result", a text no test expects, so it
            // can't pass for a success or a known error.
            return result.value_or (std::make_pair (juce::File(), juce::String ("no result")));
        }

        static juce::Array<juce::File> filesUnder (const juce::File& folder)
        {
            // Looks into subfolders too, as each track has its own, and takes files of any name,
            // so a leftover .part file counts.
            return folder.findChildFiles (juce::File::findFiles, true);
        }
    };
}

TEST (PreviewFileName, keepsOnlyAudioExtensionsTheProgramDecodes)
{
    struct Case { const char* url; const char* name; };
    // The extension comes from the last part of the path, in lower case, with query and fragment
    // left out: page.php?f=x.wav ends in .php, not .wav. One that is missing, too long or no audio
    // type becomes .mp3, and the dots of a host name aren't taken for an extension.
    const Case cases[] {
        { "https://s/a/clip.MP3?sig=x", "A - T.mp3" },
        { "https://s/a/clip.flac", "A - T.flac" },
        { "https://s/a/clip.wav#frag", "A - T.wav" },
        { "https://s/a/clip", "A - T.mp3" },
        { "https://s/a/preview", "A - T.mp3" },
        { "https://s/a/a.toolong", "A - T.mp3" },
        { "https://s/a/run.exe", "A - T.mp3" },
        { "https://s/a/page.php?f=x.wav", "A - T.mp3" },
        { "https://s.example.wav", "A - T.mp3" },
        { "", "A - T.mp3" },
    };

    for (const auto& c : cases)
    {
        Client::Track track;
        track.artists = "A";
        track.title = "T";
        track.previewUrl = c.url;
        EXPECT_EQ (track.getPreviewFileName(), c.name) << c.url;
    }

    Client::Track messy;
    messy.artists = "A/B";
    messy.title = "X: Y";
    messy.mix = "../..";
    // Separators and colons are dropped while dots stay, so "../.." shrinks to "....", which
    // doesn't name a parent folder.
    EXPECT_EQ (messy.getPreviewFileName(), "AB - X Y (....).mp3");

    Client::Track untitled;
    EXPECT_EQ (untitled.getPreviewFileName(), ".mp3");

    // Long names are cut, and so are names whose UTF-8 form would pass the
    // file system's 255-byte limit.
    for (const auto* letter : { "x", "\xe6\x97\xa5" })
    {
        Client::Track longOne;
        longOne.title = juce::String::repeatedString (juce::String::fromUTF8 (letter), 400);
        const auto name = longOne.getPreviewFileName();
        // 128 characters for the name and 4 for ".mp3". The second letter takes three bytes in
        // UTF-8, so 128 of them would be 384 bytes; the byte limit leaves room for at most 83, as
        // 83 * 3 + 4 = 253.
        EXPECT_LE (name.length(), 128 + 4);
        EXPECT_LE (name.getNumBytesAsUTF8(), (size_t) 255);
        EXPECT_TRUE (name.endsWith (".mp3"));
    }
}

TEST_F (PreviewDownloadTest, downloadsIntoTheTrackFolderOnceWithOrWithoutALength)
{
    const auto wav = makeWav();

    // The three framings tell the end of the body in different ways: by a length, by a last chunk
    // or by closing the connection. Each must give the same file.
    for (auto framing : { Response::Framing::length, Response::Framing::chunked, Response::Framing::close })
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
        {
            Response r;
            r.body = wav;
            r.framing = framing;
            r.pieceBytes = 8192;
            return r;
        });

        Client client (juce::String (server.getOrigin()), shortLimits());
        // Each framing gets its own id, otherwise the second round would find the first round's
        // file in the cache and transfer nothing.
        const auto track = trackAt (server, "/media/clip.wav?sig=abc", 100 + (int) framing);

        const auto [file, error] = download (client, track);
        ASSERT_TRUE (error.isEmpty()) << error;

        const auto expected = settingsFolder().getChildFile ("Beatport Previews")
                                  .getChildFile (juce::String (track.id)).getChildFile ("Artist - Song.wav");
        EXPECT_EQ (file, expected);
        EXPECT_EQ (file.getSize(), (juce::int64) wav.size());
        // The bytes are collected under the .part name; once the download is done, only the final
        // name may be left.
        EXPECT_FALSE (file.getSiblingFile ("Artist - Song.wav.part").exists());
        EXPECT_EQ (server.getRequests().at (0).header ("authorization"), "") << "previews carry no token";

        EXPECT_EQ (download (client, track).first, expected);
        EXPECT_EQ (server.getRequests().size(), 1u) << "the second request comes from the cache";
    }
}

TEST_F (PreviewDownloadTest, aStalePartialFileIsReplacedNotAppendedTo)
{
    const auto wav = makeWav();

    // With a length the download would look complete; without one nothing could
    // tell a grown file from a whole one.
    for (auto framing : { Response::Framing::length, Response::Framing::close })
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
        {
            Response r;
            r.body = wav;
            r.framing = framing;
            return r;
        });

        Client client (juce::String (server.getOrigin()), shortLimits());
        // The id differs per framing here as well, so that each round really downloads.
        const auto track = trackAt (server, "/media/clip.wav", 300 + (int) framing);
        const auto folder = settingsFolder().getChildFile ("Beatport Previews").getChildFile (juce::String (track.id));

        // What an earlier download left when the program was killed halfway.
        ASSERT_TRUE (folder.createDirectory());
        // 400 times 12 characters are 4800 bytes in front of the clip if the download were to
        // append to this file.
        const auto stale = folder.getChildFile ("Artist - Song.wav.part");
        ASSERT_TRUE (stale.replaceWithText (juce::String::repeatedString ("stale bytes ", 400)));

        const auto [file, error] = download (client, track);
        ASSERT_TRUE (error.isEmpty()) << error;

        juce::MemoryBlock cached;
        ASSERT_TRUE (file.loadFileAsData (cached));
        EXPECT_EQ (cached.getSize(), wav.size()) << (int) framing;
        // The comparison is made inside EXPECT_TRUE so that a mismatch doesn't print both clips,
        // which are about 88 kB each.
        EXPECT_TRUE (std::string ((const char*) cached.getData(), cached.getSize()) == wav) << "the cached preview is not what was sent";
        EXPECT_FALSE (stale.exists());
    }
}

TEST_F (PreviewDownloadTest, followsAFewRedirectsToTheClip)
{
    const auto wav = makeWav();
    // /hopN leads to /hopN+1 and /hop5 to the clip. Starting at /hop1 takes five redirects, to
    // hops 2, 3, 4 and 5 and then the clip; starting at /hop0 takes six, one more than is
    // followed.
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& r)
    {
        Response response;

        if (r.path == "/clip.wav")
            response.body = wav;
        else
        {
            response.status = 302;
            response.headers.push_back ({ "Location", r.path == "/hop5" ? "/clip.wav" : "/hop" + std::to_string (std::stoi (r.path.substr (4)) + 1) });
        }

        return response;
    });

    Client client (juce::String (server.getOrigin()), shortLimits());
    // The two downloads use different ids, so the second can't be answered from the file that the
    // first one cached.
    EXPECT_EQ (download (client, trackAt (server, "/hop1", 1)).first.getSize(), (juce::int64) wav.size());
    EXPECT_EQ (download (client, trackAt (server, "/hop0", 2)).second, "Can't download the preview (HTTP 302)")
        << "a sixth redirect is not followed";
}

TEST_F (PreviewDownloadTest, failedDownloadsLeaveNothingInTheCache)
{
    const auto wav = makeWav();

    struct Case { const char* what; Response response; juce::String error; };

    Response notFound;
    notFound.status = 404;

    Response shortWithLength;
    shortWithLength.body = std::string (200000, 'x');
    // More is announced than is sent, so the client can name both numbers in its error text.
    shortWithLength.announcedLength = 500000;

    Response shortChunked;
    shortChunked.body = wav;
    shortChunked.framing = Response::Framing::chunked;
    shortChunked.pieceBytes = 4096;
    // 10000 bytes end inside the third piece of 4096. Chunked framing announces no total, so the
    // error text gives only what arrived.
    shortChunked.cutAfterBytes = 10000;

    // A default Response is a successful answer without a body. The transfer itself is complete,
    // so the error comes from having nothing to save.
    Response empty;
    Response huge;
    huge.body = std::string (4096, 'x');
    huge.framing = Response::Framing::chunked;
    huge.repeatBodyForever = true;

    Response slow;
    // About 88 kB in pieces of 256 bytes, 100 ms apart, would take some 34 s. Data keeps arriving,
    // so the time-out has to limit the whole transfer.
    slow.body = wav;
    slow.pieceBytes = 256;
    slow.pieceIntervalMs = 100;

    Response toFtp;
    toFtp.status = 302;
    toFtp.headers.push_back ({ "Location", "ftp://127.0.0.1/clip.wav" });

    const Case cases[] {
        { "404", notFound, "Can't download the preview (HTTP 404)" },
        { "short with length", shortWithLength, "The preview download broke off (200000 of 500000 bytes)" },
        { "short chunked", shortChunked, "The preview download broke off (10000 bytes)" },
        { "empty", empty, "Can't save the preview" },
        { "huge", huge, "Can't download the preview (too large)" },
        { "slow", slow, "Can't download the preview (timed out)" },
        { "redirect to ftp", toFtp, "Can't download the preview (not a secure address)" },
    };

    for (const auto& c : cases)
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return c.response; });
        Client client (juce::String (server.getOrigin()), shortLimits());

        // The rows share one id and thus one folder, so a file left behind by a row would also
        // show up in the rows after it.
        const auto [file, error] = download (client, trackAt (server, "/clip.wav"));
        EXPECT_EQ (error, c.error) << c.what;
        EXPECT_EQ (file, juce::File()) << c.what;
        EXPECT_TRUE (filesUnder (client.getPreviewsFolder()).isEmpty()) << c.what;
    }

    int port = 0;
    {
        LoopbackHttpServer closed ([] (const LoopbackHttpServer::Request&) { return Response {}; });
        port = closed.getPort();
    }

    // The client's own origin is a loopback http address too, so the preview address is permitted
    // and the error comes from the failed connection.
    Client client ("http://127.0.0.1:" + juce::String (port), shortLimits());
    Client::Track track;
    track.id = 3;
    track.previewUrl = "http://127.0.0.1:" + juce::String (port) + "/clip.wav";
    EXPECT_EQ (download (client, track).second, "Can't download the preview (no connection)");
}

TEST_F (PreviewDownloadTest, tracksWithoutAnIdOrAPreviewOrAnHttpsAddressGetNothing)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return Response {}; });

    Client client (juce::String (server.getOrigin()), shortLimits());
    // An id of 0 counts as no id, even though the address is good.
    auto noId = trackAt (server, "/clip.wav", 0);
    auto noUrl = trackAt (server, "/clip.wav");
    noUrl.previewUrl = {};

    EXPECT_EQ (download (client, noId).second, "Beatport has no preview for this track");
    EXPECT_EQ (download (client, noUrl).second, "Beatport has no preview for this track");
    // Both tracks are turned down before anything is created on disk, the folder included.
    EXPECT_FALSE (client.getPreviewsFolder().exists());

    // A real (https) store never gets a plain-http preview fetched.
    Client secure ("https://127.0.0.1:1", shortLimits());
    // In the other tests the same kind of address is fetched, because there the client's own
    // origin is plain http. Here the https origin alone makes the difference.
    EXPECT_EQ (download (secure, trackAt (server, "/clip.wav")).second, "Can't download the preview (not a secure address)");
    EXPECT_TRUE (server.getRequests().empty());
}

TEST_F (PreviewDownloadTest, emptyOrUndecodableCachedFilesAreFetchedAgain)
{
    const auto wav = makeWav();
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { Response r; r.body = wav; return r; });
    Client client (juce::String (server.getOrigin()), shortLimits());
    const auto track = trackAt (server, "/clip.wav");

    // Has to be the path the client itself would use, made from the id and names that trackAt
    // sets; elsewhere the planted file would not be taken for a cached preview.
    const auto cached = client.getPreviewsFolder().getChildFile ("77").getChildFile ("Artist - Song.wav");
    ASSERT_TRUE (cached.getParentDirectory().createDirectory());

    // Both files exist under the right name, but neither opens as audio: finding a file isn't
    // enough to count as a cache hit.
    for (const auto* stale : { "", "<html>a captive portal page</html>" })
    {
        ASSERT_TRUE (cached.replaceWithText (stale));
        const auto [file, error] = download (client, track);
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (file.getSize(), (juce::int64) wav.size());
        ASSERT_TRUE (cached.deleteFile());
    }

    // One request for each planted file, so neither was handed out from the cache.
    EXPECT_EQ (server.getRequests().size(), 2u);
}

TEST_F (PreviewDownloadTest, simultaneousDownloadsOfOneTrackShareOneTransfer)
{
    // Two seconds are about 176 kB, sent in six pieces 20 ms apart. That gives the second download
    // time to arrive while the first is still running.
    const auto wav = makeWav (2);
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
    {
        Response r;
        r.body = wav;
        r.pieceBytes = 32768;
        r.pieceIntervalMs = 20;
        return r;
    });

    Client client (juce::String (server.getOrigin()), shortLimits());
    const auto track = trackAt (server, "/clip.wav");

    // Both callbacks run while the test pumps the message loop, so the list needs no lock.
    std::vector<std::pair<juce::File, juce::String>> results;

    for (int i = 0; i < 2; ++i)
        client.downloadPreview (track, [&] (juce::File f, juce::String e) { results.emplace_back (f, e); });

    // Sharing the transfer must not cost a caller its answer: each of the two calls gets its own
    // callback with the finished file.
    ASSERT_TRUE (pumpUntil ([&] { return results.size() == 2; }));

    for (const auto& [file, error] : results)
    {
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (file.getSize(), (juce::int64) wav.size());
    }

    EXPECT_EQ (server.getRequests().size(), 1u);
    // Counts .part files too, so a second transfer can't have left a partial copy next to the
    // clip.
    EXPECT_EQ (filesUnder (client.getPreviewsFolder()).size(), 1);
}
