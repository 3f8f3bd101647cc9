/*
 * Builds up a component's list of learn choices by copying the stored array, adding one object and
 * storing the copy back.
 */
#include "ui/MidiLearnChoices.h"

namespace ql
{
    const juce::Identifier midiLearnChoicesId { "midiLearnChoices" };

    void addMidiLearnChoice (juce::Component& component, const juce::String& target, int mode, double value,
                             const juce::String& name)
    {
        juce::Array<juce::var> choices;

        // A property that is missing or holds no array leaves the list empty, so the first call
        // simply starts a new one.
        if (const auto* existing = component.getProperties().getVarPointer (midiLearnChoicesId))
            if (const auto* list = existing->getArray())
                choices = *list;

        auto* choice = new juce::DynamicObject();
        choice->setProperty ("target", target);
        choice->setProperty ("mode", mode);
        choice->setProperty ("value", value);
        choice->setProperty ("name", name.isNotEmpty() ? name : target);
        choices.add (juce::var (choice));

        component.getProperties().set (midiLearnChoicesId, choices);
    }
}
