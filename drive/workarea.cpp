/*
 * Makes, marks, finds and removes temporary work folders, and renames a finished result to its
 * final name. A WorkArea holds an exclusive lock on the marker file in its folder until its
 * destructor has removed the tree. The sweep lists folders whose names fit the same pattern and
 * removes those whose marker text matches and whose lock it can take. Maker and sweep share no
 * state but the file system, so name pattern, marker text and lock must stay in step between them.
 */
#include "drive/workarea.h"

#include "drive/files.h"
#include "platform/os2/fdio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vfd {

namespace {

constexpr const char *kPartInfix = ".part-";
constexpr const char *kMarker = ".pakmule-work";
constexpr size_t kMarkerLimit = 4096;

std::string markerText(const std::string &owner)
{
    // The sweep compares this text byte for byte, so a change of wording leaves folders marked
    // with the old text unrecognised.
    return "# A work folder of " + owner + ". When " + owner
            + " has ended, its next run for the same result removes it.\nowner=" + owner + "\n";
}

// mkdtemp's six letters.
bool isTempSuffix(const std::string &s)
{
    // With stem "disk", "disk.part-a1B2c3" passes and "disk.part-old" does not.
    if (s.size() != 6)
        return false;
    for (const char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The marker of the work folder `name` in `dirFd`, opened and locked when it is `owner`'s and
// its maker has ended; -1 when not.
int takeLeftover(int dirFd, const std::string &name, const std::string &owner)
{
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != geteuid())
        return -1;
    const int folder = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the fstat below then turns
    // down anything but a regular file.
    const int marker = openat(folder, kMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(folder);
    if (marker < 0)
        return -1;
    std::string text;
    // The lock comes last and does not wait: a maker still at work holds it, and flock fails at
    // once.
    if (fstat(marker, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()
        || !readSmallFile(marker, kMarkerLimit, text) || text != markerText(owner)
        || flock(marker, LOCK_EX | LOCK_NB) != 0) {
        close(marker);
        return -1;
    }
    // The caller must keep this descriptor open while it removes the folder, as closing it frees
    // the lock.
    return marker;
}

} // namespace

bool WorkArea::make(const std::string &parent, const std::string &stem, const std::string &owner,
                    Failure &failure)
{
    // Without the ".", an empty parent would put "/disk.part-XXXXXX" in the root folder.
    const std::string folder = parent.empty() ? std::string(".") : parent;
    std::string made = folder + "/" + stem + kPartInfix + "XXXXXX";
    if (!mkdtemp(made.data()))
        return dsk::failCall(failure, "Cannot make a work folder in " + folder, errno);
    // Set before the marking, so that the destructor also removes a folder whose marking failed.
    m_path = made;
    // The marker shows up under its name only once it is locked, so that no sweep takes a
    // folder whose maker is still at work.
    const std::string fresh = m_path + "/" + kMarker + ".new";
    const std::string text = markerText(owner);
    m_lock = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lock < 0 || flock(m_lock, LOCK_EX) != 0
        || !os2host::writeAll(m_lock, text.data(), text.size())
        || rename(fresh.c_str(), (m_path + "/" + kMarker).c_str()) != 0)
        return dsk::failCall(failure, "Cannot mark the work folder " + m_path, errno);
    return true;
}

WorkArea::~WorkArea()
{
    // The tree goes before the lock does, or a sweep could take the folder halfway through.
    if (!m_path.empty()) {
        Failure ignored;
        removeTree(m_path, ignored);
    }
    if (m_lock >= 0)
        close(m_lock);
}

size_t sweepWorkAreas(const std::string &parent, const std::string &stem, const std::string &owner)
{
    const std::string folder = parent.empty() ? std::string(".") : parent;
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    const std::string prefix = stem + kPartInfix;
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, hence the copy: dirFd is still needed for
    // takeLeftover. Names are gathered first, so that nothing is removed while the folder is being
    // read.
    if (DIR *dir = fdopendir(dup(dirFd))) {
        while (const dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0
                && isTempSuffix(name.substr(prefix.size())))
                names.push_back(name);
        }
        closedir(dir);
    }
    size_t removed = 0;
    for (const std::string &name : names) {
        const int lock = takeLeftover(dirFd, name, owner);
        if (lock < 0)
            continue;
        Failure ignored;
        if (removeTree(folder + "/" + name, ignored))
            ++removed;
        close(lock);
    }
    close(dirFd);
    return removed;
}

bool moveIntoPlace(const std::string &from, const std::string &to, bool replace, Failure &failure)
{
    const std::string what = "Cannot put " + to + " in place";
    if (replace)
        return rename(from.c_str(), to.c_str()) == 0 || dsk::failCall(failure, what, errno);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These three say that the exclusive rename is not supported; others, such as EEXIST, are
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return dsk::failCall(failure, what, errno);
    // No such rename on this file system: a second name, which never replaces one, then the
    // first name gone.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    // Folders come past here too, since link refuses a directory with EPERM.
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
        return dsk::failCall(failure, what, errno);
    // Nor links (FAT): looked at just before.
    struct stat st;
    // lstat, so that a dangling symbolic link at the target also counts as something there.
    if (lstat(to.c_str(), &st) == 0)
        return dsk::failCall(failure, what, EEXIST);
    return rename(from.c_str(), to.c_str()) == 0 || dsk::failCall(failure, what, errno);
}

} // namespace vfd
