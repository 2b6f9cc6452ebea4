// Reading the files of a FAT12 or FAT16 diskette held in memory, with every check that a copy
// needs to be whole: each file's clusters hold at least the bytes its directory entry gives,
// no two files or folders share a cluster (so no folder contains itself), every sector that
// the file system uses lies inside the image, and every name converts without loss into a
// name of its own on the drive. Names compare as the drive compares them, without regard to
// ASCII letter case (platform/os2/asciicase.h). Writing the files out is copy.h's.
#pragma once

#include "disk/bootsector.h"
#include "disk/failure.h"
#include "disk/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fat {

// The longest name that a file of this system can have, in bytes of UTF-8.
constexpr size_t kMaxNameBytes = 255;

struct Node
{
    std::string name; // UTF-8; empty for the root folder
    size_t parent = 0; // index of the folder that holds it
    bool folder = false;
    uint32_t size = 0; // files: the bytes
    uint16_t date = 0; // as in the directory entry; 0 for the root folder
    uint16_t time = 0;
    // Folders: their entries are nodes[firstChild, firstChild + children).
    size_t firstChild = 0;
    size_t children = 0;
    // Files: where their bytes lie in the disk, in order, runs of adjacent clusters joined.
    std::vector<std::pair<size_t, size_t>> extents; // offset, length
};

struct Listing
{
    // nodes[0] is the root folder; a folder's entries follow one another, each folder after
    // the folder that holds it.
    std::vector<Node> nodes;
    size_t files = 0;
    // The volume label: the root folder's label entry, else the boot sector's; UTF-8, its
    // trailing blanks gone. Empty when the disk has none.
    std::string label;

    // "DOCS/NOTES.TXT"
    std::string path(size_t node) const;
};

// Reads the whole directory tree of the disk, whose boot sector is `boot`. Nothing in the disk
// is trusted: any fault is Malformed, with a reason that names it, and leaves the listing
// empty; a listing never refers outside `disk`.
bool read(const std::vector<uint8_t> &disk, const dsk::BootSector &boot, const CodePage &codePage,
          Listing &listing, dsk::Failure &failure);

// A file's bytes, from its extents in the disk.
std::string contents(const Node &file, const std::vector<uint8_t> &disk);

} // namespace fat
