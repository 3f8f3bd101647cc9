// libFuzzer target: one ID3v2 tag held in memory, as the tag reader hands it over
// (header and body, at most 10 bytes + 4 MiB).
#include "library/TagReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ql::TrackTags tags;
    ql::parseId3v2Tag (data, size, tags);
    return 0;
}
