// libFuzzer target for the tempo link's datagram decoder: whatever arrives from
// the network must either be dropped or decode to a message that encodes and
// decodes back to itself.
#include "link/TempoLink.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto message = ql::TempoLink::decode (data, size);

    if (! message)
        return 0;

    const auto bytes = ql::TempoLink::encode (*message);
    const auto again = ql::TempoLink::decode (bytes.data(), bytes.size());

    if (! again || ! (*again == *message))
        std::abort();

    return 0;
}
