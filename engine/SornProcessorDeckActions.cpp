/*
 * Turns deck gestures, called directly or routed from MIDI through handleDeckAction, into two
 * kinds of effect. Transport and loop gestures become commands posted to the deck's player, while
 * grid and hot-cue edits are written to the track slot and the collection. The tap, shift, scale
 * and first-beat gestures all end in setBeatGrid, which brings slot, player and collection to the
 * same grid. A slot's version goes up with each change made to it here, and also when the loop
 * size or master deck changes, although those are stored outside the slots.
 */
#include "engine/SornProcessor.h"

#include "engine/LoopSize.h"
#include "engine/ParameterLayout.h"
#include "midi/MidiAction.h"

#include <cmath>

namespace
{
    constexpr int numHotCues = 8;
    // Measured between neighbouring taps, so a beat slower than 30 BPM restarts the series at each
    // tap.
    constexpr double tapSeriesGapSeconds = 2.0;
    constexpr size_t maxTaps = 8;
    constexpr size_t minTaps = 4;

    bool isDeck (int deck) noexcept { return deck == 0 || deck == 1; }

    // Drops the command for a deck other than 0 or 1, which is why the one-line callers below pass
    // theirs on unchecked.
    void post (std::array<ql::DeckPlayer, 2>& players, int deck, ql::DeckCommandType type, double value = 0.0, bool flag = false)
    {
        if (isDeck (deck))
            players[(size_t) deck].postCommand (type, value, flag);
    }
}

//==============================================================================
void SornProcessor::togglePlay (int deck)  { post (deckPlayers, deck, ql::DeckCommandType::togglePlay); }
void SornProcessor::cuePressed (int deck)  { post (deckPlayers, deck, ql::DeckCommandType::cuePressed); }
void SornProcessor::cueReleased (int deck) { post (deckPlayers, deck, ql::DeckCommandType::cueReleased); }
void SornProcessor::setLoopIn (int deck)   { post (deckPlayers, deck, ql::DeckCommandType::loopIn); }
void SornProcessor::setLoopOut (int deck)  { post (deckPlayers, deck, ql::DeckCommandType::loopOut); }
void SornProcessor::reloop (int deck)      { post (deckPlayers, deck, ql::DeckCommandType::reloop); }

void SornProcessor::seekDeck (int deck, double seconds, bool exact)
{
    post (deckPlayers, deck, ql::DeckCommandType::seek, seconds, exact);
}

void SornProcessor::beatLoop (int deck)
{
    // Checked here as well as in post, because loopSizeIndex is indexed while the arguments are
    // evaluated, before post runs.
    if (isDeck (deck))
        post (deckPlayers, deck, ql::DeckCommandType::beatLoop, ql::getLoopSizeBeats (loopSizeIndex[(size_t) deck]));
}

void SornProcessor::beatJump (int deck, int direction)
{
    if (! isDeck (deck))
        return;

    const auto beats = ql::getLoopSizeBeats (loopSizeIndex[(size_t) deck]);
    // A direction of 0 counts as forwards.
    post (deckPlayers, deck, ql::DeckCommandType::beatJump, direction < 0 ? -beats : beats);
}

void SornProcessor::setLoopSize (int deck, int sizeIndex)
{
    if (! isDeck (deck))
        return;

    // The clamp lets callers step past either end: halving at index 0 asks for -1, gets 0 again
    // and returns below as unchanged.
    sizeIndex = juce::jlimit (0, ql::numLoopSizes - 1, sizeIndex);
    auto& stored = loopSizeIndex[(size_t) deck];

    if (sizeIndex == stored)
        return;

    stored = sizeIndex;

    // A running loop is resized at once; otherwise the new size just waits in loopSizeIndex for
    // the next beatLoop or beatJump.
    if (deckPlayers[(size_t) deck].loopActivePublished.load())
        deckPlayers[(size_t) deck].postCommand (ql::DeckCommandType::setLoopLength, ql::getLoopSizeBeats (sizeIndex));

    ++trackSlots[(size_t) deck].version;
}

