// libFuzzer target: every reply body the store client reads as JSON (the search,
// the sign-in, an error's detail) and the credentials file. Whatever the server
// sends must be read or refused without a crash, however deep it nests.
#include "beatport/Client.h"
#include "beatport/ClientCore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As a reply arrives: bytes read as UTF-8 text, whatever they hold.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    ql::beatport::parseBoundedJson (text);
    ql::beatport::Client::parseSearchReply (text);
    ql::beatport::Client::parseTokenReply (text);
    ql::beatport::Client::describeHttpError (500, text);
    ql::beatport::Client::parseCredentials (text);
    return 0;
}
