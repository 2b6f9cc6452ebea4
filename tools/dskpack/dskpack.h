// Writing diskette images in the loader's format: the header filled from the disk's boot
// sector, the checksum, the comment, and for the compressed form an LZW encoder whose
// dictionary takes exactly the decoder's steps. Shared by the sample generator, the dskpack
// tool, the tests and the benchmarks.
#pragma once

#include "companions/dskimage.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dskpack {

// The LZW stream of the bytes, with its end code; dsk::decompress gives them back.
std::vector<uint8_t> compress(const uint8_t *data, size_t size);

// How many sectors an image stores: up to the last one that holds a byte other than 0, at
// least one.
size_t sectorsToStore(const std::vector<uint8_t> &disk, unsigned bytesPerSector);

// The longest comment (in bytes, without its NUL) that a form has room for.
size_t maxCommentBytes(dsk::Kind form);

// The whole image file of a disk in one of the loader's forms (Old, Plain or Compressed).
// The header fields that repeat the boot sector are filled from it when it has a FAT boot
// sector, and left 0 when not. The comment is stored as its bytes are, up to a NUL in it;
// empty when it is longer than the form has room for.
std::vector<uint8_t> encode(const std::vector<uint8_t> &disk, const dsk::Geometry &geometry,
                            dsk::Kind form, std::string_view comment);

} // namespace dskpack
