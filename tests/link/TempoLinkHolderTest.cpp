/*
 * Checks that a link holder builds a bounded display name, joins the network when enabled and
 * leaves it when disabled or destroyed. The network tests start the holder and a plain listener
 * link inside one network namespace, then watch the holder from the listener's side. Joining is
 * waited for before leaving is tested, since a peer count of 0 would otherwise prove nothing.
 */
#include <gtest/gtest.h>

#include "engine/SornProcessor.h"
#include "link/TempoLinkHolder.h"
#include "platform/HostName.h"
#include "support/NetworkNamespace.h"

using ql::TempoLink;
using ql::TempoLinkHolder;
using ql::test::NetworkNamespace;
using ql::test::waitUntil;

TEST (TempoLinkHolder, theDisplayNameIsCutToThirtyTwoCharacters)
{
    const std::string e = "\xc3\xa9";

    // The prefix takes 6 characters, which leaves 26 for the host name and its closing bracket: 25
    // letters give 6 + 25 + 1 = 32.
    const std::pair<std::string, std::string> cases[] = {
        { "studio", "Sorn (studio)" },
        { std::string (25, 'h'), "Sorn (" + std::string (25, 'h') + ")" },  // exactly 32
        { std::string (26, 'h'), "Sorn (" + std::string (26, 'h') },        // the ")" is cut off
        { std::string (24, 'h') + e + e, "Sorn (" + std::string (24, 'h') + e + e },  // 32 characters, 34 bytes
        { "", "Sorn ()" },
    };

    for (const auto& [host, expected] : cases)
        EXPECT_EQ (TempoLinkHolder::makeDisplayName (host), expected) << host;
}

TEST (TempoLinkHolder, enablingJoinsWithTheTempoAndDisablingLeaves)
{
    NetworkNamespace host ("hold");

    if (! host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    TempoLinkHolder holder;
    TempoLink listener ({});
    EXPECT_FALSE (holder.isEnabled());
    EXPECT_EQ (holder.linkOffsetMs.load(), 0.0);

    host.run ([&]
    {
        ASSERT_TRUE (listener.start());
        ASSERT_TRUE (holder.setEnabled (true, 128.0));
    });

    EXPECT_TRUE (holder.isEnabled());
    EXPECT_TRUE (holder.getLink().isRunning());
    EXPECT_EQ (holder.getLink().readTimeline().tempo, 128.0);

    ASSERT_TRUE (waitUntil ([&] { return listener.getSyncedPeerCount() == 1; }, 3000));
    EXPECT_EQ (listener.getSyncedPeerNames(), std::vector<std::string> { TempoLinkHolder::makeDisplayName (ql::platform::getHostName()) });

    EXPECT_TRUE (holder.setEnabled (false, 0.0));
    EXPECT_FALSE (holder.isEnabled());
    // A peer that merely falls silent is kept for longer than 500 ms, so a count of 0 this soon
    // means the holder said goodbye.
    EXPECT_TRUE (waitUntil ([&] { return listener.getSyncedPeerCount() == 0; }, 500));
}

TEST (TempoLinkHolder, destroyingTheProcessorLeavesTheLink)
{
    NetworkNamespace host ("proc");

    if (! host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    auto processor = std::make_unique<SornProcessor>();
    TempoLink listener ({});

    host.run ([&]
    {
        ASSERT_TRUE (listener.start());
        ASSERT_TRUE (processor->linkHolder.setEnabled (true, 120.0));
    });

    ASSERT_TRUE (waitUntil ([&] { return listener.getSyncedPeerCount() == 1; }, 3000));

    // The link is still enabled here, so destroying the processor has to take it off the network
    // by itself.
    processor.reset();
    EXPECT_TRUE (waitUntil ([&] { return listener.getSyncedPeerCount() == 0; }, 500));
}
