#include "disk/image.h"

#include "disk/bytes.h"
#include "disk/lzw.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

Decoded fail(std::string message, Failure::Kind kind = Failure::Kind::Malformed)
{
    Decoded d;
    dsk::fail(d.failure, kind, std::move(message));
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
    d.form = Form::Raw;
    d.disk = file;
    d.boot = readBootSector(file);
    // What lies past the diskette that the boot sector gives is a transfer's padding. A file
    // that ends earlier, even inside a sector, is left to the file system's reader, which
    // refuses it only where it needs what is missing.
    if (d.boot.geometry(d.geometry)) {
        d.diskBytes = d.boot.diskBytes();
        if (file.size() > d.diskBytes) {
            d.trailing = file.size() - d.diskBytes;
            d.disk.resize(d.diskBytes);
        }
    }
    return d;
}

// Bytes that transfer tools pad a file with to their block size.
bool isPadding(const uint8_t *begin, const uint8_t *end)
{
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; })
            || std::all_of(begin, end, [](uint8_t b) { return b == 0x1A; });
}

} // namespace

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

bool readImageFile(const std::string &path, std::vector<uint8_t> &bytes, Failure &failure)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return dsk::fail(failure, Failure::Kind::Unreadable, std::strerror(errno), errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return dsk::fail(failure, Failure::Kind::Unreadable, "it is not a file");
    }
    // Room for a diskette and its header; anything larger is no diskette image.
    const size_t limit = kMaxFileBytes;
    if (size_t(st.st_size) > limit) {
        close(fd);
        return dsk::fail(failure, Failure::Kind::Malformed, tooLarge(size_t(st.st_size)));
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
            const int err = errno;
            close(fd);
            return dsk::fail(failure, Failure::Kind::Unreadable, std::strerror(err), err);
        }
        if (r == 0)
            break;
        n += size_t(r);
    }
    close(fd);
    if (n > limit)
        return dsk::fail(failure, Failure::Kind::Malformed,
                         "it is larger than any diskette (more than " + std::to_string(limit)
                                 + " bytes)");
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
        d.form = Form::Old;
        break;
    case kPlainForm:
        d.form = Form::Plain;
        break;
    case kCompressedForm:
        d.form = Form::Compressed;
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

    const size_t dataOffset = d.form == Form::Old ? kOldDataOffset : word(file, kDataOffset);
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
    if (stored == 0 && d.form == Form::Old)
        stored = std::min(available / g.bytesPerSector, totalSectors);
    if (stored == 0)
        return fail("its header says that no sector is stored");
    if (stored > totalSectors)
        return fail("its header says " + std::to_string(stored)
                    + " sectors are stored, more than the disk's " + std::to_string(totalSectors));
    const size_t dataBytes = stored * g.bytesPerSector;
    if (d.form != Form::Compressed) {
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
    if (commentOffset != 0 && !commentInRoom && d.form != Form::Old)
        return fail("its header puts the comment at offset " + std::to_string(commentOffset)
                    + ", outside the room between header and sector data");
    if (commentInRoom) {
        const auto begin = file.begin() + long(commentOffset);
        d.comment.assign(begin, std::find(begin, file.begin() + long(dataOffset), uint8_t(0)));
    }

    d.disk.assign(total, 0);
    if (d.form == Form::Compressed) {
        std::string why;
        if (!decompress(file.data() + dataOffset, available, d.disk.data(), dataBytes, why)) {
            Decoded damaged = fail(why, Failure::Kind::Damaged);
            damaged.form = d.form;
            return damaged;
        }
    } else {
        std::copy_n(file.begin() + long(dataOffset), dataBytes, d.disk.begin());
    }
    d.boot = readBootSector(d.disk);

    d.checksum = doubleWord(file.data() + kChecksum);
    d.sum = checksum(d.disk.data(), dataBytes);
    // The old form's writers may leave the field empty; a value there is checked all the same.
    d.checksumChecked = d.form != Form::Old || d.checksum != 0;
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
        std::string message = "its data does not match its checksum: the header gives "
                + hex(d.checksum) + ", the data sums to " + hex(d.sum);
        if (d.trailing > 0)
            message += " (and " + std::to_string(d.trailing)
                    + " bytes follow the sectors its header counts)";
        dsk::fail(d.failure, Failure::Kind::Damaged, std::move(message));
    }
    return d;
}

} // namespace dsk
