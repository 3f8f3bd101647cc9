// The standalone application around the processor. It is JUCE's own standalone
// application with these differences: the settings file lives where the rest of
// the program's data does and is replaced atomically on every save; the earlier
// product's data is moved to this program's names before anything runs; SIGTERM,
// SIGINT and SIGHUP quit the way closing the window does; the deck set-up and
// the MIDI map are written to the settings file as soon as they change; and
// without a display it says so instead of crashing inside JUCE.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "engine/SornProcessor.h"
#include "engine/StartupMigration.h"
#include "platform/Folders.h"
#include "platform/SettingsFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Before every other static initialiser (priority 101 precedes the default):
    // whatever reads the user's data later must already find it under the new names.
    struct EarlierProductMigration
    {
        EarlierProductMigration() { ql::migrateEarlierProductData(); }
    };

    __attribute__ ((init_priority (101))) EarlierProductMigration earlierProductMigration;

    // A signal handler may do almost nothing: it writes one byte to a pipe whose
    // other end the message loop watches, and the quit happens there.
    int quitSignalPipe[2] = { -1, -1 };

    void onQuitSignal (int)
    {
        const auto savedErrno = errno;
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (quitSignalPipe[1], &byte, 1);
        errno = savedErrno;
    }

    /** Writes the settings file whenever the deck set-up or the MIDI map has
        changed, so that a crash or a kill keeps what the DJ set up. It polls:
        both change only through the DJ's hands, and comparing them is cheap. */
    class SetupAutosave : private juce::Timer
    {
    public:
        SetupAutosave (SornProcessor& p, juce::StandalonePluginHolder& h, ql::platform::SettingsFile& s)
            : processor (p), holder (h), settings (s), lastSetup (p.getSetupState())
        {
            startTimer (1000);
        }

    private:
        void timerCallback() override
        {
            auto setup = processor.getSetupState();

            if (setup.isEquivalentTo (lastSetup))
                return;

            lastSetup = setup;
            holder.savePluginState();
            settings.save();
        }

        SornProcessor& processor;
        juce::StandalonePluginHolder& holder;
        ql::platform::SettingsFile& settings;
        juce::ValueTree lastSetup;
    };

    class SornApplication : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            // JUCE's standalone window dereferences the primary display unchecked.
            // Without DISPLAY JUCE would try ":0", which is someone else's screen
            // if it is anyone's: an X program started without one has none.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty()
                || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            {
                std::fputs ("Sorn needs a graphical display, and none could be opened"
                            " (is DISPLAY set to a running X server?)\n", stderr);
                setApplicationReturnValue (1);
                quit();
                return;
            }

            settings = std::make_unique<ql::platform::SettingsFile> (ql::platform::getSettingsFile());

            const auto background = juce::LookAndFeel::getDefaultLookAndFeel()
                                        .findColour (juce::ResizableWindow::backgroundColourId);

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                         settings.get(), false);
            mainWindow->setVisible (true);

            // The engine lines the link beat up with what leaves the speakers, so it
            // needs the device's own output latency, which only the holder knows.
            if (auto* sorn = dynamic_cast<SornProcessor*> (mainWindow->getAudioProcessor()))
            {
                auto* holder = mainWindow->pluginHolder.get();
                sorn->outputLatencySamplesSource = [holder]
                {
                    auto* device = holder->deviceManager.getCurrentAudioDevice();
                    return device != nullptr ? device->getOutputLatencyInSamples() : 0;
                };

                setupAutosave = std::make_unique<SetupAutosave> (*sorn, *holder, *settings);
            }

            handleQuitSignals();
        }

        void shutdown() override
        {
            if (quitSignalPipe[0] >= 0)
                juce::LinuxEventLoop::unregisterFdCallback (quitSignalPipe[0]);

            setupAutosave = nullptr;

            // The window stores its place and the holder the processor's state in
            // the settings as they go; only then is the file written.
            mainWindow = nullptr;

            if (settings != nullptr)
                settings->saveIfNeeded();

            settings = nullptr;
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        // A desktop logging out, a service manager or `kill` ends the program
        // with a signal: by default it dies at once and the settings, the MIDI
        // map and the last collection changes are lost. (JUCE's own SIGINT
        // handler quits without storing the processor state.) The handlers stay
        // for the rest of the run, so a second signal during shut-down does not
        // cut the collection's save short.
        void handleQuitSignals()
        {
            if (::pipe2 (quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
                return;

            juce::LinuxEventLoop::registerFdCallback (quitSignalPipe[0], [this] (int fd)
            {
                char bytes[64];

                while (::read (fd, bytes, sizeof (bytes)) > 0)
                {
                }

                systemRequestedQuit();
            });

            struct sigaction action {};
            action.sa_handler = onQuitSignal;
            sigemptyset (&action.sa_mask);
            action.sa_flags = SA_RESTART;

            for (const auto signalNumber : { SIGTERM, SIGINT, SIGHUP })
                ::sigaction (signalNumber, &action, nullptr);
        }

        std::unique_ptr<ql::platform::SettingsFile> settings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
        std::unique_ptr<SetupAutosave> setupAutosave;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new SornApplication();
}
