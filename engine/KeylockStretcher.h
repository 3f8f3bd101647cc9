#pragma once

#include "library/TrackAudio.h"

#include <vector>

namespace ql
{
    /** Keeps a deck's pitch while its tempo changes (keylock): a waveform-similarity
        overlap-add stretcher. Every 20 ms frame it cuts a 40 ms Hann-windowed grain
        from the track at natural speed (so the pitch is untouched), placed where the
        deck position will be at the end of the frame, then slides it by up to
        +-10 ms to the offset whose audio best continues the previous grain, and
        overlap-adds it. The deck position itself still advances at the tempo; the
        stretcher only decides which audio is heard, so beats stay where the
        position says they are.

        Owned by one DeckPlayer and used only on its audio thread.
        Thread-safe: no. Realtime-safe: everything except prepare. */
    class KeylockStretcher
    {
    public:
        KeylockStretcher();

        /** Sizes every buffer for a device rate; the only call that allocates.
            Realtime-safe: no. */
        void prepare (double deviceRate);

        /** Forgets the audio in flight: the next sample starts a fresh grain at
            full level. Used after any jump, start, track change or keylock switch.
            Realtime-safe: yes. */
        void requestRefill() noexcept;

        /** True when the current frame is used up and makeFrame must run. */
        bool needsFrame() const noexcept { return readIndex >= frameLength; }

        /** Builds the next output frame from the track around a deck position
            (track samples) for a tempo ratio. Realtime-safe: yes. */
        void makeFrame (const TrackAudio& audio, double deckPosition, double tempoRatio,
                        bool loopActive, double loopIn, double loopOut) noexcept;

        /** The next output sample of the current frame. Call only when needsFrame
            is false. Realtime-safe: yes. */
        void next (float& left, float& right) noexcept
        {
            left = outLeft[(size_t) readIndex];
            right = outRight[(size_t) readIndex];
            ++readIndex;
        }

        int getFrameLength() const noexcept { return frameLength; }
        int getWindowLength() const noexcept { return 2 * frameLength; }
        int getSearchRadius() const noexcept { return searchRadius; }
        int getReferenceLength() const noexcept { return referenceLength; }

        /** Track position where the last grain started (after the alignment
            search), and where the next one would continue it seamlessly. */
        double getLastGrainStart() const noexcept { return lastGrainStart; }
        double getNextGrainPosition() const noexcept { return nextGrainPosition; }

    private:
        float similarity (int offset, int stride) const noexcept;
        float coarseSimilarity (int offset) const noexcept;

        double deviceRate = 44100.0;
        int frameLength = 0;
        int searchRadius = 0;
        int referenceLength = 0;

        std::vector<float> window;
        std::vector<float> accLeft, accRight;
        std::vector<float> outLeft, outRight;
        std::vector<float> candidate, reference;
        std::vector<float> candidateEvery4th, referenceEvery4th;   // the coarse search's view
        std::vector<float> scratchLeft, scratchRight;

        int readIndex = 0;
        double nextGrainPosition = 0.0;
        double lastGrainStart = 0.0;
        bool firstGrain = true;
    };
}
