/*
 * Works out where Pakmule's folders and files lie from the environment, the password database and
 * the executable's own place, and packs the results into one os2host::HostConfig. The paths build
 * on each other: the home folder feeds the data folder and the session log, the data folder feeds
 * the drive map, and the log's folder holds the notes. Nothing here creates a folder or a file.
 */
#include "hostenv/hostenv.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// The folder of this executable; it cannot change while the process runs.
const std::string &exeFolder()
{
    static const std::string dir = [] {
        char buf[4096];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return std::string();
        std::string path(buf, size_t(n));
        const size_t slash = path.rfind('/');
        // The root keeps its slash: /usr/bin/pakmule gives "/usr/bin", /pakmule gives "/".
        return slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
    }();
    return dir;
}

// A variable that names a base folder counts only as an absolute path.
const char *absoluteVariable(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

} // namespace

namespace hostenv {

std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    passwd pw;
    passwd *result = nullptr;
    char buf[4096];
    // A user without an entry gives 0 with a null result, hence both tests; pw_dir points into
    // buf, so it is copied out on return.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

std::string dataFolder()
{
    if (const char *data = absoluteVariable("XDG_DATA_HOME"))
        return std::string(data) + "/pakmule";
    return homeFolder() + "/.local/share/pakmule";
}

std::string driveMapFolder()
{
    const char *over = std::getenv("PAKMULE_DOSDEVICES");
    if (over && *over)
        return over;
    return dataFolder() + "/dosdevices";
}

std::string sessionLogPath()
{
    if (const char *state = absoluteVariable("XDG_STATE_HOME"))
        return std::string(state) + "/pakmule/sessions.log";
    const std::string home = homeFolder();
    if (home.empty() || home[0] != '/')
        return {};
    return home + "/.local/state/pakmule/sessions.log";
}

std::string offerNoteFile()
{
    const std::string log = sessionLogPath();
    if (log.empty())
        return {};
    const std::string path
            = log.substr(0, log.rfind('/')) + "/notes/" + std::to_string(long(getpid()));
    // Replaces a name inherited from a Pakmule that started this one, so that the two do not share
    // a note file.
    setenv(kNoteVariable, path.c_str(), 1);
    return path;
}

std::string noteFile()
{
    const char *path = std::getenv(kNoteVariable);
    return path && path[0] == '/' ? std::string(path) : std::string();
}

std::vector<std::string> companionFolders()
{
    const std::string &dir = exeFolder();
    if (dir.empty())
        return {};
    const size_t slash = dir.rfind('/');
    // From /usr/bin the second folder is /usr/lib/pakmule/companions; from /bin, where the slash
    // is at 0, it is /lib/pakmule/companions.
    const std::string up
            = slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
    return {dir + "/companions", up + "/lib/pakmule/companions"};
}

char defaultDriveLetter(ULONG present)
{
    int first = 0;
    while (first < 26 && !(present & (1u << first)))
        ++first;
    if (first == 26)
        return 'A';
    // With C: and D: present (0x0C) first is 2 and free stops at 4, which gives D:; with A:, C:
    // and D: (0x0D) free stops at 1, which gives A:.
    int free = first;
    while (free < 26 && (present & (1u << free)))
        ++free;
    return char('A' + free - 1);
}

os2host::HostConfig hostConfig()
{
    os2host::HostConfig c;
    c.driveMapDir = driveMapFolder();
    c.sessionLogPath = sessionLogPath();
    c.programDirs = companionFolders();
    c.queueLockPrefix = "pakmule-queue-";
    c.programName = "Pakmule";
    return c;
}

void configureHost()
{
    os2host::setHostConfig(hostConfig());
}

} // namespace hostenv
