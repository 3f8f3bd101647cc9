#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>

namespace ql
{
    class TempoLink;
    class TempoLinkHolder;

    /** The link's texts as JUCE strings, read as UTF-8. Peer names come off the
        network, so bytes that are not UTF-8 become U+FFFD instead of reaching
        JUCE's decoder, which assumes valid input. Each takes the link's lock
        briefly through its own accessor and builds the strings outside it.
        Thread-safe: yes. Realtime-safe: no. */
    juce::StringArray getLinkSyncedPeerNames (const TempoLink& link);
    juce::StringArray getLinkOneWayPeerNames (const TempoLink& link);

    /** Why the last join failed ("" after a successful one). */
    juce::String getLinkErrorText (const TempoLink& link);

    /** What the "Link" toggle shows: whether it is on, its label, the colour of
        its label (none = the look-and-feel's text colour) and its tooltip.

        The toggle is both the switch and the status display: the label counts the
        apps in sync and flags apps heard one way only, the colour turns orange for
        the latter, and the tooltip names the peers with advice for the one-way case. */
    struct LinkStatus
    {
        bool enabled = false;
        juce::String text;
        std::optional<juce::Colour> textColour;
        juce::String tooltip;

        bool operator== (const LinkStatus& other) const
        {
            return enabled == other.enabled && text == other.text && textColour == other.textColour && tooltip == other.tooltip;
        }
    };

    /** The status for the given counts and names. The counts set the label and
        colour, the names the tooltip; they may disagree for a moment because the
        link publishes them separately. When the link is off, counts and names are
        ignored. Pure; any thread. */
    LinkStatus makeLinkStatus (bool enabled, int syncedCount, int oneWayCount,
                               const juce::StringArray& syncedNames, const juce::StringArray& oneWayNames);

    /** The status of the processor's link: its on flag, the counts its thread
        publishes and, only while it is on, the name lists.
        Thread-safe: yes (in practice the message thread). Realtime-safe: no. */
    LinkStatus readLinkStatus (const TempoLinkHolder& holder);

    /** Shows the status on the toggle: state without notification (the click
        handler is not called), and text, colour and tooltip only where they
        differ from what is set, so that an unchanged status repaints nothing.
        Thread-safe: no (message thread). */
    void applyLinkStatus (juce::ToggleButton& toggle, const LinkStatus& status);
}
