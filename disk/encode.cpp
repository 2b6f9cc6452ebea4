// Writing diskette images in the loader's format: the header filled from the disk's boot
// sector, the checksum, the comment, and for the compressed form the LZW stream.
#include "disk/bytes.h"
#include "disk/image.h"
#include "disk/lzw.h"

#include <algorithm>

namespace dsk {

namespace {

unsigned log2(unsigned v)
{
    unsigned n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// The fields that repeat the boot sector's, when the disk has a FAT boot sector.
void fillFromBootSector(std::vector<uint8_t> &header, const std::vector<uint8_t> &disk,
                        size_t stored)
{
    const BootSector b = readBootSector(disk);
    const unsigned bytesPerSector = b.bytesPerSector;
    const unsigned perCluster = b.sectorsPerCluster;
    if (!b.present || bytesPerSector < 128 || (bytesPerSector & (bytesPerSector - 1))
        || perCluster == 0 || (perCluster & (perCluster - 1)) || b.sectorsPerFat > 0xFF)
        return;
    const size_t fatAt = size_t(b.reservedSectors) * bytesPerSector;
    const unsigned rootStart = b.reservedSectors + b.fatCount * b.sectorsPerFat;
    const unsigned rootSectors = (b.rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const unsigned dataStart = rootStart + rootSectors;
    const size_t clusters
            = stored > dataStart ? (stored - dataStart + perCluster - 1) / perCluster : 0;
    uint8_t *h = header.data();
    putWord(h + kMediaDescriptor, fatAt < disk.size() ? disk[fatAt] : b.media);
    h[kClusterMask] = uint8_t(perCluster - 1);
    h[kClusterShift] = uint8_t(log2(perCluster));
    putWord(h + kReservedSectors, b.reservedSectors);
    h[kFatCount] = uint8_t(b.fatCount);
    putWord(h + kRootEntries, b.rootEntries);
    putWord(h + kFirstDataSector, dataStart);
    putWord(h + kClustersStored, unsigned(clusters));
    h[kSectorsPerFat] = uint8_t(b.sectorsPerFat);
    putWord(h + kFirstRootSector, rootStart);
}

} // namespace

size_t sectorsToStore(const std::vector<uint8_t> &disk, unsigned bytesPerSector)
{
    size_t stored = disk.size() / bytesPerSector;
    while (stored > 1
           && std::all_of(disk.begin() + long((stored - 1) * bytesPerSector),
                          disk.begin() + long(stored * bytesPerSector),
                          [](uint8_t b) { return b == 0; }))
        --stored;
    return stored;
}

size_t maxCommentBytes(Form form)
{
    // The comment and its NUL lie between the header and the data, whose offset is a word
    // (the old form: fixed).
    const size_t dataOffsetLimit = form == Form::Old ? kOldDataOffset : 0xFFFF;
    return dataOffsetLimit - kHeaderSize - 1;
}

std::vector<uint8_t> encode(const std::vector<uint8_t> &disk, const Geometry &geometry, Form form,
                            std::string_view comment)
{
    const unsigned bps = geometry.bytesPerSector;
    const size_t stored = sectorsToStore(disk, bps);
    const uint8_t *data = disk.data();
    const size_t dataBytes = stored * bps;

    const bool old = form == Form::Old;
    // The comment ends at its first NUL; an image without one still carries the empty one
    // (the old form: none).
    comment = comment.substr(0, comment.find('\0'));
    if (comment.size() > maxCommentBytes(form))
        return {};
    const size_t commentOffset = old && comment.empty() ? 0 : kHeaderSize;
    const size_t dataOffset = old ? kOldDataOffset : commentOffset + comment.size() + 1;
    std::vector<uint8_t> out(dataOffset, 0);
    uint8_t *h = out.data();
    h[0] = kSignature;
    h[1] = old ? kOldForm : form == Form::Compressed ? kCompressedForm : kPlainForm;
    putWord(h + kBytesPerSector, bps);
    fillFromBootSector(out, disk, stored);
    putDoubleWord(h + kChecksum, checksum(data, dataBytes));
    putWord(h + kCylinders, geometry.cylinders);
    putWord(h + kHeads, geometry.heads);
    putWord(h + kSectorsPerTrack, geometry.sectorsPerTrack);
    putWord(h + kSectorsStored, unsigned(stored));
    putWord(h + kCommentOffset, unsigned(commentOffset));
    putWord(h + kDataOffset, unsigned(dataOffset));
    std::copy(comment.begin(), comment.end(), out.begin() + long(kHeaderSize));
    if (form == Form::Compressed) {
        const std::vector<uint8_t> stream = compress(data, dataBytes);
        out.insert(out.end(), stream.begin(), stream.end());
    } else {
        out.insert(out.end(), data, data + dataBytes);
    }
    return out;
}

} // namespace dsk
