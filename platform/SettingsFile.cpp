#include "platform/SettingsFile.h"

#include "platform/AtomicFile.h"

namespace ql::platform
{
    namespace
    {
        // juce::PropertiesFile's XML layout.
        const char* const fileTag = "PROPERTIES";
        const char* const valueTag = "VALUE";
        const char* const nameAttribute = "name";
        const char* const valueAttribute = "val";

        // An interrupted save leaves its temporary sibling behind. Another instance
        // may be writing one right now, so only those far older than any save are
        // removed.
        void removeAbandonedSaves (const juce::File& file)
        {
            const auto cutOff = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

            for (const auto& sibling : findTemporarySiblings (file))
                if (sibling.getLastModificationTime() < cutOff)
                    sibling.deleteFile();
        }
    }

    SettingsFile::SettingsFile (const juce::File& settingsFile, int delayMs)
        : file (settingsFile), saveDelayMs (delayMs)
    {
        load();
    }

    SettingsFile::~SettingsFile()
    {
        saveIfNeeded();
    }

    void SettingsFile::load()
    {
        if (! file.existsAsFile())
            return;

        // JUCE's reader understands every layout its wrapper may have written
        // (XML and both binary forms); it is only read here, never saved.
        juce::PropertiesFile::Options options;
        options.doNotSave = true;
        juce::PropertiesFile reader (file, options);

        {
            const juce::ScopedLock lock (getLock());
            getAllProperties() = reader.getAllProperties();
        }

        removeAbandonedSaves (file);
    }

    juce::String SettingsFile::createDocument()
    {
        juce::XmlElement doc (fileTag);
        const juce::ScopedLock lock (getLock());
        const auto& props = getAllProperties();

        for (int i = 0; i < props.size(); ++i)
        {
            auto* element = doc.createNewChildElement (valueTag);
            element->setAttribute (nameAttribute, props.getAllKeys()[i]);

            // As juce::PropertiesFile does: a value that is XML (the device set-up)
            // is kept as an element, so the file stays readable.
            if (auto child = juce::parseXML (props.getAllValues()[i]))
                element->addChildElement (child.release());
            else
                element->setAttribute (valueAttribute, props.getAllValues()[i]);
        }

        return doc.toString();
    }

    bool SettingsFile::save()
    {
        stopTimer();

        if (file == juce::File())
            return false;

        const auto text = createDocument();

        if (! replaceFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8()))
            return false;

        needsWriting = false;
        return true;
    }

    bool SettingsFile::saveIfNeeded()
    {
        return ! needsWriting || save();
    }

    void SettingsFile::propertyChanged()
    {
        needsWriting = true;

        if (saveDelayMs > 0)
            startTimer (saveDelayMs);
        else
            save();
    }

    void SettingsFile::timerCallback()
    {
        save();
    }
}
