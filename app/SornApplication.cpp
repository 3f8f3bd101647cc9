// The standalone application around the processor. It is JUCE's own standalone
// application with two differences: the settings file lives where the rest of
// the program's data does and is replaced atomically on every save, and the
// earlier product's data is moved to this program's names before anything runs.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "engine/SornProcessor.h"
#include "engine/StartupMigration.h"
#include "platform/Folders.h"
#include "platform/SettingsFile.h"

namespace
{
    // Before every other static initialiser (priority 101 precedes the default):
    // whatever reads the user's data later must already find it under the new names.
    struct EarlierProductMigration
    {
        EarlierProductMigration() { ql::migrateEarlierProductData(); }
    };

    __attribute__ ((init_priority (101))) EarlierProductMigration earlierProductMigration;

    class SornApplication : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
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
            }
        }

        void shutdown() override
        {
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
        std::unique_ptr<ql::platform::SettingsFile> settings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new SornApplication();
}
