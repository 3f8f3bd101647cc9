/*
 * Builds a datagram field by field in a growing byte vector, in the byte order that LinkReader
 * takes apart.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace ql
{
    /** Appends big-endian fields to a datagram being built.
        Thread-safe: no. Realtime-safe: no (the byte vector grows). */
    class LinkWriter
    {
    public:
        void writeU8 (uint8_t value) { bytes.push_back (value); }
        void writeU16 (uint16_t value) { writeBigEndian (value, 2); }
        void writeU32 (uint32_t value) { writeBigEndian (value, 4); }
        void writeU64 (uint64_t value) { writeBigEndian (value, 8); }
        void writeI64 (int64_t value) { writeBigEndian ((uint64_t) value, 8); }

        void writeDouble (double value)
        {
            uint64_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            writeBigEndian (bits, 8);
        }

        /* Adds the raw bytes with no length or terminator, so the caller has to write the length
           first. */
        void writeBytes (std::string_view text) { bytes.insert (bytes.end(), text.begin(), text.end()); }

        std::vector<uint8_t> bytes;

    private:
        /* Emits the low `count` bytes of the value, highest first: 0x1234 with count 2 shifts by
           8, then 0, giving 0x12, 0x34. */
        void writeBigEndian (uint64_t value, int count)
        {
            for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
                bytes.push_back ((uint8_t) (value >> shift));
        }
    };
}
