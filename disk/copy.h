// Copying the files of a diskette that fat.h has read out into a folder of this host.
#pragma once

#include "disk/failure.h"
#include "disk/fat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fat {

// How copyOut writes into a folder that the files of other diskettes went into before.
struct CopyOptions
{
    bool foldersMayExist = false; // a folder already there is entered, not made
    const std::vector<bool> *skip = nullptr; // per node: true for a file already written
};

// Writes the listing's folders and files into the empty folder `folder` (an open directory,
// which stays open): names as they are, contents, and the times of the directory entries, read
// as local time. Programs (*.exe, *.com) are made executable. Holds one folder open at a time,
// however deep the tree. False on failure: NoSpace or Io, with the errno of the failing call.
bool copyOut(const Listing &listing, const std::vector<uint8_t> &disk, int folder,
             dsk::Failure &failure, const CopyOptions &options = {});

} // namespace fat
