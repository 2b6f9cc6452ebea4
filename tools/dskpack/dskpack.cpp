#include "tools/dskpack/dskpack.h"

#include <algorithm>
#include <memory>

namespace dskpack {

namespace {

using dsk::kCodeCount;
using dsk::kFirstEntry;

void putWord(std::vector<uint8_t> &b, size_t at, unsigned value)
{
    b[at] = uint8_t(value & 0xFF);
    b[at + 1] = uint8_t(value >> 8 & 0xFF);
}

void putDoubleWord(std::vector<uint8_t> &b, size_t at, uint32_t value)
{
    putWord(b, at, value & 0xFFFF);
    putWord(b, at + 2, value >> 16);
}

// The encoder's copy of the decoder's dictionary: the same entries, uses and recency list,
// changed in the same steps, plus a table from (parent, byte) to the entry for finding
// matches.
class Encoder
{
public:
    Encoder()
    {
        for (unsigned c = kFirstEntry; c < kCodeCount; ++c)
            append(c);
    }

    std::vector<uint8_t> run(const uint8_t *data, size_t size)
    {
        std::vector<unsigned> codes;
        codes.reserve(size / 2 + 2);
        size_t pos = 0;
        bool first = true;
        while (pos < size) {
            if (!first) {
                // The decoder makes its entry as it reads the next code, before it looks
                // that code up: so must the encoder, before it looks for the next match.
                step(codes.back(), data[pos]);
            }
            first = false;
            unsigned match = data[pos++] + 1u;
            while (pos < size) {
                const unsigned longer = m_child[match][data[pos]];
                if (longer == 0)
                    break;
                match = longer;
                ++pos;
            }
            // The next step takes the oldest entry; were that this match, the entry would
            // become its own parent. One byte less is a match that is some entry's parent
            // (or a byte), never in the list.
            if (pos < size && match >= kFirstEntry && match == m_oldest) {
                match = m_parent[match];
                --pos;
            }
            codes.push_back(match);
        }
        codes.push_back(dsk::kEndCode);
        if (codes.size() % 2)
            codes.push_back(dsk::kEndCode);
        std::vector<uint8_t> out;
        out.reserve(codes.size() / 2 * 3);
        for (size_t i = 0; i < codes.size(); i += 2) {
            const unsigned a = codes[i];
            const unsigned b = codes[i + 1];
            out.push_back(uint8_t(a >> 4));
            out.push_back(uint8_t((a & 0x0F) << 4 | b >> 8));
            out.push_back(uint8_t(b & 0xFF));
        }
        return out;
    }

private:
    void unlink(unsigned c)
    {
        (m_older[c] ? m_newer[m_older[c]] : m_oldest) = m_newer[c];
        (m_newer[c] ? m_older[m_newer[c]] : m_newest) = m_older[c];
        m_older[c] = m_newer[c] = 0;
        m_inList[c] = false;
    }

    void append(unsigned c)
    {
        m_older[c] = m_newest;
        m_newer[c] = 0;
        (m_newest ? m_newer[m_newest] : m_oldest) = uint16_t(c);
        m_newest = uint16_t(c);
        m_inList[c] = true;
    }

    // What the decoder does on reading each code after the first: the oldest entry becomes
    // (previous code, first byte of the current code).
    void step(unsigned previous, uint8_t byte)
    {
        const unsigned e = m_oldest;
        unlink(e);
        if (m_defined[e]) {
            const unsigned parent = m_parent[e];
            if (m_child[parent][m_byte[e]] == e)
                m_child[parent][m_byte[e]] = 0;
            if (parent >= kFirstEntry && --m_uses[parent] == 0)
                append(parent);
        }
        m_defined[e] = true;
        m_parent[e] = uint16_t(previous);
        m_byte[e] = byte;
        m_child[previous][byte] = uint16_t(e);
        if (previous >= kFirstEntry) {
            ++m_uses[previous];
            if (m_inList[previous])
                unlink(previous);
        }
        append(e);
    }

