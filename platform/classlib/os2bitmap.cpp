/*
 * Turns bitmap and icon bytes into images in two stages: the headers are first read and measured
 * against the data, then the pixels are decoded from what that check recorded. A located bitmap
 * carries its palette, row length and header end from the first stage to the second, so both must
 * be given the same data. The pixels are not unpacked here: a small, plain bitmap file is rebuilt
 * in memory with the put functions and read by Qt. Icons run through the same two stages, all
 * entries being checked before the first is decoded, and the mask is then applied to the image. A
 * failure at any point leaves by exception, with no partial result.
 */
#include "platform/classlib/os2bitmap.h"

#include "platform/classlib/tbitmap.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <QtEndian>

namespace os2bmp {

namespace {

// Does not return, so the checks below need no else branch: code after a failed check is never
// reached.
[[noreturn]] void fail(const QString &why)
{
    throw EInvalidBitmap(QStringLiteral("Invalid bitmap: %1").arg(why));
}

// True when `len` bytes from `at` lie inside the data. The length is compared with what remains
// after `at`, since a sum `at + len` could overflow; the subtraction cannot, as `at` is by then
// known to be between 0 and the size. With 100 bytes, at 90 and len 10 fit, len 11 does not; at
// 100 only len 0 fits.
bool fits(QByteArrayView d, qint64 at, qint64 len)
{
    return at >= 0 && len >= 0 && at <= d.size() && len <= d.size() - at;
}

// Checks no bounds itself: the caller must have made sure with fits() that the bytes are there.
// Reading through the pointer works at odd offsets and on hosts of either byte order.
quint16 u16(QByteArrayView d, qint64 at)
{
    return qFromLittleEndian<quint16>(d.data() + at);
}

quint32 u32(QByteArrayView d, qint64 at)
{
    return qFromLittleEndian<quint32>(d.data() + at);
}

// For messages: 0x4D42 has 'B' in its low byte and 'M' in its high one and gives "BM" in quotes.
// If either byte is not printable ASCII, the number is given instead, so 1 becomes 0x0001.
QString typeName(quint16 type)
{
    const char a = char(type & 0xFF), b = char(type >> 8);
    if (a >= 0x20 && a < 0x7F && b >= 0x20 && b < 0x7F)
        return QLatin1Char('"') + QChar::fromLatin1(a) + QChar::fromLatin1(b) + QLatin1Char('"');
    return QStringLiteral("0x%1").arg(type, 4, 16, QLatin1Char('0'));
}

} // namespace

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putFileHeader(QByteArray &out, const FileHeader &h)
{
    put16(out, h.usType);
    put32(out, h.cbSize);
    // The cast keeps the bit pattern, so a hotspot of -1 is written as 0xFFFF and reads back as
    // -1.
    put16(out, quint16(h.xHotspot));
    put16(out, quint16(h.yHotspot));
    put32(out, h.offBits);
}

void putInfoHeader(QByteArray &out, const InfoHeader &bi)
{
    // The 1.x layout has 16 bits for each size, so a width or height above 65535 would lose its
    // upper half here; the caller has to keep to that range.
    if (bi.isVersion1()) {
        put32(out, bi.cbFix);
        put16(out, quint16(bi.cx));
        put16(out, quint16(bi.cy));
        put16(out, bi.cPlanes);
        put16(out, bi.cBitCount);
        return;
    }
    // All 64 bytes are built first and then cut, which spares a test for each field. With cbFix 40
    // the output ends after cclrImportant, with 16 after cBitCount.
    QByteArray full;
    put32(full, bi.cbFix);
    put32(full, bi.cx);
    put32(full, bi.cy);
    put16(full, bi.cPlanes);
    put16(full, bi.cBitCount);
    put32(full, bi.ulCompression);
    put32(full, bi.cbImage);
    put32(full, bi.cxResolution);
    put32(full, bi.cyResolution);
    put32(full, bi.cclrUsed);
    put32(full, bi.cclrImportant);
    put16(full, bi.usUnits);
    put16(full, bi.usReserved);
    put16(full, bi.usRecording);
    put16(full, bi.usRendering);
    put32(full, bi.cSize1);
    put32(full, bi.cSize2);
    put32(full, bi.ulColorEncoding);
    put32(full, bi.ulIdentifier);
    out.append(full.left(bi.cbFix));
}

void putColor(QByteArray &out, QRgb c, bool version1)
{
    out.append(char(qBlue(c)));
    out.append(char(qGreen(c)));
    out.append(char(qRed(c)));
    if (!version1)
        out.append('\0');
}

BitmapRef locateBitmap(QByteArrayView data, qint64 offset)
{
    // The 4 bytes beyond the file header are cbFix, which must be readable before the info
    // header's own length can be known and checked.
    if (!fits(data, offset, FileHeaderSize + 4))
        fail(QStringLiteral("the header at offset %1 is cut off (the data holds %2 bytes)")
                     .arg(offset)
                     .arg(data.size()));
    BitmapRef ref;
    FileHeader &h = ref.header;
    h.usType = u16(data, offset);
    h.cbSize = u32(data, offset + 2);
    h.xHotspot = qint16(u16(data, offset + 6));
    h.yHotspot = qint16(u16(data, offset + 8));
    h.offBits = u32(data, offset + 10);

    InfoHeader &bi = h.bmp;
    const qint64 info = offset + FileHeaderSize;
    bi.cbFix = u32(data, info);
    if (bi.cbFix != InfoHeader1Size
        && (bi.cbFix < InfoHeader2MinSize || bi.cbFix > InfoHeader2Size))
        fail(QStringLiteral("unsupported info header size %1").arg(bi.cbFix));
    if (!fits(data, info, bi.cbFix))
        fail(QStringLiteral("the info header at offset %1 is cut off").arg(info));
    if (bi.isVersion1()) {
        bi.cx = u16(data, info + 4);
        bi.cy = u16(data, info + 6);
        bi.cPlanes = u16(data, info + 8);
        bi.cBitCount = u16(data, info + 10);
    } else {
        // A short 2.x header leaves out the fields it has no room for; they are 0.
        auto field16 = [&](qint64 at, quint16 &v) {
            // A field is read only when it lies wholly inside the header: cclrUsed at 32 needs a
            // cbFix of at least 36. Without this test, the bytes of the colour table would be
            // taken for header fields.
            if (bi.cbFix >= at + 2)
                v = u16(data, info + at);
        };
        auto field32 = [&](qint64 at, quint32 &v) {
            if (bi.cbFix >= at + 4)
                v = u32(data, info + at);
        };
        field32(4, bi.cx);
        field32(8, bi.cy);
        field16(12, bi.cPlanes);
        field16(14, bi.cBitCount);
        field32(16, bi.ulCompression);
        field32(20, bi.cbImage);
        field32(24, bi.cxResolution);
        field32(28, bi.cyResolution);
        field32(32, bi.cclrUsed);
        field32(36, bi.cclrImportant);
        field16(40, bi.usUnits);
        field16(42, bi.usReserved);
        field16(44, bi.usRecording);
        field16(46, bi.usRendering);
        field32(48, bi.cSize1);
        field32(52, bi.cSize2);
        field32(56, bi.ulColorEncoding);
        field32(60, bi.ulIdentifier);
    }

    if (bi.cx == 0 || bi.cy == 0)
        fail(QStringLiteral("the size %1 x %2 is empty").arg(bi.cx).arg(bi.cy));
    // With neither size 0, this limit also bounds each one alone to 64 M, so width() and height()
    // fit an int. A negative height, as some bitmaps use for rows stored from the top, reads as a
    // huge unsigned number and ends here too.
    if (ref.pixelCount() > quint64(MaxPixels))
        fail(QStringLiteral("%1 x %2 pixels is more than the 64 M pixels allowed")
                     .arg(bi.cx)
                     .arg(bi.cy));
    if (bi.cPlanes != 1)
        fail(QStringLiteral("%1 colour planes (only 1 is supported)").arg(bi.cPlanes));
    const int bits = bi.cBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        fail(QStringLiteral("unsupported bit count %1").arg(bits));
    if (bi.ulCompression != 0)
        fail(QStringLiteral("compression %1 is not supported").arg(bi.ulCompression));
    if (bi.usRecording != 0)
        fail(QStringLiteral("recording order %1 is not supported").arg(bi.usRecording));
    if (bi.ulColorEncoding != 0)
        fail(QStringLiteral("colour encoding %1 is not supported").arg(bi.ulColorEncoding));

    // The colour table follows the info header: 3-byte entries for 1.x, 4-byte ones for 2.x.
    // A 24-bit bitmap needs none, and its rows are found through offBits either way.
    const qint64 tableAt = info + bi.cbFix;
    qint64 entries = 0;
    if (bits <= 8) {
        const qint64 full = qint64(1) << bits;
        // Keeps the palette loop below inside its list, which has exactly 2^bits places.
        if (bi.cclrUsed > full)
            fail(QStringLiteral("a colour table of %1 entries for %2 bits per pixel")
                         .arg(bi.cclrUsed)
                         .arg(bits));
        // A count of 0 means a full table, which is also what a 1.x header gets, having no such
        // field: at 4 bits that is 16 entries, 48 bytes in 1.x and 64 in 2.x.
        entries = bi.cclrUsed ? bi.cclrUsed : full;
    }
    const int entrySize = bi.isVersion1() ? 3 : 4;
    if (!fits(data, tableAt, entries * entrySize))
        fail(QStringLiteral("the colour table of %1 entries at offset %2 runs past the end")
                     .arg(entries)
                     .arg(tableAt));
    ref.headerEnd = tableAt + entries * entrySize;

    // offBits counts from the start of the data, not from `offset`, so bitmaps inside an icon or
    // array are checked against the whole block.
    if (h.offBits > quint64(data.size()))
        fail(QStringLiteral("the pixel data offset %1 lies past the end of the data (%2 bytes)")
                     .arg(h.offBits)
                     .arg(data.size()));
    if (h.offBits < ref.headerEnd)
        fail(QStringLiteral("the pixel data offset %1 lies inside the headers").arg(h.offBits));
    ref.rowBytes = rowBytes(bi.cx, bits);
    // Cannot overflow: at most 64 M pixels with at most 4 bytes each, padding included, make 256
    // MB. The same bound lets decodePixels() store the product in 32 bits.
    const qint64 need = ref.rowBytes * bi.cy;
    if (!fits(data, h.offBits, need))
        fail(QStringLiteral("the pixel data needs %1 bytes at offset %2, but the data holds %3")
                     .arg(need)
                     .arg(h.offBits)
                     .arg(data.size()));

    if (bits <= 8) {
        ref.palette = QList<QRgb>(1 << bits, qRgb(0, 0, 0));
        for (qint64 i = 0; i < entries; ++i) {
            const char *e = data.data() + tableAt + i * entrySize;
            ref.palette[i] = qRgb(uchar(e[2]), uchar(e[1]), uchar(e[0]));
        }
    }
    return ref;
}

QImage decodePixels(QByteArrayView data, const BitmapRef &ref)
{
    // Qt's reader gets the checked bitmap again in the one layout it reads best (a 40-byte info
    // header, a full colour table), so nothing it sees comes unchecked from the block.
    InfoHeader bi;
    // The fields not set here keep their defaults: one plane and no compression.
    bi.cbFix = 40;
    bi.cx = ref.header.bmp.cx;
    bi.cy = ref.header.bmp.cy;
    bi.cBitCount = quint16(ref.bits());
    bi.cbImage = quint32(ref.rowBytes * bi.cy);
    bi.cclrUsed = quint32(ref.palette.size());
    FileHeader h;
    h.usType = BFT_BMAP;
    // At 1 bit the pixels start at 14 + 40 + 2 * 4 = 62, at 8 bits at 1078, and at 24 bits, with
    // an empty palette, at 54.
    h.offBits = quint32(FileHeaderSize + bi.cbFix + ref.palette.size() * 4);
    h.cbSize = h.offBits + bi.cbImage;

    QByteArray file;
    file.reserve(qsizetype(h.cbSize));
    putFileHeader(file, h);
    putInfoHeader(file, bi);
    for (QRgb c : ref.palette)
        putColor(file, c, false);
    // sliced() needs a range inside the data. locateBitmap() has checked this very offset and
    // length, which is why `ref` must come from it and from the same data.
    file.append(data.sliced(ref.header.offBits, bi.cbImage));

    // Only the built-in reader, told the format: probing the content would load every image
    // plugin of the system, a good part of the program's start-up.
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "BMP");
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image) || image.size() != QSize(ref.width(), ref.height()))
        fail(QStringLiteral("the pixel data of %1 x %2 pixels cannot be decoded")
                     .arg(ref.width())
                     .arg(ref.height()));
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage decodeBitmapFile(QByteArrayView data)
{
    if (data.isEmpty())
        fail(QStringLiteral("the data is empty"));
    // locateBitmap() accepts a header of any type, so the type is tested here. The size test comes
    // first because u16() reads two bytes unchecked.
    if (data.size() < 2 || u16(data, 0) != BFT_BMAP)
        fail(QStringLiteral("not a bitmap file (type %1)")
                     .arg(data.size() < 2 ? QStringLiteral("cut off") : typeName(u16(data, 0))));
    return decodePixels(data, locateBitmap(data, 0));
}

