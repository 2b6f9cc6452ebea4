/*
 * Finds the folder behind a drive letter, checks that it is a managed drive, and changes its
 * medium by renames. openDrive must come first: it fills the Drive whose paths the other functions
 * use without checking them again. removeLeftovers belongs after DriveLock::take and before a new
 * work folder is made, since it would delete that one too. New content is built in a work folder
 * inside the home and renamed into place; old content is renamed into one before it is deleted.
 * The functions that change the medium do not update the Drive, so inserted is out of date
 * afterwards.
 */
#include "drive/drive.h"

#include "disk/bootsector.h"
#include "platform/os2/asciicase.h"
#include "platform/os2/os2host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vfd {

namespace {

constexpr size_t kMarkerLimit = 4096;

std::string realPath(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

} // namespace

char parseDrive(std::string_view text)
{
    if (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))
        text = text.substr(0, 2);
    // A letter alone, as people type it into Pakmule's drive field, means that drive.
    if (text.size() != 1 && (text.size() != 2 || text[1] != ':'))
        return 0;
    const char c = text[0];
    return os2host::isAsciiLetter(c) ? os2host::asciiUpper(c) : 0;
}

std::string driveName(char letter)
{
    return std::string(1, letter) + ':';
}

std::string markerText()
{
    return std::string(
                   "# Pakmule virtual floppy drive. svdc.exe and loaddskf.exe change nothing here\n"
                   "# but the medium folder named below. Delete this file to release the folder.\n"
                   "format=pakmule-vfd 1\n"
                   "medium=")
            + kMediumName + "\n";
}

// One line that is not blank, a comment, the format or a medium makes the whole marker invalid.
// Format and medium may come in either order, and a repeated medium= line replaces the earlier
// one. An accepted name is never empty, so an empty result can stand for an invalid marker.
std::string parseMarker(std::string_view text)
{
    bool formatSeen = false;
    std::string medium;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "format=pakmule-vfd 1")
            formatSeen = true;
        else if (line.substr(0, 7) == "medium=")
            medium = std::string(line.substr(7));
        else
            return {};
    }
    // The name is joined to the home, and that path is later renamed and removed, so it must be a
    // single entry there and none of the home's own files or work folders. A slash could lead out
    // of the home, and a NUL would cut the path short in system calls.
    const bool plainName = !medium.empty() && medium != "." && medium != ".."
            && medium.find('/') == std::string::npos && medium.find('\0') == std::string::npos
            && medium.compare(0, std::strlen(kWorkPrefix), kWorkPrefix) != 0
            && medium != kMarkerName && medium != kImageName && medium != kBindingName;
    return formatSeen && plainName ? medium : std::string();
}

