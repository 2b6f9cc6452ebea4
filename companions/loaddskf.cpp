// loaddskf.exe: writes the files of a diskette image onto the medium of a virtual floppy drive
// that svdc.exe manages.
//
//   loaddskf.exe IMAGE X: [/y] [/q] [/f]
//
// IMAGE is a raw FAT diskette image or an image in the loader's format (AA 58 or AA 59; the
// compressed AA 5A is refused). Switches may be joined ("/y/q") and follow the drive.
//   /y  replace the files of a medium that is not empty without asking
//   /q  quiet: no progress lines, only errors
//   /f  format the medium first: always so here, as the medium is replaced whole
// An image name with blanks that reaches the program split into several arguments is joined
// again with single blanks.
//
// The medium ends up holding exactly the files of the image, or, on any failure, what it held
// before: the files are copied (by mtools' mcopy) into a work folder beside the medium and
// moved into place only when all of them are there. Files named *.exe and *.com are made
// executable, so that Pakmule can start service.exe from the drive.
//
// Exit codes:
//   0  the image was written
//   1  wrong command line
//   2  the image file cannot be read
//   3  the image is malformed, truncated, or not a FAT diskette
//   4  the image is compressed (AA 5A)
//   5  the drive is missing, not managed by svdc.exe, or holds no medium; nothing changed
//   6  not enough space on the disk that holds the drive
//   7  copying failed otherwise (mcopy missing or failing, a file operation failing)
//   8  the medium holds files, and replacing them was not confirmed (see /y)
#include "companions/dskimage.h"
#include "companions/spawn.h"
#include "companions/vfd.h"
#include "platform/os2/os2host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum Exit {
    kDone = 0,
    kUsage = 1,
    kUnreadable = 2,
    kMalformed = 3,
    kCompressed = 4,
    kNoDrive = 5,
    kNoSpace = 6,
    kFailed = 7,
    kNotConfirmed = 8,
};

bool quiet = false;

void say(const std::string &line)
{
    if (quiet)
        return;
    std::printf("loaddskf: %s\n", line.c_str());
    std::fflush(stdout);
}

int complain(int code, const std::string &line)
{
    std::fprintf(stderr, "loaddskf: %s\n", line.c_str());
    return code;
}

int usage()
{
    std::fprintf(stderr, "usage: loaddskf.exe IMAGE X: [/y] [/q] [/f]\n");
    return kUsage;
}

