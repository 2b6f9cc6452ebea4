// The OS/2 bitmap file formats: bitmap files with 1.x or 2.x headers, colour icons and bitmap
// arrays. Reading checks every size and offset against the block before anything is allocated.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QRgb>

namespace os2bmp {

// Two-letter type codes as they appear in the first two bytes of a header.
constexpr quint16 typeCode(char a, char b)
{
    return quint16(uchar(a)) | quint16(quint16(uchar(b)) << 8);
}
constexpr quint16 BFT_BMAP = typeCode('B', 'M');
constexpr quint16 BFT_BITMAPARRAY = typeCode('B', 'A');
constexpr quint16 BFT_COLORICON = typeCode('C', 'I');
constexpr quint16 BFT_ICON = typeCode('I', 'C');

// usType, cbSize, xHotspot, yHotspot, offBits; the info header follows at once.
constexpr int FileHeaderSize = 14;
// usType, cbSize, offNext, cxDisplay, cyDisplay; a file header follows at once.
constexpr int ArrayHeaderSize = 14;
constexpr int InfoHeader1Size = 12;
constexpr int InfoHeader2MinSize = 16;
constexpr int InfoHeader2Size = 64;

// Limits for data we did not write ourselves: anything larger is rejected before allocating.
constexpr qint64 MaxPixels = 64LL * 1024 * 1024;
constexpr int MaxArrayEntries = 256;

// BITMAPINFOHEADER (12 bytes, 16-bit sizes) or BITMAPINFOHEADER2 (16..64 bytes); fields a short
// 2.x header leaves out are 0.
struct InfoHeader
{
    quint32 cbFix = 0;
    quint32 cx = 0;
    quint32 cy = 0;
    quint16 cPlanes = 1;
    quint16 cBitCount = 0;
    quint32 ulCompression = 0;
    quint32 cbImage = 0;
    quint32 cxResolution = 0;
    quint32 cyResolution = 0;
    quint32 cclrUsed = 0;
    quint32 cclrImportant = 0;
    quint16 usUnits = 0;
    quint16 usReserved = 0;
    quint16 usRecording = 0;
    quint16 usRendering = 0;
    quint32 cSize1 = 0;
    quint32 cSize2 = 0;
    quint32 ulColorEncoding = 0;
    quint32 ulIdentifier = 0;

    bool isVersion1() const { return cbFix == InfoHeader1Size; }
};

// BITMAPFILEHEADER / BITMAPFILEHEADER2: the 14 bytes before the info header. cbSize is the size
// of the header structures (26 or 78), not of the file.
struct FileHeader
{
    quint16 usType = 0;
    quint32 cbSize = 0;
    qint16 xHotspot = 0;
    qint16 yHotspot = 0;
    quint32 offBits = 0;
    InfoHeader bmp;
};

// A bitmap found in a block, every part of it checked to lie inside the block.
struct BitmapRef
{
    FileHeader header;
    // Where the headers and the colour table end: a following header starts here.
    qint64 headerEnd = 0;
    // 2^bits entries for depths up to 8, those the file leaves out black; empty for 24 bits.
    QList<QRgb> palette;
    qint64 rowBytes = 0;

    int width() const { return int(header.bmp.cx); }
    int height() const { return int(header.bmp.cy); }
    int bits() const { return header.bmp.cBitCount; }
    // Two 32-bit sizes multiply without overflow only in 64 unsigned bits.
    quint64 pixelCount() const { return quint64(header.bmp.cx) * header.bmp.cy; }
};

// Rows are padded to whole 32-bit words.
constexpr qint64 rowBytes(qint64 width, int bits)
{
    return (width * bits + 31) / 32 * 4;
}

// Reads and checks the file header at `offset` (of any type), its info header, its colour table
// and the position of its pixel rows. Throws EInvalidBitmap saying what is wrong.
BitmapRef locateBitmap(QByteArrayView data, qint64 offset);

// The colours of a located bitmap, as an opaque RGB32 image.
QImage decodePixels(QByteArrayView data, const BitmapRef &ref);

// A whole bitmap file ("BM"): an opaque RGB32 image.
QImage decodeBitmapFile(QByteArrayView data);

// A colour icon file: a bitmap array of "CI" entries, or one bare "CI" entry. One ARGB32 image
// per entry, transparent where the AND mask is set. Monochrome "IC" entries are passed over.
QList<QImage> decodeIconFile(QByteArrayView data);

// The layouts written field by field, little-endian: the reader hands Qt's reader a checked copy
// in them, and the writers of the picture generator and the tests (tools/os2bitmapwriter)
// write whole files.
void put16(QByteArray &out, quint16 v);
void put32(QByteArray &out, quint32 v);
void putFileHeader(QByteArray &out, const FileHeader &h);
// The info header in its own layout: 1.x, or 2.x cut to cbFix bytes.
void putInfoHeader(QByteArray &out, const InfoHeader &bi);
// A colour table entry: blue, green, red, and a pad byte in 2.x.
void putColor(QByteArray &out, QRgb c, bool version1);

} // namespace os2bmp
