// libFuzzer target: the start of a FLAC stream, read for its Vorbis comments.
#include "library/TagReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // With "fLaC" in front most inputs reach the metadata blocks.
    juce::MemoryBlock stream ("fLaC", 4);
    stream.append (data, size);

    juce::MemoryInputStream in (stream, false);
    ql::TrackTags tags;
    ql::readFlacVorbisComments (in, tags);
    return 0;
}
