#include "engine/SornProcessor.h"

#include "library/TagReader.h"
#include "platform/FileAttributes.h"

// Loading runs in two halves: the decode on a loader thread, which touches only
// what its job carries, and the completion on the message thread, which checks
// that the processor still lives and that no newer load has started before it
// touches anything. Every completion holds the decoded audio until it runs, so
// the last reference to audio nobody wants any more is dropped on the message
// thread too, never on a loader thread or the audio thread.

namespace
{
    /** JUCE's pool names its threads "Pool"; the job renames the thread it runs on
        so that debuggers and system monitors show what it is. */
    void nameLoaderThread()
    {
        juce::Thread::setCurrentThreadName ("Sorn loader");
    }

    juce::String makeReadError (const juce::File& file)
    {
        return "Can't read " + file.getFileName();
    }

    /** What a deck shows of a record's analysis. */
    void showAnalysis (ql::TrackSlot& slot, const ql::Track& record)
    {
        slot.bpm = record.bpm;
        slot.firstBeat = record.firstBeat;
        slot.phraseStart = record.phraseStart;
        slot.kickStart = record.kickStart;
        slot.kickEnd = record.kickEnd;
        slot.sections = record.sections;
        slot.key = record.key;
        slot.gain = record.gain;
    }

    /** Runs a completion on the message thread unless the processor has gone by then. */
    template <typename Completion>
    void postCompletion (const std::shared_ptr<bool>& alive, Completion&& completion)
    {
        juce::MessageManager::callAsync ([alive, completion = std::forward<Completion> (completion)]() mutable
        {
            if (*alive)
                completion();
        });
    }
}

//==============================================================================
bool SornProcessor::loadTrackIntoDeck (int deck, const juce::File& file)
{
    if (deck < 0 || deck > 1 || ! ql::platform::isExistingFile (file.getFullPathName()))
        return false;

    const auto d = (size_t) deck;
    const auto generation = ++loadGeneration[d];

    if (loadCancel[d] != nullptr)
        loadCancel[d]->store (true);

    auto cancel = std::make_shared<std::atomic<bool>> (false);
    loadCancel[d] = cancel;

    auto& slot = trackSlots[d];
    slot.loading = true;
    slot.errorText.clear();
    ++slot.version;

    ql::Track record;
    record.path = file.getFullPathName();

    if (const auto* known = collection.getTrack (record.path))
        record = *known;

    loaderPool.addJob ([this, aliveFlag = alive, deck, generation, file, record, cancel, decode = trackDecoder]() mutable
    {
        nameLoaderThread();

        LoadResult result { deck, generation, file, std::move (record), decode (file, cancel.get()), {} };

        if (result.audio != nullptr)
        {
            auto& found = result.record;

            if (found.title.isEmpty())
            {
                const auto tags = ql::readTrackTags (file);
                found.title = tags.title;
                found.artist = tags.artist;
                found.album = tags.album;
                found.genre = tags.genre;

                if (tags.duration > 0.0)
                    found.duration = tags.duration;
            }

            if (! found.analyzed)
            {
                result.analysis = ql::analyzeTrack (result.audio->samples, result.audio->sampleRate, cancel.get());

                if (result.analysis.ok)
                    ql::copyAnalysisInto (found, result.analysis);
            }
        }

        postCompletion (aliveFlag, [this, result = std::move (result)]() mutable { onTrackLoaded (std::move (result)); });
    });

    return true;
}

