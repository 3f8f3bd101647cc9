#include "engine/SornProcessor.h"

#include "engine/ParameterLayout.h"
#include "engine/TempoRange.h"

#include <cmath>

namespace
{
    bool isDeck (int deck) noexcept { return deck == 0 || deck == 1; }

    // Slider values closer than this are one step of the "tempo" parameter.
    constexpr float tempoStep = 0.0001f;

    // A leader tempo that moved less than this is the same tempo; pushing it again
    // would only make peers re-adopt what they already have.
    constexpr double pushThresholdBpm = 1.0e-6;
}

//==============================================================================
bool SornProcessor::isSyncActive (int deck) const
{
    if (! isDeck (deck))
        return false;

    const auto hasTempo = [this] (int d)
    {
        return trackSlots[(size_t) d].audio != nullptr && trackSlots[(size_t) d].bpm > 0.0;
    };

    if (linkHolder.isEnabled())
        return (syncEnabled[(size_t) deck].load() || masterDeck.load() == deck) && hasTempo (deck);

    const auto other = 1 - deck;
    return syncEnabled[(size_t) deck].load() && masterDeck.load() == other && hasTempo (other);
}

double SornProcessor::getEffectiveTempo (int deck) const
{
    if (! isDeck (deck))
        return 0.0;

    const auto& slot = trackSlots[(size_t) deck];

    if (! (slot.bpm > 0.0))
        return 0.0;

    // The same rule the audio thread uses to decide whether the deck follows.
    const auto linkOn = linkHolder.isEnabled();
    const auto synced = linkOn ? (syncEnabled[(size_t) deck].load() || masterDeck.load() == deck)
                               : (syncEnabled[(size_t) deck].load() && masterDeck.load() == 1 - deck);
    const auto& reference = trackSlots[(size_t) (linkOn ? deck : 1 - deck)];

    if (synced && reference.audio != nullptr && reference.bpm > 0.0)
        return deckPlayers[(size_t) deck].tempoRatio.load() * slot.bpm;

    return getPitchRatio (deck) * slot.bpm;
}

int SornProcessor::getLinkLeaderDeck() const
{
    if (! linkHolder.isEnabled())
        return -1;

    const auto master = masterDeck.load();

    if (isDeck (master) && ! syncEnabled[(size_t) master].load() && isSyncActive (master))
        return master;

    return -1;
}

void SornProcessor::setSync (int deck, bool on)
{
    if (! isDeck (deck))
        return;

    syncEnabled[(size_t) deck] = on;

    if (on)
    {
        const auto other = 1 - deck;

        if (trackSlots[(size_t) other].audio != nullptr)
            masterDeck = other;
        else if (masterDeck.load() < 0)
            masterDeck = deck;

        deckPlayers[(size_t) deck].postCommand (ql::DeckCommandType::syncPhase);
    }

    ++trackSlots[(size_t) deck].version;
}

bool SornProcessor::setLinkEnabled (bool on)
{
    const auto master = masterDeck.load();
    const auto tempo = isDeck (master) ? getEffectiveTempo (master) : 0.0;
    linkFollowDeck = -1;

    const auto bumpBoth = [this]
    {
        for (auto& slot : trackSlots)
            ++slot.version;
    };

    if (on != linkHolder.isEnabled())
    {
        if (! on)
        {
            linkHolder.setEnabled (false, 0.0);
            bumpBoth();
            return true;
        }

        const auto startTempo = tempo > 0.0 ? tempo : 120.0;

        if (! linkHolder.setEnabled (true, startTempo))
        {
            bumpBoth();
            return false;
        }

        // The link starts at the master's tempo: nothing new for the leader to push.
        linkPushedTempo = startTempo;
        linkPushedDeck = getLinkLeaderDeck();
    }

    if (on)
        for (int deck = 0; deck < 2; ++deck)
            if (isSyncActive (deck))
                deckPlayers[(size_t) deck].postCommand (ql::DeckCommandType::syncPhase);

    bumpBoth();
    return true;
}