bool openDrive(char letter, Drive &drive, Failure &failure)
{
    const std::string name = driveName(letter);
    drive = Drive();
    drive.letter = letter;
    drive.entry = os2host::driveMapEntry(letter);
    if (drive.entry.empty())
        return dsk::fail(failure, Failure::Kind::NoDrive,
                         "There is no drive " + name + " in the drive map ("
                                 + os2host::driveMapDir() + ").");
    // Cross-checked with the map as Pakmule reads it, so both agree on what the letter means.
    std::string hostPath;
    const APIRET rc = os2host::resolveDrivePath(name, hostPath);
    // Not ready is let through because an ejected drive, whose link dangles, must still open for a
    // medium to be inserted.
    if (rc != NO_ERROR && rc != ERROR_NOT_READY)
        return dsk::fail(failure, Failure::Kind::NoDrive,
                         "Drive " + name + " cannot be used (OS/2 error " + std::to_string(rc)
                                 + ").");

    const std::string notOurs = "Drive " + name + " (" + drive.entry
            + ") is not a virtual floppy drive that svdc.exe manages; nothing was changed.";
    struct stat st;
    if (lstat(drive.entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return dsk::fail(failure, Failure::Kind::NotManaged, notOurs);
    char buf[PATH_MAX];
    const ssize_t n = readlink(drive.entry.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return dsk::fail(failure, Failure::Kind::NotManaged, notOurs);
    std::string target(buf, size_t(n));
    if (target[0] != '/')
        target = os2host::driveMapDir() + '/' + target;
    // Splits the target into home and medium name: /srv/a/medium/ loses its last slash and gives
    // /srv/a and medium. Only the home is resolved, since the medium may not exist. A target of /
    // leaves an empty leaf and is refused.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    const size_t slash = target.rfind('/');
    const std::string leaf = target.substr(slash + 1);
    const std::string home = realPath(slash == 0 ? "/" : target.substr(0, slash));
    if (home.empty() || leaf.empty() || leaf == "." || leaf == "..")
        return dsk::fail(failure, Failure::Kind::NotManaged, notOurs);

    const std::string marker = home + '/' + kMarkerName;
    // O_NOFOLLOW refuses a marker that is a link, and O_NONBLOCK keeps open from hanging on a
    // FIFO. The checks below use the descriptor, so they apply to the very file that is read.
    const int fd = open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return dsk::fail(failure, Failure::Kind::NotManaged, notOurs);
    struct stat mst;
    std::string text;
    const bool valid = fstat(fd, &mst) == 0 && S_ISREG(mst.st_mode) && mst.st_uid == geteuid()
            && readSmallFile(fd, kMarkerLimit, text);
    close(fd);
    // leaf is not empty here, so the empty result for an invalid marker cannot match it.
    if (!valid || parseMarker(text) != leaf)
        return dsk::fail(failure, Failure::Kind::NotManaged, notOurs);

    drive.home = home;
    drive.medium = home + '/' + leaf;
    drive.image = home + '/' + kImageName;
    // A missing medium is a success that leaves inserted false; other errors of lstat are
    // reported.
    if (lstat(drive.medium.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return dsk::fail(failure, Failure::Kind::NotManaged,
                             "The medium of drive " + name + " (" + drive.medium
                                     + ") is not a folder; nothing was changed.");
        drive.inserted = true;
        // The link must lead to exactly this folder, not merely to one of the same name.
        if (realPath(drive.entry) != drive.medium)
            return dsk::fail(failure, Failure::Kind::NotManaged, notOurs);
    } else if (errno != ENOENT) {
        return dsk::failCall(failure, "Cannot look at " + drive.medium, errno);
    }
    return true;
}

bool DriveLock::take(const Drive &drive, Failure &failure)
{
    if (m_fd >= 0)
        close(m_fd);
    const std::string marker = drive.home + '/' + kMarkerName;
    // The flock belongs to this open file and lasts until it is closed. O_CLOEXEC keeps a program
    // started meanwhile from inheriting the descriptor and with it the lock.
    m_fd = open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return dsk::failCall(failure, "Cannot lock drive " + driveName(drive.letter), errno);
    while (flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            close(m_fd);
            m_fd = -1;
            return dsk::failCall(failure, "Cannot lock drive " + driveName(drive.letter), err);
        }
    }
    return true;
}

DriveLock::~DriveLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

void removeLeftovers(const Drive &drive)
{
    DIR *dir = opendir(drive.home.c_str());
    if (!dir)
        return;
    // The names are collected first, so that the folder does not change while readdir walks it.
    // The prefix also matches a work folder that another process is using, which is why the lock
    // is needed.
    std::vector<std::string> stale;
    const size_t prefix = std::strlen(kWorkPrefix);
    while (dirent *e = readdir(dir)) {
        if (std::strncmp(e->d_name, kWorkPrefix, prefix) == 0)
            stale.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string &name : stale) {
        Failure ignored;
        removeTree(drive.home + '/' + name, ignored);
    }
}

bool mediumIsEmpty(const Drive &drive)
{
    return isEmptyFolder(drive.medium);
}

bool makeWorkFolder(const Drive &drive, std::string &path, Failure &failure)
{
    // mkdtemp fills in the Xs in place. path is set only on success, so a WorkFolder whose path
    // stayed empty removes nothing.
    std::string made = drive.home + '/' + kWorkPrefix + "XXXXXX";
    if (!mkdtemp(made.data()))
        return dsk::failCall(failure, "Cannot make a work folder in " + drive.home, errno);
    path = std::move(made);
    return true;
}

// drive.inserted decides whether there is a folder to move, so it must still be current; when it
// is false, only an image is removed. The result is also false when the medium is already out and
// just the clean-up failed.
bool ejectMedium(const Drive &drive, Failure &failure)
{
    std::string work;
    if (!makeWorkFolder(drive, work, failure))
        return false;
    const std::string name = driveName(drive.letter);
    // The image first: a machine pointed at it sees the diskette go before its files do.
    const bool hadImage = rename(drive.image.c_str(), (work + "/old.img").c_str()) == 0;
    if (!hadImage && errno != ENOENT) {
        dsk::failCall(failure, "Cannot eject the diskette image of drive " + name, errno);
        rmdir(work.c_str());
        return false;
    }
    if (drive.inserted && rename(drive.medium.c_str(), (work + "/old").c_str()) != 0) {
        dsk::failCall(failure, "Cannot eject the medium of drive " + name, errno);
        // Must come before removeTree, which would delete the old image along with the work
        // folder.
        if (hadImage)
            rename((work + "/old.img").c_str(), drive.image.c_str());
        Failure ignored;
        removeTree(work, ignored);
        return false;
    }
    // The drive has no medium from here on; what is left is removed, or by the next run.
    if (!removeTree(work, failure))
        return dsk::failCall(
                failure,
                "The medium was ejected, but its old files could not all be removed from " + work,
                failure.err);
    return true;
}

bool insertMedium(const Drive &drive, Failure &failure, const std::function<bool()> &ready)
{
    const std::string name = driveName(drive.letter);
    WorkFolder work;
    if (!makeWorkFolder(drive, work.path, failure))
        return false;
    const std::string image = work.path + "/blank.img";
    const std::vector<uint8_t> blank = dsk::blankDiskette();
    // ready runs only once the image is written, and a false from it skips both steps below, the
    // first that touch the drive.
    bool done = writeImage(image, blank, blank.size(), failure) && (!ready || ready());
    if (done && mkdir(drive.medium.c_str(), 0755) != 0 && errno != EEXIST) {
        done = dsk::failCall(failure, "Cannot insert a medium into drive " + name, errno);
    } else if (done && rename(image.c_str(), drive.image.c_str()) != 0) {
        done = dsk::failCall(failure,
                             "Cannot put the blank diskette image of drive " + name + " into place",
                             errno);
        // rmdir takes only an empty folder, so this undoes the mkdir without deleting files.
        rmdir(drive.medium.c_str());
    }
    return done;
}

bool replaceMedium(const Drive &drive, const std::string &workFolder, const std::string &folder,
                   const std::string &image, Failure &failure)
{
    // The image: the old one stays reachable in the work folder, to be put back should the
    // folder not follow.
    const std::string previousImage = workFolder + "/previous.img";
    // Gives the old image a second name, so that the rename below can replace it without a moment
    // in which no image exists.
    bool hadImage = link(drive.image.c_str(), previousImage.c_str()) == 0;
    if (!hadImage && errno != ENOENT) {
        // No hard links here: moved aside, with a moment without image.
        hadImage = rename(drive.image.c_str(), previousImage.c_str()) == 0;
        if (!hadImage && errno != ENOENT)
            return dsk::failCall(failure, "Cannot put the new diskette image into place", errno);
    }
    if (rename(image.c_str(), drive.image.c_str()) != 0) {
        // Recorded first, since the rename back may change errno. If link made previousImage, both
        // names are still one file and that rename does nothing; if the image was moved aside, it
        // comes back.
        dsk::failCall(failure, "Cannot put the new diskette image into place", errno);
        if (hadImage)
            rename(previousImage.c_str(), drive.image.c_str());
        return false;
    }
    // For failures after the new image is in place: without an old image, going back means
    // removing the new one.
    const auto restoreImage = [&] {
        if (hadImage)
            rename(previousImage.c_str(), drive.image.c_str());
        else
            unlink(drive.image.c_str());
    };

    // The exchange swaps both folders in one step and leaves the old medium under folder's path in
    // the work folder. Only errors that mean the exchange is not supported lead on to the two
    // renames. With no medium inserted, the last rename alone is enough.
    if (drive.inserted) {
        if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, drive.medium.c_str(), RENAME_EXCHANGE)
            == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            dsk::failCall(failure, "Cannot put the new medium into place", errno);
            restoreImage();
            return false;
        }
        // No exchange on this file system: two steps, with a moment without medium between.
        if (rename(drive.medium.c_str(), (workFolder + "/previous").c_str()) != 0) {
            dsk::failCall(failure, "Cannot put the new medium into place", errno);
            restoreImage();
            return false;
        }
    }
    if (rename(folder.c_str(), drive.medium.c_str()) != 0) {
        dsk::failCall(failure, "Cannot put the new medium into place", errno);
        if (drive.inserted)
            rename((workFolder + "/previous").c_str(), drive.medium.c_str());
        restoreImage();
        return false;
    }
    return true;
}

bool writeImage(const std::string &path, const std::vector<uint8_t> &disk, size_t bytes,
                Failure &failure)
{
    // Up to the last byte that is not zero; the rest, zeros, is left to a hole where the file
    // system makes one.
    size_t used = disk.size();
    // If the last non-zero byte of 1,474,560 is at offset 20,000, used ends at 20,001;
    // writeNewFile writes that much and extends the file to its full length. An all-zero disk ends
    // at 0. The length passed is the larger of bytes and the disk's size, so a smaller bytes cuts
    // nothing off.
    while (used > 0 && disk[used - 1] == 0)
        --used;
    return writeNewFile(path, std::string_view(reinterpret_cast<const char *>(disk.data()), used),
                        0644, "Cannot write the diskette image " + path, failure,
                        std::max(bytes, disk.size()));
}

bool writeFilesAndImage(const std::function<bool()> &files, const std::string &path,
                        const std::vector<uint8_t> &disk, size_t bytes, Failure &imageFailure)
{
    bool imageWritten = false;
    // The thread sets imageWritten and imageFailure, so neither may be read before join, and files
    // must not change disk meanwhile. files runs on the calling thread and must not throw, because
    // destroying a thread that is not joined ends the program. The image is finished even when
    // files returns false.
    std::thread imageWriter([&] { imageWritten = writeImage(path, disk, bytes, imageFailure); });
    const bool filesWritten = files();
    imageWriter.join();
    return filesWritten && imageWritten;
}

} // namespace vfd
