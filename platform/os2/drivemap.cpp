#include "platform/os2/os2_p.h"
#include "platform/os2/os2host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder a drive letter names: its map entry, which must lead to a directory.
APIRET driveRoot(char letter, std::string &root)
{
    std::string entry = os2host::driveMapEntry(letter);
    if (entry.empty())
        return ERROR_INVALID_DRIVE;
    struct stat st;
    if (stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_NOT_READY;
    root = std::move(entry);
    return NO_ERROR;
}

// A name in dir that equals name without regard to ASCII letter case; the smallest such name
// when there are several, so the answer does not depend on the directory's order.
bool findNoCase(const std::string &dir, std::string_view name, std::string &found)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (dirent *e = readdir(d)) {
        std::string_view candidate(e->d_name);
        if (os2internal::equalsNoCase(candidate, name) && (!any || candidate < found)) {
            found.assign(candidate);
            any = true;
        }
    }
    closedir(d);
    return any;
}

} // namespace

namespace os2host {

std::string newDriveMapEntry(char letter)
{
    const std::string dir = driveMapDir();
    if (dir.empty() || !isAsciiLetter(letter))
        return {};
    return dir + '/' + asciiLower(letter) + ':';
}

std::string driveMapEntry(char letter)
{
    const std::string dir = driveMapDir();
    if (dir.empty() || !isAsciiLetter(letter))
        return {};
    for (const char c : {asciiLower(letter), asciiUpper(letter)}) {
        std::string entry = dir + '/' + c + ':';
        struct stat st;
        if (lstat(entry.c_str(), &st) == 0)
            return entry;
    }
    return {};
}

APIRET resolveDrivePath(std::string_view os2Path, std::string &hostPath)
{
    if (!os2internal::isDrivePath(os2Path) || os2Path.find('\0') != std::string_view::npos)
        return ERROR_INVALID_NAME;
    std::string root;
    if (APIRET rc = driveRoot(os2Path[0], root))
        return rc;

    // "E:dir" is taken from the drive's root: there is no current directory per drive here.
    std::vector<std::string_view> names;
    std::string_view rest = os2Path.substr(2);
    while (!rest.empty()) {
        const size_t sep = rest.find_first_of("\\/");
        std::string_view name = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // Never above the drive's root.
            if (!names.empty())
                names.pop_back();
            continue;
        }
        if (name.find_first_of("*?") != std::string_view::npos)
            return ERROR_INVALID_NAME;
        if (name.size() >= CCHMAXPATHCOMP)
            return ERROR_FILENAME_EXCED_RANGE;
        names.push_back(name);
    }

    std::string path = root;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        std::string candidate = path + '/' + std::string(names[i]);
        struct stat st;
        // The last name need only exist as an entry; every name before it must be a directory.
        int r = last ? lstat(candidate.c_str(), &st) : stat(candidate.c_str(), &st);
        if (r != 0 && errno == ENOENT) {
            std::string found;
            if (findNoCase(path, names[i], found)) {
                candidate = path + '/' + found;
                r = last ? lstat(candidate.c_str(), &st) : stat(candidate.c_str(), &st);
            } else {
                errno = ENOENT;
            }
        }
        if (r != 0) {
            const int err = errno;
            if (err == ENOENT && last) {
                hostPath = std::move(candidate);
                return ERROR_FILE_NOT_FOUND;
            }
            if (err == ENOENT || err == ENOTDIR || err == ELOOP)
                return ERROR_PATH_NOT_FOUND;
            return fromErrno(err);
        }
        if (!last && !S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
        path = std::move(candidate);
    }
    hostPath = std::move(path);
    return NO_ERROR;
}

} // namespace os2host

APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical)
{
    if (!pdisknum || !plogical)
        return ERROR_INVALID_PARAMETER;
    // A letter counts as present only when its entry leads to a directory: a dangling link
    // is a drive that cannot be used.
    ULONG logical = 0;
    std::string roots[26];
    for (int i = 0; i < 26; ++i) {
        if (driveRoot(char('a' + i), roots[i]) == NO_ERROR)
            logical |= 1u << i;
    }
    // The current drive is the one whose directory holds the current directory (the deepest,
    // when drives nest); without one, the lowest drive present; 0 when there is none.
    ULONG current = 0;
    size_t bestLength = 0;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        const std::string_view here(cwd);
        for (int i = 0; i < 26; ++i) {
            if (!(logical & (1u << i)))
                continue;
            char *real = realpath(roots[i].c_str(), nullptr);
            if (!real)
                continue;
            const std::string_view target(real);
            const bool inside = here == target
                    || (here.substr(0, target.size()) == target
                        && (target == "/" || here[target.size()] == '/'));
            if (inside && target.size() >= bestLength) {
                if (target.size() > bestLength || current == 0)
                    current = ULONG(i + 1);
                bestLength = target.size();
            }
            std::free(real);
        }
    }
    if (current == 0 && logical != 0)
        current = ULONG(__builtin_ctz(logical) + 1);
    *pdisknum = current;
    *plogical = logical;
    return NO_ERROR;
}