// "/y", "/q/y", "/Y/Q/F": switches only, each a slash and one letter.
bool isSwitchGroup(const std::string &arg)
{
    if (arg.size() < 2 || arg.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < arg.size(); i += 2) {
        const char c = arg[i + 1];
        if (arg[i] != '/' || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

struct Options
{
    std::string image;
    std::string drive;
    bool yes = false;
};

bool parse(const std::vector<std::string> &args, Options &o, std::string &why)
{
    size_t end = args.size();
    while (end > 0 && isSwitchGroup(args[end - 1])) {
        const std::string &group = args[--end];
        for (size_t i = 1; i < group.size(); i += 2) {
            switch (group[i] | 0x20) {
            case 'y':
                o.yes = true;
                break;
            case 'q':
                quiet = true;
                break;
            case 'f':
                break;
            default:
                why = std::string("unknown switch /") + group[i];
                return false;
            }
        }
    }
    if (end < 2) {
        why = "an image and a drive are needed";
        return false;
    }
    o.drive = args[end - 1];
    for (size_t i = 0; i + 1 < end; ++i)
        o.image += (i ? " " : "") + args[i];
    return true;
}

bool readImage(const std::string &path, std::vector<uint8_t> &bytes, std::string &why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a file";
        close(fd);
        return false;
    }
    // Room for a diskette and its header; anything larger is no diskette image.
    const size_t limit = dsk::kMaxDiskBytes + 0x10000;
    if (size_t(st.st_size) > limit) {
        why = "it is " + std::to_string(st.st_size) + " bytes, larger than any diskette image";
        close(fd);
        return false;
    }
    bytes.resize(limit + 1);
    size_t n = 0;
    for (;;) {
        const ssize_t r = read(fd, bytes.data() + n, bytes.size() - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (r == 0 || (n += size_t(r)) == bytes.size())
            break;
    }
    close(fd);
    if (n > limit) {
        why = "it is larger than any diskette image";
        return false;
    }
    bytes.resize(n);
    return true;
}

std::string hostImagePath(const std::string &image)
{
    // An OS/2 name ("D:\FIXES\X.1DK") goes through the drive map, as Pakmule's own names do.
    if (image.size() >= 2 && image[1] == ':' && vfd::parseDrive(image.substr(0, 2))) {
        std::string host;
        if (os2host::resolveDrivePath(image, host) == NO_ERROR)
            return host;
    }
    return image;
}

bool confirmed(const vfd::Drive &drive, const std::string &image)
{
    std::fprintf(stderr,
                 "loaddskf: Drive %s holds files; they are replaced by those of %s. "
                 "Continue (Y/N)? ",
                 vfd::driveName(drive.letter).c_str(), image.c_str());
    std::fflush(stderr);
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "\n");
        return false;
    }
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    return (line[0] | 0x20) == 'y';
}

bool contains(const std::string &text, const char *what)
{
    return text.find(what) != std::string::npos;
}

std::string firstLines(const std::string &text)
{
    std::string out;
    size_t start = 0;
    for (int lines = 0; lines < 3 && start < text.size(); ++lines) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        out += (out.empty() ? "" : "; ") + text.substr(start, nl - start);
        start = nl + 1;
    }
    return out;
}

bool endsWithNoCase(const std::string &name, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if ((name[name.size() - n + i] | 0x20) != suffix[i])
            return false;
    }
    return true;
}

// Makes programs executable, and counts the files.
bool finishFiles(const std::string &folder, size_t &files, std::string &why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    files = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        ++files;
        const std::string name = it->path().filename().string();
        if (endsWithNoCase(name, ".exe") || endsWithNoCase(name, ".com")) {
            struct stat st;
            if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                chmod(it->path().c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
        }
    }
    if (ec) {
        why = "Cannot look through the copied files: " + ec.message();
        return false;
    }
    // mcopy gives the folder the image root's time, which FAT does not keep.
    utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
    return true;
}

struct WorkFolder
{
    std::string path;
    ~WorkFolder()
    {
        if (!path.empty())
            vfd::removeTree(path);
    }
};

