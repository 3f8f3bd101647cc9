// libFuzzer target: the body of one ID3 text frame in any of its encodings.
#include "library/SafeText.h"
#include "library/TagReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = ql::decodeId3Text (data, size);

    // Whatever comes out must be storable as it is.
    const auto* raw = text.toRawUTF8();

    if (! ql::isValidUtf8 (raw, std::strlen (raw)) || ql::makeSafeText (text) != text)
        std::abort();

    return 0;
}