    uint16_t m_child[kCodeCount][256] = {};
    uint16_t m_parent[kCodeCount] = {};
    uint8_t m_byte[kCodeCount] = {};
    uint16_t m_uses[kCodeCount] = {};
    uint16_t m_older[kCodeCount] = {};
    uint16_t m_newer[kCodeCount] = {};
    bool m_defined[kCodeCount] = {};
    bool m_inList[kCodeCount] = {};
    uint16_t m_oldest = 0;
    uint16_t m_newest = 0;
};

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
    if (disk.size() < 512)
        return;
    const uint8_t *b = disk.data();
    const unsigned bytesPerSector = dsk::word(b + 11);
    const unsigned perCluster = b[13];
    const unsigned reserved = dsk::word(b + 14);
    const unsigned fats = b[16];
    const unsigned rootEntries = dsk::word(b + 17);
    const unsigned sectorsPerFat = dsk::word(b + 22);
    if (bytesPerSector < 128 || (bytesPerSector & (bytesPerSector - 1)) || perCluster == 0
        || (perCluster & (perCluster - 1)) || sectorsPerFat > 0xFF)
        return;
    const size_t fatAt = size_t(reserved) * bytesPerSector;
    const unsigned rootStart = reserved + fats * sectorsPerFat;
    const unsigned rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const unsigned dataStart = rootStart + rootSectors;
    const size_t clusters
            = stored > dataStart ? (stored - dataStart + perCluster - 1) / perCluster : 0;
    putWord(header, dsk::kMediaDescriptor, fatAt < disk.size() ? disk[fatAt] : b[21]);
    header[dsk::kClusterMask] = uint8_t(perCluster - 1);
    header[dsk::kClusterShift] = uint8_t(log2(perCluster));
    putWord(header, dsk::kReservedSectors, reserved);
    header[dsk::kFatCount] = uint8_t(fats);
    putWord(header, dsk::kRootEntries, rootEntries);
    putWord(header, dsk::kFirstDataSector, dataStart);
    putWord(header, dsk::kClustersStored, unsigned(clusters));
    header[dsk::kSectorsPerFat] = uint8_t(sectorsPerFat);
    putWord(header, dsk::kFirstRootSector, rootStart);
}

} // namespace

std::vector<uint8_t> compress(const uint8_t *data, size_t size)
{
    const auto encoder = std::make_unique<Encoder>();
    return encoder->run(data, size);
}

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

size_t maxCommentBytes(dsk::Kind form)
{
    // The comment and its NUL lie between the header and the data, whose offset is a word
    // (the old form: fixed).
    const size_t dataOffsetLimit = form == dsk::Kind::Old ? dsk::kOldDataOffset : 0xFFFF;
    return dataOffsetLimit - dsk::kHeaderSize - 1;
}

std::vector<uint8_t> encode(const std::vector<uint8_t> &disk, const dsk::Geometry &geometry,
                            dsk::Kind form, std::string_view comment)
{
    const unsigned bps = geometry.bytesPerSector;
    const size_t stored = sectorsToStore(disk, bps);
    const uint8_t *data = disk.data();
    const size_t dataBytes = stored * bps;

    const bool old = form == dsk::Kind::Old;
    // The comment ends at its first NUL; an image without one still carries the empty one
    // (the old form: none).
    comment = comment.substr(0, comment.find('\0'));
    if (comment.size() > maxCommentBytes(form))
        return {};
    const size_t commentOffset = old && comment.empty() ? 0 : dsk::kHeaderSize;
    const size_t dataOffset = old ? dsk::kOldDataOffset : commentOffset + comment.size() + 1;
    std::vector<uint8_t> out(dataOffset, 0);
    out[0] = dsk::kSignature;
    out[1] = old                            ? dsk::kOldForm
            : form == dsk::Kind::Compressed ? dsk::kCompressedForm
                                            : dsk::kPlainForm;
    putWord(out, dsk::kBytesPerSector, bps);
    fillFromBootSector(out, disk, stored);
    putDoubleWord(out, dsk::kChecksum, dsk::checksum(data, dataBytes));
    putWord(out, dsk::kCylinders, geometry.cylinders);
    putWord(out, dsk::kHeads, geometry.heads);
    putWord(out, dsk::kSectorsPerTrack, geometry.sectorsPerTrack);
    putWord(out, dsk::kSectorsStored, unsigned(stored));
    putWord(out, dsk::kCommentOffset, unsigned(commentOffset));
    putWord(out, dsk::kDataOffset, unsigned(dataOffset));
    std::copy(comment.begin(), comment.end(), out.begin() + long(dsk::kHeaderSize));
    if (form == dsk::Kind::Compressed) {
        const std::vector<uint8_t> stream = compress(data, dataBytes);
        out.insert(out.end(), stream.begin(), stream.end());
    } else {
        out.insert(out.end(), data, data + dataBytes);
    }
    return out;
}

} // namespace dskpack
