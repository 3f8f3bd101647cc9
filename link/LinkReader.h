#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ql
{
    /** Reads big-endian fields from a received datagram. A read past the end
        yields 0 (or nothing) and clears the ok flag for good, so a decoder can read
        a whole payload and check once at the end.
        Thread-safe: no. Realtime-safe: yes except readBytes (it builds a string). */
    class LinkReader
    {
    public:
        LinkReader (const uint8_t* bytes, size_t length) noexcept : data (bytes), size (length) {}

        bool isOk() const noexcept { return ok; }
        size_t getRemaining() const noexcept { return size - position; }

        uint8_t readU8() noexcept { return (uint8_t) readBigEndian (1); }
        uint16_t readU16() noexcept { return (uint16_t) readBigEndian (2); }
        uint32_t readU32() noexcept { return (uint32_t) readBigEndian (4); }
        uint64_t readU64() noexcept { return readBigEndian (8); }
        int64_t readI64() noexcept { return (int64_t) readBigEndian (8); }

        double readDouble() noexcept
        {
            const auto bits = readBigEndian (8);
            double value;
            std::memcpy (&value, &bits, sizeof (value));
            return value;
        }

        void skip (size_t count) noexcept
        {
            if (! take (count))
                return;

            position += count;
        }

        std::string readBytes (size_t count)
        {
            if (! take (count))
                return {};

            std::string result (reinterpret_cast<const char*> (data + position), count);
            position += count;
            return result;
        }

    private:
        bool take (size_t count) noexcept
        {
            if (! ok || count > size - position)
            {
                ok = false;
                return false;
            }

            return true;
        }

        uint64_t readBigEndian (size_t count) noexcept
        {
            if (! take (count))
                return 0;

            uint64_t value = 0;

            for (size_t i = 0; i < count; ++i)
                value = (value << 8) | data[position + i];

            position += count;
            return value;
        }

        const uint8_t* data;
        size_t size;
        size_t position = 0;
        bool ok = true;
    };
}
