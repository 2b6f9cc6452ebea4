/*
 * Writes OS/2 bitmap and colour icon files into byte arrays from Qt images. Each public writer
 * checks its input with requireImage, which throws std::invalid_argument, then appends headers,
 * any colour table and pixel rows in file order. Offsets in the headers are computed before the
 * pixels exist, so the sizes used there must match the bytes appended later. Pixel rows go out
 * bottom-up and padded; the 24-bit ones share putRows24.
 */
#include "tools/os2bitmapwriter/os2bitmapwriter.h"

#include <stdexcept>

namespace os2bmp {

namespace {

// The height is passed apart from the image because an icon's mask header covers two stacked
// bitmaps, 2 * h rows, and cbImage has to count both.
InfoHeader infoHeader2(const QImage &image, int height, int bits)
{
    InfoHeader bi;
    bi.cbFix = InfoHeader2Size;
    bi.cx = quint32(image.width());
    bi.cy = quint32(height);
    bi.cBitCount = quint16(bits);
    bi.cbImage = quint32(rowBytes(image.width(), bits) * height);
    return bi;
}

// Rows bottom-up, 24 bits blue-green-red, each padded to a 32-bit word.
void putRows24(QByteArray &out, const QImage &rgb)
{
    // Three bytes go out per pixel, so a row 5 wide holds 15 bytes and gets 1 byte of padding to
    // reach 16.
    const qint64 pad = rowBytes(rgb.width(), 24) - qint64(rgb.width()) * 3;
    for (int y = rgb.height() - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            putColor(out, line[x], true);
        out.append(pad, '\0');
    }
}

void requireImage(const QImage &image)
{
    // The product is taken in 64 bits so that it cannot overflow before it is compared with
    // MaxPixels.
    if (image.isNull() || qint64(image.width()) * image.height() > MaxPixels
        || image.width() > 0xFFFF || image.height() > 0xFFFF)
        throw std::invalid_argument("image to write is empty or too large");
}

} // namespace

QByteArray writeBitmapFile1(const QImage &image)
{
    requireImage(image);
    if (image.format() != QImage::Format_Indexed8 || image.colorCount() > 16)
        throw std::invalid_argument("a 1.x bitmap needs an indexed image of up to 16 colours");
    FileHeader h;
    h.usType = BFT_BMAP;
    h.cbSize = FileHeaderSize + InfoHeader1Size;
    // The pixel offset counts a table of 16 three-byte colours, so the table is filled up with
    // black when the image has fewer.
    h.offBits = FileHeaderSize + InfoHeader1Size + 16 * 3;
    h.bmp.cbFix = InfoHeader1Size;
    h.bmp.cx = quint32(image.width());
    h.bmp.cy = quint32(image.height());
    h.bmp.cBitCount = 4;

    QByteArray out;
    putFileHeader(out, h);
    putInfoHeader(out, h.bmp);
    for (int i = 0; i < 16; ++i)
        putColor(out, i < image.colorCount() ? image.color(i) : qRgb(0, 0, 0), true);
    const qint64 row = rowBytes(image.width(), 4);
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray line(row, '\0');
        const uchar *src = image.constScanLine(y);
        // Two pixels share a byte, the left one in the high half: indexes 3 and 10 become 0x3A.
        for (int x = 0; x < image.width(); ++x)
            line[x / 2] = char(line[x / 2] | ((src[x] & 0x0F) << (x % 2 ? 0 : 4)));
        out.append(line);
    }
    return out;
}

QByteArray writeBitmapFile2(const QImage &image)
{
    requireImage(image);
    // putRows24 reads scan lines as QRgb, so the image must be in a 32-bit format first.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    FileHeader h;
    h.usType = BFT_BMAP;
    h.cbSize = FileHeaderSize + InfoHeader2Size;
    h.offBits = FileHeaderSize + InfoHeader2Size;
    h.bmp = infoHeader2(rgb, rgb.height(), 24);

    QByteArray out;
    putFileHeader(out, h);
    putInfoHeader(out, h.bmp);
    putRows24(out, rgb);
    return out;
}

QByteArray writeColorIconFile(const QList<QImage> &images)
{
    if (images.isEmpty())
        throw std::invalid_argument("an icon file needs at least one image");
    // Every entry's headers first, chained by offNext, then the pixel data of each.
    constexpr int maskTable = 2 * 4;
    constexpr int entrySize = ArrayHeaderSize + FileHeaderSize + InfoHeader2Size + maskTable
            + FileHeaderSize + InfoHeader2Size;
    QByteArray headers, pixels;
    // Pixel data starts after all the entries' headers; dataAt then advances by each cbImage, in
    // the order the pixels are appended.
    qint64 dataAt = qint64(images.size()) * entrySize;
    for (qsizetype i = 0; i < images.size(); ++i) {
        requireImage(images[i]);
        const QImage argb = images[i].convertToFormat(QImage::Format_ARGB32);
        const int w = argb.width(), h = argb.height();

        put16(headers, BFT_BITMAPARRAY);
        put32(headers, ArrayHeaderSize + FileHeaderSize + InfoHeader2Size);
        // Offsets count from the file's start: with three images they are entrySize, 2 * entrySize
        // and 0, which ends the chain.
        put32(headers, i + 1 < images.size() ? quint32((i + 1) * entrySize) : 0);
        put16(headers, 0); // cxDisplay, cyDisplay: for any device
        put16(headers, 0);

        FileHeader mask;
        mask.usType = BFT_COLORICON;
        mask.cbSize = FileHeaderSize + InfoHeader2Size;
        mask.offBits = quint32(dataAt);
        mask.bmp = infoHeader2(argb, 2 * h, 1);
        putFileHeader(headers, mask);
        putInfoHeader(headers, mask.bmp);
        putColor(headers, qRgb(0, 0, 0), false);
        putColor(headers, qRgb(255, 255, 255), false);
        dataAt += mask.bmp.cbImage;

        FileHeader color = mask;
        color.offBits = quint32(dataAt);
        color.bmp = infoHeader2(argb, h, 24);
        putFileHeader(headers, color);
        putInfoHeader(headers, color.bmp);
        dataAt += color.bmp.cbImage;

        // XOR mask all clear, then the AND mask set where the picture is transparent.
        const qint64 maskRow = rowBytes(w, 1);
        pixels.append(maskRow * h, '\0');
        QImage rgb(w, h, QImage::Format_RGB32);
        for (int y = h - 1; y >= 0; --y) {
            QByteArray line(maskRow, '\0');
            const QRgb *src = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            QRgb *dst = reinterpret_cast<QRgb *>(rgb.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const bool clear = qAlpha(src[x]) < 128;
                // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
                if (clear)
                    line[x >> 3] = char(line[x >> 3] | (0x80 >> (x & 7)));
                // Transparent pixels turn black, because XOR with 0 leaves the background that the
                // AND mask kept unchanged.
                dst[x] = clear ? qRgb(0, 0, 0) : (src[x] | 0xFF000000u);
            }
            pixels.append(line);
        }
        putRows24(pixels, rgb);
    }
    return headers + pixels;
}

} // namespace os2bmp
