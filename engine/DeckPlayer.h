#pragma once

#include <juce_core/juce_core.h>

#include "engine/DeckCommand.h"
#include "engine/DeckCommandType.h"
#include "engine/DeckContext.h"
#include "engine/KeylockStretcher.h"
#include "engine/RealtimeAttributes.h"
#include "engine/SyncSource.h"
#include "library/TrackAudio.h"

#include <array>
#include <atomic>
#include <memory>

namespace ql
{
    /** The playback engine of one deck: the track being played, its position, cue
        point and loop, keylock and sync.

        Nothing but the render thread touches the render state. Other threads steer
        it through three doors:
        - a single-producer single-consumer queue of DeckCommand records (255
          usable slots; a command posted to a full queue is dropped), drained at
          the start of every render;
        - a pending-track slot under a spin lock that render tries exactly once per
          block; the outgoing track is parked in a retired slot which only the
          message thread empties, so decoded audio is never freed while rendering;
        - the beat grid atomics gridBpm / gridFirstBeat.
        Out of it, the published atomics below are written at the end of every
        render and stamped with the millisecond clock.

        Every start, stop, jump, track change and keylock switch is declicked with
        a 128-sample fade of the old read head and a 128-sample fade-in of the new.

        Positions are in track samples (fractional) inside, seconds outside. */
    class DeckPlayer
    {
    public:
        /** A monotonic clock in milliseconds; must be realtime-safe. */
        using MillisecondClock = double (*)();

        static constexpr int queueSize = 256;
        static constexpr int fadeLength = 128;

        /** Message thread. Uses the platform's high-resolution clock. */
        DeckPlayer();

        /** Message thread. Stamps publications with the given clock (tests drive
            it by hand). */
        explicit DeckPlayer (MillisecondClock clock);

        ~DeckPlayer();

        /** Sizes the stretcher for the device rate and forgets any sound in flight.
            Call while audio is stopped. Realtime-safe: no (allocates). */
        void prepare (double sampleRate);

        double getDeviceRate() const noexcept { return deviceRate; }

        /** Queues a transport command for the next render. Any one thread other
            than the audio thread (in practice the message thread).
            Thread-safe: single producer. Realtime-safe: yes. */
        void postCommand (int type, double value = 0.0, bool flag = false) noexcept SORN_NONBLOCKING;
        void postCommand (DeckCommandType type, double value = 0.0, bool flag = false) noexcept
        {
            postCommand ((int) type, value, flag);
        }

        /** Hands a new track (or none) to the deck; render fades the current one out,
            takes the new one stopped at startSeconds with no loop. A pending track
            not yet taken is released here. Message thread. Realtime-safe: no. */
        void setTrack (std::shared_ptr<TrackAudio> audio, double startSeconds);

        /** Frees the track the deck has let go of, if any, outside the lock.
            Message thread (the processor's timer). Realtime-safe: no. */
        void releaseRetiredTrack();

        /** Publishes the beat grid for the following blocks. Any thread.
            Realtime-safe: yes. */
        void setBeatGrid (double bpm, double firstBeatSeconds) noexcept
        {
            gridFirstBeat.store (firstBeatSeconds);
            gridBpm.store (bpm);
        }

        /** Renders one block into the two buffers (overwritten). source is the sync
            source for this block, or null. Audio thread only.
            Realtime-safe: yes (no allocation, no waiting lock, no I/O). */
        void render (float* left, float* right, int numSamples,
                     const DeckContext& context, const SyncSource* source) noexcept SORN_NONBLOCKING;

        /** The position in seconds now, extrapolated from the last publication by
            at most 0.1 s and wrapped once into an active loop.
            Thread-safe: yes. Realtime-safe: yes. */
        double estimatePosition() const noexcept SORN_NONBLOCKING;

        /** Fills what a deck synced to this one follows. Audio thread only (reads
            the render state). */
        void getBeatPhase (SyncSource& source) const noexcept SORN_NONBLOCKING;

        /** Grid helpers for the current block's grid (audio thread). */
        double getSamplesPerBeat() const noexcept;
        double samplesToBeats (double trackSamples) const noexcept;
        double snapToNearestBeat (double trackSamples, bool quantize) const noexcept;
        double snapDownToBeat (double trackSamples, bool quantize) const noexcept;

