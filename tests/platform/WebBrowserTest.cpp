/*
 * Checks which addresses may be handed to the web browser and that they arrive there unchanged. A
 * fake browser records its arguments, so a case can tell a refused address from one that was
 * passed on.
 */
#include <gtest/gtest.h>

#include "platform/WebBrowser.h"
#include "support/FakeWebBrowser.h"

TEST (WebBrowser, opensOnlyHttpsAddressesAndPassesThemAsOneUntouchedArgument)
{
    struct Case { const char* url; bool opened; };
    // The refused cases cover other schemes, a leading dash that could pass for an option, a
    // missing host, and white space inside the address.
    const Case cases[] {
        { "https://www.beatport.com/track/-/123", true },
        { "HTTPS://shop.example/track?id=1&x=2", true },
        // Shell syntax in an address is only ever text handed to the browser.
        { "https://shop.example/$(touch${IFS}PWNED);'\"`touch${IFS}PWNED`|&>PWNED", true },
        { "http://shop.example/track/1", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "-https://shop.example/", false },
        { "https://", false },
        { "https://shop.example/a b", false },
        { "https://shop.example/a\nb", false },
        { "https://shop.example/a\tb", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        // Created anew for each case, so a log left by an earlier address cannot be mistaken for
        // this one's.
        ql::test::FakeWebBrowser browser;
        const auto url = juce::String::fromUTF8 (c.url);

        EXPECT_EQ (ql::platform::isOpenableWebAddress (url), c.opened) << c.url;
        ASSERT_EQ (ql::platform::openInWebBrowser (url), c.opened) << c.url;

        // Comparing with a one-element array also fails if the address was split into several
        // arguments.
        if (c.opened)
            EXPECT_EQ (browser.waitForArguments(), juce::StringArray (url)) << c.url;
        else
            EXPECT_FALSE (browser.getLog().existsAsFile()) << c.url;

        // A shell that interpreted the address would run its touch command and create this file,
        // in either the browser's folder or the working directory.
        EXPECT_FALSE (browser.getFolder().getChildFile ("PWNED").exists());
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("PWNED").exists());
    }
}

TEST (WebBrowser, reportsFailureWhenNoBrowserCanBeStarted)
{
    // Copied into a String because setenv may invalidate the pointer that getenv returned.
    const juce::String savedPath (std::getenv ("PATH"));
    ::setenv ("PATH", "/nonexistent-sorn-path", 1);
    // The address is a plain https one, so the failure has to come from starting the browser, with
    // no program to be found on PATH.
    EXPECT_FALSE (ql::platform::openInWebBrowser ("https://shop.example/track/1"));
    ::setenv ("PATH", savedPath.toRawUTF8(), 1);
}
