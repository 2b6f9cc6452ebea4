#include "companions/dskimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace dsk {

namespace {

unsigned word(const std::vector<uint8_t> &b, size_t at)
{
    return dsk::word(b.data() + at);
}

std::string hex(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

Decoded fail(std::string message, Status status = Status::Malformed)
{
    Decoded d;
    d.status = status;
    d.message = std::move(message);
    return d;
}

bool isPowerOfTwo(unsigned v)
{
    return v && !(v & (v - 1));
}

std::string tooLarge(size_t bytes)
{
    return "it is larger than any diskette (" + std::to_string(bytes) + " bytes)";
}

Decoded decodeRaw(const std::vector<uint8_t> &file)
{
    if (file.empty())
        return fail("the file is empty");
    if (file.size() > kMaxDiskBytes)
        return fail(tooLarge(file.size()));
    Decoded d;
    d.kind = Kind::Raw;
    d.disk = file;
    // What lies past the diskette that the boot sector gives is a transfer's padding. A file
    // that ends earlier, even inside a sector, is left to the file system's reader, which
    // refuses it only where it needs what is missing.
    if (bootSectorGeometry(file, d.geometry, d.diskBytes) && file.size() > d.diskBytes) {
        d.trailing = file.size() - d.diskBytes;
        d.disk.resize(d.diskBytes);
    }
    return d;
}

// Bytes that transfer tools pad a file with to their block size.
bool isPadding(const uint8_t *begin, const uint8_t *end)
{
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; })
            || std::all_of(begin, end, [](uint8_t b) { return b == 0x1A; });
}

// The dictionary of the compressed form. An entry's string is its parent's string and one
// byte more; as an entry is made from the code before the current one and the current code's
// first byte, its string is the text that those two codes put out, one after the other. So it
// is kept as where that text starts in the output, and a code is put out by copying.
//
// Entries are reused least recently used first: the recency list holds exactly the entries
// that are no other entry's parent (their use count is 0). It is a ring through slot 0, which
// is no entry (code 0 ends the stream); an entry out of the list links to itself, so that
// taking it out again changes nothing. The bytes' codes (1 to 256) and slot 0 count uses too,
// from a start that keeps them from ever reaching 0: so they never join the list, and no step
// needs to ask whether a parent is an entry.
class Dictionary
{
public:
    Dictionary()
    {
        for (unsigned c = 0; c < kFirstEntry; ++c) {
            m_links[c].uses = kNeverFree;
            m_links[c].older = m_links[c].newer = uint16_t(c);
        }
        for (unsigned c = kFirstEntry; c < kCodeCount; ++c)
            append(c);
    }

    bool decode(const uint8_t *stream, size_t size, uint8_t *out, size_t expected, std::string &why)
    {
        size_t produced = 0;
        unsigned previous = 0; // 0: no code yet
        size_t previousAt = 0;
        size_t previousLength = 0;
        for (size_t index = 0;; ++index) {
            // Two codes in three bytes.
            const size_t at = index / 2 * 3 + (index & 1);
            if (at + 1 >= size) {
                why = "the compressed data ends without its end code, after "
                        + std::to_string(produced) + " of " + std::to_string(expected) + " bytes";
                return false;
            }
            const unsigned code = index & 1 ? unsigned(stream[at] & 0x0F) << 8 | stream[at + 1]
                                            : unsigned(stream[at]) << 4 | stream[at + 1] >> 4;
            if (code == kEndCode) {
                if (produced == expected)
                    return true;
                why = "the compressed data holds only " + std::to_string(produced) + " of the "
                        + std::to_string(expected) + " bytes of its sectors";
                return false;
            }
            unsigned taken = 0;
            if (previous != 0) {
                taken = take();
                define(taken, previous, previousAt, previousLength + 1);
            } else if (code >= kFirstEntry) {
                why = "the compressed data begins with the code " + std::to_string(code)
                        + ", which stands for no byte";
                return false;
            }
            const size_t room = expected - produced;
            size_t length = 1;
            uint8_t *dest = out + produced;
            if (code < kFirstEntry) {
                if (room == 0) {
                    why = tooMuch(expected);
                    return false;
                }
                *dest = uint8_t(code - 1);
            } else {
                const Text &entry = m_texts[code];
                if (!(entry.flags & kDefined)) {
                    why = "the compressed data uses the code " + std::to_string(code)
                            + ", which is not defined yet (code " + std::to_string(index + 1) + ")";
                    return false;
                }
                if (entry.flags & kSelfParent) {
                    why = "the compressed data uses the dictionary entry " + std::to_string(code)
                            + ", which it made its own parent (code " + std::to_string(index + 1)
                            + ")";
                    return false;
                }
                length = entry.length;
                if (length > room) {
                    why = tooMuch(expected);
                    return false;
                }
                const uint8_t *src = out + entry.at;
                if (code == taken) {
                    // The entry just made from the previous code: that code's text and its own
                    // first byte, which the copy reaches as it goes.
                    for (size_t i = 0; i < length; ++i)
                        dest[i] = src[i];
                } else if (length <= 16 && room >= 16) {
                    // Most texts are short: sixteen bytes in two moves, read before they are
                    // written (the text lies before dest, but may end less than 16 bytes
                    // before it), the bytes past the text overwritten by the codes to come.
                    uint64_t head, tail;
                    std::memcpy(&head, src, 8);
                    std::memcpy(&tail, src + 8, 8);
                    std::memcpy(dest, &head, 8);
                    std::memcpy(dest + 8, &tail, 8);
                } else {
                    std::memcpy(dest, src, length);
                }
            }
            previous = code;
            previousAt = produced;
            previousLength = length;
            produced += length;
        }
    }

private:
    static constexpr uint8_t kDefined = 1;
    static constexpr uint8_t kSelfParent = 2;
    // Above any count of uses that entries can give (fewer than 4096).
    static constexpr uint16_t kNeverFree = 0x8000;

