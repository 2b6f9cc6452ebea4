/*
 * Turns a program name into a host path, choosing the route by the name's form. findProgram sends
 * drive paths through resolveDrivePath, takes absolute host paths as they are, and leaves bare
 * names to findOnPath. The first two then pass checkProgram, which tests existence and kind but
 * not execute permission; findOnPath tests that itself for each candidate.
 */
#include "platform/os2/os2host.h"
#include "platform/os2/sessions_p.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks a host path that names the program directly.
APIRET checkProgram(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : os2host::fromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

std::string searchList()
{
    if (const char *env = std::getenv("PATH"))
        return env;
    // The size confstr reports includes the terminating NUL, so a 13-character list gives 14 and
    // the resize below drops the last byte. Zero means no value and leaves the list empty.
    std::string list(confstr(_CS_PATH, nullptr, 0), '\0');
    if (!list.empty())
        confstr(_CS_PATH, list.data(), list.size());
    list.resize(list.empty() ? 0 : list.size() - 1);
    return list;
}

} // namespace

namespace os2host {

APIRET findOnPath(const std::string &name, std::string &path, const std::vector<std::string> &after)
{
    bool denied = false;
    const auto tryDir = [&](std::string_view dir) {
        std::string candidate = std::string(dir) + '/' + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return false;
        // AT_EACCESS tests the effective ids, which exec goes by; the default would test the real
        // ones. A refusal is only remembered, so a later folder can still supply the program.
        if (faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) {
            denied = true;
            return false;
        }
        path = std::move(candidate);
        return true;
    };

    // Must outlive the loop: rest and dir are views into it.
    const std::string list = searchList();
    std::string_view rest(list);
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Empty, "." and relative elements all mean the current directory or depend on it.
        if (!dir.empty() && dir[0] == '/' && tryDir(dir))
            return NO_ERROR;
        if (colon == std::string_view::npos)
            break;
        rest = rest.substr(colon + 1);
    }
    for (const std::string &dir : after) {
        if (tryDir(dir))
            return NO_ERROR;
    }
    return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

} // namespace os2host

namespace os2internal {

APIRET findProgram(const std::string &name, std::string &path)
{
    if (name.empty() || name == "." || name == "..")
        return ERROR_FILE_NOT_FOUND;
    // Tested before the separators, since "E:\dir\x" contains a backslash and would otherwise be
    // rejected as relative.
    if (isDrivePath(name)) {
        if (APIRET rc = os2host::resolveDrivePath(name, path))
            return rc;
        return checkProgram(path);
    }
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        // Relative paths would depend on the current directory, which is never searched.
        if (name[0] != '/')
            return ERROR_PATH_NOT_FOUND;
        path = name;
        return checkProgram(path);
    }
    return os2host::findOnPath(name, path, os2host::programDirs());
}

} // namespace os2internal