//==============================================================================
void SornProcessor::tapTempo (int deck)
{
    if (! isDeck (deck))
        return;

    const auto now = tapClock();
    auto& taps = tapTimes[(size_t) deck];

    if (! taps.empty() && now - taps.back() > tapSeriesGapSeconds)
        taps.clear();

    taps.push_back (now);

    // One tap is added per call, so removing one is enough to keep the window at the latest eight.
    if (taps.size() > maxTaps)
        taps.erase (taps.begin());

    if (taps.size() < minTaps)
        return;

    // Taps with one timestamp (a controller sending a burst, a coarse clock) span
    // no time: there is no tempo in them, and folding an infinite one never ends.
    const auto span = taps.back() - taps.front();

    // Written as a negated comparison so that a NaN span is turned away along with zero and
    // negative ones.
    if (! (span > 0.0))
        return;

    // n taps enclose n - 1 beats: four taps spanning 1.5 s give 3 * 60 / 1.5 = 120 BPM.
    auto bpm = (double) (taps.size() - 1) * 60.0 / span;

    if (! std::isfinite (bpm))
        return;

    // Folds the tempo by octaves into 88 up to 176: 70 becomes 140 and 180 becomes 90. Doubling a
    // value below 88 stays below 176, so the second loop never undoes the first.
    while (bpm < 88.0)
        bpm *= 2.0;

    while (bpm >= 176.0)
        bpm *= 0.5;

    bpm = std::round (bpm * 100.0) / 100.0;
    setBeatGrid (deck, bpm, trackSlots[(size_t) deck].firstBeat);
}

void SornProcessor::setBeatGrid (int deck, double bpm, double firstBeatSeconds)
{
    if (! isDeck (deck))
        return;

    auto& slot = trackSlots[(size_t) deck];

    if (slot.audio == nullptr)
        return;

    // The first beat always lies in the first bar, so the grid reaches back to
    // the start of the track whatever beat the user marked.
    if (bpm > 0.0)
    {
        // A bar is four beats. At 120 BPM it lasts 2 s, so a first beat marked at 5.3 s becomes
        // 1.3 s; fmod keeps the sign, so -0.5 s stays negative until the bar added below makes it
        // 1.5 s.
        const auto bar = 60.0 / bpm * 4.0;
        firstBeatSeconds = std::fmod (firstBeatSeconds, bar);

        if (firstBeatSeconds < 0.0)
            firstBeatSeconds += bar;
    }

    slot.bpm = bpm;
    slot.firstBeat = firstBeatSeconds;
    deckPlayers[(size_t) deck].setBeatGrid (bpm, firstBeatSeconds);
    collection.setBeatGrid (slot.path, bpm, firstBeatSeconds);
    ++slot.version;
}

// Needs a tempo, since the shift wraps within the bar: at 120 BPM, 1.9 s moved by 0.2 s ends up at
// 0.1 s.
void SornProcessor::shiftBeatGrid (int deck, double deltaSeconds)
{
    if (isDeck (deck) && trackSlots[(size_t) deck].audio != nullptr && trackSlots[(size_t) deck].bpm > 0.0)
        setBeatGrid (deck, trackSlots[(size_t) deck].bpm, trackSlots[(size_t) deck].firstBeat + deltaSeconds);
}

// Works without a tempo too; the position is then stored unwrapped.
void SornProcessor::setFirstBeatHere (int deck)
{
    if (isDeck (deck) && trackSlots[(size_t) deck].audio != nullptr)
        setBeatGrid (deck, trackSlots[(size_t) deck].bpm, deckPlayers[(size_t) deck].estimatePosition());
}

// At the limits the result is no longer an exact multiple: 250 BPM doubled gives 400. A slot
// without audio is turned away by setBeatGrid.
void SornProcessor::scaleBpm (int deck, double factor)
{
    if (isDeck (deck) && trackSlots[(size_t) deck].bpm > 0.0)
        setBeatGrid (deck, juce::jlimit (20.0, 400.0, trackSlots[(size_t) deck].bpm * factor),
                     trackSlots[(size_t) deck].firstBeat);
}

double SornProcessor::quantizeTime (int deck, double seconds) const
{
    if (! isDeck (deck))
        return seconds;

    const auto& slot = trackSlots[(size_t) deck];
    const auto* quantize = getRawParameter ("quantize");

    if (quantize == nullptr || quantize->load() <= 0.5f || ! (slot.bpm > 0.0))
        return seconds;

    const auto beatSeconds = 60.0 / slot.bpm;
    // At 120 BPM with the first beat at 0.3 s, 1.0 s is 1.4 beats in and snaps to 0.8 s. Near the
    // start the nearest beat can fall before the track, as 0.02 s would snap to -0.2 s; it is held
    // at 0, because a negative time marks an empty hot cue.
    return juce::jmax (0.0, std::round ((seconds - slot.firstBeat) / beatSeconds) * beatSeconds + slot.firstBeat);
}

