/*
 * Turns the first 512 bytes of a disk into a BootSector and back, and builds an empty diskette.
 * Reading takes the numbers as they stand, so a damaged sector still yields a filled struct;
 * whether they describe a diskette is decided afterwards by diskBytes, on which geometry and
 * imageBytes rest. Reader and writer share one set of offsets, so moving a field reaches both.
 */
#include "disk/bootsector.h"

#include "disk/bytes.h"

#include <algorithm>
#include <cstring>
#include <time.h>
#include <unistd.h>

namespace dsk {

namespace {

// Where the fields lie: the BIOS parameter block and the extended boot record behind it.
constexpr size_t kSectorBytes = 512;
constexpr size_t kBytesPerSectorAt = 11;
constexpr size_t kSectorsPerClusterAt = 13; // byte
constexpr size_t kReservedAt = 14;
constexpr size_t kFatCountAt = 16; // byte
constexpr size_t kRootEntriesAt = 17;
constexpr size_t kSectors16At = 19;
constexpr size_t kMediaAt = 21; // byte
constexpr size_t kSectorsPerFatAt = 22;
constexpr size_t kSectorsPerTrackAt = 24;
constexpr size_t kHeadsAt = 26;
constexpr size_t kSectors32At = 32; // double word
constexpr size_t kExtendedAt = 38; // byte: kExtendedSignature
constexpr size_t kSerialAt = 39; // double word
constexpr size_t kLabelAt = 43; // 11 bytes
constexpr size_t kLabelBytes = 11;
constexpr uint8_t kExtendedSignature = 0x29;

bool isPowerOfTwo(unsigned v)
{
    // Subtracting 1 flips the lowest set bit and the zeros below it, so a single bit leaves
    // nothing in common: 512 & 511 is 0, but 768 & 767 is 512. Zero would pass the mask and is
    // excluded first.
    return v && !(v & (v - 1));
}

// The fields of `b` at their offsets in the sector.
void writeBootSector(const BootSector &b, uint8_t *s)
{
    putWord(s + kBytesPerSectorAt, b.bytesPerSector);
    s[kSectorsPerClusterAt] = uint8_t(b.sectorsPerCluster);
    putWord(s + kReservedAt, b.reservedSectors);
    s[kFatCountAt] = uint8_t(b.fatCount);
    putWord(s + kRootEntriesAt, b.rootEntries);
    // Just one of the two counts is written, 2880 into the word. The other keeps what the buffer
    // held, and the word must be 0 there for the 32-bit count to be read back.
    if (b.sectors <= 0xFFFF)
        putWord(s + kSectors16At, b.sectors);
    else
        putDoubleWord(s + kSectors32At, b.sectors);
    s[kMediaAt] = uint8_t(b.media);
    putWord(s + kSectorsPerFatAt, b.sectorsPerFat);
    putWord(s + kSectorsPerTrackAt, b.sectorsPerTrack);
    putWord(s + kHeadsAt, b.heads);
    if (b.extended) {
        s[kExtendedAt] = kExtendedSignature;
        putDoubleWord(s + kSerialAt, b.serial);
        std::memcpy(s + kLabelAt, b.label.data(), std::min(b.label.size(), kLabelBytes));
    }
}

} // namespace

bool BootSector::sectorSizeUsable() const
{
    return isPowerOfTwo(bytesPerSector) && bytesPerSector >= 128 && bytesPerSector <= 4096;
}

size_t BootSector::diskBytes() const
{
    // The size check comes first because it rules out a zero divisor. Dividing the limit avoids a
    // product that could overflow: with 512-byte sectors, up to 8192 of them pass.
    if (!present || !sectorSizeUsable() || sectors == 0
        || size_t(sectors) > kMaxDiskBytes / bytesPerSector)
        return 0;
    return size_t(sectors) * bytesPerSector;
}

bool BootSector::geometry(Geometry &out) const
{
    if (diskBytes() == 0 || sectorsPerTrack == 0 || sectorsPerTrack > 63 || heads == 0 || heads > 2)
        return false;
    // Whole cylinders, the remainder dropped: 2880 / (2 * 18) is 80. The checks above keep the
    // divisor between 1 and 126.
    const unsigned cylinders = unsigned(sectors / (heads * sectorsPerTrack));
    if (cylinders == 0)
        return false;
    out.bytesPerSector = bytesPerSector;
    out.cylinders = cylinders;
    out.heads = heads;
    out.sectorsPerTrack = sectorsPerTrack;
    return true;
}

size_t BootSector::imageBytes(size_t bytes) const
{
    // Without a usable boot sector diskBytes is 0 and the given size stands; a longer image is not
    // cut.
    return std::max(bytes, diskBytes());
}

BootSector readBootSector(const uint8_t *disk, size_t size)
{
    BootSector b;
    if (size < kSectorBytes)
        return b;
    const uint8_t *s = disk;
    b.present = true;
    b.bytesPerSector = word(s + kBytesPerSectorAt);
    b.sectorsPerCluster = s[kSectorsPerClusterAt];
    b.reservedSectors = word(s + kReservedAt);
    b.fatCount = s[kFatCountAt];
    b.rootEntries = word(s + kRootEntriesAt);
    b.sectors = word(s + kSectors16At) ? word(s + kSectors16At) : doubleWord(s + kSectors32At);
    b.media = s[kMediaAt];
    b.sectorsPerFat = word(s + kSectorsPerFatAt);
    b.sectorsPerTrack = word(s + kSectorsPerTrackAt);
    b.heads = word(s + kHeadsAt);
    b.extended = s[kExtendedAt] == kExtendedSignature;
    if (b.extended) {
        b.serial = doubleWord(s + kSerialAt);
        b.label.assign(reinterpret_cast<const char *>(s + kLabelAt), kLabelBytes);
    }
    return b;
}

std::vector<uint8_t> blankDiskette()
{
    BootSector b;
    b.bytesPerSector = kSectorBytes;
    b.sectorsPerCluster = 1;
    b.reservedSectors = 1;
    b.fatCount = 2;
    b.rootEntries = 224;
    b.sectors = 2880;
    b.media = 0xF0;
    b.sectorsPerFat = 9;
    b.sectorsPerTrack = 18;
    b.heads = 2;
    b.extended = true;
    // A serial of its own, so that a system that caches a diskette by its serial sees a new one.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    b.serial = uint32_t(now.tv_sec) ^ uint32_t(now.tv_nsec) ^ uint32_t(getpid()) << 16;
    b.label = "NO NAME    ";

    std::vector<uint8_t> disk(b.sectors * kSectorBytes, 0);
    uint8_t *s = disk.data();
    // A jump over the parameters to code that hands the boot on (INT 18h).
    s[0] = 0xEB;
    // The jump skips 0x3C bytes counted from its own end at offset 2, which lands on 62, where the
    // INT 18h bytes go.
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(s + 3, "PAKMULE ", 8);
    writeBootSector(b, s);
    std::memcpy(s + 54, "FAT12   ", 8);
    putWord(s + 62, 0x18CD);
    putWord(s + 510, 0xAA55);
    // Each FAT begins with the media descriptor and an end mark: no cluster is used.
    for (size_t fat = 0; fat < b.fatCount; ++fat) {
        // With 1 reserved sector and 9 per FAT, the two copies start at bytes 512 and 5120.
        uint8_t *f = s + (b.reservedSectors + fat * b.sectorsPerFat) * kSectorBytes;
        f[0] = uint8_t(b.media);
        f[1] = 0xFF;
        f[2] = 0xFF;
    }
    return disk;
}

} // namespace dsk
