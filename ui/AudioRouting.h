#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <vector>

namespace ql
{
    /** One stereo pair of the device's outputs: pair n is the device's output
        channels 2n and 2n + 1, counted from 0. */
    struct OutputPair
    {
        int index = 0;
        juce::String name;
    };

    /** The device's output pairs in index order and which of them carry the
        master and the headphone cue (-1: none). The empty value has no pairs,
        both pairs -1 and no device name. */
    struct OutputPairs
    {
        std::vector<OutputPair> pairs;
        int masterPair = -1;
        int cuePair = -1;
        juce::String deviceName;
    };

    struct MidiInputInfo
    {
        juce::String identifier;
        juce::String name;
        bool enabled = false;
    };

    /** The audio device and MIDI inputs belong to the standalone wrapper, which
        also saves the device set-up into its settings file and owns the
        "Audio/MIDI Settings" dialog. While one of these lives, the functions below
        use the given device manager in its place, saving and showing the dialog
        through the given functions (either may be empty). Tests and any other host
        of the processor use it; there is at most one at a time.
        Message thread only. */
    class ScopedAudioDeviceOverride
    {
    public:
        ScopedAudioDeviceOverride (juce::AudioDeviceManager& deviceManager,
                                   std::function<void()> saveDeviceState,
                                   std::function<void()> showSettingsDialog = {});
        ~ScopedAudioDeviceOverride();

        juce::AudioDeviceManager& deviceManager;
        std::function<void()> saveDeviceState;
        std::function<void()> showSettingsDialog;

        JUCE_DECLARE_NON_COPYABLE (ScopedAudioDeviceOverride)
    };

    // All of these run on the message thread, as JUCE's device manager requires,
    // and do nothing (or return their empty value) without a device manager.

    /** True when there is a device manager to route: the standalone wrapper's or
        an override's. */
    bool hasDeviceManager();

    /** The name of a stereo pair from its two channel names: "Speakers 1" and
        "Speakers 2" give "Speakers 1 + 2" (the shared words are said once),
        "Left" and "Right" give "Left + Right". */
    juce::String makeOutputPairName (const juce::String& first, const juce::String& second);

    /** The current device's pairs, and which two of its active pairs carry the
        master and the cue. Only active channels reach the processor, in ascending
        order, so the lower active pair carries the processor's outputs 1-2: that
        is the master unless cueBeforeMain says the cue lies below it. A pair with
        one active channel counts as active; an unpaired last channel is left out. */
    OutputPairs listOutputPairs (bool cueBeforeMain);

    /** Makes exactly the master pair and (when cuePair >= 0 and differs from it)
        the cue pair active, keeping the device, rate, buffer size and inputs, and
        saves the device set-up. Returns the device's error text, empty on success;
        nothing is saved on failure. The device restarts: read the pairs again
        afterwards rather than trusting the request. */
    juce::String setOutputs (int masterPair, int cuePair);

    /** The machine's MIDI inputs in JUCE's order, with whether each is listened to. */
    std::vector<MidiInputInfo> listMidiInputs();

    /** Switches one MIDI input on or off and saves the device set-up. */
    void setMidiInputEnabled (const juce::String& identifier, bool enabled);

    /** Shows the wrapper's "Audio/MIDI Settings" dialog (device, channels, rate,
        buffer size and MIDI inputs). */
    void openAudioSettings();
}
