/*
 * Compiles the user's bindings into a flat table indexed by message key, so that a MIDI message
 * costs one array read on the audio thread, and carries the results back to the message thread.
 * processMidi sets parameters directly, queues actions and records a learned key; timerCallback
 * later delivers all three. The list of bindings is the source of truth: whatever edits it must
 * call rebuildLookup, or processMidi keeps using the previous table. The two threads share only
 * the tables, the action queue, the moved flags and the learn atomics, and the order in which each
 * side touches these is what keeps them consistent.
 */
#include "midi/MidiMapper.h"

#include <algorithm>
#include <thread>

namespace ql
{
namespace
{
    // Indexed by action number, so the order must follow the MidiAction values. The names are also
    // part of the saved targets, so renaming one makes stored bindings to it unresolvable.
    constexpr const char* actionNames[MidiAction::numActions] = {
        "play", "cue", "sync", "master",
        "hotcue1", "hotcue2", "hotcue3", "hotcue4", "hotcue5", "hotcue6", "hotcue7", "hotcue8",
        "loop", "loopIn", "loopOut", "reloop", "loopHalve", "loopDouble",
        "jumpBack", "jumpForward", "tap", "nudgeDown", "nudgeUp", "tempoReset",
        "load", "browseUp", "browseDown", "autoDj", "autoDjSkip"
    };

    const juce::String actionPrefix ("action:");

