#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace ql::platform
{
    /** The standalone application's settings: a juce::PropertySet kept in a file in
        juce::PropertiesFile's XML layout (so files written by JUCE's own wrapper
        still load), but saved so that a crash or a kill at any moment leaves the
        previous file or the new one whole, never none (see AtomicFile.h).

        A change is saved saveDelayMs later, or by save / saveIfNeeded, and by the
        destructor. A missing or unreadable file starts empty.

        Thread-safe: no (message thread; the timer runs there). Realtime-safe: no. */
    class SettingsFile : public juce::PropertySet,
                         private juce::Timer
    {
    public:
        explicit SettingsFile (const juce::File& file, int saveDelayMs = 3000);
        ~SettingsFile() override;

        /** Writes every property now; false (and the file untouched) on failure. */
        bool save();

        /** Writes when something changed since the last save. */
        bool saveIfNeeded();

        bool needsToBeSaved() const noexcept { return needsWriting; }
        const juce::File& getFile() const noexcept { return file; }

    protected:
        void propertyChanged() override;

    private:
        void timerCallback() override;
        void load();
        juce::String createDocument();

        juce::File file;
        int saveDelayMs;
        bool needsWriting = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
    };
}