int load(const Options &o)
{
    const char letter = vfd::parseDrive(o.drive);
    if (!letter)
        return complain(kUsage, "\"" + o.drive + "\" is not a drive letter (like A:).");
    const std::string name = vfd::driveName(letter);

    std::vector<uint8_t> bytes;
    std::string why;
    if (!readImage(hostImagePath(o.image), bytes, why))
        return complain(kUnreadable, "Cannot read the image " + o.image + ": " + why + ".");
    const dsk::Decoded image = dsk::decode(bytes);
    bytes.clear();
    if (image.status == dsk::Status::Compressed)
        return complain(kCompressed, o.image + " cannot be loaded: " + image.message + ".");
    if (image.status != dsk::Status::Ok)
        return complain(kMalformed,
                        o.image + " is not a usable diskette image: " + image.message + ".");

    vfd::Drive drive;
    if (vfd::openDrive(letter, drive, why) != vfd::Fault::None)
        return complain(kNoDrive, why);
    vfd::DriveLock lock(drive);
    if (!lock.held())
        return complain(kFailed, "Cannot lock drive " + name + ": " + std::strerror(errno));
    if (vfd::openDrive(letter, drive, why) != vfd::Fault::None)
        return complain(kNoDrive, why);
    vfd::removeLeftovers(drive);
    if (!drive.inserted)
        return complain(kNoDrive,
                        "Drive " + name + " holds no medium; insert one with svdc.exe /i " + name
                                + ".");
    if (!o.yes && !vfd::mediumIsEmpty(drive) && !confirmed(drive, o.image))
        return complain(kNotConfirmed,
                        "Not confirmed; drive " + name
                                + " was left as it was (use /y to replace its "
                                  "files without asking).");

    const std::string mcopy = vfd::findOnPath("mcopy");
    if (mcopy.empty())
        return complain(kFailed, "mcopy (from mtools) was not found on PATH; install mtools.");

    if (!image.comment.empty())
        say(o.image + ": " + image.comment);

    // The whole disk lives in memory for mcopy to read: no copy of it on any disk.
    const int memFd = memfd_create("loaddskf-disk", 0);
    if (memFd < 0)
        return complain(kFailed,
                        std::string("Cannot hold the disk in memory: ") + std::strerror(errno));
    struct CloseFd
    {
        int fd;
        ~CloseFd() { close(fd); }
    } closeMem {memFd};
    size_t written = 0;
    while (written < image.disk.size()) {
        const ssize_t w = write(memFd, image.disk.data() + written, image.disk.size() - written);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return complain(kFailed,
                            std::string("Cannot hold the disk in memory: ") + std::strerror(errno));
        written += size_t(w);
    }

    WorkFolder work {vfd::makeWorkFolder(drive)};
    if (work.path.empty())
        return complain(errno == ENOSPC ? kNoSpace : kFailed,
                        "Cannot make a work folder in " + drive.home + ": " + std::strerror(errno));
    const std::string fresh = work.path + "/new";
    if (mkdir(fresh.c_str(), 0755) != 0)
        return complain(errno == ENOSPC ? kNoSpace : kFailed,
                        "Cannot make a work folder in " + drive.home + ": " + std::strerror(errno));

    // "::" copies the root's contents, and works for an empty disk too (where "::*" matches
    // nothing and fails).
    const vfd::RunResult copy = vfd::run(mcopy,
                                         {"mcopy", "-s", "-n", "-m", "-Q", "-i",
                                          "/proc/self/fd/" + std::to_string(memFd), "::", fresh},
                                         {"LC_ALL=C", "LANGUAGE="});
    if (!copy.started)
        return complain(kFailed, "Cannot run " + mcopy + ": " + copy.error + ".");
    // mcopy reports some failures (a short write on a full disk) only on stderr.
    if (copy.exitCode != 0 || !copy.errors.empty()) {
        const std::string detail = firstLines(copy.errors);
        if (contains(copy.errors, "No space left on device") || contains(copy.errors, "Short write")
            || contains(copy.errors, "Disk full"))
            return complain(kNoSpace,
                            "Not enough space for the files of " + o.image + " in " + drive.home
                                    + "; drive " + name + " was left as it was (mcopy: " + detail
                                    + ").");
        if (image.kind == dsk::Kind::Raw && contains(copy.errors, "Cannot initialize"))
            return complain(kMalformed,
                            o.image + " is not a FAT diskette image (mcopy: " + detail + ").");
        if (contains(copy.errors, "Cannot initialize") || contains(copy.errors, "non DOS media"))
            return complain(kMalformed,
                            o.image + " holds no readable FAT file system (mcopy: " + detail
                                    + ").");
        return complain(kFailed,
                        "Copying the files of " + o.image + " failed; drive " + name
                                + " was left as it was (mcopy exit " + std::to_string(copy.exitCode)
                                + ": " + detail + ").");
    }

    size_t files = 0;
    if (!finishFiles(fresh, files, why))
        return complain(kFailed, why);
    if (!vfd::replaceMedium(drive, work.path, fresh, why))
        return complain(kFailed, why + "; drive " + name + " was left as it was.");
    say(std::to_string(files) + (files == 1 ? " file" : " files") + " of " + o.image
        + " written to drive " + name + ".");
    return kDone;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string why;
    if (!parse(std::vector<std::string>(argv + 1, argv + argc), options, why)) {
        std::fprintf(stderr, "loaddskf: %s.\n", why.c_str());
        return usage();
    }
    return load(options);
}