    // How long a rebuild waits for the audio thread to leave the table it wants
    // to overwrite before it hands the job to the timer. A block's MIDI takes
    // microseconds, so this is only reached when the audio thread was preempted.
    constexpr int rebuildWaitAttempts = 2000;
}

//==============================================================================
MidiMapper::MidiMapper (juce::AudioProcessorValueTreeState& parameterState, Listener actionListener)
    : parameters (parameterState),
      listener (std::move (actionListener))
{
    // With every slot at -1, processMidi passes all messages through until the first rebuild.
    for (auto& table : tables)
    {
        table.slots.fill (-1);
        table.entries.fill (CompiledBinding {});
    }

    // Reserved here so that addEvent on the audio thread normally finds room without allocating.
    scratchBuffer.ensureSize (8192);

    numParameterFlags = parameters.processor.getParameters().size();
    // The trailing parentheses value-initialise the flags to false, and jmax keeps the array
    // non-empty for a processor without parameters.
    parameterMoved.reset (new std::atomic<bool>[(size_t) juce::jmax (1, numParameterFlags)] ());

    startTimer (5);
}

MidiMapper::~MidiMapper()
{
    stopTimer();
}

//==============================================================================
int MidiMapper::getLookupKey (bool isNote, int channel, int number) noexcept
{
    // Controller 7 on channel 2 gives (0 + 2 - 1) * 128 + 7 = 135; note 60 on channel 1 gives (16
    // + 1 - 1) * 128 + 60 = 2108. processMidi computes the same key inline and completeLearn
    // reverses it, so the three must change together.
    return ((isNote ? 16 : 0) + juce::jlimit (1, 16, channel) - 1) * 128 + juce::jlimit (0, 127, number);
}

bool MidiMapper::isHoldAction (int action) noexcept
{
    return action == MidiAction::cue || action == MidiAction::nudgeDown || action == MidiAction::nudgeUp;
}

juce::String MidiMapper::getActionName (int action)
{
    if (action < 0 || action >= MidiAction::numActions)
        return {};

    return actionNames[action];
}

// Strips the prefix, then the deck suffix, and looks up what remains: "action:cue_b" becomes "cue"
// with deck 1. The output arguments are written only on success, and a global action reports deck
// -1.
bool MidiMapper::parseActionTarget (const juce::String& target, int& action, int& deck)
{
    if (! target.startsWith (actionPrefix))
        return false;

    auto name = target.substring (actionPrefix.length());
    int parsedDeck = -1;

    if (name.endsWith ("_a"))
        parsedDeck = 0;
    else if (name.endsWith ("_b"))
        parsedDeck = 1;

    if (parsedDeck >= 0)
        name = name.dropLastCharacters (2);

    for (int i = 0; i < MidiAction::numActions; ++i)
    {
        if (name != actionNames[i])
            continue;

        // A deck action without a suffix and a global action with one are both rejected, so each
        // action and deck has just one spelling.
        const bool needsDeck = i < MidiAction::firstGlobal;

        if (needsDeck != (parsedDeck >= 0))
            return false;

        action = i;
        deck = parsedDeck;
        return true;
    }

    return false;
}

// Any deck other than 1 is written as "_a", and the deck is ignored for global actions. The action
// must be in range, since getActionName gives an empty name otherwise.
juce::String MidiMapper::makeActionTarget (int action, int deck)
{
    auto target = actionPrefix + getActionName (action);

    if (action < MidiAction::firstGlobal)
        target << (deck == 1 ? "_b" : "_a");

    return target;
}

//==============================================================================
void MidiMapper::rebuildLookup()
{
    // Set before the attempt, so that a failed one leaves the flag standing for timerCallback to
    // retry.
    rebuildPending = true;
    tryRebuild();
}

// choosingTable equals neither table index, so a block that is still picking its table counts as
// busy. The default sequentially consistent atomics matter here: with weaker ordering this thread
// could read idleTable while the audio thread is already reading the old active index.
bool MidiMapper::canWriteInactiveTable() const noexcept
{
    const auto inUse = tableInUse.load();
    return inUse == idleTable || inUse == activeTable.load();
}

bool MidiMapper::tryRebuild()
{
    for (int attempt = 0; ! canWriteInactiveTable(); ++attempt)
    {
        if (attempt >= rebuildWaitAttempts)
            return false;

        std::this_thread::yield();
    }

    const int inactive = 1 - activeTable.load();
    // The table must be complete before activeTable names it, because a block may start reading it
    // right after that store.
    compileInto (tables[(size_t) inactive]);
    activeTable.store (inactive);
    rebuildPending = false;
    ++changeCount;
    return true;
}

void MidiMapper::compileInto (LookupTable& table) const
{
    // Only the slots need resetting: an old entry that no slot points to cannot be reached.
    table.slots.fill (-1);

    int count = 0;

    for (const auto& binding : bindings)
    {
        // Bindings past the limit stay in the list and are still saved, but have no effect on
        // incoming MIDI.
        if (count >= maxCompiledBindings)
            break;

        CompiledBinding entry;
        int action = -1, deck = -1;

        if (parseActionTarget (binding.target, action, deck))
        {
            entry.action = action;
            entry.deck = deck;
            // The mode is overridden in the compiled entry only; the binding keeps its registered
            // mode, which hasTarget compares.
            entry.mode = isHoldAction (action) ? MidiBindingMode::momentary : binding.mode;
        }
        else if (auto* parameter = parameters.getParameter (binding.target))
        {
            const auto& range = parameter->getNormalisableRange();
            entry.parameter = parameter;
            entry.rawValue = parameters.getRawParameterValue (binding.target);
            entry.deck = -1;
            entry.mode = binding.mode;
            // Converted now so that the audio thread only has to copy it. In a linear range of 0
            // to 10 with steps of 1, a value of 3.2 snaps to 3 and is stored as 0.3.
            entry.normalisedValue = range.convertTo0to1 (range.snapToLegalValue (binding.value));
        }
        else
        {
            // An unknown target takes up no entry, and its control stays unmapped, so its messages
            // pass through.
            continue;
        }

        table.entries[(size_t) count] = entry;
        // If two bindings share a control, which setState can load, the later one in the list
        // takes the slot.
        table.slots[(size_t) getLookupKey (binding.isNote, binding.channel, binding.number)] = (int16_t) count;
        ++count;
    }
}

//==============================================================================
void MidiMapper::processMidi (juce::MidiBuffer& buffer) SORN_NONBLOCKING
{
    if (buffer.isEmpty())
        return;

    // Announce the read before choosing the table: a rebuild that finds nothing
    // announced knows that a block starting now will choose the table it has just
    // made active, never the one it is about to overwrite.
    tableInUse.store (choosingTable);
    const int tableIndex = activeTable.load();
    tableInUse.store (tableIndex);
    const auto& table = tables[(size_t) tableIndex];

    scratchBuffer.clear();
    bool consumed = false;

    for (const auto message : buffer)
    {
        const auto* data = message.data;

        const auto keep = [&]
        {
            scratchBuffer.addEvent (data, message.numBytes, message.samplePosition);
        };

        // Shorter messages, such as program changes or clock, cannot be a note or controller, and
        // d2 would read past their end.
        if (message.numBytes < 3)
        {
            keep();
            continue;
        }

        const int status = data[0] & 0xF0;
        const int d1 = data[1], d2 = data[2];
        const bool isController = status == 0xB0;
        // By MIDI convention a note on with velocity 0 is a release, so it must neither count as a
        // press nor be learned.
        const bool noteOn = status == 0x90 && d2 != 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && d2 == 0);

        if (! (isController || noteOn || noteOff))
        {
            keep();
            continue;
        }

        // The low nibble is the channel as 0 to 15, matching the channel - 1 of getLookupKey. The
        // clamp keeps the key below 4096, the size of the slot array.
        const int key = ((isController ? 0 : 16) + (data[0] & 0x0F)) * 128 + juce::jmin (d1, 127);

        if ((isController || noteOn) && learnArmed.load())
        {
            // The key is stored before learn is disarmed. The learned message is swallowed without
            // triggering a binding it may already have, and later messages of the block are looked
            // up as usual.
            learnedKey.exchange (key);
            learnArmed.exchange (false);
            consumed = true;
            continue;
        }

        const int slot = table.slots[(size_t) key];

        if (slot < 0)
        {
            keep();
            continue;
        }

        consumed = true;
        // Controllers have no press of their own, so the upper half of the range counts as one: 63
        // is a release, 64 a press.
        const bool pressed = isController ? d2 >= 64 : noteOn;
        const auto& entry = table.entries[(size_t) slot];

        if (entry.action >= 0)
        {
            if (pressed || entry.mode == MidiBindingMode::momentary)
                pushAction (entry.action, entry.deck, pressed);

            continue;
        }

        if (entry.parameter == nullptr)
            continue;

        switch (entry.mode)
        {
            case MidiBindingMode::absolute:
                // A controller value of 64 gives about 0.504. Notes ignore velocity and go
                // straight to either end of the range.
                setParameterFromMidi (entry, isController ? (float) d2 / 127.0f : (noteOn ? 1.0f : 0.0f));
                break;

            case MidiBindingMode::toggle:
                // getValue already reflects earlier messages of this block, so two presses in one
                // block flip the parameter twice.
                if (pressed)
                    setParameterFromMidi (entry, entry.parameter->getValue() > 0.5f ? 0.0f : 1.0f);
                break;

            case MidiBindingMode::setValue:
                if (pressed)
                    setParameterFromMidi (entry, entry.normalisedValue);
                break;

            case MidiBindingMode::momentary:
                setParameterFromMidi (entry, pressed ? 1.0f : 0.0f);
                break;

            // Trigger and unrecognised modes end up here; the message has still been consumed.
            default:
                break;
        }
    }