void SornProcessor::onTrackLoaded (LoadResult result)
{
    if (result.deck < 0 || result.deck > 1)
        return;

    const auto d = (size_t) result.deck;

    // A newer load for the deck has started: this one was cancelled and its audio
    // goes out of scope here, on the message thread.
    if (result.generation != loadGeneration[d])
        return;

    auto& slot = trackSlots[d];
    slot.loading = false;
    ++slot.version;

    if (result.audio == nullptr)
    {
        // The deck keeps playing whatever it had: a bad file must not stop the
        // music, and the slot goes on describing that track, since its waveform,
        // cues, grid and the saving of its cue and play count all hang on it.
        slot.errorText = makeReadError (result.file);
        return;
    }

    auto& record = result.record;

    // Store previews come and go with the cache; they never join the library.
    if (collection.getTrack (record.path) != nullptr)
        collection.storeAnalysis (record.path, result.analysis);
    else if (! ql::Collection::isInsideFolder (record.path, storeClient.getPreviewsFolder().getFullPathName()))
    {
        if (record.added == 0)
            record.added = juce::Time::currentTimeMillis();

        collection.putTrack (record);
    }

    slot.audio = result.audio;
    slot.path = record.path;
    slot.title = record.title;
    slot.artist = record.artist;
    showAnalysis (slot, record);
    slot.hotCues = record.hotcues;
    slot.errorText.clear();

    auto& player = deckPlayers[d];
    player.setBeatGrid (record.bpm, record.firstBeat);
    trackGainDb[d].store (record.gain);
    playCounted[d] = false;
    player.setTrack (std::move (result.audio), record.cue);
}

void SornProcessor::reanalyseDeck (int deck)
{
    if (deck < 0 || deck > 1 || trackSlots[(size_t) deck].audio == nullptr)
        return;

    const auto& slot = trackSlots[(size_t) deck];

    // The deck's load flag stops the analysis when another track is loaded (its
    // result would be dropped) or the processor is going.
    auto cancel = loadCancel[(size_t) deck];

    loaderPool.addJob ([this, aliveFlag = alive, deck, audio = slot.audio, path = slot.path, cancel]() mutable
    {
        nameLoaderThread();

        const auto analysis = ql::analyzeTrack (audio->samples, audio->sampleRate, cancel.get());

        // The audio travels on with the completion: should the deck have let go of
        // it meanwhile, this job must not be the one to free it.
        postCompletion (aliveFlag, [this, deck, analysis, path, audio = std::move (audio)]
        {
            if (! analysis.ok)
                return;

            collection.storeAnalysis (path, analysis);
            auto& target = trackSlots[(size_t) deck];

            if (target.path != path)
                return;

            ql::Track record;
            ql::copyAnalysisInto (record, analysis);
            showAnalysis (target, record);
            ++target.version;

            trackGainDb[(size_t) deck].store (record.gain);
            deckPlayers[(size_t) deck].setBeatGrid (record.bpm, record.firstBeat);
        });
    });
}

//==============================================================================
void SornProcessor::playPreview (const juce::File& file, const juce::String& sourceId)
{
    previewPlayer.postCommand (ql::DeckCommandType::pause);
    previewSourceId = sourceId;
    previewLoading = true;
    previewStarted = false;
    previewError.clear();
    const auto generation = ++previewGeneration;

    loaderPool.addJob ([this, aliveFlag = alive, generation, file, decode = trackDecoder]
    {
        nameLoaderThread();

        postCompletion (aliveFlag, [this, generation, file, audio = decode (file, nullptr)]() mutable
        {
            if (generation != previewGeneration)
                return;

            previewLoading = false;

            if (audio == nullptr)
            {
                previewError = makeReadError (file);
                return;
            }

            previewAudio = audio;
            previewPlayer.setTrack (std::move (audio), 0.0);
            previewPlayer.postCommand (ql::DeckCommandType::play);
        });
    });
}

void SornProcessor::stopPreview()
{
    previewPlayer.postCommand (ql::DeckCommandType::pause);
    previewSourceId.clear();

    // A preview still decoding must not start playing after the user stopped it.
    ++previewGeneration;
    previewLoading = false;
}

double SornProcessor::getPreviewProgress() const
{
    if (previewLoading || previewAudio == nullptr || previewSourceId.isEmpty())
        return 0.0;

    const auto duration = previewAudio->samples.getNumSamples() / previewAudio->sampleRate;
    return duration > 0.0 ? juce::jlimit (0.0, 1.0, previewPlayer.estimatePosition() / duration) : 0.0;
}
