/*
 * Builds the label, colour and tooltip of the Link toggle from the link's state and puts them on
 * the button. Data runs one way: the holder is read into counts and cleaned name lists, these
 * become a plain status value, and that value is then applied to the toggle. Peer names and error
 * text both pass through one UTF-8 filter before they become JUCE strings. Nothing is kept between
 * calls.
 */
#include "ui/LinkStatus.h"

#include "link/TempoLinkHolder.h"
#include "ui/Theme.h"

#include <vector>

namespace ql
{
    namespace
    {
        // Length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none
        // (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
        size_t getSequenceLength (const std::string& bytes, size_t i)
        {
            // Reads past the end give 0, which lies in no continuation range, so a sequence cut
            // short fails the checks below without a bounds test of its own.
            const auto at = [&] (size_t k) { return k < bytes.size() ? (unsigned char) bytes[k] : 0u; };
            const auto inRange = [] (unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
            const auto lead = at (i);

            if (lead < 0x80)
                return 1;

            // Starts at c2 because c0 and c1 could only begin overlong forms of ASCII characters.
            if (inRange (lead, 0xc2, 0xdf))
                return inRange (at (i + 1), 0x80, 0xbf) ? 2 : 0;

            if (inRange (lead, 0xe0, 0xef))
            {
                // The second byte's range carries the special cases: after e0 a value below a0
                // would be overlong, and after ed a value above 9f would be a surrogate.
                const auto lo = lead == 0xe0 ? 0xa0u : 0x80u;
                const auto hi = lead == 0xed ? 0x9fu : 0xbfu;
                return inRange (at (i + 1), lo, hi) && inRange (at (i + 2), 0x80, 0xbf) ? 3 : 0;
            }

            if (inRange (lead, 0xf0, 0xf4))
            {
                // Same idea for four bytes: f0 needs at least 90 to avoid an overlong form, and f4
                // at most 8f to stay within U+10FFFF.
                const auto lo = lead == 0xf0 ? 0x90u : 0x80u;
                const auto hi = lead == 0xf4 ? 0x8fu : 0xbfu;
                return inRange (at (i + 1), lo, hi) && inRange (at (i + 2), 0x80, 0xbf) && inRange (at (i + 3), 0x80, 0xbf) ? 4 : 0;
            }

            return 0;
        }

        // Copies valid sequences whole and replaces each byte that starts none with U+FFFD. The
        // bytes 41 e2 82 become "A" and two replacement characters, because the cut-off e2 fails
        // and then 82 is a stray continuation byte.
        juce::String fromNetworkUtf8 (const std::string& bytes)
        {
            std::string clean;
            clean.reserve (bytes.size());

            for (size_t i = 0; i < bytes.size();)
            {
                if (const auto n = getSequenceLength (bytes, i))
                {
                    clean.append (bytes, i, n);
                    i += n;
                }
                else
                {
                    clean.append ("\xef\xbf\xbd");
                    // Skips just one byte, so a valid character right after a broken lead byte is
                    // still kept.
                    ++i;
                }
            }

            return juce::String::fromUTF8 (clean.data(), (int) clean.size());
        }

        juce::StringArray toStringArray (const std::vector<std::string>& names)
        {
            juce::StringArray result;
            result.ensureStorageAllocated ((int) names.size());

            for (const auto& name : names)
                result.add (fromNetworkUtf8 (name));

            return result;
        }

        const char* const helpText =
            "Link: share tempo and bars with Fenwhist / Sorn on other computers in the same network. "
            "Decks with SYNC and the MASTER deck follow it; the MASTER deck's tempo fader sets the tempo. "
            "If the beats are a little apart, nudge Link TIMING in SETTINGS (gear).";

        const char* const oneWayAdvice =
            "It is on the network, but the two computers only reach each other one way, so they can't sync. "
            "On the computer that doesn't show this one, allow the app through the firewall "
            "(Windows: Private and Public networks; Mac: System Settings > Network > Firewall) and, on a Mac, "
            "turn it on in System Settings > Privacy & Security > Local Network. Then restart it.";

        // Begins with a line break because it is appended directly to the "No other apps found
        // yet" line.
        const char* const blockedAdvice =
            "\nIf another computer lists this one but nothing syncs, this computer is blocking Link: "
            "allow Sorn through the firewall and, on a Mac, turn it on in System Settings > Privacy & Security > "
            "Local Network, then restart Sorn.";
    }

