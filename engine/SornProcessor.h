#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "autodj/AutoDj.h"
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
#include "library/Track.h"
#include "library/TrackAnalysis.h"
#include "library/TrackAudio.h"
#include "library/TrackAudioLoader.h"
#include "link/TempoLinkHolder.h"
#include "midi/MidiMapper.h"
#include "platform/Clock.h"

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

    /** The whole set-up as JUCE binary XML: the parameter tree ("SornState") with a
        "Decks" child (master deck, headphone pair order, link and its offset, each
        deck's file, sync and loop size) and the "MidiMap" child. Message thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a blob from getStateInformation (or the earlier "QuillmarState"):
        parameters, MIDI map, deck switches, reloads of the saved files and the
        link. Anything that is not such a blob changes nothing. Message thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The "Decks" and "MidiMap" children that getStateInformation writes, under
        one "Setup" tree: what a DJ sets up once and must never lose to a crash.
        The standalone application compares it every second and writes the
        settings file when it changed. Message thread. */
    juce::ValueTree getSetupState() const;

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
    // Deck actions, sync and the master deck. Message thread only; deck is 0 or 1
    // (other values do nothing). Transport changes are posted to the deck player;
    // grid and hot-cue edits change the track slot (version + 1) and the player's grid.
    void togglePlay (int deck);
    void cuePressed (int deck);
    void cueReleased (int deck);
    void seekDeck (int deck, double seconds, bool exact);
    void setLoopIn (int deck);
    void setLoopOut (int deck);
    void reloop (int deck);
    void beatLoop (int deck);                       // loopSizeIndex beats
    void beatJump (int deck, int direction);        // by loopSizeIndex beats, back when < 0
    void setLoopSize (int deck, int sizeIndex);     // clamped to 0..10
    void tapTempo (int deck);
    void setBeatGrid (int deck, double bpm, double firstBeatSeconds);
    void shiftBeatGrid (int deck, double deltaSeconds);
    void setFirstBeatHere (int deck);
    void scaleBpm (int deck, double factor);        // result clamped to 20..400 BPM
    void triggerHotCue (int deck, int index);       // index 0..7: jump to it, or set it when empty
    void clearHotCue (int deck, int index);
    double quantizeTime (int deck, double seconds) const;  // nearest beat while "quantize" is on
    void toggleMasterDeck (int deck);
    void setSync (int deck, bool on);

    /** Performs a ql::MidiAction on press or release (deck clamped to 0..1). */
    void handleDeckAction (int action, int deck, bool pressed);

    /** Whether the deck follows a tempo right now: the link (synced or master,
        with a tempo) or, without the link, the other deck as master. */
    bool isSyncActive (int deck) const;

    /** The tempo the deck plays at in BPM; 0 without a tempo. */
    double getEffectiveTempo (int deck) const;

    /** The unsynced master deck that sets the link's tempo, or -1. */
    int getLinkLeaderDeck() const;

    /** Joins or leaves the link; false when joining failed (see the link's error). */
    bool setLinkEnabled (bool on);

    /** The timer's link step: publishes the output latency and lets the leader
        push its tempo (only when it changed). */
    void followLinkTempo();

    /** Widens the deck's tempo range to the choice index (never narrows it),
        remembering the DJ's own choice so that it comes back once the deck no
        longer follows. Message thread. */
    void widenTempoRange (int deck, int index);

    /** The tempo range the DJ chose for the deck: the remembered one while the
        program has widened it, else the parameter's. Message thread. */
    int getChosenTempoRange (int deck) const;

    /** One 33 ms tick: link following, retired tracks, preview end, synced decks'
        tempo faders, cue points and play counts. Public so that tests can tick. */
    void timerCallback() override;

    /** The clock of tap tempo in seconds; tests replace it. */
    using SecondsClock = double (*)();
    SecondsClock tapClock = &ql::platform::getHighResolutionSeconds;

    /** The audio device's output latency in samples (0 when unknown), installed
        by whoever owns the device; read by the timer. */
    std::function<int()> outputLatencySamplesSource;

    //==============================================================================
    // Track loading: decoding runs on the loader pool, everything else on the
    // message thread, which is also where decoded audio is let go of.

    /** Starts loading a file onto deck 0 or 1 and returns true; refuses (false) a
        missing file or a folder. A load still running for the deck is cancelled
        and its result dropped. Message thread. */
    bool loadTrackIntoDeck (int deck, const juce::File& file);

    /** What a load job hands back to the message thread. */
    struct LoadResult
    {
        int deck = 0;
        int32_t generation = 0;
        juce::File file;
        ql::Track record;
        std::shared_ptr<ql::TrackAudio> audio;  // null when the file could not be read
        ql::AnalysisResult analysis;            // ok when the job analysed the track
    };

    /** Applies a finished load unless a newer load for the deck has started since.
        Message thread. */
    void onTrackLoaded (LoadResult result);

    /** Analyses the deck's loaded track again; the result reaches the slot and the
        deck's grid and gain when the deck still holds the same file. Message thread. */
    void reanalyseDeck (int deck);

    /** Decodes a store preview and plays it on the preview player. Message thread. */
    void playPreview (const juce::File& file, const juce::String& sourceId);

    /** Pauses the preview player and forgets the preview being fetched or played.
        Message thread. */
    void stopPreview();

    /** The preview's position as a fraction 0..1; 0 while idle or loading.
        Message thread. */
    double getPreviewProgress() const;

    /** Decodes a file, polling the cancel flag; null on failure or cancellation.
        Runs on the loader threads; ql::loadTrackAudio unless a test installs a
        slow or instrumented one (message thread, before loading). */
    using TrackDecoder = std::function<std::shared_ptr<ql::TrackAudio> (const juce::File&, const std::atomic<bool>*)>;
    TrackDecoder trackDecoder { &ql::loadTrackAudio };

    //==============================================================================
    // Members in construction order; other parts of the program read several of
    // them directly.
    juce::AudioProcessorValueTreeState parameters;

    /** The track library ("collection.xml"); message thread only. */
    ql::Collection collection;

    /** The web store client; destroyed late, after everything that may use it
        (it waits up to 15 s for its pool). */
    ql::beatport::Client storeClient;

    /** Plays a playlist unattended; stepped first by the timer. Message thread only. */
    ql::AutoDj autoDj { this };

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
    int32_t linkPushedDeck = -1;   // the leader that pushed linkPushedTempo

    // Tempo ranges widened so that a following deck's fader shows its tempo: the
    // DJ's own choice (-1: not widened) and the index the program set. Message thread.
    std::array<int32_t, 2> chosenTempoRange { -1, -1 };
    std::array<int32_t, 2> widenedTempoRange { -1, -1 };

    std::array<std::vector<double>, 2> tapTimes;
    std::array<bool, 2> playCounted { false, false };

    // The cue the timer last saw per deck and the track it belonged to, so that a
    // cue is stored only when that deck's cue changed.
    std::array<const ql::TrackAudio*, 2> cueSeenTrack { nullptr, nullptr };
    std::array<double, 2> cueSeenSeconds { 0.0, 0.0 };

    /** Copied by every job and posted message; false once the processor is going. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    juce::ThreadPool loaderPool { 2 };
    std::array<int32_t, 2> loadGeneration { 0, 0 };

    // The file each deck is reloading from the saved state and the load that
    // carries it, so that a save before the load lands keeps the deck's file.
    std::array<juce::String, 2> restoringPath;
    std::array<int32_t, 2> restoringGeneration { -1, -1 };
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

    float getParameterValue (int index) const noexcept { return rawParams[(size_t) index]->load (std::memory_order_relaxed); }
    // Sync hand-overs (message thread).
    bool isFollowing (int deck) const;
    bool isRenderingSlotTrack (int deck) const;
    void showTempoOnFader (int deck, double ratio);
    void returnTempoRange (int deck, double ratio, bool evenIfBeyond);
    void keepTempoOnFader (int deck);
    void makeMasterDeck (int deck);
    void passMasterToPlayingDeck();

    void renderDeckStrip (int deck, int numSamples, float* masterLeft, float* masterRight,
                          const ql::DeckContext& context, const ql::SyncSource* source,
                          float crossfaderGain, double fxBeat, double fxTempo) noexcept SORN_NONBLOCKING;
    void renderHeadphones (juce::AudioBuffer<float>& out, int numSamples) noexcept SORN_NONBLOCKING;

    // The last good link timeline, kept by the audio thread for reads that lose
    // the race with the link thread.
    ql::LinkTimeline linkTimeline;

    std::array<std::atomic<float>*, (size_t) numRawParams> rawParams {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SornProcessor)
};
