/*
 * Turns a store track into a playable file on disk, from the cache when it can and over HTTPS
 * otherwise. A fetch first settles the address and folder, then takes the track's turn, and only
 * then looks in the cache. On a miss the body streams into a ".part" sibling, which gets the
 * cached name only after a complete download. The shared state supplies the limits, the watch the
 * exchange runs under, and the set of track ids being fetched. Failures come back as a default
 * file plus a short error text.
 */
#include "beatport/Client.h"

#include "beatport/ClientCore.h"
#include "platform/Folders.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace ql::beatport
{
    namespace
    {
        /** The extensions the program's decoders open. Anything else a URL ends in
            (".php", ".exe", ".htm") would only make a file the decks can't play. */
        bool isDecodableExtension (const juce::String& extension)
        {
            static const juce::StringArray audio { ".wav", ".wave", ".aif", ".aiff", ".flac", ".ogg", ".mp3",
                                                   ".m4a", ".aac", ".mp4", ".caf" };
            // The comparison is case-sensitive, so callers pass the extension in lower case with
            // its dot.
            return audio.contains (extension, false);
        }

        juce::String getPreviewExtension (const juce::String& previewUrl)
        {
            // The query and fragment go first, so that "/a.mp3?f=b.wav" yields ".mp3" and not
            // ".wav".
            auto address = previewUrl.upToFirstOccurrenceOf ("?", false, false)
                                     .upToFirstOccurrenceOf ("#", false, false);

            const auto afterScheme = address.indexOf ("://");

            if (afterScheme >= 0)
            {
                const auto pathStart = address.indexOfChar (afterScheme + 3, '/');
                address = pathStart < 0 ? juce::String() : address.substring (pathStart);
            }

            const auto segment = address.fromLastOccurrenceOf ("/", false, false);
            const auto extension = segment.fromLastOccurrenceOf (".", true, false).toLowerCase();

            return isDecodableExtension (extension) ? extension : juce::String (".mp3");
        }

        /** A cached file that a decoder refuses would be handed to the decks again and
            again; one that can't even be opened is thrown away and fetched anew.
            Formats JUCE can't read here (the ffmpeg-backed ones) pass on their size. */
        bool looksPlayable (const juce::File& file)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            if (formats.findFormatForFileExtension (file.getFileExtension()) == nullptr)
                return true;

            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            return reader != nullptr && reader->lengthInSamples > 0;
        }

        /** Lets one download of a track run at a time, so two never write the same
            partial file; the second then finds the first one's result in the cache. */
        class TrackDownloadTurn
        {
        public:
            TrackDownloadTurn (Client::Core& c, int64_t id) : core (c), trackId (id)
            {
                std::unique_lock<std::mutex> guard (core.downloadsLock);
                // Closing ends the wait too, so a queued job doesn't sit out another job's
                // download at shutdown. It then leaves without owning the turn, and the destructor
                // must not erase an id that belongs to the other job.
                core.downloadsChanged.wait (guard, [this] { return core.closing || core.downloading.count (trackId) == 0; });

                if (! core.closing)
                {
                    core.downloading.insert (trackId);
                    owned = true;
                }
            }

            ~TrackDownloadTurn()
            {
                if (! owned)
                    return;

                {
                    const std::lock_guard<std::mutex> guard (core.downloadsLock);
                    core.downloading.erase (trackId);
                }

                // Waiters may be after different tracks, so all of them wake and check their own
                // id; waking just one could pick a waiter whose track is still busy.
                core.downloadsChanged.notify_all();
            }

            bool isOwned() const noexcept { return owned; }

        private:
            Client::Core& core;
            const int64_t trackId;
            bool owned = false;
        };

        juce::String describeDownloadFailure (HttpExchange::Outcome outcome)
        {
            switch (outcome)
            {
                case HttpExchange::Outcome::refusedAddress: return "not a secure address";
                case HttpExchange::Outcome::timedOut:       return "timed out";
                case HttpExchange::Outcome::tooLarge:       return "too large";
                case HttpExchange::Outcome::cancelled:      return "cancelled";
                case HttpExchange::Outcome::noConnection:
                case HttpExchange::Outcome::brokenOff:
                case HttpExchange::Outcome::cantWrite:
                case HttpExchange::Outcome::complete:       break;
            }

            return "no connection";
        }
    }

    juce::String Client::Track::getPreviewFileName() const
    {
        const auto base = artists.isNotEmpty() ? artists + " - " + getDisplayTitle() : getDisplayTitle();
        auto legal = juce::File::createLegalFileName (base.substring (0, 150));

        // Linux limits a name to 255 bytes, and 128 characters of most scripts
        // other than Latin take more than that in UTF-8.
        while (legal.getNumBytesAsUTF8() > 240)
            legal = legal.dropLastCharacters (1);

        // At most 240 bytes of name, 5 of extension (".aiff") and 5 for the ".part" added during a
        // download make 250, within the 255 limit.
        return legal + getPreviewExtension (previewUrl);
    }

    juce::File Client::Core::fetchPreview (const Track& track, juce::String& error)
    {
        // A track without an id would share one folder with every other such track.
        if (track.previewUrl.isEmpty() || track.id == 0)
        {
            error = "Beatport has no preview for this track";
            return {};
        }

        // Keeps the query inside the address as it came, instead of splitting it into parameters.
        const auto url = juce::URL::createWithoutParsing (track.previewUrl);

        if (! HttpExchange::isPermittedAddress (url, allowLoopbackHttp))
        {
            error = "Can't download the preview (not a secure address)";
            return {};
        }

        juce::File folder;

        {
            // The lock covers just the copy of the folder; held through a download, it would stall
            // every other user of the shared state.
            const std::lock_guard<std::mutex> guard (lock);
            folder = previewsFolder;
        }

        const auto trackFolder = folder.getChildFile (juce::String (track.id));
        const auto cached = trackFolder.getChildFile (track.getPreviewFileName());

        // Must come before the cache check and last until the return: a job that waited here then
        // finds the file the earlier one finished.
        const TrackDownloadTurn turn (*this, track.id);

        if (! turn.isOwned())
        {
            error = "Can't download the preview (cancelled)";
            return {};
        }

        if (cached.existsAsFile() && cached.getSize() > 0)
        {
            if (looksPlayable (cached))
                return cached;

            cached.deleteFile();
        }

        // Two downloads of different tracks may create the shared parents at the same
        // moment; the loser of each such race sees a failure, so try a few times.
        bool haveFolder = false;

        for (int attempt = 0; attempt < 8 && ! haveFolder; ++attempt)
            haveFolder = platform::ensureFolderExists (trackFolder);

        if (! haveFolder)
        {
            error = "Can't save the preview";
            return {};
        }

        // A sibling lies in the same folder, so the final move is a rename. The name is the same
        // for each attempt at a track, which is why two downloads of it must not overlap.
        const auto partial = cached.getSiblingFile (cached.getFileName() + ".part");

        HttpExchange::Request request;
        request.url = url;
        request.maxRedirects = 5;
        request.allowLoopbackHttp = allowLoopbackHttp;
        request.connectTimeoutMs = limits.connectTimeoutMs;
        request.totalTimeoutMs = limits.previewTimeoutMs;
        request.maxBodyBytes = limits.maxPreviewBytes;

        HttpExchange exchange (std::move (request), watch);
        const auto status = exchange.open();

        // Status 0 means no reply, so the outcome gives the reason; otherwise the text carries the
        // code, as in "HTTP 404".
        if (status < 200 || status > 299)
        {
            error = "Can't download the preview ("
                  + (status == 0 ? describeDownloadFailure (exchange.getOutcome()) : "HTTP " + juce::String (status)) + ")";
            return {};
        }

        // FileOutputStream appends to an existing file, so leftovers of an earlier attempt would
        // end up in front of the new audio.
        partial.deleteFile();
        const auto expected = exchange.getExpectedLength();
        // Stands if the output file can't be opened, since the body is then never read.
        auto outcome = HttpExchange::Outcome::cantWrite;
        juce::int64 written = 0;

        {
            juce::FileOutputStream output (partial, 16384);

            if (output.openedOk())
            {
                outcome = exchange.readBody (output);
                // Flushing pushes out the last buffered bytes, so that a full disk shows in the
                // status checked next, even after a body that arrived completely. The scope then
                // closes the file, because Windows won't rename or delete it while it is open.
                output.flush();

                if (output.getStatus().failed())
                    outcome = HttpExchange::Outcome::cantWrite;

                written = exchange.getBytesRead();
            }
        }

        juce::String failure;

        if (outcome == HttpExchange::Outcome::complete || outcome == HttpExchange::Outcome::brokenOff)
        {
            // An empty body fails even when complete, as the cache check ignores empty files. A
            // break after 3000 of 8000 bytes reads "(3000 of 8000 bytes)", or "(3000 bytes)" when
            // the length is unknown.
            if (written < 1)
                failure = "Can't save the preview";
            else if (outcome == HttpExchange::Outcome::brokenOff)
                failure = "The preview download broke off (" + juce::String (written)
                        + (expected > 0 ? " of " + juce::String (expected) : juce::String()) + " bytes)";
        }
        else if (outcome == HttpExchange::Outcome::cantWrite)
        {
            failure = "Can't save the preview";
        }
        else
        {
            failure = "Can't download the preview (" + describeDownloadFailure (outcome) + ")";
        }

        if (failure.isNotEmpty())
        {
            partial.deleteFile();
            error = failure;
            return {};
        }

        if (! partial.moveFileTo (cached))
        {
            partial.deleteFile();
            error = "Can't save the preview";
            return {};
        }

        return cached;
    }
}
