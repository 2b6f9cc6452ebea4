// The little-endian fields of a diskette's structures and of the image header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsk {

inline unsigned word(const uint8_t *at)
{
    return unsigned(at[0]) | unsigned(at[1]) << 8;
}

inline uint32_t doubleWord(const uint8_t *at)
{
    return uint32_t(word(at)) | uint32_t(word(at + 2)) << 16;
}

inline void putWord(uint8_t *at, unsigned value)
{
    at[0] = uint8_t(value & 0xFF);
    at[1] = uint8_t(value >> 8 & 0xFF);
}

inline void putDoubleWord(uint8_t *at, uint32_t value)
{
    putWord(at, value & 0xFFFF);
    putWord(at + 2, value >> 16);
}

} // namespace dsk
