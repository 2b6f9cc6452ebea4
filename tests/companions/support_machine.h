// Diskettes as a machine sees them: a drive's raw image against the test's own decoder, and
// the QEMU and mtools helpers that all tests share.
#pragma once

#include "support_companions.h"
#include "tests/support/qemu.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace comptest {

// The whole disk that an image of the loader's format describes, decoded here on its own (the
// compressed form by the model decoder) and padded to its header's geometry; a raw image as it
// is. Empty when it cannot be decoded.
QByteArray modelDisk(const QByteArray &image);

// Runs a program found on PATH (or given by its path) in `dir`, with `input` on its standard
// input: its standard output, or an empty text with why set.
QByteArray runTool(const QString &name, const QStringList &args, const QString &dir, QString &why,
                   const QByteArray &input = {});

// The tests' guest: a minimal Linux made from two packages of the archive that scripts/deps
// test fetches, unpacked, not installed (a kernel, busybox-static), with the floppy, CD, FAT and
// ISO 9660 drivers in its initramfs, made once and kept in the build folder; no test reaches
// the network for it. Booted, it prints on its serial line the files and MD5 sums of whatever
// diskette and CD it can mount (tests/companions/guest-init.sh).
struct Guest
{
    QString kernel;
    QString initrd;
    QString error; // empty when it could be made
};
Guest makeGuest();
// What the guest prints for a folder of files: MD5 and path, in the order of the paths.
QString guestListing(const QString &folder);
// The last listing of the diskette (or, with "CD", of the CD) that the guest printed whole
// into its serial log.
QString lastListing(const QString &serial, const QString &what = QStringLiteral("DISKETTE"));
bool waitFor(const std::function<bool()> &condition, int ms);

using testsupport::filesOnImage;
using testsupport::Qemu;

// The sample set's diskette `number` (1 to 3).
QString sample(int number);

// svdc.exe /attach of `drive` ("A:") to the machine `binding` names ("qemu:/run/vm.qmp").
Result attach(const World &w, const QString &drive, const QString &binding,
              const RunOptions &options = {});
// Drive A: bound to `qemu` and loaded with the sample set's first diskette: empty when done,
// else what failed.
QString attachAndLoad(const World &w, const Qemu &qemu);

} // namespace comptest
