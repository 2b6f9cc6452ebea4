// Writers of the OS/2 bitmap formats, for the picture generator, which makes the program's own
// pictures, and for the tests' bitmap files; the program itself only reads them.
#pragma once

#include "platform/classlib/os2bitmap.h"

namespace os2bmp {

// A 1.x bitmap file of 4 bits per pixel: `image` is indexed with at most 16 colours.
QByteArray writeBitmapFile1(const QImage &image);
// A 2.x bitmap file of 24 bits per pixel with a 64-byte info header and no colour table.
QByteArray writeBitmapFile2(const QImage &image);
// A bitmap array of colour icons with 2.x headers: 24-bit colour, transparent where the image's
// alpha is below one half.
QByteArray writeColorIconFile(const QList<QImage> &images);

} // namespace os2bmp
