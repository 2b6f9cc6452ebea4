// Starts a program for the tests, set up the way a test needs, so that nothing but exec runs in
// the test's own child between fork and exec: a child that shares the test's memory
// (QProcess's vfork-style start) may not call into anything that is not yet bound or that keeps
// state, and the sanitizers' runtimes do both.
//
//   pakmule_launch [STEP...] -- PROGRAM [ARG...]
//
// The steps run in the order given, then PROGRAM replaces this process:
//   --own-net                 a network namespace of its own where possible (inside a user
//                             namespace that maps the user to itself when not root); the
//                             program runs without one where neither is allowed
//   --private-mounts          a mount namespace of its own (inside a user namespace in which the
//                             user is root when not root), mounts not shared with the system
//   --no-privileges           file modes hold for the program, also for root: a user
//                             namespace of its own with no user mapped, in which it has no
//                             capability over any file; its own files stay its own, so it
//                             still enters a folder only its user may enter (a checkout in
//                             /root). As any other user, where no such namespace can be had,
//                             it goes on without one: the modes hold for it anyway. The one
//                             way the tests drop privileges
//   --read-only PATH          PATH (a folder or a file) read-only from here on
//   --read-only-keep PATH FILE  the same, but FILE inside it stays writable
//   --tmpfs DIR OPTIONS       a new tmpfs on DIR, with the mount options OPTIONS
//   --chdir DIR               the working directory
//   --write NAME HEX          a new file NAME holding the bytes written as HEX
//   --fill FREE               fills the working directory's file system with the file "filler",
//                             leaving FREE bytes free
//   --file-size-limit BYTES   no file may grow beyond BYTES; the write that would fails
//                             (SIGXFSZ is ignored)
//   --parent PID              the program is killed when its parent PID (the thread of it that
//                             started this) ends; when PID is no longer the parent, nothing
//                             is run
// A step that cannot be done ends this with exit code 91, so that a test can skip.
//
//   pakmule_launch --scratch DIR [--own-net] -- PROGRAM [ARG...]
//
// Runs a test: DIR is emptied (what a killed run left goes) and becomes the program's TMPDIR;
// PROGRAM runs as a child. When it ends, however it ends, every process it left behind is
// killed (they become this process's children) and DIR is removed. The exit code or signal is
// the program's. SIGINT, SIGTERM, SIGHUP and SIGQUIT are passed on to it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int NotPossible = 91;
constexpr int Usage = 2;

[[noreturn]] void fail(int code, const std::string &what)
{
    std::fprintf(stderr, "pakmule_launch: %s\n", what.c_str());
    std::exit(code);
}

[[noreturn]] void failErrno(const std::string &what)
{
    fail(NotPossible, what + ": " + std::strerror(errno));
}

bool put(const char *file, const std::string &text)
{
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

// A user namespace in which the user is `inside`; only the user's own id can be mapped.
bool userNamespace(int moreFlags, uid_t inside, gid_t insideGroup)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return unshare(CLONE_NEWUSER | moreFlags) == 0 && put("/proc/self/setgroups", "deny")
            && put("/proc/self/uid_map", std::to_string(inside) + ' ' + std::to_string(uid) + " 1")
            && put("/proc/self/gid_map",
                   std::to_string(insideGroup) + ' ' + std::to_string(gid) + " 1");
}

void ownNet()
{
    // Without a namespace the program still runs; it only waits its turn for the queue name.
    if (unshare(CLONE_NEWNET) != 0)
        userNamespace(CLONE_NEWNET, geteuid(), getegid());
}

