// The bitmap and icon decoders on any bytes, as the layout hands them over ("rnBitmap" and
// "rnGlyph" read a bitmap file, "rnIcon" an icon file). Bad data throws EInvalidBitmap and leaves
// the bitmap empty; what decodes stays within the pixel limit and survives a write and a second
// decode unchanged.

#include "platform/classlib/os2bitmap.h"
#include "platform/classlib/tbitmap.h"
#include "support_app.h"
#include "support_fuzz.h"
#include "tools/os2bitmapwriter/os2bitmapwriter.h"

#include <QGuiApplication>

#include <cstdint>

namespace {

// Both sides must fit in 16 bits: a picture of 65536 by 1 is checked as decoded, but not written
// and read again.
bool writable(const QImage &image)
{
    return image.width() <= 0xFFFF && image.height() <= 0xFFFF;
}

void checkBitmap(const QByteArray &data)
{
    TBitmap b;
    try {
        b.ReadSCUResource(QStringLiteral("rnBitmap"), data);
    } catch (const EInvalidBitmap &) {
        // The exception must leave neither the picture nor the raw bytes in the object; a refused
        // input ends this check normally.
        fuzz::check(b.Empty() && b.data().isEmpty(), "a failed read left a picture behind");
        return;
    }
    const QImage &image = b.image();
    fuzz::check(!b.Empty() && b.data() == data, "a read kept no picture or other data");
    // Widening one side first keeps the product from overflowing: 65536 by 65536 does not fit a
    // 32-bit int.
    fuzz::check(qint64(image.width()) * image.height() <= os2bmp::MaxPixels,
                "a picture beyond the pixel limit was decoded");
    fuzz::check(image.format() == QImage::Format_RGB32, "a bitmap file gave a transparent picture");
    fuzz::check(b.pixmap().size() == image.size(), "the pixmap differs from the picture");
    if (writable(image)) {
        // This stands outside the try block, so an exception here is not taken for a refusal of
        // the input.
        const QImage again = os2bmp::decodeBitmapFile(os2bmp::writeBitmapFile2(image));
        fuzz::check(again == image, "a written bitmap decodes to another picture");
    }
}

void checkIcon(const QByteArray &data)
{
    TBitmap b;
    try {
        b.ReadSCUResource(QStringLiteral("rnIcon"), data);
    } catch (const EInvalidBitmap &) {
        fuzz::check(b.Empty() && b.images().isEmpty(), "a failed read left a picture behind");
        return;
    }
    fuzz::check(!b.Empty() && !b.images().isEmpty(), "a read kept no picture");
    // The limit holds for the sum over the file's images, so several that each fit can still be
    // too many together.
    qint64 pixels = 0;
    bool canWrite = true;
    for (const QImage &image : b.images()) {
        fuzz::check(image.format() == QImage::Format_ARGB32, "an icon image is not ARGB32");
        pixels += qint64(image.width()) * image.height();
        // One oversized image rules out the second decode for the whole file, as all images are
        // written together.
        canWrite = canWrite && writable(image);
    }
    fuzz::check(pixels <= os2bmp::MaxPixels, "icons beyond the pixel limit were decoded");
    fuzz::check(!b.icon().isNull(), "an icon file gave no icon");
    if (canWrite) {
        const QList<QImage> again = os2bmp::decodeIconFile(os2bmp::writeColorIconFile(b.images()));
        fuzz::check(again == b.images(), "a written icon file decodes to other pictures");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // QPixmap and QIcon need a QGuiApplication, so it is set up once before the first input.
    fuzz::startApplication<QGuiApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Each check builds its own TBitmap, so bytes refused as a bitmap still reach the icon decoder
    // with no state carried over.
    checkBitmap(bytes);
    checkIcon(bytes);
    return 0;
}
