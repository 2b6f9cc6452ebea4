/*
 * Answers questions about other processes by reading /proc. One search follows a process's
 * descriptor links that carry the given name and compares device and inode numbers with the file
 * now at the path. The other scans command lines for an option and its value.
 */
#include "machine/openfiles.h"

#include "drive/files.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

Machine::Held heldOpen(long pid, const std::string &held, const std::string &path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = pid > 0 ? opendir(fds.c_str()) : nullptr;
    if (!dir)
        return Machine::Held::Unknown;
    struct stat current;
    const bool exists = stat(path.c_str(), &current) == 0;
    Machine::Held found = Machine::Held::Unknown;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string fd = fds + "/" + e->d_name;
        char target[PATH_MAX];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string name(target, size_t(n));
        if (name != held && name != held + " (deleted)")
            continue;
        // Stat on the descriptor's link reaches the open file itself, even after its name was
        // deleted or given to a newer file.
        struct stat st;
        if (stat(fd.c_str(), &st) != 0)
            continue;
        if (exists && st.st_dev == current.st_dev && st.st_ino == current.st_ino) {
            found = Machine::Held::Same;
            break;
        }
        // A later descriptor may still match, so the search goes on and only Same ends it.
        found = Machine::Held::Other;
    }
    closedir(dir);
    return found;
}

long processWith(const std::string &option, const std::string &value)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    // Arguments in cmdline each end in a zero byte. With one more put in front for the search,
    // "-uuid" matches only as a whole argument after the first.
    const std::string wanted = option + '\0' + value + '\0';
    long found = 0;
    while (const dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        const int fd = open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(),
                            O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string line;
        vfd::readSmallFile(fd, 1u << 20, line);
        close(fd);
        if (line.find('\0' + wanted) != std::string::npos) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace vm
