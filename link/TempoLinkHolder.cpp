/*
 * Builds the link with fixed options and a display name made from the host name, and keeps the
 * enabled flag in step with what start and stop achieved, so that other threads can read it
 * without touching the link.
 */
#include "link/TempoLinkHolder.h"

#include "platform/HostName.h"

namespace ql
{
    namespace
    {
        TempoLink::Options makeOptions()
        {
            TempoLink::Options options;
            options.name = TempoLinkHolder::makeDisplayName (platform::getHostName());
            options.tempo = 120.0;
            options.port = 20850;
            options.group = "239.255.69.83";
            return options;
        }
    }

    std::string TempoLinkHolder::makeDisplayName (const std::string& hostName)
    {
        const auto full = "Sorn (" + hostName + ")";
        constexpr int maxCharacters = 32;

        size_t end = 0;

        for (int characters = 0; end < full.size() && characters < maxCharacters; ++characters)
        {
            // Each pass takes one lead byte plus its UTF-8 continuation bytes (10xxxxxx), so the
            // cut falls between characters: a two-byte "é" moves end by 2 but counts as one.
            ++end;

            while (end < full.size() && (static_cast<unsigned char> (full[end]) & 0xc0) == 0x80)
                ++end;
        }

        return full.substr (0, end);
    }

    TempoLinkHolder::TempoLinkHolder()
        : link (std::make_unique<TempoLink> (makeOptions()))
    {
    }

    TempoLinkHolder::~TempoLinkHolder()
    {
        enabled = false;
        link->stop();
        link.reset();
    }

    bool TempoLinkHolder::setEnabled (bool on, double tempo)
    {
        if (! on)
        {
            link->stop();
            enabled = false;
            return true;
        }

        link->setTempo (tempo);
        enabled = link->start();
        return enabled;
    }
}
