#include "companions/dskimage.h"

#include <algorithm>

namespace dsk {

namespace {

unsigned word(const std::vector<uint8_t> &b, size_t at)
{
    return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

void putWord(std::vector<uint8_t> &b, size_t at, unsigned value)
{
    b[at] = uint8_t(value & 0xFF);
    b[at + 1] = uint8_t(value >> 8);
}

Decoded fail(std::string message)
{
    Decoded d;
    d.status = Status::Malformed;
    d.message = std::move(message);
    return d;
}

bool isPowerOfTwo(unsigned v)
{
    return v && !(v & (v - 1));
}

Decoded decodeRaw(const std::vector<uint8_t> &file)
{
    if (file.empty())
        return fail("the file is empty");
    if (file.size() % 512 != 0)
        return fail("its size (" + std::to_string(file.size())
                    + " bytes) is not a whole number of 512-byte sectors, so it is no raw "
                      "diskette image either");
    if (file.size() > kMaxDiskBytes)
        return fail("it is larger than any diskette (" + std::to_string(file.size()) + " bytes)");
    Decoded d;
    d.kind = Kind::Raw;
    d.disk = file;
    return d;
}

} // namespace

Decoded decode(const std::vector<uint8_t> &file)
{
    if (file.size() < 2 || file[0] != 0xAA)
        return decodeRaw(file);
    Decoded d;
    switch (file[1]) {
    case 0x58:
        d.kind = Kind::Old;
        break;
    case 0x59:
        d.kind = Kind::Plain;
        break;
    case 0x5A: {
        Decoded c;
        c.status = Status::Compressed;
        c.kind = Kind::Compressed;
        c.message = "it is a compressed image (AA 5A), which this loader does not read; "
                    "unpack it into the uncompressed form (AA 59) first";
        return c;
    }
    default:
        return decodeRaw(file);
    }

    if (file.size() < kHeaderSize)
        return fail("it ends inside its 40-byte header (" + std::to_string(file.size())
                    + " bytes)");
    Geometry &g = d.geometry;
    g.bytesPerSector = word(file, kBytesPerSector);
    g.cylinders = word(file, kCylinders);
    g.heads = word(file, kHeads);
    g.sectorsPerTrack = word(file, kSectorsPerTrack);
    if (!isPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 128 || g.bytesPerSector > 4096)
        return fail("its header gives " + std::to_string(g.bytesPerSector)
                    + " bytes per sector (128 to 4096, a power of two, expected)");
    if (g.cylinders < 1 || g.cylinders > 255 || g.heads < 1 || g.heads > 2 || g.sectorsPerTrack < 1
        || g.sectorsPerTrack > 63)
        return fail("its header gives a geometry no diskette has: " + std::to_string(g.cylinders)
                    + " cylinders, " + std::to_string(g.heads) + " heads, "
                    + std::to_string(g.sectorsPerTrack) + " sectors per track");
    const size_t total = g.totalBytes();
    if (total > kMaxDiskBytes)
        return fail("its header gives a disk of " + std::to_string(total)
                    + " bytes, larger than any diskette");
    const size_t totalSectors = total / g.bytesPerSector;

    const size_t dataOffset = d.kind == Kind::Old ? kOldDataOffset : word(file, kDataOffset);
    if (dataOffset < kHeaderSize)
        return fail("its header puts the sector data at offset " + std::to_string(dataOffset)
                    + ", inside the header");
    if (dataOffset > file.size())
        return fail("its header puts the sector data at offset " + std::to_string(dataOffset)
                    + ", past the end of the file (" + std::to_string(file.size()) + " bytes)");

    size_t stored = word(file, kSectorsStored);
    if (stored == 0 && d.kind == Kind::Old) {
        // Old images may leave the count out; their data then runs to the end of the file.
        if ((file.size() - dataOffset) % g.bytesPerSector != 0)
            return fail("its sector data is not a whole number of sectors");
        stored = (file.size() - dataOffset) / g.bytesPerSector;
    }
    if (stored == 0)
        return fail("its header says that no sector is stored");
    if (stored > totalSectors)
        return fail("its header says " + std::to_string(stored)
                    + " sectors are stored, more than the disk's " + std::to_string(totalSectors));
    const size_t dataBytes = stored * g.bytesPerSector;
    const size_t available = file.size() - dataOffset;
    if (available < dataBytes)
        return fail("it is truncated: its header says " + std::to_string(stored)
                    + " sectors are stored, but the file holds only "
                    + std::to_string(available / g.bytesPerSector) + " whole sectors");
    // A little slack after the last sector is harmless; whole sectors more mean that the
    // count is wrong, and the disk read from it would lack data.
    if (available - dataBytes >= g.bytesPerSector)
        return fail("its header says " + std::to_string(stored) + " sectors are stored, but "
                    + std::to_string(available - dataBytes)
                    + " more bytes follow them in the file");

    const size_t commentOffset = d.kind == Kind::Old ? 0 : word(file, kCommentOffset);
    if (commentOffset != 0) {
        if (commentOffset < kHeaderSize || commentOffset >= dataOffset)
            return fail("its header puts the comment at offset " + std::to_string(commentOffset)
                        + ", outside the room between header and sector data");
        const auto begin = file.begin() + long(commentOffset);
        const auto end = std::find(begin, file.begin() + long(dataOffset), uint8_t(0));
        for (auto it = begin; it != end; ++it) {
            const char c = char(*it);
            d.comment.push_back((*it >= 0x20 && *it < 0x7F) || c == '\n' ? c : '?');
        }
    }

    d.disk.assign(total, 0);
    std::copy_n(file.begin() + long(dataOffset), dataBytes, d.disk.begin());
    return d;
}

std::vector<uint8_t> encodePlain(const std::vector<uint8_t> &disk, const Geometry &geometry,
                                 std::string_view comment)
{
    const size_t bps = geometry.bytesPerSector;
    size_t stored = disk.size() / bps;
    while (stored > 1
           && std::all_of(disk.begin() + long((stored - 1) * bps),
                          disk.begin() + long(stored * bps), [](uint8_t b) { return b == 0; }))
        --stored;

    const size_t commentOffset = kHeaderSize;
    const size_t dataOffset = commentOffset + comment.size() + 1;
    std::vector<uint8_t> out(dataOffset, 0);
    out[0] = 0xAA;
    out[1] = 0x59;
    putWord(out, kBytesPerSector, geometry.bytesPerSector);
    putWord(out, kCylinders, geometry.cylinders);
    putWord(out, kHeads, geometry.heads);
    putWord(out, kSectorsPerTrack, geometry.sectorsPerTrack);
    putWord(out, kSectorsStored, unsigned(stored));
    putWord(out, kCommentOffset, unsigned(commentOffset));
    putWord(out, kDataOffset, unsigned(dataOffset));
    std::copy(comment.begin(), comment.end(), out.begin() + long(commentOffset));
    out.insert(out.end(), disk.begin(), disk.begin() + long(stored * bps));
    return out;
}

} // namespace dsk
