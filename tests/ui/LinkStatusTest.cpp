/*
 * Checks how the state of a tempo link becomes a label, an optional text colour and a tooltip, and
 * how these reach a toggle button. makeLinkStatus builds the status from plain counts and names,
 * applyLinkStatus puts it on the button, and readLinkStatus builds it from a live holder. The
 * first two tests need no network; the last two start real peers inside a network namespace and
 * skip themselves when it is not valid. The expected help and advice are spelled out here, so a
 * change of wording in the app has to be made here too.
 */
#include "ui/LinkStatus.h"

#include "link/TempoLinkHolder.h"
#include "support/NetworkNamespace.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <thread>

using ql::LinkStatus;
using ql::test::NetworkNamespace;
using ql::test::waitUntil;

namespace
{
    const juce::String help =
        "Link: share tempo and bars with Fenwhist / Sorn on other computers in the same network. "
        "Decks with SYNC and the MASTER deck follow it; the MASTER deck's tempo fader sets the tempo. "
        "If the beats are a little apart, nudge Link TIMING in SETTINGS (gear).";

    const juce::String firewallAdvice =
        "It is on the network, but the two computers only reach each other one way, so they can't sync. "
        "On the computer that doesn't show this one, allow the app through the firewall "
        "(Windows: Private and Public networks; Mac: System Settings > Network > Firewall) and, on a Mac, "
        "turn it on in System Settings > Privacy & Security > Local Network. Then restart it.";

    // Starts with its own line break because it is added straight after "No other apps found yet",
    // whereas firewallAdvice continues the line that names the silent peers.
    const juce::String blockedAdvice =
        "\nIf another computer lists this one but nothing syncs, this computer is blocking Link: "
        "allow Sorn through the firewall and, on a Mac, turn it on in System Settings > Privacy & Security > "
        "Local Network, then restart Sorn.";

    // The literals hold UTF-8 bytes, such as \xc2\xb7 for the middle dot. juce::String's plain
    // const char* constructor is meant for ASCII, so the encoding has to be named.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    juce::StringArray names (std::initializer_list<const char*> list)
    {
        juce::StringArray result;

        for (auto* n : list)
            result.add (utf8 (n));

        return result;
    }

    // JUCE calls colourChanged when a component's own colour is set or removed, so the counter
    // shows whether applying a status touched the colour.
    struct CountingToggle : juce::ToggleButton
    {
        int colourChanges = 0;
        void colourChanged() override { ++colourChanges; }
    };
}

TEST (LinkStatus, labelColourAndTooltipFollowThePeers)
{
    // The initialiser belongs to orange alone; plain stays an empty optional, which stands for no
    // colour override.
    const std::optional<juce::Colour> plain, orange = ql::theme::cue;

    struct Case
    {
        const char* what;
        bool enabled;
        int synced, oneWay;
        juce::StringArray syncedNames, oneWayNames;
        const char* text;
        std::optional<juce::Colour> colour;
        juce::String tooltip;
    };

    // Being off wins over any counts. When on, the label gains the synced count if it is above
    // zero and an exclamation mark if there are one-way peers, so 1 synced and 2 one-way end in "1
    // !". One-way peers also turn the text orange and add the firewall advice.
    const Case cases[] = {
        { "off, whatever the link last saw", false, 2, 1, names ({ "A", "B" }), names ({ "C" }),
          "Link", plain, help },
        { "on with nobody around", true, 0, 0, {}, {},
          "Link", plain, help + "\n\nNo other apps found yet" + blockedAdvice },
        { "two in sync", true, 2, 0, names ({ "Sorn (studio)", "Fenwhist (booth)" }), {},
          "Link \xc2\xb7 2", plain, help + "\n\nConnected: Sorn (studio), Fenwhist (booth)" },
        { "one heard one way", true, 0, 1, {}, names ({ "app at 10.0.0.7" }),
          "Link \xc2\xb7 !", orange,
          help + "\n\nNot in sync with any app yet\n\nNo reply from: app at 10.0.0.7. " + firewallAdvice },
        { "one in sync and two one way", true, 1, 2, names ({ "A" }), names ({ "B", "C" }),
          "Link \xc2\xb7 1 !", orange, help + "\n\nConnected: A\n\nNo reply from: B, C. " + firewallAdvice },
        { "names beyond ASCII", true, 2, 1, names ({ "Sorn (J\xc3\xbcrgen)", "DJ \xe6\x9d\xb1\xe4\xba\xac" }), names ({ "\xf0\x9f\x8e\xa7" }),
          "Link \xc2\xb7 2 !", orange,
          help + utf8 ("\n\nConnected: Sorn (J\xc3\xbcrgen), DJ \xe6\x9d\xb1\xe4\xba\xac\n\nNo reply from: \xf0\x9f\x8e\xa7. ") + firewallAdvice },
        // Counts and names are published separately, so they may briefly disagree.
        { "a count ahead of its names", true, 1, 0, {}, {},
          "Link \xc2\xb7 1", plain, help + "\n\nNo other apps found yet" + blockedAdvice },
    };

    for (const auto& c : cases)
    {
        const auto status = ql::makeLinkStatus (c.enabled, c.synced, c.oneWay, c.syncedNames, c.oneWayNames);
        EXPECT_EQ (status.enabled, c.enabled) << c.what;
        EXPECT_EQ (status.text, utf8 (c.text)) << c.what;
        EXPECT_EQ (status.textColour, c.colour) << c.what;
        EXPECT_EQ (status.tooltip, c.tooltip) << c.what;
    }
}

