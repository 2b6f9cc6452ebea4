// Virtual floppy drives that svdc.exe manages.
//
// A managed drive is a folder of its own (the drive's home) holding the marker file
// ".pakmule-vfd" and, while a medium is inserted, the medium: a subfolder named in the marker
// ("medium"). The drive map's entry for the letter is a symbolic link to the medium folder, so
// "A:\service.exe" names <home>/medium/service.exe. Ejecting removes the medium folder, which
// leaves the link dangling: the drive is then not ready, as a drive without a diskette is.
//
// Nothing outside the home is ever changed: a letter counts as managed only when its link
// leads to <home>/<medium name> and <home> holds a marker that this user owns and that names
// that medium. Work folders (".pakmule-work-*") live inside the home, on the medium's file
// system, so that a new medium can be moved into place in one step.
//
// Beside the medium folder the home holds the same diskette as a sector-exact raw image
// ("medium.img"), for virtual machines, and, while the drive is bound to one, the binding
// (".pakmule-machine"). The image is always a new file renamed into place, never rewritten, so
// a machine that holds the old one open (and locked) never stands in the way.
#pragma once

#include "disk/failure.h"
#include "drive/files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vfd {

constexpr const char *kMarkerName = ".pakmule-vfd";
constexpr const char *kMediumName = "medium";
constexpr const char *kWorkPrefix = ".pakmule-work-";
constexpr const char *kImageName = "medium.img";
constexpr const char *kBindingName = ".pakmule-machine";

// Every call here that can fail returns false and fills a Failure (NoDrive, NotManaged, Io or
// NoSpace), which the caller shows to the user as it stands or with what it adds of its own.
using dsk::Failure;

struct Drive
{
    char letter = 0; // upper case
    std::string entry; // the drive map's link
    std::string home; // the drive's home, as a real path
    std::string medium; // home + "/" + the medium's name
    std::string image; // home + "/" + kImageName
    bool inserted = false; // the medium folder exists
};

// "A:", "a:", "A:\" or "A" give the letter in upper case; anything else 0.
char parseDrive(std::string_view text);

// "A:"
std::string driveName(char letter);

// Finds the managed drive of a letter, through the drive map's entry for it
// (os2host::driveMapEntry). Faults: NoDrive, NotManaged, Io.
bool openDrive(char letter, Drive &drive, Failure &failure);

// Holds the drive's lock (on its marker) from take() for as long as it lives, so two programs
// never change one medium at the same time. take() waits for a lock held by another process.
class DriveLock
{
public:
    DriveLock() = default;
    ~DriveLock();
    DriveLock(const DriveLock &) = delete;
    DriveLock &operator=(const DriveLock &) = delete;
    bool take(const Drive &drive, Failure &failure);

private:
    int m_fd = -1;
};

// Removes work folders left by a program that was stopped half-way, as far as it can: what
// stays is tried again by the next run. Call with the lock held.
void removeLeftovers(const Drive &drive);

// True when the medium folder holds no entry. False also when it cannot be read.
bool mediumIsEmpty(const Drive &drive);

// Makes a new, empty work folder inside the drive's home and sets path to it.
bool makeWorkFolder(const Drive &drive, std::string &path, Failure &failure);

// A work folder is removed with a WorkFolder (files.h) as far as it can be; what stays of it
// is removed by the next run (removeLeftovers).

// Ejects the medium: moves the medium folder into a work folder at once, then removes it.
bool ejectMedium(const Drive &drive, Failure &failure);

// Inserts a blank formatted diskette: an empty medium folder and the blank image beside it.
// On failure the drive holds no medium.
// `ready`, when given, runs once the blank image is written and before the drive changes; when
// it returns false, the drive is left as it was (and `failure` is not set).
bool insertMedium(const Drive &drive, Failure &failure, const std::function<bool()> &ready = {});

// Makes `folder` (a directory inside a work folder, on the same file system) the drive's
// medium and `image` (a file there) its image, each in one step where the file system allows
// it; the previous medium and image end up in the work folder, which the caller removes. On
// failure the previous medium and image are still in place.
bool replaceMedium(const Drive &drive, const std::string &workFolder, const std::string &folder,
                   const std::string &image, Failure &failure);

// Writes the raw image of `disk`, padded to `bytes` (dsk::Decoded::rawImageBytes), into the new
// file `path` and checks that all of it arrived. On failure nothing stays behind.
bool writeImage(const std::string &path, const std::vector<uint8_t> &disk, size_t bytes,
                Failure &failure);

// Runs `files` (which writes a diskette's files) while a thread of its own writes the
// diskette's raw image into `path` (see writeImage), and waits for both. The image costs next
// to nothing on top of the files. False when `files` failed (its own report stands) or the
// image could not be written (imageFailure set, whether or not `files` failed).
bool writeFilesAndImage(const std::function<bool()> &files, const std::string &path,
                        const std::vector<uint8_t> &disk, size_t bytes, Failure &imageFailure);

// The marker's text.
std::string markerText();

// Parses a marker; returns the medium's name or an empty string when it is not a valid marker.
std::string parseMarker(std::string_view text);

} // namespace vfd