QList<QImage> decodeIconFile(QByteArrayView data)
{
    if (data.isEmpty())
        fail(QStringLiteral("the data is empty"));
    if (data.size() < 2)
        fail(QStringLiteral("the icon header is cut off"));

    struct Entry
    {
        BitmapRef mask;
        BitmapRef color;
    };
    QList<Entry> entries;
    quint64 pixels = 0;

    // A colour icon is two bitmaps: a 1-bit one of double height whose lower half is the XOR
    // mask and upper half the AND mask, then the colour bitmap right after its colour table.
    auto readEntry = [&](qint64 at) {
        if (!fits(data, at, 2))
            fail(QStringLiteral("the icon at offset %1 lies outside the data").arg(at));
        const quint16 type = u16(data, at);
        if (type == BFT_ICON)
            return; // a monochrome variant: the colour ones are what we show
        if (type != BFT_COLORICON)
            fail(QStringLiteral("the entry at offset %1 is not a colour icon (type %2)")
                         .arg(at)
                         .arg(typeName(type)));
        // The mask's header comes first. In a bare 1.x icon it ends at 14 + 12 + 2 * 3 = 32, and
        // the colour bitmap's header is expected at that offset.
        Entry e {locateBitmap(data, at), {}};
        if (e.mask.bits() != 1 || e.mask.height() % 2 != 0)
            fail(QStringLiteral("the mask of the icon at offset %1 is not 1 bit of even height")
                         .arg(at));
        e.color = locateBitmap(data, e.mask.headerEnd);
        if (e.color.header.usType != BFT_COLORICON)
            fail(QStringLiteral("the colour bitmap of the icon at offset %1 has type %2")
                         .arg(at)
                         .arg(typeName(e.color.header.usType)));
        if (e.color.width() != e.mask.width() || e.color.height() * 2 != e.mask.height())
            fail(QStringLiteral("the icon at offset %1 has a %2 x %3 colour bitmap for a %4 x %5 "
                                "mask")
                         .arg(at)
                         .arg(e.color.width())
                         .arg(e.color.height())
                         .arg(e.mask.width())
                         .arg(e.mask.height()));
        // Entries may point at the same bytes, so a small file could ask for many large images;
        // the limit therefore holds for the sum. A 32 x 32 icon counts 2048 mask and 1024 colour
        // pixels.
        pixels += e.mask.pixelCount() + e.color.pixelCount();
        if (pixels > quint64(MaxPixels))
            fail(QStringLiteral("the icons hold more than the 64 M pixels allowed"));
        entries.append(e);
    };

    const quint16 type = u16(data, 0);
    if (type == BFT_COLORICON) {
        readEntry(0);
    } else if (type == BFT_BITMAPARRAY) {
        QSet<qint64> seen;
        qint64 at = 0;
        for (;;) {
            if (!fits(data, at, ArrayHeaderSize))
                fail(QStringLiteral("the bitmap array entry at offset %1 lies outside the data")
                             .arg(at));
            if (u16(data, at) != BFT_BITMAPARRAY)
                fail(QStringLiteral("the bitmap array entry at offset %1 has type %2")
                             .arg(at)
                             .arg(typeName(u16(data, at))));
            // Tested before the insert, so 256 entries pass and the 257th fails.
            if (seen.size() >= MaxArrayEntries)
                fail(QStringLiteral("the bitmap array has more than %1 entries")
                             .arg(MaxArrayEntries));
            seen.insert(at);
            readEntry(at + ArrayHeaderSize);
            // The offset of the next array header, counted from the start of the data; 0 ends the
            // chain. It may point backwards, hence the record of the offsets visited.
            const qint64 next = u32(data, at + 6);
            if (next == 0)
                break;
            if (seen.contains(next))
                fail(QStringLiteral("the bitmap array's chain of entries runs in a loop"));
            at = next;
        }
    } else {
        fail(QStringLiteral("not an icon file (type %1)").arg(typeName(type)));
    }
    if (entries.isEmpty())
        fail(QStringLiteral("the icon file holds no colour icon"));

    QList<QImage> images;
    for (const Entry &e : std::as_const(entries)) {
        // RGB32 has no usable alpha; the conversion gives every pixel full opacity, and the loop
        // below clears those the mask leaves out.
        QImage image = decodePixels(data, e.color).convertToFormat(QImage::Format_ARGB32);
        const int w = image.width(), h = image.height();
        const char *mask = data.data() + e.mask.header.offBits;
        // For a height of 32, the top row y = 0 takes stored row 32 + 31 = 63 and the bottom row y
        // = 31 takes row 32. Rows 0 to 31, the XOR mask, are not used.
        for (int y = 0; y < h; ++y) {
            // Row y from the top is stored row h-1-y; the AND mask's rows follow the XOR mask's.
            const char *andRow = mask + (qint64(h) + (h - 1 - y)) * e.mask.rowBytes;
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1 under 0x80 >> 2 =
                // 0x20. A set bit makes the pixel transparent whatever its colour.
                if (uchar(andRow[x >> 3]) & (0x80 >> (x & 7)))
                    line[x] = qRgba(0, 0, 0, 0);
            }
        }
        images.append(image);
    }
    return images;
}

} // namespace os2bmp
