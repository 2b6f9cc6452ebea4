// Diskette image files, read and written: raw FAT floppy images and the loader's own format, a
// 40-byte header followed by the disk's sectors in cylinder, head, sector order, stored only up
// to the last used one: as they are (AA 59, or the old form AA 58) or as one LZW stream
// (AA 5A, lzw.h).
#pragma once

#include "disk/bootsector.h"
#include "disk/failure.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dsk {

// Header fields, little-endian, at these offsets: words unless marked otherwise. The fields
// from the media descriptor to the first root-directory sector repeat the boot sector's.
constexpr size_t kHeaderSize = 0x28;
constexpr size_t kMediaDescriptor = 0x02;
constexpr size_t kBytesPerSector = 0x04;
constexpr size_t kClusterMask = 0x06; // byte: sectors per cluster - 1
constexpr size_t kClusterShift = 0x07; // byte: log2 of the sectors per cluster
constexpr size_t kReservedSectors = 0x08;
constexpr size_t kFatCount = 0x0A; // byte
constexpr size_t kRootEntries = 0x0B;
constexpr size_t kFirstDataSector = 0x0D;
constexpr size_t kClustersStored = 0x0F;
constexpr size_t kSectorsPerFat = 0x11; // byte
constexpr size_t kFirstRootSector = 0x12;
constexpr size_t kChecksum = 0x14; // double word
constexpr size_t kCylinders = 0x18;
constexpr size_t kHeads = 0x1A;
constexpr size_t kSectorsPerTrack = 0x1C;
constexpr size_t kSectorsStored = 0x22;
constexpr size_t kCommentOffset = 0x24;
constexpr size_t kDataOffset = 0x26;
// The old form (AA 58) keeps its sectors at this offset whatever the header says.
constexpr size_t kOldDataOffset = 0x200;

constexpr uint8_t kSignature = 0xAA;
constexpr uint8_t kOldForm = 0x58;
constexpr uint8_t kPlainForm = 0x59;
constexpr uint8_t kCompressedForm = 0x5A;

// The largest image file of a diskette: an LZW stream of data that does not compress takes up
// to 12 bits per byte.
constexpr size_t kMaxFileBytes = kMaxDiskBytes / 2 * 3 + 0x10000;

enum class Form { Raw, Old, Plain, Compressed };

struct Decoded
{
    // Malformed: the header or the file's size is wrong, no disk. Damaged: the sector data is
    // damaged, a compressed stream that cannot be read or data that does not match the
    // checksum.
    Failure failure;
    Form form = Form::Raw;
    // The loader's format: the header's. A raw image: its boot sector's, when that gives one
    // (see diskBytes).
    Geometry geometry;
    // The disk's boot sector, read once for everything that needs it.
    BootSector boot;
    // The comment's bytes as stored, in the diskette's code page, up to its NUL; empty when
    // there is none. fat::commentText() makes text of them.
    std::string comment;
    // The whole disk, padded to the size the geometry gives (a raw image: the file, which may
    // end after its last used sector). Also filled when only the checksum does not match, for
    // tools that look at such data; never larger than kMaxDiskBytes.
    std::vector<uint8_t> disk;
    // The size of the whole diskette: the geometry's, or for a raw image its boot sector's
    // sectors; 0 for a raw image whose boot sector gives no diskette.
    size_t diskBytes = 0;
    // Bytes after the image's data that are not the diskette's (padding a transfer added).
    size_t trailing = 0;
    bool checksumChecked = false; // the loader's format: false only for an old image with 0
    uint32_t checksum = 0; // what the header gives
    uint32_t sum = 0; // what the sector data sums to

    // The size of the disk's sector-exact raw image: the disk, padded to the sectors its boot
    // sector gives.
    size_t rawImageBytes() const { return boot.imageBytes(disk.size()); }
};

// Reads an image file whole, up to kMaxFileBytes. False when it cannot: Unreadable, or
// Malformed for a file larger than any diskette image, which is the image's own fault.
bool readImageFile(const std::string &path, std::vector<uint8_t> &bytes, Failure &failure);

// Turns the bytes of an image file into the whole disk it describes, checking every header
// field against the others and against the file's size, decompressing the compressed form and
// checking the data against the header's checksum. Bytes after the data are padding when they
// are all 0x1A or all 0, or fewer than a sector; more than that are accepted only from an image
// whose checksum they cannot have fooled (checked and good).
Decoded decode(const std::vector<uint8_t> &file);

// The format's checksum: the bytes read as 16-bit little-endian words, summed modulo 2^32.
uint32_t checksum(const uint8_t *data, size_t size);

// How many sectors an image stores: up to the last one that holds a byte other than 0, at
// least one.
size_t sectorsToStore(const std::vector<uint8_t> &disk, unsigned bytesPerSector);

// The longest comment (in bytes, without its NUL) that a form has room for.
size_t maxCommentBytes(Form form);

// The whole image file of a disk in one of the loader's forms (Old, Plain or Compressed).
// The header fields that repeat the boot sector are filled from it when it has a FAT boot
// sector, and left 0 when not. The comment is stored as its bytes are, up to a NUL in it;
// empty when it is longer than the form has room for.
std::vector<uint8_t> encode(const std::vector<uint8_t> &disk, const Geometry &geometry, Form form,
                            std::string_view comment);

} // namespace dsk