TEST (LinkStatus, theToggleChangesOnlyWhatDiffersAndNeverCallsItsClickHandler)
{
    CountingToggle toggle;
    toggle.setButtonText ("Link");
    int clicks = 0;
    toggle.onClick = [&] { ++clicks; };

    const auto oneWay = ql::makeLinkStatus (true, 1, 1, names ({ "A" }), names ({ "B" }));
    ql::applyLinkStatus (toggle, oneWay);

    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_EQ (toggle.getButtonText(), oneWay.text);
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::textColourId), ql::theme::cue);
    EXPECT_EQ (toggle.getTooltip(), oneWay.tooltip);
    EXPECT_EQ (toggle.colourChanges, 1);

    // The same status again must leave the colour alone, so the count stays at 1.
    ql::applyLinkStatus (toggle, oneWay);
    EXPECT_EQ (toggle.colourChanges, 1);

    const auto off = ql::makeLinkStatus (false, 0, 0, {}, {});
    ql::applyLinkStatus (toggle, off);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (toggle.getButtonText(), "Link");
    // Going back to plain removes the override instead of setting a default colour, so the look
    // and feel decides again. That removal is the second change counted below.
    EXPECT_FALSE (toggle.isColourSpecified (juce::ToggleButton::textColourId));
    EXPECT_EQ (toggle.getTooltip(), help);
    EXPECT_EQ (toggle.colourChanges, 2);

    ql::applyLinkStatus (toggle, off);
    EXPECT_EQ (toggle.colourChanges, 2);
    // JUCE runs onClick when a toggle state is set with notification, so zero clicks means that it
    // was set silently.
    EXPECT_EQ (clicks, 0);
}

TEST (LinkStatus, realPeersShowAsSyncedWithTheirNamesIntact)
{
    NetworkNamespace host ("status");

    if (! host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    ql::TempoLinkHolder holder;
    EXPECT_EQ (ql::readLinkStatus (holder), ql::makeLinkStatus (false, 0, 0, {}, {}));

    // One peer announces a name that is not UTF-8 at all.
    ql::TempoLink::Options accented, broken;
    accented.name = "Caf\xc3\xa9 booth";
    // \xff never occurs in UTF-8 and \xc3 opens a two-byte character that is not continued, so
    // each is expected back as U+FFFD, the bytes ef bf bd.
    broken.name = "bad \xff\xc3";
    ql::TempoLink peerA (accented), peerB (broken);

    host.run ([&]
    {
        ASSERT_TRUE (peerA.start());
        ASSERT_TRUE (peerB.start());
        ASSERT_TRUE (holder.setEnabled (true, 126.0));
    });

    // Waits for both, since the count can arrive before the names.
    ASSERT_TRUE (waitUntil ([&] { return holder.getLink().getSyncedPeerCount() == 2
                                          && holder.getLink().getSyncedPeerNames().size() == 2; }, 3000));

    auto synced = ql::getLinkSyncedPeerNames (holder.getLink());
    // The peers may be found in either order. The case-sensitive sort puts "C" (0x43) before "b"
    // (0x62); ignoring case would turn the two round.
    synced.sort (false);
    EXPECT_EQ (synced, names ({ "Caf\xc3\xa9 booth", "bad \xef\xbf\xbd\xef\xbf\xbd" }));

    const auto status = ql::readLinkStatus (holder);
    EXPECT_EQ (status.text, utf8 ("Link \xc2\xb7 2"));
    EXPECT_FALSE (status.textColour.has_value());
    EXPECT_TRUE (status.tooltip.startsWith (help + "\n\nConnected: ")) << status.tooltip;
    EXPECT_TRUE (status.tooltip.contains (utf8 ("Caf\xc3\xa9 booth"))) << status.tooltip;
    EXPECT_EQ (ql::getLinkErrorText (holder.getLink()), "");

    holder.setEnabled (false, 0.0);
    EXPECT_EQ (ql::readLinkStatus (holder).tooltip, help);
}

TEST (LinkStatus, aPeerWhoseTimelineIsRefusedShowsAsOneWayNotAsSynced)
{
    NetworkNamespace host ("refused");

    if (! host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    // Its tempo is outside what this program follows, and its session is the
    // older one, so it never comes over to ours either.
    ql::TempoLink::Options racing;
    racing.name = "Racing";
    racing.tempo = 1500.0;
    ql::TempoLink peer (racing);
    ql::TempoLinkHolder holder;

    host.run ([&] { ASSERT_TRUE (peer.start()); });
    // The pause lets the peer's session start first, which makes it the older one.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    host.run ([&] { ASSERT_TRUE (holder.setEnabled (true, 126.0)); });

    auto& link = holder.getLink();
    ASSERT_TRUE (waitUntil ([&] { return link.getOneWayPeerCount() == 1; }, 4000)) << link.getSyncedPeerCount();
    // Holding on past the first sighting shows that the peer stays one-way and was not just caught
    // before syncing.
    std::this_thread::sleep_for (std::chrono::milliseconds (600));

    EXPECT_EQ (link.getSyncedPeerCount(), 0);
    EXPECT_EQ (link.readTimeline().tempo, 126.0) << "the refused tempo is not followed";

    const auto status = ql::readLinkStatus (holder);
    EXPECT_EQ (status.text, utf8 ("Link \xc2\xb7 !"));
    EXPECT_EQ (status.textColour, std::optional<juce::Colour> (ql::theme::cue));
    EXPECT_TRUE (status.tooltip.contains ("Not in sync with any app yet")) << status.tooltip;
    EXPECT_TRUE (status.tooltip.contains ("No reply from: Racing. ")) << status.tooltip;

    holder.setEnabled (false, 0.0);
    peer.stop();
}
