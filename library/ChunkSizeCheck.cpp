#include "library/ChunkSizeCheck.h"

namespace ql
{
    namespace
    {
        constexpr uint32_t fourCC (const char* s) noexcept
        {
            return ((uint32_t) (uint8_t) s[0] << 24) | ((uint32_t) (uint8_t) s[1] << 16)
                 | ((uint32_t) (uint8_t) s[2] << 8) | (uint32_t) (uint8_t) s[3];
        }

        bool readFourCC (juce::InputStream& in, uint32_t& result)
        {
            uint8_t b[4];

            if (in.read (b, 4) != 4)
                return false;

            result = ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | (uint32_t) b[3];
            return true;
        }

        /** Walks the chunks that follow the 12-byte file header. */
        bool walkChunks (juce::InputStream& in, int64_t fileLength, bool bigEndian, uint32_t dataChunkId, int64_t& sampleDataStart)
        {
            auto position = (int64_t) 12;
            auto rf64DataSize = (int64_t) -1;

            // Fewer than 8 bytes left cannot hold a chunk header; readers ignore such a tail.
            while (position + 8 <= fileLength)
            {
                if (! in.setPosition (position))
                    return false;

                uint32_t id = 0;

                if (! readFourCC (in, id))
                    return false;

                const auto contentStart = position + 8;
                auto size = (int64_t) (uint32_t) (bigEndian ? in.readIntBigEndian() : in.readInt());

                if (id == fourCC ("ds64") && size >= 16)
                {
                    // RF64 keeps the real data size here and writes 0xFFFFFFFF in the data chunk.
                    in.readInt64();
                    rf64DataSize = in.readInt64();
                }

                if (id == dataChunkId)
                {
                    // AIFF's sound data chunk starts with an offset and a block size.
                    sampleDataStart = contentStart + (bigEndian ? 8 : 0);

                    if (size == 0xffffffff && rf64DataSize >= 0)
                        size = rf64DataSize;

                    // Samples that run past the end belong to a file cut short: nothing
                    // follows them, and the loader never reads more frames than the
                    // file holds.
                    if (contentStart + size > fileLength)
                        return true;
                }
                else if (contentStart + size > fileLength)
                {
                    return false;
                }
                else if (bigEndian && (id == fourCC ("MARK") || id == fourCC ("COMT")))
                {
                    // JUCE's AIFF reader loops over as many markers or comments as the
                    // count says, however few bytes follow: 65535 of them from a
                    // 100-byte file take it most of a second. Each needs 8 bytes at least.
                    if (size < 2)
                        return false;

                    const auto count = (int64_t) (uint16_t) in.readShortBigEndian();

                    if (2 + count * 8 > size)
                        return false;
                }

                // Chunks are padded to an even length.
                position = contentStart + size + (size & 1);
            }

            return true;
        }

        bool checkChunks (juce::InputStream& input, int64_t& dataStart)
        {
            const auto fileLength = input.getTotalLength();

            if (fileLength < 12 || ! input.setPosition (0))
                return true; // too short for either header: not ours to judge

            uint32_t magic = 0, form = 0;
            readFourCC (input, magic);
            input.readInt();
            readFourCC (input, form);

            if ((magic == fourCC ("RIFF") || magic == fourCC ("RF64")) && form == fourCC ("WAVE"))
                return walkChunks (input, fileLength, false, fourCC ("data"), dataStart);

            if (magic == fourCC ("FORM") && (form == fourCC ("AIFF") || form == fourCC ("AIFC")))
                return walkChunks (input, fileLength, true, fourCC ("SSND"), dataStart);

            return true;
        }
    }

    bool chunkSizesFitFile (juce::InputStream& input, int64_t* sampleDataStart)
    {
        int64_t dataStart = -1;
        const auto fits = checkChunks (input, dataStart);

        if (sampleDataStart != nullptr)
            *sampleDataStart = dataStart;

        return fits;
    }

    bool chunkSizesFitFile (const juce::File& file, int64_t* sampleDataStart)
    {
        if (sampleDataStart != nullptr)
            *sampleDataStart = -1;

        juce::FileInputStream in (file);
        return in.openedOk() && chunkSizesFitFile (in, sampleDataStart);
    }
}
