// Diskette image files: raw FAT floppy images and the loader's own format, a 40-byte header
// followed by the disk's sectors in cylinder, head, sector order, stored only up to the last
// used one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dsk {

// Header fields, 16-bit little-endian words at these offsets.
constexpr size_t kHeaderSize = 0x28;
constexpr size_t kBytesPerSector = 0x04;
constexpr size_t kCylinders = 0x18;
constexpr size_t kHeads = 0x1A;
constexpr size_t kSectorsPerTrack = 0x1C;
constexpr size_t kSectorsStored = 0x22;
constexpr size_t kCommentOffset = 0x24;
constexpr size_t kDataOffset = 0x26;
// The old form (AA 58) keeps its sectors at this offset whatever the header says.
constexpr size_t kOldDataOffset = 0x200;

// No diskette is larger than this (2.88 MB plus room); a header that gives more is damaged.
constexpr size_t kMaxDiskBytes = 4u << 20;

enum class Kind { Raw, Old, Plain, Compressed };

struct Geometry
{
    unsigned bytesPerSector = 512;
    unsigned cylinders = 80;
    unsigned heads = 2;
    unsigned sectorsPerTrack = 18;
    size_t totalBytes() const
    {
        return size_t(bytesPerSector) * cylinders * heads * sectorsPerTrack;
    }
};

enum class Status { Ok, Malformed, Compressed };

struct Decoded
{
    Status status = Status::Ok;
    std::string message; // why it is not Ok
    Kind kind = Kind::Raw;
    Geometry geometry; // for the loader's format
    std::string comment; // for the loader's format, when it has one
    std::vector<uint8_t> disk; // the whole disk, padded to the size the geometry gives
};

// Turns the bytes of an image file into the whole disk it describes, checking every header
// field against the others and against the file's size.
Decoded decode(const std::vector<uint8_t> &file);

// The loader's uncompressed format (AA 59) of a whole disk: trailing sectors that hold only
// zeros are left out, as they come back when the image is read.
std::vector<uint8_t> encodePlain(const std::vector<uint8_t> &disk, const Geometry &geometry,
                                 std::string_view comment);

} // namespace dsk