void privateMounts()
{
    // Root may mount in a namespace of its own; others first need one in which they are root.
    if (unshare(CLONE_NEWNS) != 0 && !userNamespace(CLONE_NEWNS, 0, 0))
        failErrno("no mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failErrno("mounts stay shared");
}

void readOnly(const char *path, const char *keep)
{
    // Kept open through the original, writable mount.
    const int keepFd = keep ? open(keep, O_PATH | O_CLOEXEC) : -1;
    if (keep && keepFd < 0)
        failErrno(std::string("cannot open ") + keep);
    if (mount(path, path, nullptr, MS_BIND, nullptr) != 0
        || mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        failErrno(std::string("cannot make ") + path + " read-only");
    if (keep) {
        const std::string source = "/proc/self/fd/" + std::to_string(keepFd);
        if (mount(source.c_str(), keep, nullptr, MS_BIND, nullptr) != 0)
            failErrno(std::string("cannot keep ") + keep + " writable");
        close(keepFd);
    }
}

std::string fromHex(const char *hex)
{
    const size_t n = std::strlen(hex);
    if (n % 2)
        fail(Usage, "odd number of hex digits");
    std::string bytes;
    bytes.reserve(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        char *end = nullptr;
        const char pair[3] = {hex[i], hex[i + 1], 0};
        const long b = std::strtol(pair, &end, 16);
        if (*end)
            fail(Usage, std::string("not hex: ") + pair);
        bytes += char(b);
    }
    return bytes;
}

void writeNew(const char *name, const std::string &bytes)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || close(fd) != 0)
        failErrno(std::string("cannot write ") + name);
}

void fill(long long freeBytes)
{
    const int fd = open("filler", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        failErrno("cannot make the filler");
    static char block[4096];
    off_t size = 0;
    for (ssize_t w; (w = write(fd, block, sizeof block)) > 0;)
        size += w;
    if (size < freeBytes || ftruncate(fd, size - off_t(freeBytes)) != 0 || close(fd) != 0)
        failErrno("cannot fill the disk");
}

void fileSizeLimit(long long bytes)
{
    // The failing write reports the error instead of killing the process; an ignored signal
    // stays ignored in the program.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        failErrno("cannot limit the file size");
}

void noPrivileges()
{
    if (unshare(CLONE_NEWUSER) == 0 || geteuid() != 0)
        return;
    failErrno("no user namespace");
}

void dieWithParent(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        failErrno("no parent-death signal");
    // The parent may have ended before the signal was set: then nothing would end this.
    if (getppid() != parent)
        fail(NotPossible, "the parent has ended");
}

long long number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (errno || !*text || *end || n < 0)
        fail(Usage, std::string("not a number: ") + text);
    return n;
}

// --- Running a test ---

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_pending = 0;
const int PassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void passOn(int sig)
{
    if (g_child > 0)
        kill(pid_t(g_child), sig);
    else
        g_pending = sig;
}

// Removes the folder, also where a test left a folder without write permission in it.
void removeAll(const std::filesystem::path &dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec)
        return;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
    if (ec)
        std::fprintf(stderr, "pakmule_launch: cannot remove %s: %s\n", dir.c_str(),
                     ec.message().c_str());
}

// Kills every child of this process; the processes a test leaves behind become children of
// this one when their own parents end.
void killChildren()
{
    const pid_t self = getpid();
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *f = std::fopen(path, "re");
        if (!f)
            continue;
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const char *close = std::strrchr(buf, ')');
        int ppid = 0;
        if (close && std::sscanf(close + 1, " %*c %d", &ppid) == 1 && ppid == self)
            kill(pid_t(pid), SIGKILL);
    }
    closedir(proc);
}

void endTheRest()
{
    for (;;) {
        killChildren();
        const pid_t p = waitpid(-1, nullptr, WNOHANG);
        if (p < 0 && errno == ECHILD)
            return;
        if (p == 0)
            usleep(5000); // still ending
    }
}

[[noreturn]] void endLike(int status)
{
    if (WIFEXITED(status))
        std::exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // The program's own crash was reported already; this one must not leave a core.
    const rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    std::_Exit(128 + sig);
}

