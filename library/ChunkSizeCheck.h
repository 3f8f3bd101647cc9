#pragma once

#include <juce_core/juce_core.h>

namespace ql
{
    /** Checks the chunk layout of a RIFF/RF64 (WAV) or FORM (AIFF) file before an
        audio reader parses it.

        JUCE's WAV and AIFF readers allocate metadata chunks (broadcast extension,
        sampler, instrument, cue) at the size the chunk header claims, so a file of a
        few hundred bytes can make them ask for gigabytes, and the AIFF reader loops
        over marker and comment counts that the chunk cannot hold. Every chunk except the
        sample data must therefore end inside the file. The sample data chunk may run
        past the end (a recording cut short, or a streamed file whose header was
        never finished); the loader bounds the frames it reads by the file size. An
        AIFF marker or comment chunk must have room for the entries it counts.

        Returns true for a file that is neither RIFF nor AIFF (other readers do their
        own checks) and for a RIFF/AIFF file whose chunks fit. False for a file that
        cannot be opened. When sampleDataStart is given, it receives the file offset
        of the first sample frame of a RIFF/AIFF file, or -1.

        Thread-safe: reentrant. Realtime-safe: no (file I/O). */
    bool chunkSizesFitFile (juce::InputStream& input, int64_t* sampleDataStart = nullptr);

    /** The same check on a file. */
    bool chunkSizesFitFile (const juce::File& file, int64_t* sampleDataStart = nullptr);
}
