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

    // A deck that stops following plays on from its fader, so the fader takes
    // the tempo it plays at while the sync still holds it there.
    if (! on && isFollowing (deck))
        keepTempoOnFader (deck);

    syncEnabled[(size_t) deck] = on;

    if (on)
    {
        const auto other = 1 - deck;

        if (trackSlots[(size_t) other].audio != nullptr)
            makeMasterDeck (other);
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
            // Decks that follow only the link play on from their faders.
            for (int deck = 0; deck < 2; ++deck)
            {
                const auto other = 1 - deck;
                const auto followsOtherDeck = syncEnabled[(size_t) deck].load() && master == other
                                              && trackSlots[(size_t) other].audio != nullptr && trackSlots[(size_t) other].bpm > 0.0;

                if (isFollowing (deck) && ! followsOtherDeck)
                    keepTempoOnFader (deck);
            }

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

    // Followers play the link's tempo through their sync; the timer's fader step
    // widens their ranges where needed, as for any following deck.
    for (int deck = 0; deck < 2 && linkFollowDeck < 0; ++deck)
        if (isSyncActive (deck))
            linkFollowDeck = deck;
}

//==============================================================================
bool SornProcessor::isFollowing (int deck) const
{
    return isSyncActive (deck) && deck != getLinkLeaderDeck();
}

bool SornProcessor::isRenderingSlotTrack (int deck) const
{
    const auto& slot = trackSlots[(size_t) deck];
    return slot.audio != nullptr && deckPlayers[(size_t) deck].renderedTrack.load (std::memory_order_acquire) == slot.audio.get();
}

int SornProcessor::getChosenTempoRange (int deck) const
{
    if (! isDeck (deck))
        return 1;

    const auto current = (int) getRawParameter (ql::makeDeckParamId ("tempoRange", deck))->load();
    const auto chosen = chosenTempoRange[(size_t) deck];
    return chosen >= 0 && current == widenedTempoRange[(size_t) deck] ? chosen : current;
}

void SornProcessor::widenTempoRange (int deck, int index)
{
    if (! isDeck (deck))
        return;

    auto* range = parameters.getParameter (ql::makeDeckParamId ("tempoRange", deck));
    const auto current = (int) getRawParameter (ql::makeDeckParamId ("tempoRange", deck))->load();
    index = juce::jlimit (0, ql::widestTempoRange, index);

    if (range == nullptr || index <= current)
        return;

    const auto d = (size_t) deck;
    chosenTempoRange[d] = getChosenTempoRange (deck);
    widenedTempoRange[d] = index;
    range->setValueNotifyingHost (range->convertTo0to1 ((float) index));
}

void SornProcessor::showTempoOnFader (int deck, double ratio)
{
    auto* tempo = parameters.getParameter (ql::makeDeckParamId ("tempo", deck));

    if (tempo == nullptr || ! std::isfinite (ratio))
        return;

    // The narrowest range that shows the ratio, never narrower than the current one.
    const auto deviation = std::abs (ratio - 1.0);
    auto index = (int) getRawParameter (ql::makeDeckParamId ("tempoRange", deck))->load();
    auto wanted = index;

    while (wanted < ql::widestTempoRange && deviation > ql::getTempoRangePercent (wanted) / 100.0 + 1.0e-9)
        ++wanted;

    if (wanted > index)
    {
        widenTempoRange (deck, wanted);
        index = wanted;
    }

    const auto width = ql::getTempoRangePercent (index) / 100.0;
    const auto value = (float) juce::jlimit (-1.0, 1.0, (ratio - 1.0) / width);

    if (std::abs (value - getRawParameter (ql::makeDeckParamId ("tempo", deck))->load()) > tempoStep)
        tempo->setValueNotifyingHost (tempo->convertTo0to1 (value));
}

void SornProcessor::returnTempoRange (int deck, double ratio, bool evenIfBeyond)
{
    const auto d = (size_t) deck;
    const auto chosen = chosenTempoRange[d];

    if (chosen < 0)
        return;

    const auto current = (int) getRawParameter (ql::makeDeckParamId ("tempoRange", deck))->load();

    // The DJ picked a range since: that is the choice now.
    if (current != widenedTempoRange[d])
    {
        chosenTempoRange[d] = widenedTempoRange[d] = -1;
        return;
    }

    const auto width = ql::getTempoRangePercent (chosen) / 100.0;

    if (! evenIfBeyond && std::abs (ratio - 1.0) > width + 1.0e-9)
        return;

    chosenTempoRange[d] = widenedTempoRange[d] = -1;

    if (auto* range = parameters.getParameter (ql::makeDeckParamId ("tempoRange", deck)))
        range->setValueNotifyingHost (range->convertTo0to1 ((float) chosen));

    if (auto* tempo = parameters.getParameter (ql::makeDeckParamId ("tempo", deck)))
        tempo->setValueNotifyingHost (tempo->convertTo0to1 ((float) juce::jlimit (-1.0, 1.0, (ratio - 1.0) / width)));
}

void SornProcessor::keepTempoOnFader (int deck)
{
    if (! isRenderingSlotTrack (deck))
        return;

    // Called while the deck still follows, so neither fader write is heard.
    const auto ratio = deckPlayers[(size_t) deck].tempoRatio.load();
    returnTempoRange (deck, ratio, false);
    showTempoOnFader (deck, ratio);
}

void SornProcessor::makeMasterDeck (int deck)
{
    // The new master plays on from its fader: first the fader shows the tempo
    // the sync gave it, then the sync lets go.
    if (masterDeck.load() != deck && (isFollowing (deck) || syncEnabled[(size_t) deck].load()))
        keepTempoOnFader (deck);

    masterDeck = deck;
}

void SornProcessor::passMasterToPlayingDeck()
{
    const auto master = masterDeck.load();

    if (! isDeck (master))
        return;

    const auto other = 1 - master;
    const auto masterPlays = isRenderingSlotTrack (master) && deckPlayers[(size_t) master].playingPublished.load();

    // A master that is stopped or empty is no tempo source: the synced deck that
    // plays (holding its tempo meanwhile) takes the master over, so that nothing
    // done to the silent deck, starting it included, moves the one heard.
    if (masterPlays || ! syncEnabled[(size_t) other].load() || ! isRenderingSlotTrack (other)
        || ! deckPlayers[(size_t) other].playingPublished.load())
        return;

    makeMasterDeck (other);

    for (auto& slot : trackSlots)
        ++slot.version;
}

//==============================================================================
void SornProcessor::timerCallback()
{
    autoDj.tick();

    // Before the leader pushes: a master that has just stopped must not lead.
    passMasterToPlayingDeck();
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
            showTempoOnFader (deck, player.tempoRatio.load());
        }
        else if (chosenTempoRange[(size_t) deck] >= 0)
        {
            // No longer following: the DJ's range comes back where that changes
            // nothing heard: on a stopped deck, or once the fader is home (the end
            // of the Auto DJ's glide), where the range does not matter.
            const auto stopped = ! player.playingPublished.load();
            const auto home = std::abs (getRawParameter (ql::makeDeckParamId ("tempo", deck))->load()) <= tempoStep;

            if (stopped || home)
                returnTempoRange (deck, getPitchRatio (deck), true);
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
