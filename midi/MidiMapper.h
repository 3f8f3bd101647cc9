#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/RealtimeAttributes.h"
#include "midi/MidiAction.h"
#include "midi/MidiBinding.h"

namespace ql
{
    /** Turns MIDI notes and controllers into parameter changes and deck actions,
        learns new bindings and keeps the binding list as the "MidiMap" state.

        The audio thread never touches the binding list: it reads one of two
        compiled lookup tables, which the message thread rebuilds after every change
        of the list. A rebuild writes the table the audio thread is not using and
        only then makes it active; the audio thread publishes which table it is
        reading, and a rebuild that would overwrite it waits for the block to end
        (or, if the block runs long, is retried by the timer). With no audio running
        a rebuild goes ahead at once.

        Mapped actions travel to the message thread through a fixed queue and reach
        the listener from a 5 ms timer. Parameters are set on the audio thread at
        once (the value the engine reads changes within the block); telling the
        parameter's listeners and the saved parameter tree about it is left to the
        same timer, because JUCE's notification takes locks and, with an editor
        open, posts messages.

        Thread-safe: no; everything but processMidi runs on the message thread.
        Realtime-safe: processMidi only. */
    class MidiMapper : public juce::Timer
    {
    public:
        /** Called on the message thread for each mapped action: a press, or the
            release of a momentary or hold control. */
        using Listener = std::function<void (int action, int deck, bool pressed)>;

        MidiMapper (juce::AudioProcessorValueTreeState& parameterState, Listener actionListener);
        ~MidiMapper() override;

        /** Looks up every note and controller message of the block, sets parameters,
            queues actions, captures an armed learn, and leaves in the buffer exactly
            the messages it did not consume, in order and at their positions.
            Audio thread only. Realtime-safe: yes (a block that keeps more than 8 KB
            of messages it did not consume would grow the scratch buffer). */
        void processMidi (juce::MidiBuffer& buffer) SORN_NONBLOCKING;

        /** Drains the action queue into the listener, tells parameter listeners of
            values set from MIDI, completes a captured learn and retries a deferred
            rebuild. */
        void timerCallback() override;

        /** Compiles the binding list into the table the audio thread is not reading
            and makes it active; waits briefly for the audio thread to let go of the
            previous table and otherwise leaves the rebuild to the timer. */
        void rebuildLookup();

        //==============================================================================
        /** Parses "action:" + name (+ "_a"/"_b" for deck actions). False for an unknown
            name or a deck suffix that does not fit the action. */
        static bool parseActionTarget (const juce::String& target, int& action, int& deck);
        static juce::String makeActionTarget (int action, int deck);

        /** The action's name, empty outside 0..28. */
        static juce::String getActionName (int action);

        /** Cue and the two nudges act while held: their bindings always pass the
            release on, whatever mode they were registered with, so a controller can
            never leave them stuck. Hold buttons register as momentary. */
        static bool isHoldAction (int action) noexcept;

        /** Lookup key of a message: controllers on channels 1-16 use 0..2047, notes
            2048..4095; channel and number are clamped. */
        static int getLookupKey (bool isNote, int channel, int number) noexcept;

        /** Grows on every rebuild, armed learn and cancelled learn; the window polls it. */
        int getChangeCount() const noexcept { return changeCount.load(); }

        //==============================================================================
        /** Arms learn: the next controller or note on binds to target, mode, value.
            Replaces a pending learn. */
        void beginLearn (const juce::String& target, int mode, float value);
        void cancelLearn();
        bool isLearnArmed() const noexcept { return learnArmed.load(); }
        void getPendingLearn (juce::String& target, int& mode, float& value) const;

        int getNumBindings() const noexcept { return (int) bindings.size(); }
        const std::vector<MidiBinding>& getBindings() const noexcept { return bindings; }

        /** Removes every binding of target, mode and value (within 1e-4). */
        void removeBinding (const juce::String& target, int mode, float value);
        void clearBindings();

        /** "Note C3", "CC 7", "CC 7 ch2"... for the first binding of the target;
            empty when it has none. */
        juce::String describeBinding (const juce::String& target, int mode, float value) const;

        /** "C3" for note 60, "C-2" for 0, "G8" for 127; empty outside 0..127. */
        static juce::String getNoteName (int note);

        /** The binding list as a "MidiMap" tree with one "Map" child each. */
        juce::ValueTree getState() const;

        /** Replaces the binding list from a "MidiMap" tree (an invalid tree clears it). */
        void setState (const juce::ValueTree& state);

        //==============================================================================
        static constexpr int numSlots = 4096;
        static constexpr int maxCompiledBindings = 256;
        static constexpr int actionQueueSize = 512;

        /** Free slots a press may not take, so that releases always find room and a
            held cue or nudge is let go even when presses flood the queue. */
        static constexpr int releaseReserve = 64;

        struct CompiledBinding
        {
            juce::RangedAudioParameter* parameter = nullptr; // null for an action
            std::atomic<float>* rawValue = nullptr;          // the value the engine reads
            int action = -1;
            int deck = 0;
            int mode = MidiBindingMode::absolute;
            float normalisedValue = 0.0f;                    // setValue: the value in 0..1
        };

        struct LookupTable
        {
            std::array<int16_t, numSlots> slots;             // -1: unmapped, else an entry
            std::array<CompiledBinding, maxCompiledBindings> entries;
        };

        struct ActionEvent
        {
            int16_t action = 0;
            int16_t deck = 0;
            bool pressed = false;
        };

    private:
        bool tryRebuild();
        bool canWriteInactiveTable() const noexcept;
        void compileInto (LookupTable& table) const;
        void drainActions();
        void notifyParameterListeners();
        void completeLearn();
        void resetPendingLearn();

        void pushAction (int action, int deck, bool pressed) noexcept SORN_NONBLOCKING;
        void setParameterFromMidi (const CompiledBinding& entry, float normalised) noexcept SORN_NONBLOCKING;

        juce::AudioProcessorValueTreeState& parameters;
        Listener listener;

        std::array<LookupTable, 2> tables;
        std::atomic<int> activeTable { 0 };

        // The table processMidi is reading: idleTable outside it, choosingTable
        // while it picks one. A rebuild may write the inactive table only while
        // this is idleTable or the active table.
        static constexpr int idleTable = -1;
        static constexpr int choosingTable = 2;
        std::atomic<int> tableInUse { idleTable };
        bool rebuildPending = false;

        std::vector<MidiBinding> bindings;
        std::atomic<int> changeCount { 0 };

        MidiBinding pendingLearn;
        std::atomic<bool> learnArmed { false };
        std::atomic<int> learnedKey { -1 };

        juce::AbstractFifo actionFifo { actionQueueSize };
        std::array<ActionEvent, actionQueueSize> actionEvents {};

        juce::MidiBuffer scratchBuffer;

        // One flag per processor parameter, set by the audio thread when MIDI moved
        // it, so that the timer tells its listeners.
        int numParameterFlags = 0;
        std::unique_ptr<std::atomic<bool>[]> parameterMoved;
        std::atomic<bool> anyParameterMoved { false };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapper)
    };
}
