/*
 * Gates web addresses before they reach the desktop: openInWebBrowser starts xdg-open only after
 * isOpenableWebAddress has accepted the address.
 */
#include "platform/WebBrowser.h"

#include "platform/DesktopOpen.h"

namespace ql::platform
{
    bool isOpenableWebAddress (const juce::String& url)
    {
        if (url.length() > 4096 || ! url.startsWithIgnoreCase ("https://"))
            return false;

        for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c <= 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
                return false;
        }

        return juce::URL (url).getDomain().isNotEmpty();
    }

    bool openInWebBrowser (const juce::String& url)
    {
        if (! isOpenableWebAddress (url))
            return false;

        return startXdgOpen (url);
    }
}
