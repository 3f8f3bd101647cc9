#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ql::test
{
    /** A private JACK server with the dummy back end and a given number of
        playback ports ("system:playback_1" ...), started for one test and stopped
        with it. Its name is unique to the process and is set as
        JACK_DEFAULT_SERVER, so every JACK client of this process (JUCE's "JACK"
        device type included) talks to it. Servers of parallel test processes
        take turns (a lock file), because JACK's shared registry does not bear
        several starting at once. Destroy every client before the server.
        Message thread only. */
    class JackTestServer
    {
    public:
        explicit JackTestServer (int playbackPorts, int sampleRate = 48000, int blockSize = 256);
        ~JackTestServer();

        /** False when jackd could not be started (not installed, or no shared memory). */
        bool isRunning() const noexcept { return running; }
        juce::String getName() const { return name; }

    private:
        juce::String name;
        int pid = -1;
        int lockFile = -1;
        bool running = false;
    };

    /** A JACK client that listens to what reaches each playback port: for every
        "system:playback_N" it connects the ports feeding it to its own input N,
        and keeps the largest absolute sample seen on each input since reset.
        Connect again after the device reopens (that drops every connection). */
    class JackPlaybackProbe
    {
    public:
        explicit JackPlaybackProbe (int playbackPorts);
        ~JackPlaybackProbe();

        bool isOpen() const noexcept { return client != nullptr; }

        /** Mirrors the current connections of every playback port. */
        void followPlaybackConnections();

        /** The ports that feed playback port N (from 0), by full name. */
        juce::StringArray getSourcesOf (int playbackPort) const;

        /** Peaks per playback port over `milliseconds` of audio, after letting
            the previous blocks pass. */
        std::vector<float> measurePeaks (int milliseconds = 150);

        /** The few libjack functions the tests call, opened at run time. */
        struct Api;

    private:
        static int process (unsigned int frames, void* self);

        std::unique_ptr<Api> api;
        void* client = nullptr;
        std::vector<void*> inputs;
        std::unique_ptr<std::atomic<float>[]> peaks;
        int numPorts = 0;
    };

    /** Stands in for the processor's four outputs on a device: a constant level
        for each channel, master L/R 0.25/0.35 and cue L/R 0.55/0.65, so a probe
        can tell which pair of the device carries which. Like the processor it
        writes the cue first when cueBeforeMain is set, because the device hands
        over its active channels in ascending order. */
    class OutputLevelsStandIn : public juce::AudioIODeviceCallback
    {
    public:
        static constexpr float masterLevels[2] { 0.25f, 0.35f };
        static constexpr float cueLevels[2] { 0.55f, 0.65f };

        explicit OutputLevelsStandIn (const std::atomic<bool>& cueBeforeMainFlag) : cueBeforeMain (cueBeforeMainFlag) {}

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            const bool cueFirst = cueBeforeMain.load();

            for (int ch = 0; ch < numOutputs; ++ch)
            {
                const auto pair = ch / 2, side = ch % 2;
                const bool isMaster = (pair == 0) != cueFirst;
                const auto level = pair > 1 ? 0.0f : (isMaster ? masterLevels[side] : cueLevels[side]);
                juce::FloatVectorOperations::fill (outputs[ch], level, numSamples);
            }
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

    private:
        const std::atomic<bool>& cueBeforeMain;
    };
}