    // Must come after the last use of entry, because from here on a rebuild may overwrite the
    // table if it is no longer the active one.
    tableInUse.store (idleTable);

    // Copy the kept messages back into the caller's buffer rather than swapping
    // storage: they are never more than it held, so its own capacity suffices,
    // and the scratch buffer keeps the room reserved for it whatever the caller's
    // buffer was sized to. The block copy keeps their order and positions.
    if (consumed)
    {
        buffer.data.clearQuick();
        buffer.data.addArray (scratchBuffer.data);
    }
}

void MidiMapper::pushAction (int action, int deck, bool pressed) noexcept SORN_NONBLOCKING
{
    // A press needs 65 free slots and a release only one. An event that does not fit is dropped,
    // as the audio thread cannot wait for the timer.
    if (actionFifo.getFreeSpace() < (pressed ? releaseReserve + 1 : 1))
        return;

    int start1, size1, start2, size2;
    actionFifo.prepareToWrite (1, start1, size1, start2, size2);

    const auto index = size1 > 0 ? start1 : start2;
    actionEvents[(size_t) index] = { (int16_t) action, (int16_t) deck, pressed };
    actionFifo.finishedWrite (size1 + size2);
}

void MidiMapper::setParameterFromMidi (const CompiledBinding& entry, float normalised) noexcept SORN_NONBLOCKING
{
    auto* parameter = entry.parameter;
    parameter->setValue (normalised);

    // The engine reads this value; storing it here makes the change audible in
    // this block, as the parameter state itself would only on notification.
    if (entry.rawValue != nullptr)
        entry.rawValue->store (parameter->convertFrom0to1 (parameter->getValue()));

    const int index = parameter->getParameterIndex();

    // The parameter's own flag goes up before the shared one, while notifyParameterListeners
    // clears the shared one first. Reversed, a move arriving during its scan could stay unreported
    // until the next one.
    if (index >= 0 && index < numParameterFlags)
        parameterMoved[(size_t) index].store (true);

    anyParameterMoved.store (true);
}