//==============================================================================
void SornProcessor::triggerHotCue (int deck, int index)
{
    if (! isDeck (deck) || index < 0 || index >= numHotCues)
        return;

    auto& slot = trackSlots[(size_t) deck];
    auto& player = deckPlayers[(size_t) deck];

    if (slot.audio == nullptr)
        return;

    const auto hotCue = slot.hotCues[(size_t) index];

    if (hotCue >= 0.0)
    {
        // A stopped deck lands exactly on the cue and makes it the cue point; a
        // playing one jumps keeping its beat phase, so the mix stays in time.
        if (! player.playingPublished.load())
        {
            player.postCommand (ql::DeckCommandType::setCuePoint, hotCue);
            player.postCommand (ql::DeckCommandType::seek, hotCue, true);
        }
        else
        {
            player.postCommand (ql::DeckCommandType::seek, hotCue, false);
        }

        return;
    }

    // The slot was empty, so the press stores the current position, on the beat when quantizing.
    const auto time = quantizeTime (deck, player.estimatePosition());
    slot.hotCues[(size_t) index] = time;
    collection.setHotcue (slot.path, index, time);
    ++slot.version;
}

void SornProcessor::clearHotCue (int deck, int index)
{
    if (! isDeck (deck) || index < 0 || index >= numHotCues)
        return;

    auto& slot = trackSlots[(size_t) deck];

    if (slot.audio == nullptr)
        return;

    // Any negative time means empty, so the next triggerHotCue on this index sets it afresh.
    slot.hotCues[(size_t) index] = -1.0;
    collection.setHotcue (slot.path, index, -1.0);
    ++slot.version;
}

void SornProcessor::toggleMasterDeck (int deck)
{
    if (! isDeck (deck))
        return;

    if (masterDeck.load() == deck)
    {
        // Whoever followed this master plays on from its fader.
        for (int d = 0; d < 2; ++d)
            if (isFollowing (d))
                keepTempoOnFader (d);

        // Cleared only after the loop, so that the hand-over above runs while this deck is still
        // the master.
        masterDeck = -1;
    }
    else
    {
        makeMasterDeck (deck);
    }

    for (auto& slot : trackSlots)
        ++slot.version;
}

//==============================================================================
void SornProcessor::handleDeckAction (int actionNumber, int deck, bool pressed)
{
    // Out-of-range decks are clamped here rather than ignored, so deck 5 acts on deck 1, and the
    // array accesses below stay in bounds.
    deck = juce::jlimit (0, 1, deck);

    if (! pressed)
    {
        // Only the hold controls act on release.
        if (actionNumber == ql::MidiAction::cue)
            cueReleased (deck);
        else if (actionNumber == ql::MidiAction::nudgeDown || actionNumber == ql::MidiAction::nudgeUp)
            nudge[(size_t) deck] = 0.0f;

        return;
    }

    switch (actionNumber)
    {
        case ql::MidiAction::play:        togglePlay (deck); break;
        case ql::MidiAction::cue:         cuePressed (deck); break;
        case ql::MidiAction::sync:        setSync (deck, ! syncEnabled[(size_t) deck].load()); break;
        case ql::MidiAction::master:      toggleMasterDeck (deck); break;
        case ql::MidiAction::loop:        beatLoop (deck); break;
        case ql::MidiAction::loopIn:      setLoopIn (deck); break;
        case ql::MidiAction::loopOut:     setLoopOut (deck); break;
        case ql::MidiAction::reloop:      reloop (deck); break;
        case ql::MidiAction::loopHalve:   setLoopSize (deck, loopSizeIndex[(size_t) deck] - 1); break;
        case ql::MidiAction::loopDouble:  setLoopSize (deck, loopSizeIndex[(size_t) deck] + 1); break;
        case ql::MidiAction::jumpBack:    beatJump (deck, -1); break;
        case ql::MidiAction::jumpForward: beatJump (deck, 1); break;
        case ql::MidiAction::tap:         tapTempo (deck); break;
        case ql::MidiAction::nudgeDown:   nudge[(size_t) deck] = -ql::nudgeAmount; break;
        case ql::MidiAction::nudgeUp:     nudge[(size_t) deck] = ql::nudgeAmount; break;

        case ql::MidiAction::tempoReset:
            // Both calls use JUCE's normalised 0..1 scale, so the default is passed on without
            // conversion.
            if (auto* tempo = parameters.getParameter (ql::makeDeckParamId ("tempo", deck)))
                tempo->setValueNotifyingHost (tempo->getDefaultValue());
            break;

        case ql::MidiAction::load:
        case ql::MidiAction::browseUp:
        case ql::MidiAction::browseDown:
        case ql::MidiAction::autoDj:
            // Without an installed callback these actions do nothing.
            if (uiActionCallback)
                uiActionCallback (actionNumber, deck);
            break;

        case ql::MidiAction::autoDjSkip:
            if (autoDj.isRunning())
                autoDj.skip();
            break;

        default:
            // Relies on the eight hot-cue actions being numbered consecutively: hotcue3 gives
            // index 2. Other unknown numbers are ignored.
            if (actionNumber >= ql::MidiAction::hotcue1 && actionNumber <= ql::MidiAction::hotcue8)
                triggerHotCue (deck, actionNumber - ql::MidiAction::hotcue1);
            break;
    }
}
