// File-system helpers of the drive and the programs: removing a tree without following a link
// or leaving its file system, telling an empty folder, writing a new file whole.
#pragma once

#include "disk/failure.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vfd {

using dsk::Failure;

// Removes a folder and all below it. Symbolic links are removed, never followed; nothing on
// another file system (a mount point inside) is entered. On failure, after removing what could
// be removed, failure.err is the first call's failure.
bool removeTree(const std::string &path, Failure &failure);

// A folder that goes, with all below it, when this goes out of scope: as far as it can
// (removeTree).
struct WorkFolder
{
    std::string path; // empty: nothing to remove
    ~WorkFolder();
};

// `path` as an absolute path: a relative one taken from the current directory. Empty, with
// errno set, when the current directory cannot be told.
std::string absolutePath(const std::string &path);

// True when the folder holds no entry. False also when it cannot be read.
bool isEmptyFolder(const std::string &path);

// Reads a file of at most `limit` bytes whole; false when it is longer or cannot be read.
bool readSmallFile(int fd, size_t limit, std::string &text);

// Writes `data` into the new file `path` (never one that is there, never through a link),
// then makes it `length` bytes long where that is more (a hole where the file system makes
// one), and checks that all of it arrived. On failure nothing stays behind, and the reason is
// "<what>: <the system's reason>".
bool writeNewFile(const std::string &path, std::string_view data, mode_t mode,
                  const std::string &what, Failure &failure, size_t length = 0);

} // namespace vfd