[[noreturn]] void runTest(const std::filesystem::path &scratch, char **argv)
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        failErrno("cannot collect what the test leaves");
    removeAll(scratch);
    std::error_code ec;
    std::filesystem::create_directories(scratch, ec);
    if (ec)
        fail(1, "cannot make " + scratch.string() + ": " + ec.message());
    setenv("TMPDIR", scratch.c_str(), 1);

    sigset_t passed, old;
    sigemptyset(&passed);
    for (int sig : PassedOn)
        sigaddset(&passed, sig);
    sigprocmask(SIG_BLOCK, &passed, &old);
    struct sigaction sa
    {
    };
    sa.sa_handler = passOn;
    sigemptyset(&sa.sa_mask);
    for (int sig : PassedOn)
        sigaction(sig, &sa, nullptr);

    // The program starts with the signal mask and dispositions this process was started with.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &old);
    posix_spawnattr_setsigdefault(&attr, &passed);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int err = posix_spawnp(&child, argv[0], nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        removeAll(scratch);
        errno = err;
        fail(127, std::string("cannot run ") + argv[0] + ": " + std::strerror(err));
    }
    g_child = child;
    if (g_pending)
        kill(child, g_pending);
    sigprocmask(SIG_SETMASK, &old, nullptr);

    // Waits for any child, so that what the test leaves behind is reaped as soon as it ends.
    int status = 0;
    for (;;) {
        int s = 0;
        const pid_t p = waitpid(-1, &s, 0);
        if (p == child) {
            status = s;
            break;
        }
        if (p < 0 && errno != EINTR)
            fail(1, std::string("lost the test: ") + std::strerror(errno));
    }
    endTheRest();
    removeAll(scratch);
    endLike(status);
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    const char *scratch = nullptr;
    pid_t parent = 0;
    auto arg = [&](const char *option) {
        if (i + 1 >= argc)
            fail(Usage, std::string(option) + " needs a value");
        return argv[++i];
    };
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char *o = argv[i];
        if (!std::strcmp(o, "--scratch")) {
            scratch = arg(o);
        } else if (!std::strcmp(o, "--own-net")) {
            ownNet();
        } else if (!std::strcmp(o, "--private-mounts")) {
            privateMounts();
        } else if (!std::strcmp(o, "--no-privileges")) {
            noPrivileges();
        } else if (!std::strcmp(o, "--read-only")) {
            readOnly(arg(o), nullptr);
        } else if (!std::strcmp(o, "--read-only-keep")) {
            const char *path = arg(o);
            readOnly(path, arg(o));
        } else if (!std::strcmp(o, "--tmpfs")) {
            const char *dir = arg(o);
            if (mount("tmpfs", dir, "tmpfs", 0, arg(o)) != 0)
                failErrno(std::string("no tmpfs on ") + dir);
        } else if (!std::strcmp(o, "--chdir")) {
            const char *dir = arg(o);
            if (chdir(dir) != 0)
                failErrno(std::string("cannot enter ") + dir);
        } else if (!std::strcmp(o, "--write")) {
            const char *name = arg(o);
            writeNew(name, fromHex(arg(o)));
        } else if (!std::strcmp(o, "--fill")) {
            fill(number(arg(o)));
        } else if (!std::strcmp(o, "--file-size-limit")) {
            fileSizeLimit(number(arg(o)));
        } else if (!std::strcmp(o, "--parent")) {
            parent = pid_t(number(arg(o)));
        } else {
            fail(Usage, std::string("unknown step ") + o);
        }
    }
    if (i + 1 >= argc)
        fail(Usage, "usage: pakmule_launch [STEP...] -- PROGRAM [ARG...]");
    char **program = argv + i + 1;
    if (scratch)
        runTest(scratch, program);
    if (parent)
        dieWithParent(parent);
    execvp(program[0], program);
    fail(127, std::string("cannot run ") + program[0] + ": " + std::strerror(errno));
}
