#include "autodj/Transitions.h"

#include "autodj/AutoDj.h"
#include "engine/DeckCommandType.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "engine/SyncSource.h"
#include "engine/TempoRange.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    namespace
    {
        double clamp01 (double x) noexcept { return std::clamp (x, 0.0, 1.0); }

        // d within 0.08 beat of the mix start counts as there: a tick lands every
        // 33 ms, and at 120 BPM that is 0.066 beat.
        constexpr double onTheBeat = -0.08;
    }

    double smoothstep (double x) noexcept
    {
        x = clamp01 (x);
        return x * x * (3.0 - 2.0 * x);
    }

    double gainToEqDb (double gain) noexcept
    {
        if (gain <= 0.0101)
            return -40.0;

        return std::max (20.0 * std::log10 (gain), -40.0);
    }

    BlendLevels getBlendLevels (int kind, double d, double mixBeats) noexcept
    {
        const auto L = mixBeats;
        const auto q = L / 4.0;
        BlendLevels levels;

        levels.incomingFader = smoothstep (d / q);

        // A one-beat bass swap centred on the middle of the mix: two full basses
        // at once would boom, no bass at all would leave a hole.
        const auto s = clamp01 (d - (L / 2.0 - 0.5));
        levels.incomingLowDb = gainToEqDb (s);
        levels.outgoingLowDb = gainToEqDb (1.0 - s);
        levels.outgoingFader = 1.0 - smoothstep (clamp01 ((d - 0.75 * L) / q));

        if (kind == transitionFilter)
        {
            levels.incomingFilter = -0.55 * (1.0 - smoothstep (clamp01 (d / (0.75 * L))));
            levels.outgoingFilter = 0.85 * smoothstep (clamp01 ((d - L / 2.0) / (L / 2.0)));
        }
        else
        {
            levels.outgoingMidHighDb = -18.0 * clamp01 ((d - L / 2.0) / (L / 2.0));
        }

        return levels;
    }

    //==============================================================================
    void AutoDj::startMix()
    {
        const auto incoming = 1 - deck;
        const auto incomingBpm = getDeckBpm (incoming);
        const auto& slot = processor->trackSlots[(size_t) incoming];
        // In half or double time the incoming deck's beats run at another pace
        // than the playing deck's.
        const auto octave = getSyncOctave (processor->getEffectiveTempo (deck), incomingBpm);
        const auto beatOnIncoming = (getCurrentBeat (deck) - mixStartBeat) * octave + entryBeat;
        const auto seconds = std::max (0.0, beatOnIncoming * 60.0 / incomingBpm + (slot.bpm > 0.0 ? slot.firstBeat : 0.0));

        auto& player = processor->deckPlayers[(size_t) incoming];
        player.postCommand (DeckCommandType::seek, seconds, true);
        player.postCommand (DeckCommandType::play);
        player.postCommand (DeckCommandType::syncPhase);
        incomingStarted = false;
        state = mixing;
    }

    void AutoDj::stepTransition()
    {
        const auto outgoing = deck;
        const auto incoming = 1 - deck;
        const auto d = getCurrentBeat (outgoing) - mixStartBeat;
        const auto L = 4.0 * bars;

        // The DJ stopping the incoming deck ends the Auto DJ, as stopping the
        // playing one does: handing over to a silent deck would wait forever.
        const auto& incomingPlayer = processor->deckPlayers[(size_t) incoming];

        if (incomingPlayer.playingPublished.load())
            incomingStarted = true;
        else if (incomingStarted && ! incomingPlayer.trackEnded.load())
        {
            stop();
            return;
        }

        if (plannedKind == transitionCut || plannedKind == transitionEchoOut)
        {
            if (d >= onTheBeat)
            {
                if (plannedKind == transitionEchoOut)
                    setParameter (makeDeckParamId ("fxOn", outgoing), 0.0f);

                finishMix (plannedKind == transitionEchoOut);
            }

            return;
        }

        const auto levels = getBlendLevels (plannedKind, d, L);
        setParameter (makeDeckParamId ("fader", incoming), (float) levels.incomingFader);
        setParameter (makeDeckParamId ("eqLow", incoming), (float) levels.incomingLowDb);
        setParameter (makeDeckParamId ("eqLow", outgoing), (float) levels.outgoingLowDb);
        setParameter (makeDeckParamId ("fader", outgoing), (float) levels.outgoingFader);

        if (plannedKind == transitionFilter)
        {
            setParameter (makeDeckParamId ("filter", incoming), (float) levels.incomingFilter);
            setParameter (makeDeckParamId ("filter", outgoing), (float) levels.outgoingFilter);
        }
        else
        {
            setParameter (makeDeckParamId ("eqMid", outgoing), (float) levels.outgoingMidHighDb);
            setParameter (makeDeckParamId ("eqHigh", outgoing), (float) levels.outgoingMidHighDb);
        }

        const auto& player = processor->deckPlayers[(size_t) outgoing];

        if (d >= L || ! player.playingPublished.load())
            finishMix (false);
    }

    void AutoDj::engageEcho()
    {
        if (echoEngaged)
            return;

        const auto id = [this] (const char* base) { return makeDeckParamId (base, deck); };
        savedFxOn = getParameterValue (id ("fxOn"));
        savedFxType = getParameterValue (id ("fxType"));
        savedFxParam = getParameterValue (id ("fxParam"));
        savedFxAmount = getParameterValue (id ("fxAmount"));

        // Echo at one-beat repeats, mixed in well enough to carry the last phrase.
        setParameter (id ("fxType"), 0.0f);
        setParameter (id ("fxParam"), 0.7f);
        setParameter (id ("fxAmount"), 0.75f);
        setParameter (id ("fxOn"), 1.0f);
        echoEngaged = true;
        echoFxDeck = deck;
    }

    void AutoDj::restoreFx()
    {
        if (! echoEngaged)
            return;

        const auto id = [this] (const char* base) { return makeDeckParamId (base, echoFxDeck); };
        setParameter (id ("fxType"), savedFxType);
        setParameter (id ("fxParam"), savedFxParam);
        setParameter (id ("fxAmount"), savedFxAmount);
        setParameter (id ("fxOn"), savedFxOn);
        echoEngaged = false;
    }

    void AutoDj::endEchoTail()
    {
        if (echoDeck >= 0)
            setParameter (makeDeckParamId ("fader", echoDeck), 0.0f);

        restoreFx();
        echoDeck = -1;
        echoEndBeat = -1.0;
    }

    void AutoDj::finishMix (bool echoTail)
    {
        const auto a = deck;
        const auto b = 1 - deck;
        const auto idA = [a] (const char* base) { return makeDeckParamId (base, a); };
        const auto idB = [b] (const char* base) { return makeDeckParamId (base, b); };

        processor->deckPlayers[(size_t) a].postCommand (DeckCommandType::pause);
        setParameter (idA ("eqLow"), 0.0f);
        setParameter (idA ("eqMid"), 0.0f);
        setParameter (idA ("eqHigh"), 0.0f);
        setParameter (idA ("filter"), 0.0f);

        if (echoTail)
        {
            // The outgoing fader stays up so that the repeats are heard.
            echoDeck = a;
            echoEndBeat = getCurrentBeat (b) + 8.0;
        }
        else
        {
            setParameter (idA ("fader"), 0.0f);
            restoreFx();
        }

        setParameter (idB ("fader"), 1.0f);
        setParameter (idB ("eqLow"), 0.0f);
        setParameter (idB ("filter"), 0.0f);

        // The incoming deck keeps the tempo it was synced to, then glides home.
        const auto& player = processor->deckPlayers[(size_t) b];
        const auto rangePercent = (double) getTempoRangePercent ((int) getParameterValue (idB ("tempoRange")));
        const auto tempo = std::clamp ((player.tempoRatio.load() - 1.0) / (rangePercent / 100.0), -1.0, 1.0);
        setParameter (idB ("tempo"), (float) tempo);
        processor->setSync (b, false);
        makeMaster (b);

        // Letting go of the sync may have given the DJ's range back, with the
        // fader re-expressed on it: glide from where the fader is now.
        glideTempo = getParameterValue (idB ("tempo"));
        glideStartBeat = getCurrentBeat (b);

        deck = b;
        currentEntry = nextEntry;

        if (currentEntry >= 0)
            playedEntries.insert (currentEntry);

        nextEntry = -1;
        mixPlanned = false;
        awaitingPlayback = ! player.playingPublished.load();
        mixStartBeat = -1.0;
        entryBeat = -1.0;
        state = waiting;
        prepareNextTrack();
    }
}
