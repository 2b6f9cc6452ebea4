// Diskettes as a machine sees them: a drive's raw image against the test's own decoder, and
// the QEMU and mtools helpers that all tests share.
#pragma once

#include "tests/support/qemu.h"

#include <QByteArray>

namespace comptest {

// The whole disk that an image of the loader's format describes, decoded here on its own (the
// compressed form by the model decoder) and padded to its header's geometry; a raw image as it
// is. Empty when it cannot be decoded.
QByteArray modelDisk(const QByteArray &image);

using testsupport::filesOnImage;
using testsupport::Qemu;

} // namespace comptest
