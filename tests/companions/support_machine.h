// Diskettes as a machine sees them: a drive's raw image against the test's own decoder, and
// the QEMU and mtools helpers that all tests share.
#pragma once

#include "support_companions.h"
#include "tests/support/qemu.h"

#include <QByteArray>
#include <QString>

namespace comptest {

// The whole disk that an image of the loader's format describes, decoded here on its own (the
// compressed form by the model decoder) and padded to its header's geometry; a raw image as it
// is. Empty when it cannot be decoded.
QByteArray modelDisk(const QByteArray &image);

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
