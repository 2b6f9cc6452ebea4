#include "companions/vfd.h"

#include "companions/dskimage.h"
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
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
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

bool readSmallFile(int fd, std::string &text)
{
    char buf[kMarkerLimit + 1];
    size_t n = 0;
    for (;;) {
        const ssize_t r = read(fd, buf + n, sizeof buf - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        n += size_t(r);
        if (n == sizeof buf)
            return false;
    }
    text.assign(buf, n);
    return true;
}

// Opens the folder `name` in `dirFd` that fstatat showed as `seen`, only if it is still that
// one; gives its owner the rights to empty it (a read-only folder of a diskette would keep its
// entries, and it is ours to remove).
int openFolder(int dirFd, const char *name, const struct stat &seen)
{
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    if ((opened.st_mode & S_IRWXU) != S_IRWXU)
        fchmod(fd, (opened.st_mode & 07777) | S_IRWXU);
    return fd;
}

// The names in a folder, without "." and "..".
bool namesIn(int fd, std::vector<std::string> &names)
{
    names.clear();
    const int listFd = dup(fd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return false;
    }
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    return true;
}

// Removes `name` in the directory `dirFd` and everything below it, staying on device `dev`.
// Walks the tree with one folder open at a time, down by name and up through "..", so no
// depth is too deep (a folder loop of a damaged diskette, copied out, can be thousands deep).
bool removeAt(int dirFd, const char *name, dev_t dev)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    if (st.st_dev != dev) {
        errno = EXDEV;
        return false;
    }
    int fd = openFolder(dirFd, name, st);
    if (fd < 0)
        return false;

    struct Level
    {
        std::string name;
        ino_t ino;
        std::set<std::string> kept; // entries that could not be removed
    };
    std::vector<Level> levels;
    levels.push_back({name, st.st_ino, {}});
    int firstError = 0;
    auto keep = [&](const std::string &entry, int err) {
        levels.back().kept.insert(entry);
        if (!firstError)
            firstError = err;
    };
    std::vector<std::string> names;
    for (;;) {
        // Remove what is no folder; enter the first folder left.
        std::string folder;
        if (!namesIn(fd, names)) {
            // Unreadable: it stays, and so does its parent.
            levels.back().kept.insert({});
            if (!firstError)
                firstError = errno;
        }
        for (const std::string &entry : names) {
            if (levels.back().kept.count(entry))
                continue;
            struct stat est;
            if (fstatat(fd, entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    keep(entry, errno);
            } else if (!S_ISDIR(est.st_mode)) {
                if (unlinkat(fd, entry.c_str(), 0) != 0 && errno != ENOENT)
                    keep(entry, errno);
            } else if (est.st_dev != dev) {
                keep(entry, EXDEV);
            } else if (folder.empty()) {
                folder = entry;
                st = est;
            }
        }
        if (!folder.empty()) {
            const int down = openFolder(fd, folder.c_str(), st);
            if (down < 0) {
                keep(folder, errno);
                continue;
            }
            close(fd);
            fd = down;
            levels.push_back({folder, st.st_ino, {}});
            continue;
        }

        // Emptied as far as it goes: leave it, and remove it from the folder above.
        const Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            close(fd);
            if (done.kept.empty() && unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT
                && !firstError)
                firstError = errno;
            break;
        }
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        struct stat ust;
        if (up < 0 || fstat(up, &ust) != 0 || ust.st_ino != levels.back().ino
            || ust.st_dev != dev) {
            // Moved away while it was emptied: stop rather than remove something else.
            if (up >= 0)
                close(up);
            errno = EAGAIN;
            return false;
        }
        fd = up;
        if (!done.kept.empty())
            levels.back().kept.insert(done.name);
        else if (unlinkat(fd, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            keep(done.name, errno);
    }
    if (firstError) {
        errno = firstError;
        return false;
    }
    return true;
}

// Fills error for a failed file operation: what failed, and why in the system's words.
bool failed(Error &error, const std::string &what, int err)
{
    error.fault = Fault::Io;
    error.err = err;
    error.why = what + ": " + std::strerror(err);
    return false;
}

// Fills error for a drive that cannot be used as it is.
bool refused(Error &error, Fault fault, std::string why)
{
    error.fault = fault;
    error.err = 0;
    error.why = std::move(why);
    return false;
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
    const bool plainName = !medium.empty() && medium != "." && medium != ".."
            && medium.find('/') == std::string::npos && medium.find('\0') == std::string::npos
            && medium.compare(0, std::strlen(kWorkPrefix), kWorkPrefix) != 0
            && medium != kMarkerName && medium != kImageName && medium != kBindingName;
    return formatSeen && plainName ? medium : std::string();
}

bool openDrive(char letter, Drive &drive, Error &error)
{
    const std::string name = driveName(letter);
    drive = Drive();
    drive.letter = letter;
    drive.entry = os2host::driveMapEntry(letter);
    if (drive.entry.empty())
        return refused(error, Fault::NoDrive,
                       "There is no drive " + name + " in the drive map (" + os2host::driveMapDir()
                               + ").");
    // Cross-checked with the map as Pakmule reads it, so both agree on what the letter means.
    std::string hostPath;
    const APIRET rc = os2host::resolveDrivePath(name, hostPath);
    if (rc != NO_ERROR && rc != ERROR_NOT_READY)
        return refused(error, Fault::NoDrive,
                       "Drive " + name + " cannot be used (OS/2 error " + std::to_string(rc)
                               + ").");

    const std::string notOurs = "Drive " + name + " (" + drive.entry
            + ") is not a virtual floppy drive that svdc.exe manages; nothing was changed.";
    struct stat st;
    if (lstat(drive.entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return refused(error, Fault::NotManaged, notOurs);
    char buf[PATH_MAX];
    const ssize_t n = readlink(drive.entry.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return refused(error, Fault::NotManaged, notOurs);
    std::string target(buf, size_t(n));
    if (target[0] != '/')
        target = os2host::driveMapDir() + '/' + target;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    const size_t slash = target.rfind('/');
    const std::string leaf = target.substr(slash + 1);
    const std::string home = realPath(slash == 0 ? "/" : target.substr(0, slash));
    if (home.empty() || leaf.empty() || leaf == "." || leaf == "..")
        return refused(error, Fault::NotManaged, notOurs);

    const std::string marker = home + '/' + kMarkerName;
    const int fd = open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refused(error, Fault::NotManaged, notOurs);
    struct stat mst;
    std::string text;
    const bool valid = fstat(fd, &mst) == 0 && S_ISREG(mst.st_mode) && mst.st_uid == geteuid()
            && readSmallFile(fd, text);
    close(fd);
    if (!valid || parseMarker(text) != leaf)
        return refused(error, Fault::NotManaged, notOurs);

    drive.home = home;
    drive.medium = home + '/' + leaf;
    drive.image = home + '/' + kImageName;
    if (lstat(drive.medium.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return refused(error, Fault::NotManaged,
                           "The medium of drive " + name + " (" + drive.medium
                                   + ") is not a folder; nothing was changed.");
        drive.inserted = true;
        // The link must lead to exactly this folder, not merely to one of the same name.
        if (realPath(drive.entry) != drive.medium)
            return refused(error, Fault::NotManaged, notOurs);
    } else if (errno != ENOENT) {
        return failed(error, "Cannot look at " + drive.medium, errno);
    }
    return true;
}

bool DriveLock::take(const Drive &drive, Error &error)
{
    if (m_fd >= 0)
        close(m_fd);
    const std::string marker = drive.home + '/' + kMarkerName;
    m_fd = open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return failed(error, "Cannot lock drive " + driveName(drive.letter), errno);
    while (flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            close(m_fd);
            m_fd = -1;
            return failed(error, "Cannot lock drive " + driveName(drive.letter), err);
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
    std::vector<std::string> stale;
    const size_t prefix = std::strlen(kWorkPrefix);
    while (dirent *e = readdir(dir)) {
        if (std::strncmp(e->d_name, kWorkPrefix, prefix) == 0)
            stale.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string &name : stale) {
        Error ignored;
        removeTree(drive.home + '/' + name, ignored);
    }
}

bool mediumIsEmpty(const Drive &drive)
{
    DIR *dir = opendir(drive.medium.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

bool makeWorkFolder(const Drive &drive, std::string &path, Error &error)
{
    std::string made = drive.home + '/' + kWorkPrefix + "XXXXXX";
    if (!mkdtemp(made.data()))
        return failed(error, "Cannot make a work folder in " + drive.home, errno);
    path = std::move(made);
    return true;
}

bool removeTree(const std::string &path, Error &error)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return failed(error, "Cannot remove " + path, EINVAL);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return failed(error, "Cannot remove " + path, errno);
    struct stat st;
    bool ok = fstat(parentFd, &st) == 0;
    if (ok) {
        struct stat self;
        // Stay on the file system of the tree itself (or of its parent, for a non-folder).
        if (fstatat(parentFd, name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(self.st_mode))
            st.st_dev = self.st_dev;
        ok = removeAt(parentFd, name.c_str(), st.st_dev);
    }
    const int err = errno;
    close(parentFd);
    return ok || failed(error, "Cannot remove " + path, err);
}

WorkFolder::~WorkFolder()
{
    Error ignored;
    if (!path.empty())
        removeTree(path, ignored);
}

bool ejectMedium(const Drive &drive, Error &error)
{
    std::string work;
    if (!makeWorkFolder(drive, work, error))
        return false;
    const std::string name = driveName(drive.letter);
    // The image first: a machine pointed at it sees the diskette go before its files do.
    const bool hadImage = rename(drive.image.c_str(), (work + "/old.img").c_str()) == 0;
    if (!hadImage && errno != ENOENT) {
        failed(error, "Cannot eject the diskette image of drive " + name, errno);
        rmdir(work.c_str());
        return false;
    }
    if (drive.inserted && rename(drive.medium.c_str(), (work + "/old").c_str()) != 0) {
        failed(error, "Cannot eject the medium of drive " + name, errno);
        if (hadImage)
            rename((work + "/old.img").c_str(), drive.image.c_str());
        Error ignored;
        removeTree(work, ignored);
        return false;
    }
    // The drive has no medium from here on; what is left is removed, or by the next run.
    if (!removeTree(work, error))
        return failed(error,
                      "The medium was ejected, but its old files could not all be removed from "
                              + work,
                      error.err);
    return true;
}

bool insertMedium(const Drive &drive, Error &error, const std::function<bool()> &ready)
{
    const std::string name = driveName(drive.letter);
    WorkFolder work;
    if (!makeWorkFolder(drive, work.path, error))
        return false;
    const std::string image = work.path + "/blank.img";
    bool done = writeImage(image, blankDiskette(), error) && (!ready || ready());
    if (done && mkdir(drive.medium.c_str(), 0755) != 0 && errno != EEXIST) {
        done = failed(error, "Cannot insert a medium into drive " + name, errno);
    } else if (done && rename(image.c_str(), drive.image.c_str()) != 0) {
        done = failed(error, "Cannot put the blank diskette image of drive " + name + " into place",
                      errno);
        rmdir(drive.medium.c_str());
    }
    return done;
}

bool replaceMedium(const Drive &drive, const std::string &workFolder, const std::string &folder,
                   const std::string &image, Error &error)
{
    // The image: the old one stays reachable in the work folder, to be put back should the
    // folder not follow.
    const std::string previousImage = workFolder + "/previous.img";
    bool hadImage = link(drive.image.c_str(), previousImage.c_str()) == 0;
    if (!hadImage && errno != ENOENT) {
        // No hard links here: moved aside, with a moment without image.
        hadImage = rename(drive.image.c_str(), previousImage.c_str()) == 0;
        if (!hadImage && errno != ENOENT)
            return failed(error, "Cannot put the new diskette image into place", errno);
    }
    if (rename(image.c_str(), drive.image.c_str()) != 0) {
        failed(error, "Cannot put the new diskette image into place", errno);
        if (hadImage)
            rename(previousImage.c_str(), drive.image.c_str());
        return false;
    }
    const auto restoreImage = [&] {
        if (hadImage)
            rename(previousImage.c_str(), drive.image.c_str());
        else
            unlink(drive.image.c_str());
    };

    if (drive.inserted) {
        if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, drive.medium.c_str(), RENAME_EXCHANGE)
            == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            failed(error, "Cannot put the new medium into place", errno);
            restoreImage();
            return false;
        }
        // No exchange on this file system: two steps, with a moment without medium between.
        if (rename(drive.medium.c_str(), (workFolder + "/previous").c_str()) != 0) {
            failed(error, "Cannot put the new medium into place", errno);
            restoreImage();
            return false;
        }
    }
    if (rename(folder.c_str(), drive.medium.c_str()) != 0) {
        failed(error, "Cannot put the new medium into place", errno);
        if (drive.inserted)
            rename((workFolder + "/previous").c_str(), drive.medium.c_str());
        restoreImage();
        return false;
    }
    return true;
}

size_t diskSize(const std::vector<uint8_t> &disk)
{
    if (disk.size() < 512)
        return disk.size();
    const auto word
            = [&disk](size_t at) { return unsigned(disk[at]) | unsigned(disk[at + 1]) << 8; };
    const size_t bytesPerSector = word(11);
    size_t sectors = word(19);
    if (sectors == 0)
        sectors = word(32) | size_t(word(34)) << 16;
    const bool sane = bytesPerSector >= 128 && bytesPerSector <= 4096
            && (bytesPerSector & (bytesPerSector - 1)) == 0 && sectors > 0
            && sectors <= dsk::kMaxDiskBytes / bytesPerSector;
    return sane ? std::max(disk.size(), sectors * bytesPerSector) : disk.size();
}

std::vector<uint8_t> blankDiskette()
{
    constexpr size_t kSector = 512;
    std::vector<uint8_t> disk(2880 * kSector, 0);
    const auto put = [&disk](size_t at, unsigned value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            disk[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    const auto text
            = [&disk](size_t at, const char *s) { std::memcpy(&disk[at], s, std::strlen(s)); };
    // Boot sector: a jump over the parameters to code that hands the boot on (INT 18h).
    put(0, 0x903CEB, 3);
    text(3, "PAKMULE ");
    put(11, kSector, 2); // bytes per sector
    put(13, 1, 1); // sectors per cluster
    put(14, 1, 2); // reserved sectors
    put(16, 2, 1); // FATs
    put(17, 224, 2); // root entries
    put(19, 2880, 2); // sectors
    put(21, 0xF0, 1); // media descriptor
    put(22, 9, 2); // sectors per FAT
    put(24, 18, 2); // sectors per track
    put(26, 2, 2); // heads
    put(38, 0x29, 1); // extended boot signature
    // A serial of its own, so that a system that caches a diskette by its serial sees a new one.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    put(39, uint32_t(now.tv_sec) ^ uint32_t(now.tv_nsec) ^ uint32_t(getpid()) << 16, 4);
    text(43, "NO NAME    ");
    text(54, "FAT12   ");
    put(62, 0x18CD, 2);
    put(510, 0xAA55, 2);
    for (size_t fat = 0; fat < 2; ++fat)
        put((1 + fat * 9) * kSector, 0xFFFFF0, 3);
    return disk;
}

bool writeImage(const std::string &path, const std::vector<uint8_t> &disk, Error &error)
{
    const size_t total = diskSize(disk);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed(error, "Cannot write the diskette image " + path, errno);
    // Up to the last byte that is not zero; the rest, zeros, is left to a hole where the file
    // system makes one.
    size_t used = disk.size();
    while (used > 0 && disk[used - 1] == 0)
        --used;
    size_t done = 0;
    while (done < used) {
        const ssize_t n = write(fd, disk.data() + done, used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    struct stat st;
    bool whole = done == used && ftruncate(fd, off_t(total)) == 0 && fstat(fd, &st) == 0
            && size_t(st.st_size) == total;
    int err = whole ? 0 : (errno ? errno : EIO);
    if (close(fd) != 0 && whole) {
        whole = false;
        err = errno;
    }
    if (!whole) {
        unlink(path.c_str());
        return failed(error, "Cannot write the diskette image " + path, err);
    }
    return true;
}

bool writeFilesAndImage(const std::function<bool()> &files, const std::string &path,
                        const std::vector<uint8_t> &disk, Error &imageError)
{
    bool imageWritten = false;
    std::thread imageWriter([&] { imageWritten = writeImage(path, disk, imageError); });
    const bool filesWritten = files();
    imageWriter.join();
    return filesWritten && imageWritten;
}

} // namespace vfd
