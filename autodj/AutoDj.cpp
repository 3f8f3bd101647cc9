/*
 * Runs the two decks as a state machine that tick advances step by step: the first track loads,
 * plays while the next one is prepared, and is mixed into it. startAt takes over a playing deck or
 * loads an entry; in the waiting state prepareNextTrack fills the idle deck, planNextMix sets
 * mixStartBeat and entryBeat, and startMix follows when the playing deck reaches that beat. Beats
 * are counted on a deck's own grid, not in elapsed time. Two fields work as a pair: mixPlanned
 * says the next track is ready, while a negative mixStartBeat says its mix point is still to be
 * computed.
 */
#include "autodj/AutoDj.h"

#include "autodj/Transitions.h"
#include "engine/DeckCommandType.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "library/TrackMatch.h"
#include "platform/FileAttributes.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    namespace
    {
        // Grid used for a deck whose track has no tempo.
        constexpr double fallbackBpm = 120.0;

        juce::String formatMinutesSeconds (double seconds)
        {
            // Rounds to whole seconds first, so 59.6 gives 1:00 and not 0:60. A mix point already
            // passed gives a negative time, which shows as 0:00.
            const auto total = std::max (0, (int) std::lround (seconds));
            return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
        }
    }

    juce::String getTransitionName (int kind)
    {
        switch (kind)
        {
            case transitionBassSwap: return "BASS SWAP";
            case transitionFilter:   return "FILTER";
            case transitionEchoOut:  return "ECHO OUT";
            case transitionCut:      return "CUT";
            case transitionAutoMix:  return "AUTO MIX";
            default:                 return {};
        }
    }

    AutoDj::AutoDj (SornProcessor* owner) : processor (owner) {}

    //==============================================================================
    juce::StringArray AutoDj::getEntries() const
    {
        const auto& playlists = processor->collection.getPlaylists();

        // An index outside the collection's playlists gives an empty list, which tick answers by
        // stopping.
        if (playlistIndex < 0 || playlistIndex >= (int) playlists.size())
            return {};

        return playlists[(size_t) playlistIndex].entries;
    }

    juce::String AutoDj::getEntryName (int entry) const
    {
        const auto entries = getEntries();

        if (entry < 0 || entry >= entries.size())
            return {};

        if (const auto* track = processor->collection.getTrack (entries[entry]); track != nullptr && track->title.isNotEmpty())
            return track->title;

        // Without a title the file name stands in: "/music/Song one.flac" gives "Song one".
        return entries[entry].fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
    }

    double AutoDj::getDeckBpm (int deckIndex) const
    {
        const auto bpm = processor->trackSlots[(size_t) deckIndex].bpm;
        return bpm > 0.0 ? bpm : fallbackBpm;
    }

    double AutoDj::secondsToBeats (int deckIndex, double seconds) const
    {
        // Beat 0 is the track's first beat, so earlier positions are negative. At 120 BPM with the
        // first beat at 0.5 s, 10.5 s is beat 20 and 0 s is beat -1. The track's own BPM is used,
        // so the tempo fader does not move the grid.
        const auto& slot = processor->trackSlots[(size_t) deckIndex];
        const auto firstBeat = slot.bpm > 0.0 ? slot.firstBeat : 0.0;
        return (seconds - firstBeat) * getDeckBpm (deckIndex) / 60.0;
    }

    double AutoDj::getCurrentBeat (int deckIndex) const
    {
        return secondsToBeats (deckIndex, processor->deckPlayers[(size_t) deckIndex].estimatePosition());
    }

    double AutoDj::getTrackLengthBeats (int deckIndex) const
    {
        const auto& audio = processor->trackSlots[(size_t) deckIndex].audio;

        if (audio == nullptr || audio->sampleRate <= 0.0)
            return 0.0;

        // This is the beat number at which the audio ends, counted from the first beat, and so
        // directly comparable with getCurrentBeat.
        return secondsToBeats (deckIndex, audio->samples.getNumSamples() / audio->sampleRate);
    }

    //==============================================================================
    float AutoDj::getParameterValue (const juce::String& id) const
    {
        const auto* value = processor->getRawParameter (id);
        return value != nullptr ? value->load() : 0.0f;
    }

    void AutoDj::setParameter (const juce::String& id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);

        if (parameter == nullptr)
            return;

        // Rewriting an unchanged value every tick would flood the host and the
        // attached controls with notifications.
        const auto normalised = parameter->convertTo0to1 (value);

        if (std::abs (normalised - parameter->getValue()) > 0.00001f)
            parameter->setValueNotifyingHost (normalised);
    }

    void AutoDj::loadEntry (int deckIndex, int entry)
    {
        const auto entries = getEntries();

        if (entry >= 0 && entry < entries.size() && juce::File::isAbsolutePath (entries[entry]))
        {
            // Noted before the load starts, so that prepareNextTrack can tie a later failure to
            // this entry. An entry without an absolute path is neither noted nor loaded.
            requestedEntry[(size_t) deckIndex] = entry;
            processor->loadTrackIntoDeck (deckIndex, juce::File (entries[entry]));
        }
    }

    bool AutoDj::isEntryLoaded (int deckIndex, int entry) const
    {
        const auto entries = getEntries();

        if (entry < 0 || entry >= entries.size())
            return false;

        const auto& slot = processor->trackSlots[(size_t) deckIndex];
        // The path alone is not enough: the slot must also have finished loading and hold audio.
        return slot.path == entries[entry] && ! slot.loading && slot.audio != nullptr;
    }

    void AutoDj::makeMaster (int deckIndex)
    {
        // The processor offers only a toggle here, so a deck that is already master must be left
        // alone.
        if (processor->masterDeck.load() != deckIndex)
            processor->toggleMasterDeck (deckIndex);
    }

    //==============================================================================
    void AutoDj::startAt (int playlist)
    {
        playlistIndex = playlist;
        const auto entries = getEntries();

        if (entries.isEmpty())
            return;

        // Clears what an earlier run left behind; a stale mix point or played entry would steer
        // the new playlist.
        mixPlanned = false;
        playedEntries.clear();
        echoEngaged = false;
        nextEntry = -1;
        awaitingPlayback = false;
        mixStartBeat = entryBeat = -1.0;
        glideStartBeat = -1.0;

        // Key lock keeps the pitch steady while sync and the tempo glide change the speed.
        for (int d = 0; d < 2; ++d)
            setParameter (makeDeckParamId ("keylock", d), 1.0f);

        setParameter ("xfader", 0.5f);

        for (int d = 0; d < 2; ++d)
        {
            if (! processor->deckPlayers[(size_t) d].playingPublished.load())
                continue;

            deck = d;
            // A playing track that is not in the playlist gives -1. IN ORDER then continues at
            // currentEntry + 1, which is entry 0.
            currentEntry = entries.indexOf (processor->trackSlots[(size_t) d].path);

            if (currentEntry >= 0)
                playedEntries.insert (currentEntry);

            // The playing deck has to lead, so its own sync goes off before it becomes master and
            // the other deck follows it.
            processor->setSync (d, false);
            makeMaster (d);
            state = waiting;
            prepareNextTrack();
            return;
        }

        // Neither deck is playing, so deck 0 gets the first entry and tick starts it once it has
        // loaded.
        deck = 0;
        currentEntry = pickNextEntry (true);

        if (currentEntry < 0)
            return;

        loadEntry (0, currentEntry);
        state = loading;
    }

    void AutoDj::stop()
    {
        // The echo tail and the borrowed effect settings are tracked separately, so both are
        // checked before the state is cleared.
        if (echoDeck >= 0)
            endEchoTail();

        if (echoEngaged)
            restoreFx();

        state = off;
        glideStartBeat = -1.0;
        mixStartBeat = entryBeat = -1.0;
    }

    void AutoDj::replanIfWaiting()
    {
        if (state == waiting && mixPlanned)
            planNextMix (false);
    }

    void AutoDj::skip()
    {
        if (state == waiting && mixPlanned)
            planNextMix (true);
    }

    void AutoDj::setBars (int n)
    {
        // Other values snap to a supported length: 5 becomes 8, 20 becomes 16 and 40 becomes 32.
        bars = n <= 8 ? 8 : (n < 32 ? 16 : 32);
        replanIfWaiting();
    }

    void AutoDj::setOrder (int newOrder)
    {
        if (newOrder == order)
            return;

        order = newOrder;

        // lastTrack is included because the new order may still find an entry; if not,
        // prepareNextTrack sets lastTrack again. Played entries stay played. In the other states
        // the new order takes effect at the next pick.
        if (state == waiting || state == lastTrack)
        {
            nextEntry = -1;
            mixStartBeat = entryBeat = -1.0;
            mixPlanned = false;
            state = waiting;
            prepareNextTrack();
        }
    }

    void AutoDj::setTransition (int kind)
    {
        transition = kind;

        // Once the echo is engaged the outgoing deck is already committed to that transition, so
        // the new kind waits for the next plan.
        if (! echoEngaged)
            replanIfWaiting();
    }

    //==============================================================================
    void AutoDj::tick()
    {
        if (state == off)
            return;

        const auto entries = getEntries();

        if (entries.isEmpty())
        {
            stop();
            return;
        }

        auto& player = processor->deckPlayers[(size_t) deck];
        const auto& slot = processor->trackSlots[(size_t) deck];

        if (state == loading)
        {
            const auto path = currentEntry >= 0 && currentEntry < entries.size() ? entries[currentEntry] : juce::String();
            const auto failed = ! platform::isExistingFile (path)
                                || slot.hasLoadFailed();

            if (failed)
            {
                // Counting the failed entry as played keeps pickNextEntry from returning it again;
                // the Auto DJ stops when nothing usable is left.
                playedEntries.insert (currentEntry);
                currentEntry = pickNextEntry (true);

                if (currentEntry < 0)
                    stop();
                else
                    loadEntry (deck, currentEntry);

                return;
            }

            if (! isEntryLoaded (deck, currentEntry))
                return;

            // Puts the deck in a neutral state at full level and its original tempo before it is
            // heard.
            const auto id = [this] (const char* base) { return makeDeckParamId (base, deck); };
            setParameter (id ("eqLow"), 0.0f);
            setParameter (id ("eqMid"), 0.0f);
            setParameter (id ("eqHigh"), 0.0f);
            setParameter (id ("fader"), 1.0f);
            setParameter (id ("tempo"), 0.0f);
            processor->setSync (deck, false);
            makeMaster (deck);

            // Reverses secondsToBeats: entry beat 32 at 120 BPM with the first beat at 0.5 s is
            // 16.5 s. The clamp below covers a result before the start of the file.
            const auto entrySeconds = findIntroEntryBeat (deck) * 60.0 / getDeckBpm (deck) + (slot.bpm > 0.0 ? slot.firstBeat : 0.0);
            player.postCommand (DeckCommandType::seek, std::max (0.0, entrySeconds), true);
            player.postCommand (DeckCommandType::play);
            // The play command is only posted here, and the published playing flag may follow
            // later. Without this mark the next tick could take the deck for stopped and turn the
            // Auto DJ off.
            awaitingPlayback = true;
            playedEntries.insert (currentEntry);
            nextEntry = -1;
            state = waiting;
            prepareNextTrack();
            return;
        }

        // The transition has control until it finishes, so the checks for a stopped deck below do
        // not run during a mix.
        if (state == mixing)
        {
            stepTransition();
            return;
        }

        const auto playing = player.playingPublished.load();

        if (playing)
            awaitingPlayback = false;

        if (playing || awaitingPlayback)
        {
            const auto beat = getCurrentBeat (deck);

            if (glideStartBeat >= 0.0)
            {
                // Eases the tempo fader from glideTempo back to 0 over 128 beats. Starting from 4,
                // it stands at 2 after 64 beats.
                const auto p = (beat - glideStartBeat) / 128.0;
                setParameter (makeDeckParamId ("tempo", deck), (float) ((1.0 - smoothstep (p)) * glideTempo));

                if (p >= 1.0)
                    glideStartBeat = -1.0;
            }

            // Ending the tail frees the idle deck, for which prepareNextTrack is waiting. This and
            // the glide come before the lastTrack check because they must finish on the last track
            // too.
            if (echoDeck >= 0 && echoEndBeat >= 0.0 && beat >= echoEndBeat)
                endEchoTail();

            if (state == lastTrack)
                return;

            if (! mixPlanned)
            {
                prepareNextTrack();
                return;
            }

            // The mix point is computed on the first tick after the next deck is ready, and the
            // checks below use it in that same tick.
            if (mixStartBeat < 0.0 && ! planNextMix (false))
                return;

            // The echo starts two beats ahead of the mix point, so it is already running when the
            // hand-over comes.
            if (plannedKind == transitionEchoOut && ! echoEngaged && beat >= mixStartBeat - 2.0)
                engageEcho();

            // The margin makes up for the timer's coarse steps: at 120 BPM 0.1 beat is 50 ms, more
            // than one 33 ms tick, so the mix normally starts just before the beat rather than
            // after it.
            if (beat >= mixStartBeat - 0.1)
                startMix();

            return;
        }

        // The playing deck has stopped.
        if (! player.trackEnded.load() || state == lastTrack)
        {
            // A deck that stopped without reporting the end of its track ends the Auto DJ instead
            // of triggering the next track.
            stop();
            return;
        }

        if (! mixPlanned)
        {
            // The track ran out while the next one was still on its way: keep
            // preparing it so the cut below can follow as soon as it is ready.
            prepareNextTrack();
            return;
        }

        // The outgoing track is over, so nothing is left to blend. The mix point becomes the
        // present position, and starting and finishing the mix in one go makes a plain cut to the
        // next track's intro.
        mixStartBeat = getCurrentBeat (deck);
        entryBeat = findIntroEntryBeat (1 - deck);
        startMix();
        finishMix (false);
    }

    //==============================================================================
    double AutoDj::getSecondsToMix() const
    {
        if (mixStartBeat < 0.0)
            return -1.0;

        auto tempo = processor->getEffectiveTempo (deck);

        if (tempo <= 0.0)
            tempo = fallbackBpm;

        // Uses the tempo the deck really plays at, not the track's own: 32 beats at 128 BPM are 15
        // seconds.
        return (mixStartBeat - getCurrentBeat (deck)) * 60.0 / tempo;
    }

    juce::String AutoDj::getStatusText() const
    {
        switch (state)
        {
            case loading:
                return "Loading " + getEntryName (currentEntry);

            case waiting:
            {
                if (! mixPlanned)
                    return "Loading next: " + getEntryName (nextEntry);

                const auto& a = processor->trackSlots[(size_t) deck];
                const auto& b = processor->trackSlots[(size_t) (1 - deck)];
                auto hint = getMatchText (a.key, a.bpm, b.key, b.bpm);

                const auto* trackA = processor->collection.getTrack (a.path);
                const auto* trackB = processor->collection.getTrack (b.path);

                if (trackA != nullptr && trackB != nullptr && trackA->energy > 0 && trackB->energy > 0)
                    hint << " E" << trackA->energy << "->" << trackB->energy;

                if (hint.isNotEmpty())
                    hint << "  ";

                auto text = "Next: " + getEntryName (nextEntry) + "\n" + hint;

                if (mixStartBeat >= 0.0)
                    text << getTransitionName (plannedKind) << "  in " << formatMinutesSeconds (getSecondsToMix());

                return text;
            }

            case mixing:
            {
                auto text = "Mixing into " + getEntryName (nextEntry) + "\n" + getTransitionName (plannedKind);

                if (plannedKind == transitionBassSwap || plannedKind == transitionFilter)
                {
                    const auto elapsed = std::max (0.0, getCurrentBeat (deck) - mixStartBeat);
                    // Counts bars from 1: after 9 beats floor (2.25) + 1 gives "3/16". The cap
                    // holds the display at the last bar if the mix runs slightly over.
                    text << "  " << std::min ((int) bars, (int) std::floor (elapsed / 4.0) + 1) << "/" << bars;
                }

                return text;
            }

            case lastTrack:
                return "Last track";

            default:
                return {};
        }
    }
}
