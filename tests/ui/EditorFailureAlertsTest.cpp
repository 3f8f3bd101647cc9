#include <gtest/gtest.h>

#include "engine/SornProcessor.h"
#include "platform/UdpSocket.h"
#include "support/MessageLoop.h"
#include "support/NetworkNamespace.h"
#include "ui/AudioRouting.h"
#include "ui/SettingsPanel.h"
#include "ui/SornEditor.h"
#include "ui/ZyLookAndFeel.h"

#include "browser/BrowserTestSupport.h"
#include "ui/UiTestHarness.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace
{
    using ql::test::pumpMessages;

    /** The alert window on screen with this title, if any. */
    juce::AlertWindow* findAlert (const juce::String& title)
    {
        auto& modal = *juce::ModalComponentManager::getInstance();

        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)); alert != nullptr && alert->getName() == title)
                return alert;

        return nullptr;
    }

    void dismissAlerts()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (30);
    }

    /** Puts the calling (message) thread into a network namespace and back: the
        link opens its sockets on the thread that switches it on. */
    class ThreadInNamespace
    {
    public:
        explicit ThreadInNamespace (const ql::test::NetworkNamespace& ns)
        {
            original = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            const int target = ::open (("/run/netns/" + ns.getName()).c_str(), O_RDONLY | O_CLOEXEC);
            entered = original >= 0 && target >= 0 && ::setns (target, CLONE_NEWNET) == 0;

            if (target >= 0)
                ::close (target);
        }

        ~ThreadInNamespace()
        {
            if (entered)
                ::setns (original, CLONE_NEWNET);

            if (original >= 0)
                ::close (original);
        }

        bool entered = false;

    private:
        int original = -1;
    };

    // A link that cannot join the network (its port is taken) puts the toggle
    // back off and says why in a "Link" alert.
    TEST (EditorFailureAlerts, aLinkThatCannotJoinTurnsTheToggleOffAndSaysWhy)
    {
        ql::test::NetworkNamespace ns ("linkfail");
        if (! ns.isValid())
            GTEST_SKIP() << "network namespaces need root";

        ql::test::ScopedConfigHome configHome;
        SornProcessor processor;
        SornEditor editor (processor);
        {
            const ThreadInNamespace inside (ns);
            ASSERT_TRUE (inside.entered);

            // A plain socket on the link's port, without address reuse.
            ql::platform::UdpSocket squatter;
            ASSERT_TRUE (squatter.open());
            ASSERT_TRUE (squatter.bindToAnyAddress (20850));

            editor.linkToggle.triggerClick();
            pumpMessages (50);
        }

        EXPECT_FALSE (editor.linkToggle.getToggleState());
        EXPECT_FALSE (processor.linkHolder.isEnabled());
        EXPECT_TRUE (juce::String (processor.linkHolder.getLink().getLastError()).contains ("bind port 20850"));
        EXPECT_NE (findAlert ("Link"), nullptr);
        dismissAlerts();
    }

    //==============================================================================
    /** A device with six outputs that opens only on its first four: any other
        routing is refused, as a device busy elsewhere or a driver with fixed
        channels refuses it. */
    struct FixedChannelsDevice : juce::AudioIODevice
    {
        FixedChannelsDevice() : juce::AudioIODevice ("Fixed outputs", "Fixed") {}

        juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2", "out 3", "out 4", "out 5", "out 6" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
        int getDefaultBufferSize() override { return 256; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
        {
            juce::BigInteger firstFour;
            firstFour.setRange (0, 4, true);

            if (outputs != firstFour)
                return lastError = "These outputs are fixed.";

            active = outputs;
            opened = true;
            return lastError = {};
        }

        void close() override { opened = false; }
        bool isOpen() override { return opened; }
        void start (juce::AudioIODeviceCallback* c) override { callback = c; if (c != nullptr) c->audioDeviceAboutToStart (this); }
        void stop() override { if (callback != nullptr) callback->audioDeviceStopped(); callback = nullptr; }
        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return lastError; }
        int getCurrentBufferSizeSamples() override { return 256; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return active; }
        juce::BigInteger getActiveInputChannels() const override { return {}; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        juce::BigInteger active;
        bool opened = false;
        juce::String lastError;
        juce::AudioIODeviceCallback* callback = nullptr;
    };

    struct FixedChannelsType : juce::AudioIODeviceType
    {
        FixedChannelsType() : juce::AudioIODeviceType ("Fixed") {}
        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? juce::StringArray() : juce::StringArray ("Fixed outputs"); }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override { return d != nullptr && ! asInput ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override { return false; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new FixedChannelsDevice(); }
    };

    /** Only the fixed device: no real sound card is opened. */
    struct FixedChannelsManager : juce::AudioDeviceManager
    {
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override { types.add (new FixedChannelsType()); }
    };

    // A routing the device refuses is reported in an "Audio outputs" alert, not
    // saved, and the lists show what the device does rather than what was asked.
    TEST (EditorFailureAlerts, aRoutingTheDeviceRefusesIsReportedAndNotSaved)
    {
        SornProcessor processor;
        FixedChannelsManager manager;
        ASSERT_EQ (manager.initialise (0, 4, nullptr, false), "");
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

        int saves = 0;
        const ql::ScopedAudioDeviceOverride routing (manager, [&saves] { ++saves; });
        ql::ZyLookAndFeel lookAndFeel;
        ql::SettingsPanel panel (processor);
        const ql::test::TestWindow window (panel, panel.getWidth(), panel.getHeight(), &lookAndFeel);
        ASSERT_EQ (panel.getMasterList().getSelectedId(), 100);

        panel.getMasterList().setSelectedId (102, juce::sendNotificationSync);
        ASSERT_TRUE (ql::test::pumpUntil ([] { return findAlert ("Audio outputs") != nullptr; }));
        EXPECT_EQ (saves, 0);
        // JUCE closes a device that refuses to open: the lists say so rather
        // than keep the refused pick.
        pumpMessages (400);
        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (panel.getOutputs().masterPair, -1);
        EXPECT_EQ (panel.getMasterList().getSelectedId(), 0);
        EXPECT_FALSE (panel.getMasterList().isEnabled());
        dismissAlerts();
    }
}
