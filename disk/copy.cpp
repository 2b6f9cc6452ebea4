/*
 * Writes a listing's tree into a host folder, depth first, with a stack of levels in place of
 * recursion. One descriptor stands for the current folder, and entries are made relative to it, so
 * descending and climbing replace it. File contents come from the disk image by extents, and times
 * are set once an entry is complete. The first failure ends the walk and leaves what was already
 * written in place.
 */
#include "disk/copy.h"

#include "platform/os2/asciicase.h"
#include "platform/os2/fdio.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fat {

namespace {

bool endsWithNoCase(std::string_view name, std::string_view suffix)
{
    return name.size() >= suffix.size()
            && os2host::equalsNoCase(name.substr(name.size() - suffix.size()), suffix);
}

// The entry's date and time (local time, two-second steps); false when the date is none.
bool entryTime(const Node &n, timespec &out)
{
    // The date word holds years since 1980, month and day in 7, 4 and 5 bits: 0x5A21 gives tm_year
    // 80 + 45, month index 0 and day 1. Stored seconds of 30 and 31 would double to 60 and 62 and
    // are refused below.
    tm t {};
    t.tm_year = 80 + (n.date >> 9);
    t.tm_mon = int((n.date >> 5) & 0x0F) - 1;
    t.tm_mday = n.date & 0x1F;
    t.tm_hour = n.time >> 11;
    t.tm_min = (n.time >> 5) & 0x3F;
    t.tm_sec = (n.time & 0x1F) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59
        || t.tm_sec > 59)
        return false;
    const time_t when = mktime(&t);
    // The fields start at 1980, so -1 cannot be a real time here.
    if (when == time_t(-1))
        return false;
    out.tv_sec = when;
    out.tv_nsec = 0;
    return true;
}

// Sets access and modification time alike. An entry without a valid date keeps the host's times,
// and a failure to set them does not fail the copy.
void setTime(int fd, const Node &n)
{
    timespec times[2];
    if (entryTime(n, times[0])) {
        times[1] = times[0];
        futimens(fd, times);
    }
}

} // namespace

bool copyOut(const Listing &listing, const std::vector<uint8_t> &disk, int folder,
             dsk::Failure &failure, const CopyOptions &options)
{
    // One folder on the way down. The device and inode numbers identify it when the walk comes
    // back up, since its descriptor was closed on descending.
    struct Level
    {
        size_t node;
        size_t next; // the next entry to write
        dev_t dev;
        ino_t ino;
    };
    // Takes errno as it stands at the call, so cleanup that may change it has to restore it first.
    auto failed = [&](const std::string &what) { return dsk::failCall(failure, what, errno); };
    struct stat st;
    if (listing.nodes.empty() || fstat(folder, &st) != 0)
        return failed("Cannot write into the work folder");
    // A duplicate, because the walk closes its current folder on each move while the caller's must
    // stay open.
    int fd = dup(folder);
    if (fd < 0)
        return failed("Cannot write into the work folder");
    struct Closer
    {
        // A reference, so that whichever folder is current on return gets closed.
        int &fd;
        ~Closer()
        {
            if (fd >= 0)
                close(fd);
        }
    } closer {fd};
    std::vector<Level> levels {{0, listing.nodes[0].firstChild, st.st_dev, st.st_ino}};
    while (!levels.empty()) {
        Level &level = levels.back();
        const Node &dir = listing.nodes[level.node];
        // A folder's children are one consecutive run of nodes; an empty folder is finished at
        // once. The root was not made here, so it gets no time and no step up.
        if (level.next == dir.firstChild + dir.children) {
            if (levels.size() == 1)
                break;
            // Back up through "..", which must be the folder this one was made in.
            const size_t done = level.node;
            // Only now, since making entries in the folder renews its modification time.
            setTime(fd, dir);
            levels.pop_back();
            const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                return failed("Cannot go back from " + quoted(listing.path(done)));
            close(fd);
            fd = up;
            if (fstat(fd, &st) != 0 || st.st_dev != levels.back().dev
                || st.st_ino != levels.back().ino) {
                errno = EAGAIN;
                return failed("The work folder changed while " + quoted(listing.path(done))
                              + " was written");
            }
            continue;
        }
        // Advanced before anything else, so that after a subfolder the level resumes at the next
        // sibling.
        const size_t index = level.next++;
        const Node &n = listing.nodes[index];
        const std::string path = quoted(listing.path(index));
        if (!n.folder && options.skip && index < options.skip->size() && (*options.skip)[index])
            continue;
        if (n.folder) {
            if (mkdirat(fd, n.name.c_str(), 0777) != 0
                && !(options.foldersMayExist && errno == EEXIST))
                return failed("Cannot make the folder " + path);
            // If the existing name is a plain file or a symbolic link, this open fails, so the
            // walk stays inside the work folder.
            const int down
                    = openat(fd, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (down < 0 || fstat(down, &st) != 0) {
                const int e = errno;
                if (down >= 0)
                    close(down);
                errno = e;
                return failed("Cannot open the folder " + path);
            }
            close(fd);
            fd = down;
            levels.push_back({index, n.firstChild, st.st_dev, st.st_ino});
            continue;
        }
        const bool program = endsWithNoCase(n.name, ".exe") || endsWithNoCase(n.name, ".com");
        // An existing file is an error and is not overwritten; files written earlier have to be
        // marked in `skip`.
        const int file
                = openat(fd, n.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         program ? 0777 : 0666);
        if (file < 0)
            return failed("Cannot make the file " + path);
        size_t written = 0;
        bool ok = true;
        for (const auto &[offset, length] : n.extents) {
            // Compared by subtraction so that no sum can wrap: in 1474560 bytes, offset 1474048
            // leaves room for 512.
            if (offset > disk.size() || length > disk.size() - offset) {
                errno = EINVAL;
                ok = false;
                break;
            }
            if (!os2host::writeAll(file, disk.data() + offset, length)) {
                ok = false;
                break;
            }
            written += length;
        }
        std::string what = "Cannot write the file " + path;
        if (ok && fstat(file, &st) != 0) {
            ok = false;
        } else if (ok && (written != n.size || size_t(st.st_size) != n.size)) {
            what = "The file " + path + " came out with " + std::to_string(st.st_size)
                    + " bytes instead of " + std::to_string(n.size);
            errno = EIO;
            ok = false;
        }
        if (ok)
            setTime(file, n);
        const int e = errno;
        // Closing can report a delayed write error, which counts only if nothing failed before;
        // otherwise the earlier errno is put back.
        if (close(file) != 0 && ok)
            return failed(what);
        if (!ok) {
            errno = e;
            return failed(what);
        }
    }
    return true;
}

} // namespace fat
