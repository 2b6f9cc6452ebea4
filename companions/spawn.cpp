/*
 * Starts a child process with posix_spawn and collects its output, errors and exit status in one
 * blocking call. The environment and argument arrays are built first, then two pipes carry the
 * child's stdout and stderr back until both close, and only then is the child waited for. There is
 * no time limit, so a child that never finishes holds the caller.
 */
#include "companions/spawn.h"

#include "platform/os2/os2host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vfd {

std::string findOnPath(const std::string &name)
{
    std::string path;
    return os2host::findOnPath(name, path) == NO_ERROR ? path : std::string();
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::vector<std::string> &setEnv)
{
    RunResult result;
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // The key keeps its equals sign, so a setEnv entry LANG=C replaces LANG=de but leaves
        // LANGUAGE=de alone.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &s : setEnv)
            replaced = replaced || s.compare(0, key.size(), key) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), setEnv.begin(), setEnv.end());

    // These arrays point into the strings of argCopy and env, which must stay unchanged until the
    // spawn. Both end in a null pointer, as posix_spawn requires.
    std::vector<char *> argv, envp;
    std::vector<std::string> argCopy = args;
    for (std::string &a : argCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 1
    // and 2 lack the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        result.error = std::strerror(rc);
        close(out[0]);
        close(err[0]);
        return result;
    }
    result.started = true;

    // Both streams at once, so a program that fills one pipe while we wait on the other
    // cannot stall.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.output, &result.errors};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A finished stream has descriptor -1, which poll ignores. A hangup still leads to a
            // read, so data left in the pipe is drained before read returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Descriptors remain open here only after poll failed. Closing them before the wait keeps a
    // child from blocking on a full pipe.
    for (pollfd &p : fds) {
        if (p.fd >= 0)
            close(p.fd);
    }
    int status = 0;
    // Collects the child so that no zombie remains, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child that exits with 3 gives 3; one killed by signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace vfd