//==============================================================================
void MidiMapper::timerCallback()
{
    drainActions();
    notifyParameterListeners();
    completeLearn();

    // Runs last, so a rebuild that completeLearn had to defer gets another try in this same tick.
    if (rebuildPending)
        tryRebuild();
}

void MidiMapper::drainActions()
{
    const int ready = actionFifo.getNumReady();

    if (ready <= 0)
        return;

    int start1, size1, start2, size2;
    actionFifo.prepareToRead (ready, start1, size1, start2, size2);

    // Without a listener the events are still marked as read, so the queue cannot fill up.
    if (listener)
    {
        for (int i = 0; i < size1; ++i)
        {
            const auto& event = actionEvents[(size_t) (start1 + i)];
            listener (event.action, event.deck, event.pressed);
        }

        for (int i = 0; i < size2; ++i)
        {
            const auto& event = actionEvents[(size_t) (start2 + i)];
            listener (event.action, event.deck, event.pressed);
        }
    }

    // The slots are released only after the listener has seen them, since the audio thread may
    // reuse them immediately.
    actionFifo.finishedRead (size1 + size2);
}

void MidiMapper::notifyParameterListeners()
{
    if (! anyParameterMoved.exchange (false))
        return;

    const auto& all = parameters.processor.getParameters();

    for (int i = 0; i < numParameterFlags && i < all.size(); ++i)
    {
        // Clearing the flag before reading the value means a move during the notification raises
        // it again for the next tick. Several moves between two ticks merge into one notification
        // with the latest value.
        if (! parameterMoved[(size_t) i].exchange (false))
            continue;

        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);

        if (parameter == nullptr)
            continue;

        // The parameter state already holds the value the audio thread stored, so
        // it would not write it to its tree on this notification: write it here,
        // so that saving the state keeps what the controller set.
        parameter->sendValueChangedMessageToListeners (parameter->getValue());

        if (auto* raw = parameters.getRawParameterValue (parameter->paramID))
        {
            auto node = parameters.state.getChildWithProperty ("id", parameter->paramID);

            if (node.isValid())
                node.setProperty ("value", raw->load(), nullptr);
        }
    }
}

//==============================================================================
void MidiMapper::resetPendingLearn()
{
    // An empty target is what marks that no learn is pending.
    pendingLearn = MidiBinding {};
}

void MidiMapper::beginLearn (const juce::String& target, int mode, float value)
{
    resetPendingLearn();
    pendingLearn.target = target;
    pendingLearn.value = value;
    pendingLearn.mode = mode;

    // A key left from an earlier learn is discarded before arming, so that it cannot be bound to
    // the new target.
    learnedKey.exchange (-1);
    learnArmed.exchange (true);
    ++changeCount;
}

