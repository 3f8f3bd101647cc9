#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "beatport/Client.h"
#include "engine/DeckFx.h"
#include "engine/DeckPlayer.h"
#include "engine/DjFilter.h"
#include "engine/MasterLimiter.h"
#include "engine/OnePoleSmoother.h"
#include "engine/RealtimeAttributes.h"
#include "engine/ThreeBandEq.h"
#include "engine/TrackSlot.h"
#include "library/Collection.h"
#include "library/TrackAudio.h"
#include "link/TempoLinkHolder.h"
#include "midi/MidiMapper.h"

/** The program's audio processor: it owns the whole engine and model (parameter
    state, deck players, DSP units, meters, and the library, link, store and MIDI
    parts as they are added) for the life of the application.

    Threads: the constructor, destructor, timer, state and deck operations run on
    the message thread; processBlock on the audio thread, which only reads the
    atomics and cached parameter values declared here and owns the scratch
    buffers; prepareToPlay runs while audio is stopped. */
class SornProcessor : public juce::AudioProcessor,
                      private juce::Timer
{
public:
    SornProcessor();
    ~SornProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Audio thread. Realtime-safe: yes (allocates only when a block is longer than
        any before it). */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) SORN_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Sorn"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The parameter state's raw value for an id, or null for an unknown id.
        Thread-safe: yes (the pointers are fixed after construction). */
    std::atomic<float>* getRawParameter (const juce::String& parameterId) const;

    /** Cached parameter pointers: index k for deck A's 17, 17 + k for deck B's,
        then the six globals (see ParameterLayout.h). */
    static constexpr int numRawParams = 2 * 17 + 6;
    std::atomic<float>* getCachedParameter (int index) const noexcept { return rawParams[(size_t) index]; }

    /** The deck's tempo-fader ratio: 1 + "tempo" x range / 100, with the range
        4, 8, 16 or 50 % by "tempoRange". Thread-safe: yes (reads atomics).
        Realtime-safe: yes. */
    double getPitchRatio (int deck) const noexcept;

    /** Size of each headphone delay line for a limiter look-ahead: the smallest
        power of two strictly greater than the look-ahead. */
    static int getCueDelaySize (int lookAheadSamples) noexcept;

    int getCueDelayLength() const noexcept { return (int) cueDelay[0].size(); }

    //==============================================================================
    // Members in construction order; other parts of the program read several of
    // them directly.
    juce::AudioProcessorValueTreeState parameters;

    /** The track library ("collection.xml"); message thread only. */
    ql::Collection collection;

    /** The web store client; destroyed late, after everything that may use it
        (it waits up to 15 s for its pool). */
    ql::beatport::Client storeClient;

    /** MIDI bindings, learn and the "MidiMap" state; its actions reach
        handleDeckAction on the message thread. */
    ql::MidiMapper midiMapper;

    /** Installed by the editor, cleared by its destructor; message thread only. */
    std::function<void (int action, int deck)> uiActionCallback;

    std::array<ql::DeckPlayer, 2> deckPlayers;
    ql::DeckPlayer previewPlayer;

    // Preview player state (message thread).
    std::shared_ptr<ql::TrackAudio> previewAudio;
    juce::String previewSourceId;
    juce::String previewError;
    bool previewLoading = false;
    bool previewStarted = false;
    int32_t previewGeneration = 0;

    juce::AudioBuffer<float> previewBuffer { 2, 0 };

    std::array<ql::TrackSlot, 2> trackSlots;

    std::array<int32_t, 2> loopSizeIndex { 7, 7 }; // index 7 = 4 beats
    std::array<std::atomic<float>, 2> nudge {};
    std::array<std::atomic<bool>, 2> syncEnabled {};
    std::atomic<int> masterDeck { -1 };

    /** The tempo link: created, not joined; its destruction leaves the link. */
    ql::TempoLinkHolder linkHolder;

    std::atomic<double> outputLatencySeconds { 0.0 };
    std::atomic<double> linkBeatAtOutput { 0.0 };

    // Link-follow memory, kept by the timer.
    int32_t linkFollowDeck = -1;
    double linkFollowTempo = 0.0;
    double linkFollowDeckTempo = 0.0;
    double linkPushedTempo = 0.0;

    std::array<std::vector<double>, 2> tapTimes;
    std::array<bool, 2> playCounted { false, false };

    /** Copied by every job and posted message; false once the processor is going. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    juce::ThreadPool loaderPool { 2 };
    std::array<int32_t, 2> loadGeneration { 0, 0 };
    std::array<std::shared_ptr<std::atomic<bool>>, 2> loadCancel;

    double sampleRate = 44100.0;
    juce::AudioBuffer<float> deckBuffer { 4, 0 };
    juce::AudioBuffer<float> cueBuffer { 2, 0 };

    std::array<ql::DeckFx, 2> deckFx;
    std::array<ql::ThreeBandEq, 2> eq;
    std::array<ql::DjFilter, 2> djFilter;

    std::array<ql::OnePoleSmoother, 2> trimSmoother {}, channelGainSmoother {}, cueSendSmoother {};
    ql::OnePoleSmoother masterGainSmoother {}, cueMixSmoother {}, cueVolSmoother {};

    ql::MasterLimiter limiter;

    std::array<std::vector<float>, 2> cueDelay;
    int32_t cueDelayWritePos = 0;

    std::array<std::atomic<float>, 2> deckPeak {};
    std::array<std::atomic<float>, 2> masterPeak {};
    std::atomic<bool> headphonesActive { false };
    std::atomic<bool> cueBeforeMain { false };
    std::array<std::atomic<float>, 2> trackGainDb {};

    juce::AudioProcessLoadMeasurer loadMeasurer;

private:
    static BusesProperties makeBuses();
    void timerCallback() override;

    /** Performs a mapped action (a ql::MidiAction) on the message thread. */
    void handleDeckAction (int action, int deck, bool pressed);

    std::array<std::atomic<float>*, (size_t) numRawParams> rawParams {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SornProcessor)
};