    // What the recency list's steps use, apart from what putting out a code uses: each half
    // of the dictionary fits the processor's nearest cache.
    struct Link
    {
        uint16_t parent = 0;
        uint16_t uses = 0;
        uint16_t older = 0;
        uint16_t newer = 0;
    };
    struct Text
    {
        uint32_t at = 0;
        uint16_t length = 0; // at most one more than the entries there are
        uint8_t flags = 0;
    };

    static std::string tooMuch(size_t expected)
    {
        return "the compressed data holds more than the " + std::to_string(expected)
                + " bytes of its sectors";
    }

    void unlink(unsigned c)
    {
        Link &e = m_links[c];
        m_links[e.older].newer = e.newer;
        m_links[e.newer].older = e.older;
        e.older = e.newer = uint16_t(c);
    }

    void append(unsigned c)
    {
        Link &e = m_links[c];
        Link &ring = m_links[0];
        e.older = ring.older;
        e.newer = 0;
        m_links[ring.older].newer = uint16_t(c);
        ring.older = uint16_t(c);
    }

    // Takes the oldest entry of the recency list; its parent loses a use. The list is never
    // empty: entries that are parents form trees, whose leaves are in it.
    unsigned take()
    {
        const unsigned e = m_links[0].newer;
        unlink(e);
        const unsigned parent = m_links[e].parent;
        if (--m_links[parent].uses == 0)
            append(parent);
        return e;
    }

    void define(unsigned e, unsigned parent, size_t at, size_t length)
    {
        Text &text = m_texts[e];
        text.at = uint32_t(at);
        text.length = uint16_t(length);
        if (parent == e) {
            // The previous code was the oldest entry itself: the stream is damaged, and using
            // that entry would never end. No use is counted (slot 0 stands in as its parent),
            // so it stays in the list.
            m_links[e].parent = 0;
            text.flags = kDefined | kSelfParent;
            ++m_links[0].uses;
        } else {
            m_links[e].parent = uint16_t(parent);
            text.flags = kDefined;
            ++m_links[parent].uses;
            unlink(parent);
        }
        append(e);
    }

    Link m_links[kCodeCount];
    Text m_texts[kCodeCount];
};

} // namespace

unsigned word(const uint8_t *at)
{
    return unsigned(at[0]) | unsigned(at[1]) << 8;
}

uint32_t doubleWord(const uint8_t *at)
{
    return uint32_t(word(at)) | uint32_t(word(at + 2)) << 16;
}

uint32_t checksum(const uint8_t *data, size_t size)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
    if (i < size)
        sum += data[i];
    return sum;
}

bool decompress(const uint8_t *stream, size_t size, uint8_t *out, size_t expected, std::string &why)
{
    const auto dictionary = std::make_unique<Dictionary>();
    return dictionary->decode(stream, size, out, expected, why);
}

bool bootSectorGeometry(const std::vector<uint8_t> &disk, Geometry &g, size_t &bytes)
{
    if (disk.size() < 512)
        return false;
    const uint8_t *b = disk.data();
    Geometry found;
    found.bytesPerSector = dsk::word(b + 11);
    found.sectorsPerTrack = dsk::word(b + 24);
    found.heads = dsk::word(b + 26);
    const uint32_t sectors = dsk::word(b + 19) ? dsk::word(b + 19) : dsk::doubleWord(b + 32);
    if (!isPowerOfTwo(found.bytesPerSector) || found.bytesPerSector < 128
        || found.bytesPerSector > 4096 || found.sectorsPerTrack == 0 || found.sectorsPerTrack > 63
        || found.heads == 0 || found.heads > 2 || sectors == 0
        || size_t(sectors) > kMaxDiskBytes / found.bytesPerSector)
        return false;
    found.cylinders = unsigned(sectors / (found.heads * found.sectorsPerTrack));
    if (found.cylinders == 0)
        return false;
    g = found;
    bytes = size_t(sectors) * found.bytesPerSector;
    return true;
}

