#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

#include "engine/OnePoleSmoother.h"
#include "engine/RealtimeAttributes.h"

namespace ql
{
    /** The effect unit of one deck: Echo, Reverb, Roll, Gate, Flanger or Crush,
        one at a time, locked to the deck's tempo and beat grid.

        Echo and Reverb are sends added to the untouched signal: switched off, the
        input stops feeding them and their repeats or tail ring out by themselves.
        Roll, Gate, Flanger and Crush work in place and fade in and out over 5 ms,
        so switching between effects, or off, never clicks.

        Thread-safe: no. `prepare` while audio is stopped; `process` on the audio
        thread. Realtime-safe: `process` yes (no allocation, also for blocks
        longer than announced), `prepare` no. */
    class DeckFx
    {
    public:
        enum Type { echo = 0, reverb, roll, gate, flanger, crush };

        /** What the mixer hands over each block. */
        struct Settings
        {
            int type = echo;
            bool enabled = false;
            float param = 0.5f;   // 0..1, picks the beat division
            float amount = 0.6f;  // 0..1, feedback, depth or intensity
            double bpm = 120.0;   // deck's effective tempo; 0 or less = none (120 is used)
        };

        DeckFx();

        void prepare (double newSampleRate, int maximumBlockSize);

        /** A stereo block in place. `beatPosition` is the deck's beat at the first
            sample (beats on the track's grid). */
        void process (float* left, float* right, int numSamples, const Settings& settings,
                      double beatPosition) noexcept SORN_NONBLOCKING;

        /** The tempo the effects run at: 120 BPM without one, else 20..400 BPM. */
        static double getEffectiveBpm (double bpm) noexcept;

        /** Knob position 0..1 to an entry of a table of `count` choices. */
        static int getChoiceIndex (float param, int count) noexcept;

        static constexpr std::array<float, 5> echoBeats { 0.25f, 0.5f, 0.75f, 1.0f, 2.0f };
        static constexpr std::array<float, 4> rollBeats { 0.125f, 0.25f, 0.5f, 1.0f };
        static constexpr std::array<float, 4> gateBeats { 1.0f, 0.5f, 0.25f, 0.125f };
        static constexpr std::array<float, 4> flangerBeats { 1.0f, 2.0f, 4.0f, 8.0f };

        //==============================================================================
        double sampleRate = 44100.0;

        struct EchoUnit
        {
            std::array<std::vector<float>, 2> lines;
            int lineSize = 0;
            int writeIndex = 0;
            std::array<float, 2> feedbackLowPass {};
            double smoothedDelay = -1.0; // samples; below 0 = not yet set
        } echoUnit;

        struct ReverbUnit
        {
            juce::Reverb reverb;
            std::array<std::vector<float>, 2> preDelay;
            int preDelaySize = 0;
            int writeIndex = 0;
            float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // high-pass
            std::array<float, 2> z1 {}, z2 {};
            double highPassHz = -1.0;
        } reverbUnit;

        std::array<std::vector<float>, 2> sendBuffer;

        // 5 ms ramps, except the flanger depth (30 ms) and the gate envelope (1.5 ms).
        OnePoleSmoother echoSend, echoReturn, reverbSend, rollMix, gateDepth, flangerMix, crushMix;
        OnePoleSmoother flangerDepth, gateEnvelope { 1.0f, 0.0f };

        bool echoTail = false, reverbTail = false;
        int echoSamplesSinceFed = 1 << 30, reverbSamplesSinceSignal = 1 << 30;

        // Settings of each effect, taken while it is selected and kept afterwards.
        float echoLengthBeats = 0.5f, echoFeedback = 0.5f, echoReturnTarget = 0.0f;
        float reverbRoomSize = 0.7f;
        float gateCycleBeats = 1.0f;
        float flangerPeriodBeats = 2.0f, flangerFeedback = 0.5f, flangerDepthTarget = 0.0f;
        double crushPhase = 1.0, crushStep = 1.0;
        float crushLevels = 32768.0f;
        std::array<float, 2> crushHeld {};

        std::array<std::vector<float>, 2> rollRing;
        int rollRingSize = 0;
        int rollWriteIndex = 0, rollStartIndex = 0;
        int rollSliceLength = 64;
        int rollRecorded = 0, rollPlayCount = 0;
        bool rollActive = false, rollLooping = false;

        std::array<std::vector<float>, 2> flangerLines;
        int flangerSize = 0;
        int flangerWriteIndex = 0;
        bool flangerRunning = false;

        // The beat clock: positions handed in that do not move between blocks (a
        // track without a grid reports 0 every block) are replaced by counting on
        // from the tempo, so the gate and flanger keep their rhythm.
        double lastGivenBeat = 0.0, nextBeat = 0.0;
        bool hasLastBeat = false;

    private:
        void processChunk (float* left, float* right, int numSamples, const Settings& settings,
                           double bpm, double beat) noexcept SORN_NONBLOCKING;
        void processRoll (float* left, float* right, int numSamples, bool selected) noexcept SORN_NONBLOCKING;
        void processGate (float* left, float* right, int numSamples, bool selected, float amount,
                          double beat, double beatsPerSample) noexcept SORN_NONBLOCKING;
        void processFlanger (float* left, float* right, int numSamples, bool selected,
                             double beat, double beatsPerSample) noexcept SORN_NONBLOCKING;
        void processCrush (float* left, float* right, int numSamples, bool selected) noexcept SORN_NONBLOCKING;
        void processEcho (float* left, float* right, int numSamples, bool selected, double bpm) noexcept SORN_NONBLOCKING;
        void processReverb (float* left, float* right, int numSamples, bool selected, float amount) noexcept SORN_NONBLOCKING;

        juce::Reverb::Parameters makeReverbParameters() const noexcept;
    };
}
