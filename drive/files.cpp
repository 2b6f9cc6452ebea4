#include "drive/files.h"

#include "platform/os2/fdio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vfd {

namespace {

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

} // namespace

bool removeTree(const std::string &path, Failure &failure)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return dsk::failCall(failure, "Cannot remove " + path, EINVAL);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return dsk::failCall(failure, "Cannot remove " + path, errno);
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
    return ok || dsk::failCall(failure, "Cannot remove " + path, err);
}

WorkFolder::~WorkFolder()
{
    Failure ignored;
    if (!path.empty())
        removeTree(path, ignored);
}

std::string absolutePath(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return {};
    return std::string(cwd) + '/' + path;
}

bool isEmptyFolder(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

bool readSmallFile(int fd, size_t limit, std::string &text)
{
    text.assign(limit + 1, '\0');
    size_t n = 0;
    while (n < text.size()) {
        const ssize_t r = read(fd, text.data() + n, text.size() - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        n += size_t(r);
    }
    if (n > limit)
        return false;
    text.resize(n);
    return true;
}

bool writeNewFile(const std::string &path, std::string_view data, mode_t mode,
                  const std::string &what, Failure &failure, size_t length)
{
    const size_t total = std::max(length, data.size());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return dsk::failCall(failure, what, errno);
    struct stat st;
    bool whole = os2host::writeAll(fd, data.data(), data.size())
            && (total == data.size() || ftruncate(fd, off_t(total)) == 0) && fstat(fd, &st) == 0
            && size_t(st.st_size) == total;
    int err = whole ? 0 : (errno ? errno : EIO);
    if (close(fd) != 0 && whole) {
        whole = false;
        err = errno;
    }
    if (!whole) {
        unlink(path.c_str());
        return dsk::failCall(failure, what, err);
    }
    return true;
}

} // namespace vfd