        //==============================================================================
        // Published at the end of every render; read from any thread.
        std::atomic<bool> hasTrack { false };
        std::atomic<bool> playingPublished { false };
        std::atomic<bool> loopActivePublished { false };
        std::atomic<bool> cueHeldPublished { false };  // playing only while a cue is held, whoever holds it
        std::atomic<bool> trackEnded { false };
        std::atomic<double> positionSeconds { 0.0 };
        std::atomic<double> ratePublished { 0.0 };    // tempo ratio with nudge and phase correction; 0 when stopped
        std::atomic<double> tempoRatio { 1.0 };       // tempo ratio without nudge or correction
        std::atomic<double> cueSeconds { 0.0 };
        std::atomic<double> loopInSeconds { -1.0 };   // -1 when unset
        std::atomic<double> loopOutSeconds { -1.0 };  // -1 unless out > in
        std::atomic<double> publishTimeMs { 0.0 };

        /** Which track the values above describe: the address of the TrackAudio
            being rendered (null for none), stored after them. During a hand-over
            the deck keeps publishing the old track's values, so a reader compares
            this with the track it handed over before trusting them. An identity
            only: never dereference it. */
        std::atomic<const TrackAudio*> renderedTrack { nullptr };

        // Written by the message thread when a track's grid is known or edited.
        std::atomic<double> gridBpm { 0.0 };
        std::atomic<double> gridFirstBeat { 0.0 };

    private:
        void lockHandOver() noexcept;
        void takePendingTrack() noexcept;
        void applyCommand (const DeckCommand& command, const DeckContext& context) noexcept;
        void start() noexcept;
        void stop() noexcept;
        void setPosition (double trackSamples) noexcept;
        void beginFadeOut() noexcept;
        void startCrossfade() noexcept;
        bool isFadingOut() const noexcept;
        void setLoop (double in, double out) noexcept;
        void jumpIntoLoopIfOutside() noexcept;
        double clampToTrack (double trackSamples) const noexcept;
        double getTrackRate() const noexcept;
        double getTrackLength() const noexcept;
        void readHead (double trackSamples, float& left, float& right) const noexcept;
        void publish() noexcept;

        MillisecondClock clock;
        double deviceRate = 44100.0;

        std::shared_ptr<TrackAudio> track;

        juce::SpinLock handOverLock;
        std::shared_ptr<TrackAudio> pendingTrack, retiredTrack;
        double pendingStartSeconds = 0.0;
        std::atomic<bool> trackPending { false };

        juce::AbstractFifo commandFifo { queueSize };
        std::array<DeckCommand, (size_t) queueSize> commands {};

        double position = 0.0, cuePoint = 0.0;
        bool playing = false, cueHeld = false, syncRequested = false, lastKeylock = false;
        double loopIn = -1.0, loopOut = -1.0;
        bool loopActive = false;
        double bpm = 0.0, firstBeat = 0.0;
        double rate = 1.0;  // track samples per output sample

        // Sync memory: the octave of the source this deck follows in, and the
        // ratio it last followed at, which it holds while its source is stopped
        // or gone (valid only while the deck keeps following).
        double syncOctave = 1.0, followedRatio = 1.0;
        bool hasFollowed = false;

        /** A read head fading out over 128 samples. It continues exactly what was
            heard: the loop and tempo of the samples already played, and with
            keylock the stretcher's next samples (a plain read of the same position
            has another phase). Two of them, so that a second jump within 128
            samples does not cut the first fade short. */
        struct FadingHead
        {
            double position = 0.0, rate = 0.0;
            int remaining = 0;                 // counts down to 0; gain remaining/128
            bool loopActive = false;
            double loopIn = -1.0, loopOut = -1.0;
            bool fromStretcher = false;
            std::array<float, (size_t) fadeLength> tailLeft {}, tailRight {};
            int tailIndex = 0;
        };

        std::array<FadingHead, 2> fadingHeads;
        int fadeInCount = fadeLength;          // 0..128; 128 = no fade-in running

        // The loop and tempo that shaped the samples heard so far.
        bool heardLoopActive = false;
        double heardLoopIn = -1.0, heardLoopOut = -1.0;
        double heardRatio = 1.0;

        KeylockStretcher stretcher;

        JUCE_DECLARE_NON_COPYABLE (DeckPlayer)
    };
}
