// The boot sector of a FAT diskette: its fields read once, in one place, and the judgments
// that the image reader, the FAT reader and the image writer each make of them; and the blank
// diskette written with the same fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dsk {

// No diskette is larger than this (2.88 MB plus room); a header or boot sector that gives more
// is damaged.
constexpr size_t kMaxDiskBytes = 4u << 20;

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

struct BootSector
{
    bool present = false; // the disk holds the 512 bytes of a boot sector
    unsigned bytesPerSector = 0;
    unsigned sectorsPerCluster = 0;
    unsigned reservedSectors = 0;
    unsigned fatCount = 0;
    unsigned rootEntries = 0;
    uint32_t sectors = 0; // the 16-bit count, or the 32-bit one where that is 0
    unsigned media = 0;
    unsigned sectorsPerFat = 0;
    unsigned sectorsPerTrack = 0;
    unsigned heads = 0;
    bool extended = false; // the extended boot record's signature is there
    uint32_t serial = 0;
    std::string label; // the extended record's 11 bytes as stored; empty without one

    // A sector size that a diskette can have: a power of two from 128 to 4096.
    bool sectorSizeUsable() const;
    // The diskette's size, its sectors times their size: 0 when they give none (a sector size
    // no diskette has, no sectors, more than kMaxDiskBytes).
    size_t diskBytes() const;
    // The geometry it gives: false where it gives no diskette (diskBytes() 0, no or more than
    // 2 heads, no or more than 63 sectors per track, not one whole cylinder).
    bool geometry(Geometry &out) const;
    // The size of a raw image of `bytes` bytes of this disk: padded to diskBytes().
    size_t imageBytes(size_t bytes) const;
};

// Reads the boot sector at the start of a disk; `present` false when the disk is shorter.
BootSector readBootSector(const uint8_t *disk, size_t size);
inline BootSector readBootSector(const std::vector<uint8_t> &disk)
{
    return readBootSector(disk.data(), disk.size());
}

// An empty FAT12 1.44 MB diskette, labelled "NO NAME", with a volume serial of its own.
std::vector<uint8_t> blankDiskette();

} // namespace dsk