    juce::StringArray getLinkSyncedPeerNames (const TempoLink& link)
    {
        return toStringArray (link.getSyncedPeerNames());
    }

    juce::StringArray getLinkOneWayPeerNames (const TempoLink& link)
    {
        return toStringArray (link.getOneWayPeerNames());
    }

    juce::String getLinkErrorText (const TempoLink& link)
    {
        return fromNetworkUtf8 (link.getLastError());
    }

    LinkStatus makeLinkStatus (bool enabled, int syncedCount, int oneWayCount,
                               const juce::StringArray& syncedNames, const juce::StringArray& oneWayNames)
    {
        LinkStatus status;
        status.enabled = enabled;

        // Zeroing both counts while the link is off leaves the label as plain "Link" in the
        // default colour, whatever the caller passed.
        const auto s = enabled ? syncedCount : 0;
        const auto o = enabled ? oneWayCount : 0;

        status.text = "Link";

        // The separator goes in once if either count is set: 2 synced and 1 one-way give "Link · 2
        // !", one-way alone gives "Link · !". CharPointer_UTF8 is needed because the dot is not
        // ASCII, which a plain char literal must be for juce::String.
        if (s > 0 || o > 0)
            status.text << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

        if (s > 0)
            status.text << s;

        if (o > 0)
        {
            status.text << (s > 0 ? " !" : "!");
            status.textColour = theme::cue;
        }

        status.tooltip = helpText;

        if (enabled)
        {
            status.tooltip << "\n\n";

            // From here the names decide, not the counts, so the tooltip can briefly differ from
            // the label. One-way peers without a synced one must not read as "No other apps found
            // yet", as they are listed below.
            if (! syncedNames.isEmpty())
                status.tooltip << "Connected: " << syncedNames.joinIntoString (", ");
            else if (! oneWayNames.isEmpty())
                status.tooltip << "Not in sync with any app yet";
            else
                status.tooltip << "No other apps found yet";

            // One-way advice comes first, even when other peers are in sync. The blocked advice
            // shows only when both lists are empty, and a list of synced peers alone adds no
            // advice.
            if (! oneWayNames.isEmpty())
                status.tooltip << "\n\nNo reply from: " << oneWayNames.joinIntoString (", ") << ". " << oneWayAdvice;
            else if (syncedNames.isEmpty())
                status.tooltip << blockedAdvice;
        }

        return status;
    }

    LinkStatus readLinkStatus (const TempoLinkHolder& holder)
    {
        const auto& link = holder.getLink();

        // Returns before any peer count or name is asked for, so a link that is off costs no name
        // copies here.
        if (! holder.isEnabled())
            return makeLinkStatus (false, 0, 0, {}, {});

        return makeLinkStatus (true, link.getSyncedPeerCount(), link.getOneWayPeerCount(),
                               getLinkSyncedPeerNames (link), getLinkOneWayPeerNames (link));
    }

    void applyLinkStatus (juce::ToggleButton& toggle, const LinkStatus& status)
    {
        if (toggle.getButtonText() != status.text)
            toggle.setButtonText (status.text);

        // With a notification, showing the state would run the toggle's click handling as if the
        // user had pressed it.
        toggle.setToggleState (status.enabled, juce::dontSendNotification);

        // setColour and removeColour notify the toggle only when something changes.
        if (status.textColour.has_value())
            toggle.setColour (juce::ToggleButton::textColourId, *status.textColour);
        else
            toggle.removeColour (juce::ToggleButton::textColourId);

        if (toggle.getTooltip() != status.tooltip)
            toggle.setTooltip (status.tooltip);
    }
}