void MidiMapper::cancelLearn()
{
    learnArmed.exchange (false);
    learnedKey.exchange (-1);
    resetPendingLearn();
    ++changeCount;
}

void MidiMapper::getPendingLearn (juce::String& target, int& mode, float& value) const
{
    target = pendingLearn.target;
    mode = pendingLearn.mode;
    value = pendingLearn.value;
}

void MidiMapper::completeLearn()
{
    const int key = learnedKey.exchange (-1);

    // The empty target also catches a key that the audio thread stored just as cancelLearn was
    // clearing up.
    if (key < 0 || pendingLearn.target.isEmpty())
        return;

    auto learned = pendingLearn;
    // Key 2108 is a note, 2108 / 128 = 16 gives channel 16 % 16 + 1 = 1, and the remainder is note
    // 60.
    learned.isNote = key >= 2048;
    learned.channel = (key / 128) % 16 + 1;
    learned.number = key % 128;

    bindings.erase (std::remove_if (bindings.begin(), bindings.end(),
                                    [&] (const MidiBinding& b) { return b.matches (learned); }),
                    bindings.end());
    bindings.push_back (learned);

    resetPendingLearn();
    rebuildLookup();
}

void MidiMapper::removeBinding (const juce::String& target, int mode, float value)
{
    const auto before = bindings.size();

    bindings.erase (std::remove_if (bindings.begin(), bindings.end(),
                                    [&] (const MidiBinding& b) { return b.hasTarget (target, mode, value); }),
                    bindings.end());

    // When nothing matched, the rebuild is skipped and the change count stays as it was.
    if (bindings.size() != before)
        rebuildLookup();
}

void MidiMapper::clearBindings()
{
    bindings.clear();
    rebuildLookup();
}

//==============================================================================
juce::String MidiMapper::getNoteName (int note)
{
    if (note < 0 || note > 127)
        return {};

    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Note 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 2 = 3, so "C#3".
    return juce::String (names[note % 12]) + juce::String (note / 12 - 2);
}

juce::String MidiMapper::describeBinding (const juce::String& target, int mode, float value) const
{
    for (const auto& binding : bindings)
    {
        if (! binding.hasTarget (target, mode, value))
            continue;

        juce::String text = binding.isNote ? "Note " + getNoteName (binding.number)
                                           : "CC " + juce::String (binding.number);

        if (binding.channel != 1)
            text << " ch" << binding.channel;

        return text;
    }

    return {};
}

// Saves the list rather than the compiled table, so bindings whose target does not resolve survive
// a save and load.
juce::ValueTree MidiMapper::getState() const
{
    juce::ValueTree state ("MidiMap");

    for (const auto& binding : bindings)
    {
        juce::ValueTree map ("Map");
        map.setProperty ("note", binding.isNote, nullptr);
        map.setProperty ("ch", binding.channel, nullptr);
        map.setProperty ("num", binding.number, nullptr);
        map.setProperty ("target", binding.target, nullptr);
        map.setProperty ("mode", binding.mode, nullptr);
        map.setProperty ("value", (double) binding.value, nullptr);
        state.appendChild (map, nullptr);
    }

    return state;
}

void MidiMapper::setState (const juce::ValueTree& state)
{
    bindings.clear();

    for (const auto& map : state)
    {
        MidiBinding binding;
        binding.isNote = (bool) map.getProperty ("note", false);
        // Channel and number are clamped because they come from stored data, and missing
        // properties fall back to defaults. The mode is taken as it is; processMidi ignores an
        // unknown one for parameters.
        binding.channel = juce::jlimit (1, 16, (int) map.getProperty ("ch", 1));
        binding.number = juce::jlimit (0, 127, (int) map.getProperty ("num", 0));
        binding.target = map.getProperty ("target", juce::String()).toString();
        binding.mode = (int) map.getProperty ("mode", 0);
        binding.value = (float) (double) map.getProperty ("value", 0.0);

        if (binding.target.isNotEmpty())
            bindings.push_back (binding);
    }

    rebuildLookup();
}
}
