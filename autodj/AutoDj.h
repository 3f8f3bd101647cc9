#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <set>

class SornProcessor;

namespace ql
{
    /** How the Auto DJ picks the next playlist entry. */
    enum AutoDjOrder : int32_t
    {
        autoDjInOrder = 0,
        autoDjSmart = 1,
        autoDjWarmUp = 2,
        autoDjJourney = 3,
        autoDjPeakTime = 4
    };

    /** How one track is mixed into the next. autoMix chooses one of the others per
        mix from the two tracks' keys and tempi. */
    enum TransitionKind : int32_t
    {
        transitionBassSwap = 0,
        transitionFilter = 1,
        transitionEchoOut = 2,
        transitionCut = 3,
        transitionAutoMix = 4
    };

    /** "BASS SWAP", "FILTER", "ECHO OUT", "CUT" or "AUTO MIX" (empty for other values). */
    juce::String getTransitionName (int kind);

    /** Plays one playlist of the collection on the two decks without a DJ: takes
        over a playing deck or loads the first entry, prepares the next entry on the
        other deck, mixes on a phrase boundary and hands over.

        It steers the decks only through the processor's parameters (by id) and
        deck commands, and reads them through the track slots and the players'
        published values. Owned by the processor.

        Thread-safe: no; message thread only (the processor's timer, the Auto DJ
        bar, mapped MIDI actions). Realtime-safe: no. */
    class AutoDj
    {
    public:
        enum State : int32_t
        {
            off = 0,
            loading = 1,    // the first track is loading
            waiting = 2,    // playing; next track being prepared or mix point pending
            mixing = 3,
            lastTrack = 4   // no further entry
        };

        explicit AutoDj (SornProcessor* owner);

        //==============================================================================
        /** One step of the engine; the processor's 33 ms timer calls it. */
        void tick();

        /** Starts on a playlist of the collection; stays off when it has no entries. */
        void startAt (int playlist);

        /** Ends a running echo tail, puts back borrowed effect settings and turns off. */
        void stop();

        /** While a mix is planned, moves it to the next 16-beat boundary. */
        void skip();

        void setBars (int n);           // 8, 16 or 32
        void setOrder (int newOrder);   // an AutoDjOrder
        void setTransition (int kind);  // a TransitionKind

        bool isRunning() const noexcept { return state != off; }

        /** A processor parameter in its own units ("eqLow_a" in dB and so on). */
        float getParameterValue (const juce::String& id) const;
        void setParameter (const juce::String& id, float value);

        void loadEntry (int deckIndex, int entry);
        bool isEntryLoaded (int deckIndex, int entry) const;

        /** One or two lines ("\n") describing what the Auto DJ is doing. */
        juce::String getStatusText() const;

        /** Seconds until the planned mix starts on the playing deck; -1 when unknown. */
        double getSecondsToMix() const;

        //==============================================================================
        // Next entry and mix planning (MixPlanning.cpp).
        int pickNextEntry (bool first);
        void prepareNextTrack();
        bool planNextMix (bool now);

        int getPhraseOffset (int deckIndex) const;
        bool overlapsBreak (int deckIndex, double fromBeat, double toBeat) const;
        double getOutroStartBeat (int deckIndex) const;
        double findIntroEntryBeat (int deckIndex) const;
        double findDropEntryBeat (int deckIndex) const;

        /** The ql::EnergyCurve an order follows (none for IN ORDER and SMART). */
        static int getEnergyCurve (int order) noexcept;

        //==============================================================================
        // Transitions (Transitions.cpp).
        void startMix();
        void stepTransition();
        void engageEcho();
        void endEchoTail();
        void restoreFx();
        void finishMix (bool echoTail);

        //==============================================================================
        // Grid helpers: each deck's own beat grid (120 BPM and 0 s without a tempo).
        double getDeckBpm (int deckIndex) const;
        double getCurrentBeat (int deckIndex) const;
        double getTrackLengthBeats (int deckIndex) const;
        double secondsToBeats (int deckIndex, double seconds) const;

        juce::StringArray getEntries() const;

        //==============================================================================
        // The engine's fields; the Auto DJ bar writes the settings directly.
        SornProcessor* processor;
        int32_t state = off;
        int32_t playlistIndex = -1;
        int32_t bars = 16;
        int32_t order = autoDjInOrder;
        int32_t transition = transitionAutoMix;
        int32_t plannedKind = transitionBassSwap;
        bool echoEngaged = false;
        float savedFxOn = 0.0f, savedFxType = 0.0f, savedFxParam = 0.0f, savedFxAmount = 0.0f;
        int32_t echoDeck = -1;
        double echoEndBeat = -1.0;
        std::set<int32_t> playedEntries;
        int32_t currentEntry = -1;
        int32_t deck = 0;
        int32_t nextEntry = -1;
        bool mixPlanned = false;
        bool awaitingPlayback = false;
        double mixStartBeat = -1.0;
        double entryBeat = -1.0;
        double glideTempo = 0.0;
        double glideStartBeat = -1.0;
        bool incomingStarted = false;  // the incoming deck has played during this mix

    private:
        juce::String getEntryName (int entry) const;

        // The deck whose effect settings were saved by engageEcho: restoreFx puts
        // them back there even after the hand-over has moved `deck` on.
        int32_t echoFxDeck = -1;

        // The entry each deck was last asked to load: a failed load leaves the
        // slot without the entry's path, so this is how a failure is recognised.
        std::array<int32_t, 2> requestedEntry { -1, -1 };
        void makeMaster (int deckIndex);
        void replanIfWaiting();

        JUCE_DECLARE_NON_COPYABLE (AutoDj)
    };
}
