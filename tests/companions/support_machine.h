// Diskettes as a machine sees them: a drive's raw image read back by tools of their own
// (mtools, the test's model decoder), and a real QEMU with a floppy drive, talked to over QMP.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace comptest {

// The whole disk that an image of the loader's format describes, decoded here on its own (the
// compressed form by the model decoder) and padded to its header's geometry; a raw image as it
// is. Empty when it cannot be decoded.
QByteArray modelDisk(const QByteArray &image);

// The files of a raw FAT image as mtools reads them (relative path -> contents). Sets ok to
// false when mtools fails.
QMap<QString, QByteArray> filesOnImage(const QString &image, const QString &scratch, bool &ok);

} // namespace comptest
