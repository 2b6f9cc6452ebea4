// The compressed form's LZW stream: 12-bit codes, two in three bytes. 0 ends the stream, 1 to
// 256 are the bytes 0 to 255, the rest are dictionary entries, made one per code read and
// reused least recently used first. The decoder and the encoder keep one dictionary, changed
// in the same steps, so what one writes the other reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dsk {

constexpr unsigned kEndCode = 0;
constexpr unsigned kFirstEntry = 257;
constexpr unsigned kCodeCount = 4096;

// Decompresses an LZW stream into exactly `expected` bytes at `out`. False, with why set, for
// a damaged stream: a code not defined yet, a dictionary entry that is its own parent used, no
// end code, or more or fewer bytes than expected. Nothing beyond out[expected - 1] is written.
bool decompress(const uint8_t *stream, size_t size, uint8_t *out, size_t expected,
                std::string &why);

// The LZW stream of the bytes, with its end code; decompress gives them back.
std::vector<uint8_t> compress(const uint8_t *data, size_t size);

} // namespace dsk
