// The folder of many image files that the Find benchmarks search, and their baseline: the same
// folder listed and sorted by `ls -f DIR | sort`.
#pragma once

#include "bench/benchutil.h"

#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

// Names alike up to a running number and the disk digit, as a large FixPack set has them:
// XR_00000.0DK, XR_00000.1DK, ... The first is XR_00000.0DK.
inline bool makeImages(const std::string &dir, int files)
{
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/XR_%05d.%dDK", i / 10, i % 10);
        const std::string path = dir + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// `ls -f DIR | sort` through the shell, its output thrown away; -1 when it cannot be started.
inline double lsSortMs(const std::string &dir)
{
    const std::string script = "ls -f '" + dir + "' | sort >/dev/null";
    const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
    const double t0 = nowMs();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char *const *>(argv), environ)
        != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0) { }
    return nowMs() - t0;
}

} // namespace bench
