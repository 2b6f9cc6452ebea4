// An image as every program reads it: the file read, its disk decoded, its file system listed,
// and the verdict, so that loaddskf.exe, dskset and dskpack judge one image alike.
#pragma once

#include "disk/failure.h"
#include "disk/fat.h"
#include "disk/image.h"
#include "disk/text.h"

#include <string>

namespace dsk {

struct Inspected
{
    // The step that found the image bad.
    enum class Step { None, Read, Decode, List };

    // Kind None: the image is good. Else Unreadable (Read), Malformed (Read: larger than any
    // diskette image; Decode; List: its files cannot be copied whole) or Damaged (Decode).
    Failure failure;
    Step failedAt = Step::None;
    Decoded decoded; // also for a Damaged image, as far as it decoded
    fat::Listing listing; // filled for a good image only

    bool good() const { return !failure.failed(); }
};

// Reads, decodes and, with a code page, lists the image at `path`; without one, the file
// system is not read (a tool that only changes the image's form).
Inspected inspect(const std::string &path, const fat::CodePage *codePage);

} // namespace dsk
