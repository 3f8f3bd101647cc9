#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ql
{
    /** The component property that makes a control a MIDI-learn target: an array
        of choices, each an object with "target" (a parameter id or an action
        target), "mode" (int binding mode), "value" (double) and "name" (the
        label the user sees). */
    extern const juce::Identifier midiLearnChoicesId;

    /** Appends one learn choice to the component's list, replacing the whole
        property so that readers never see a half-built list. An empty name
        shows the target itself. Message thread only. */
    void addMidiLearnChoice (juce::Component& component, const juce::String& target, int mode, double value,
                             const juce::String& name = {});
}
