/*
 * Finds the device manager that routes sound and MIDI, and reads or changes its output pairs and
 * MIDI inputs. An installed override takes precedence over the standalone wrapper's holder, both
 * for the manager and for the save and dialog calls. The device is looked up afresh on each call,
 * so the override pointer is the one piece of state kept here. Changes go to the manager first and
 * are saved afterwards, because saving writes what the manager then holds.
 */
#include "ui/AudioRouting.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The wrapper's holder class is header-only. Its one function whose body depends
// on the build's plug-in settings is getInstance, so this file sees the same
// settings the standalone build compiles it with; every other member is the same
// in every translation unit.
#ifndef JucePlugin_Build_Standalone
 #define JucePlugin_Build_Standalone 1
#endif
#ifndef JucePlugin_Enable_IAA
 #define JucePlugin_Enable_IAA 0
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace ql
{
    namespace
    {
        // Not owned: the override's constructor sets it and its destructor clears it, so it never
        // outlives the object it points to.
        ScopedAudioDeviceOverride* activeOverride = nullptr;

        juce::AudioDeviceManager* findDeviceManager()
        {
            if (activeOverride != nullptr)
                return &activeOverride->deviceManager;

            if (auto* holder = juce::StandalonePluginHolder::getInstance())
                return &holder->deviceManager;

            return nullptr;
        }

        /** The override's hook when one is installed, else the wrapper's own call. */
        void callDeviceOwner (std::function<void()> ScopedAudioDeviceOverride::*hook,
                              void (juce::StandalonePluginHolder::*holderCall)())
        {
            if (activeOverride != nullptr)
            {
                // An empty hook means do nothing. The call does not fall through to the wrapper,
                // so an override without a save function leaves the wrapper's settings alone.
                if (const auto& fn = activeOverride->*hook)
                    fn();
            }
            else if (auto* holder = juce::StandalonePluginHolder::getInstance())
            {
                (holder->*holderCall)();
            }
        }

        void saveDeviceState()
        {
            callDeviceOwner (&ScopedAudioDeviceOverride::saveDeviceState, &juce::StandalonePluginHolder::saveAudioDeviceState);
        }
    }

    ScopedAudioDeviceOverride::ScopedAudioDeviceOverride (juce::AudioDeviceManager& manager,
                                                          std::function<void()> save,
                                                          std::function<void()> show)
        : deviceManager (manager), saveDeviceState (std::move (save)), showSettingsDialog (std::move (show))
    {
        jassert (activeOverride == nullptr);
        activeOverride = this;
    }

    ScopedAudioDeviceOverride::~ScopedAudioDeviceOverride()
    {
        // Only the registered override unregisters itself.
        if (activeOverride == this)
            activeOverride = nullptr;
    }

    bool hasDeviceManager()
    {
        return findDeviceManager() != nullptr;
    }

    juce::String makeOutputPairName (const juce::String& first, const juce::String& second)
    {
        auto a = first.getCharPointer();
        auto b = second.getCharPointer();
        int shared = 0;

        // Checking the first name's end is enough: if the second is shorter, its terminating null
        // differs from the first's next character and stops the loop there.
        while (! a.isEmpty() && *a == *b)
        {
            ++a;
            ++b;
            ++shared;
        }

        // Keep whole words only: "Out 1"/"Out 2" share "Out ", "Left"/"Lower" share nothing.
        while (shared > 0 && first[shared - 1] != ' ')
            --shared;

        // "Out 1" and "Out 12" share five characters, cut back to the four of "Out ", which gives
        // "Out 1 + 12". Identical names keep their last word too: "Out 1 + 1".
        return first.trim() + " + " + second.substring (shared).trim();
    }

    OutputPairs listOutputPairs (bool cueBeforeMain)
    {
        OutputPairs result;
        auto* manager = findDeviceManager();
        auto* device = manager != nullptr ? manager->getCurrentAudioDevice() : nullptr;

        if (device == nullptr)
            return result;

        result.deviceName = device->getName();

        const auto names = device->getOutputChannelNames();
        const auto active = device->getActiveOutputChannels();
        std::vector<int> activePairs;

        for (int n = 0; 2 * n + 1 < names.size(); ++n)
        {
            result.pairs.push_back ({ n, makeOutputPairName (names[2 * n], names[2 * n + 1]) });

            if (active[2 * n] || active[2 * n + 1])
                activePairs.push_back (n);
        }

        // Further active pairs are listed but carry neither signal. With pairs 1 and 3 active,
        // cueBeforeMain gives master 3 and cue 1.
        if (activePairs.size() >= 2)
        {
            const auto lower = activePairs[0], upper = activePairs[1];
            result.masterPair = cueBeforeMain ? upper : lower;
            result.cuePair = cueBeforeMain ? lower : upper;
        }
        else if (activePairs.size() == 1)
        {
            // A lone active pair is the master whatever cueBeforeMain says, and the cue stays at
            // -1.
            result.masterPair = activePairs[0];
        }

        return result;
    }

    juce::String setOutputs (int masterPair, int cuePair)
    {
        auto* manager = findDeviceManager();

        if (manager == nullptr)
            return "No audio device.";

        // Starting from the current set-up is what keeps the device, rate, buffer size and inputs;
        // only the output bits are rebuilt. Pair 1 sets bits 2 and 3.
        auto setup = manager->getAudioDeviceSetup();
        setup.outputChannels.clear();

        if (masterPair >= 0)
            setup.outputChannels.setRange (2 * masterPair, 2, true);

        if (cuePair >= 0 && cuePair != masterPair)
            setup.outputChannels.setRange (2 * cuePair, 2, true);

        // Left on, this flag would make the manager replace the chosen channels with its default
        // ones.
        setup.useDefaultOutputChannels = false;

        // Passing true marks this as the user's explicit choice, which is the state the manager
        // hands out for saving.
        const auto error = manager->setAudioDeviceSetup (setup, true);

        if (error.isEmpty())
            saveDeviceState();

        return error;
    }

    std::vector<MidiInputInfo> listMidiInputs()
    {
        std::vector<MidiInputInfo> inputs;

        if (auto* manager = findDeviceManager())
            for (const auto& device : juce::MidiInput::getAvailableDevices())
                inputs.push_back ({ device.identifier, device.name, manager->isMidiInputDeviceEnabled (device.identifier) });

        return inputs;
    }

    void setMidiInputEnabled (const juce::String& identifier, bool enabled)
    {
        if (auto* manager = findDeviceManager())
        {
            // The switch comes before the save, so that the stored state includes it.
            manager->setMidiInputDeviceEnabled (identifier, enabled);
            saveDeviceState();
        }
    }

    void openAudioSettings()
    {
        callDeviceOwner (&ScopedAudioDeviceOverride::showSettingsDialog, &juce::StandalonePluginHolder::showAudioSettingsDialog);
    }
}
