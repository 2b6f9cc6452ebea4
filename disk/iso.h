// The files of a whole set of diskettes as one ISO 9660 image, for a machine that installs from
// a CD: the tree that dskset unpack writes into a folder, made by libisofs straight from the
// diskettes, without a folder between. ISO 9660 level 1 names for OS/2 and DOS (as mkisofs
// writes them: 8.3, upper case, a folder name may keep one dot), Joliet for Windows and Rock
// Ridge for Linux and the BSDs, which keep the diskettes' long names and letter case.
#pragma once

#include "disk/failure.h"
#include "disk/fat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace iso9660 {

// The longest volume id the primary volume descriptor holds.
constexpr size_t kMaxVolumeId = 32;

struct Diskette
{
    const fat::Listing *listing;
    const std::vector<uint8_t> *disk;
    // Per node: a file that a diskette before this one brought already (the same bytes);
    // null for none.
    const std::vector<bool> *skip = nullptr;
};

// Writes the image of the diskettes' files into `fd` (a new, empty file): each diskette's tree
// in turn, folders of one name (as the listings spell them) merged into one, each file with
// its directory entry's time; programs (*.exe, *.com) executable for Rock Ridge readers.
// `volumeId` is the volume's label, stored in upper case and in ISO 9660's letters (A to Z, 0
// to 9, _) in the primary descriptor and as it is in the Joliet one. False on failure: NoSpace
// or Io when writing `fd` failed, Library when libisofs itself did, with its own words.
bool write(const std::vector<Diskette> &set, const std::string &volumeId, int fd,
           dsk::Failure &failure);

} // namespace iso9660
