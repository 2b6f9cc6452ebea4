/*
 * Starts a program with posix_spawn, collects its two output streams through pipes and reaps it.
 * The overload with a timeout makes a new Patience and hands over to the other. There the
 * environment and argument arrays are built first, then one poll loop feeds both strings until the
 * pipes close, the process ends or the deadline passes. Whatever stopped the loop, the descriptors
 * are closed and the child is waited for before the result is given.
 */
#include "machine/process.h"

#include "platform/os2/os2host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vm {

namespace {

std::string within(std::chrono::milliseconds wait)
{
    // 20000 gives "20 s", 1500 gives "1500 ms".
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Reads what a pipe holds now into `sink`; false once it is closed at the other end or fails.
bool drain(int fd, std::string &sink, bool wait)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            sink.append(buf, size_t(n));
            // On a blocking pipe a second read could hang, so after one chunk the caller polls
            // again.
            if (wait)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

} // namespace

std::string findOnPath(const std::string &name)
{
    std::string path;
    return os2host::findOnPath(name, path) == NO_ERROR ? path : std::string();
}

bool run(const std::string &program, const std::vector<std::string> &args,
         std::chrono::milliseconds timeout, Ran &ran, Failure &failure,
         const std::vector<std::string> &setEnv)
{
    Patience patience(timeout);
    return run(program, args, patience, ran, failure, setEnv);
}

bool run(const std::string &program, const std::vector<std::string> &args, Patience &patience,
         Ran &ran, Failure &failure, const std::vector<std::string> &setEnv)
{
    ran = Ran();
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // The key keeps its '=', so setting PATH= does not drop PATHEXT=.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &s : setEnv)
            replaced = replaced || s.compare(0, key.size(), key) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), setEnv.begin(), setEnv.end());

    std::vector<char *> argv, envp;
    // posix_spawn takes char pointers that are not const. They point into these copies, so argCopy
    // and env must not change until it returns.
    std::vector<std::string> argCopy = args;
    for (std::string &a : argCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // The child keeps only the copies that dup2 makes as 1 and 2, which do not carry the
    // close-on-exec flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        return dsk::fail(failure, Failure::Kind::Io, std::strerror(errno), errno);
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        close(out[0]);
        close(out[1]);
        return dsk::fail(failure, Failure::Kind::Io, std::strerror(e), e);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the reads would never see the end of the stream.
    close(out[1]);
    close(err[1]);
    // The error number is the return value itself, so errno is not read here.
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return dsk::fail(failure, Failure::Kind::Io, std::strerror(rc), rc);
    }

    // The program's end, seen even while a child it left behind holds the pipes open.
    const int ended = int(syscall(SYS_pidfd_open, pid, 0));
    // Both streams at once, so a program that fills one pipe while we wait on the other
    // cannot stall.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {ended, POLLIN, 0}};
    std::string *sinks[2] = {&ran.output, &ran.errors};
    int open = 2;
    bool gone = false;
    bool late = false;
    while (open > 0 && !gone) {
        const int ready = patience.poll(fds, ended >= 0 ? 3 : 2);
        if (ready <= 0) {
            late = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!drain(fds[i].fd, *sinks[i], true)) {
                close(fds[i].fd);
                // poll() skips negative descriptors, so the slot can stay in the array.
                fds[i].fd = -1;
                --open;
            }
        }
        gone = ended >= 0 && (fds[2].revents & POLLIN);
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0)
            continue;
        // What it wrote before it ended is still in the pipe.
        if (gone && fcntl(fds[i].fd, F_SETFL, O_NONBLOCK) == 0)
            drain(fds[i].fd, *sinks[i], false);
        close(fds[i].fd);
    }
    // Killed before the wait below, which would otherwise last as long as the program does.
    if (late)
        kill(pid, SIGKILL);
    if (ended >= 0)
        close(ended);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (late)
        return dsk::fail(failure, Failure::Kind::NoAnswer,
                         "it did not end within " + within(patience.wait()));
    // A program ended by SIGSEGV (11) gives 139.
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

} // namespace vm