void SornProcessor::followLinkTempo()
{
    const auto latencySamples = outputLatencySamplesSource ? outputLatencySamplesSource() : 0;
    outputLatencySeconds = latencySamples > 0 && sampleRate > 0.0 ? (double) latencySamples / sampleRate : 0.0;

    if (! linkHolder.isEnabled())
    {
        linkFollowDeck = -1;
        linkPushedDeck = -1;
        return;
    }

    // The leader plays at the link's tempo like every synced deck, so what it
    // pushes is its own fader tempo. It pushes only when that changed: pushing
    // every tick would fight any peer whose own leader pushes another tempo.
    if (const auto leader = getLinkLeaderDeck(); leader >= 0)
    {
        const auto ownTempo = getPitchRatio (leader) * trackSlots[(size_t) leader].bpm;

        if (leader != linkPushedDeck || std::abs (ownTempo - linkPushedTempo) > pushThresholdBpm)
        {
            linkHolder.getLink().setTempo (ownTempo);
            linkPushedTempo = ownTempo;
            linkPushedDeck = leader;
        }

        linkFollowDeck = -1;
        return;
    }

    linkPushedDeck = -1;
    linkFollowDeck = -1;

    // Followers play the link's tempo through their sync; their faders can show
    // it only when the tempo range is wide enough, so a range too narrow for the
    // ratio is widened to the narrowest one that holds it (50 % at most).
    const auto linkTempo = linkHolder.getLink().readTimeline().tempo;

    for (int deck = 0; deck < 2; ++deck)
    {
        if (! isSyncActive (deck) || ! std::isfinite (linkTempo) || linkTempo <= 0.0)
            continue;

        if (linkFollowDeck < 0)
            linkFollowDeck = deck;

        const auto deviation = std::abs (linkTempo / trackSlots[(size_t) deck].bpm - 1.0);
        auto* range = parameters.getParameter (ql::makeDeckParamId ("tempoRange", deck));
        const auto* current = getRawParameter (ql::makeDeckParamId ("tempoRange", deck));

        if (range == nullptr || current == nullptr)
            continue;

        const auto index = juce::jlimit (0, 3, (int) current->load());

        if (deviation <= ql::getTempoRangePercent (index) / 100.0 + 1.0e-9)
            continue;

        auto wanted = index;

        while (wanted < 3 && deviation > ql::getTempoRangePercent (wanted) / 100.0 + 1.0e-9)
            ++wanted;

        if (wanted != index)
            range->setValueNotifyingHost (range->convertTo0to1 ((float) wanted));
    }
}

//==============================================================================
void SornProcessor::timerCallback()
{
    autoDj.tick();

    followLinkTempo();

    previewPlayer.releaseRetiredTrack();

    if (previewSourceId.isNotEmpty() && ! previewLoading
        && previewAudio != nullptr && previewPlayer.renderedTrack.load (std::memory_order_acquire) == previewAudio.get())
    {
        if (previewPlayer.playingPublished.load())
            previewStarted = true;
        else if (previewStarted)
            previewSourceId.clear();
    }

    const auto leader = getLinkLeaderDeck();

    for (int deck = 0; deck < 2; ++deck)
    {
        auto& player = deckPlayers[(size_t) deck];
        const auto& slot = trackSlots[(size_t) deck];

        player.releaseRetiredTrack();

        // While a new track is on its way the player still publishes the old
        // one's cue, tempo and playing flag: act only on values of the slot's track.
        if (slot.audio == nullptr || player.renderedTrack.load (std::memory_order_acquire) != slot.audio.get())
            continue;

        if (isSyncActive (deck) && deck != leader)
        {
            if (auto* tempo = parameters.getParameter (ql::makeDeckParamId ("tempo", deck)))
            {
                const auto* range = getRawParameter (ql::makeDeckParamId ("tempoRange", deck));
                const auto width = ql::getTempoRangePercent (range != nullptr ? (int) range->load() : 1) / 100.0;
                const auto value = (float) juce::jlimit (-1.0, 1.0, (player.tempoRatio.load() - 1.0) / width);

                if (std::abs (value - getRawParameter (ql::makeDeckParamId ("tempo", deck))->load()) > tempoStep)
                    tempo->setValueNotifyingHost (tempo->convertTo0to1 (value));
            }
        }

        // A cue is stored only when this deck's cue changed, so that one file on
        // both decks does not flip its record between the two every tick.
        const auto cue = player.cueSeconds.load();

        if (cueSeenTrack[(size_t) deck] != slot.audio.get() || cue != cueSeenSeconds[(size_t) deck])
        {
            cueSeenTrack[(size_t) deck] = slot.audio.get();
            cueSeenSeconds[(size_t) deck] = cue;
            collection.setCuePoint (slot.path, cue);  // only when it differs from the record
        }

        if (player.playingPublished.load() && ! playCounted[(size_t) deck])
        {
            playCounted[(size_t) deck] = true;
            collection.markPlayed (slot.path);
        }
    }
}
