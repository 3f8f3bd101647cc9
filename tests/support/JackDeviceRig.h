#pragma once

#include "support/JackTestServer.h"
#include "support/MessageLoop.h"
#include "ui/AudioRouting.h"

#include <gtest/gtest.h>

#include <memory>

namespace ql::test
{
    /** What the standalone wrapper gives the program, on a private JACK server:
        a device manager opened on JUCE's "JACK" device type with the processor's
        four outputs, installed for the routing functions; the saving of its set-up
        (kept here as the wrapper keeps its "audioSetup" value); a stand-in for the
        processor's outputs playing through it; and a probe of what reaches each
        playback port. */
    struct JackDeviceRig
    {
        JackDeviceRig (int playbackPorts, const std::atomic<bool>& cueBeforeMain)
            : server (playbackPorts), standIn (cueBeforeMain), numPorts (playbackPorts)
        {
            if (! server.isRunning())
                return;

            juce::XmlElement state ("DEVICESETUP");
            state.setAttribute ("deviceType", "JACK");
            state.setAttribute ("audioOutputDeviceName", "system");
            openError = manager.initialise (0, 4, &state, false);

            routing = std::make_unique<ScopedAudioDeviceOverride> (manager, [this]
            {
                ++saves;
                savedSetup = manager.createStateXml();
            });

            manager.addAudioCallback (&standIn);
            probe = std::make_unique<JackPlaybackProbe> (playbackPorts);
        }

        ~JackDeviceRig()
        {
            probe.reset();
            manager.removeAudioCallback (&standIn);
            routing.reset();
            manager.closeAudioDevice();
        }

        bool isReady() const
        {
            return server.isRunning() && openError.isEmpty() && manager.getCurrentAudioDevice() != nullptr
                && manager.getCurrentAudioDevice()->getTypeName() == "JACK" && probe->isOpen();
        }

        juce::BigInteger activeOutputs() const
        {
            auto* device = manager.getCurrentAudioDevice();
            return device != nullptr ? device->getActiveOutputChannels() : juce::BigInteger();
        }

        /** Waits for the device to settle on the given active channels. */
        bool waitForActiveOutputs (const juce::BigInteger& expected)
        {
            return pumpUntil ([&] { return activeOutputs() == expected; }, 3000);
        }

        /** The level that reaches each playback port, from the current connections. */
        std::vector<float> measurePlayback()
        {
            probe->followPlaybackConnections();
            return probe->measurePeaks();
        }

        /** Expects the stand-in's master levels on the master pair's playback
            ports, its cue levels on the cue pair's and silence everywhere else. */
        void expectPairsCarry (int masterPair, int cuePair)
        {
            const auto peaks = measurePlayback();

            for (int port = 0; port < numPorts; ++port)
            {
                const auto pair = port / 2, side = port % 2;
                const auto wanted = pair == masterPair ? OutputLevelsStandIn::masterLevels[side]
                                  : pair == cuePair    ? OutputLevelsStandIn::cueLevels[side]
                                                       : 0.0f;
                EXPECT_NEAR (peaks[(size_t) port], wanted, 1.0e-6f) << "playback_" << port + 1;
            }
        }

        /** The output channels of the last saved set-up (none saved: empty). */
        juce::BigInteger savedOutputChannels() const
        {
            juce::BigInteger channels;

            if (savedSetup != nullptr && savedSetup->hasAttribute ("audioDeviceOutChans"))
                channels.parseString (savedSetup->getStringAttribute ("audioDeviceOutChans"), 2);

            return channels;
        }

        static juce::BigInteger channelsOfPairs (std::initializer_list<int> pairs)
        {
            juce::BigInteger channels;

            for (auto pair : pairs)
                if (pair >= 0)
                    channels.setRange (2 * pair, 2, true);

            return channels;
        }

        JackTestServer server;
        juce::AudioDeviceManager manager;
        juce::String openError;
        int saves = 0;
        std::unique_ptr<juce::XmlElement> savedSetup;
        std::unique_ptr<ScopedAudioDeviceOverride> routing;
        OutputLevelsStandIn standIn;
        std::unique_ptr<JackPlaybackProbe> probe;
        int numPorts;
    };

    /** jackd is part of the test set-up (scripts/setup.sh), so a server that does
        not start fails the test rather than skipping it. */
#define SORN_REQUIRE_JACK(rig) \
    ASSERT_TRUE ((rig).server.isRunning()) << "jackd could not be started"; \
    ASSERT_TRUE ((rig).isReady()) << (rig).openError.toStdString()
}