bool readImageFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &why,
                   bool &tooLarge)
{
    tooLarge = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a file";
        close(fd);
        return false;
    }
    // Room for a diskette and its header; anything larger is no diskette image.
    const size_t limit = kMaxFileBytes;
    if (size_t(st.st_size) > limit) {
        why = "it is larger than any diskette (" + std::to_string(st.st_size) + " bytes)";
        tooLarge = true;
        close(fd);
        return false;
    }
    // Room for what the file holds now and a byte more, to see it end; a file that grows
    // meanwhile gets more room, up to the limit.
    bytes.resize(size_t(st.st_size) + 1);
    size_t n = 0;
    for (;;) {
        if (n == bytes.size()) {
            if (bytes.size() > limit)
                break;
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        const ssize_t r = read(fd, bytes.data() + n, bytes.size() - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (r == 0)
            break;
        n += size_t(r);
    }
    close(fd);
    if (n > limit) {
        why = "it is larger than any diskette (more than " + std::to_string(limit) + " bytes)";
        tooLarge = true;
        return false;
    }
    bytes.resize(n);
    return true;
}

Decoded decode(const std::vector<uint8_t> &file)
{
    if (file.size() < 2 || file[0] != kSignature)
        return decodeRaw(file);
    Decoded d;
    switch (file[1]) {
    case kOldForm:
        d.kind = Kind::Old;
        break;
    case kPlainForm:
        d.kind = Kind::Plain;
        break;
    case kCompressedForm:
        d.kind = Kind::Compressed;
        break;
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
    d.diskBytes = total;

    const size_t dataOffset = d.kind == Kind::Old ? kOldDataOffset : word(file, kDataOffset);
    if (dataOffset < kHeaderSize)
        return fail("its header puts the sector data at offset " + std::to_string(dataOffset)
                    + ", inside the header");
    if (dataOffset > file.size())
        return fail("its header puts the sector data at offset " + std::to_string(dataOffset)
                    + ", past the end of the file (" + std::to_string(file.size()) + " bytes)");

    size_t stored = word(file, kSectorsStored);
    const size_t available = file.size() - dataOffset;
    // Old images may leave the count out; their data then runs to the end of the file, and
    // what follows the disk's last sector or the last whole sector is padding.
    if (stored == 0 && d.kind == Kind::Old)
        stored = std::min(available / g.bytesPerSector, totalSectors);
    if (stored == 0)
        return fail("its header says that no sector is stored");
    if (stored > totalSectors)
        return fail("its header says " + std::to_string(stored)
                    + " sectors are stored, more than the disk's " + std::to_string(totalSectors));
    const size_t dataBytes = stored * g.bytesPerSector;
    if (d.kind != Kind::Compressed) {
        if (available < dataBytes)
            return fail("it is truncated: its header says " + std::to_string(stored)
                        + " sectors are stored, but the file holds only "
                        + std::to_string(available / g.bytesPerSector) + " whole sectors");
        d.trailing = available - dataBytes;
    }

    // The comment runs to its NUL, at the latest to the sector data. The old form has room
    // for one between its header and its data; as its writers may leave the field as they
    // found it, a field that points elsewhere there means no comment.
    const size_t commentOffset = word(file, kCommentOffset);
    const bool commentInRoom = commentOffset >= kHeaderSize && commentOffset < dataOffset;
    if (commentOffset != 0 && !commentInRoom && d.kind != Kind::Old)
        return fail("its header puts the comment at offset " + std::to_string(commentOffset)
                    + ", outside the room between header and sector data");
    if (commentInRoom) {
        const auto begin = file.begin() + long(commentOffset);
        d.comment.assign(begin, std::find(begin, file.begin() + long(dataOffset), uint8_t(0)));
    }

    d.disk.assign(total, 0);
    if (d.kind == Kind::Compressed) {
        std::string why;
        if (!decompress(file.data() + dataOffset, available, d.disk.data(), dataBytes, why)) {
            Decoded damaged = fail(why, Status::Damaged);
            damaged.kind = d.kind;
            return damaged;
        }
    } else {
        std::copy_n(file.begin() + long(dataOffset), dataBytes, d.disk.begin());
    }

    d.checksum = doubleWord(file.data() + kChecksum);
    d.sum = checksum(d.disk.data(), dataBytes);
    // The old form's writers may leave the field empty; a value there is checked all the same.
    d.checksumChecked = d.kind != Kind::Old || d.checksum != 0;
    const bool good = !d.checksumChecked || d.checksum == d.sum;
    const uint8_t *after = file.data() + dataOffset + dataBytes;
    if (good && !d.checksumChecked && d.trailing >= g.bytesPerSector
        && !isPadding(after, after + d.trailing)) {
        // Without a checksum, whole sectors of data after the counted ones mean that the count
        // may be wrong, and the disk read from it would lack data.
        return fail("its header says " + std::to_string(stored) + " sectors are stored, but "
                    + std::to_string(d.trailing) + " more bytes follow them in the file");
    }
    if (!good) {
        d.status = Status::Damaged;
        d.message = "its data does not match its checksum: the header gives " + hex(d.checksum)
                + ", the data sums to " + hex(d.sum);
        if (d.trailing > 0)
            d.message += " (and " + std::to_string(d.trailing)
                    + " bytes follow the sectors its header counts)";
    }
    return d;
}

} // namespace dsk
