#include "platform/os2/sessions_p.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The program starts without copying this process (vfork), and the caller resumes only once
// the child has executed it or given up, so a failure is known before the start returns.

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace {

// Everything the child needs, prepared before it exists. Until it has executed the program it
// shares this process's memory, so it makes raw system calls only; a failure goes back
// through errorFd, which closes by itself when the program starts.
struct ChildPlan
{
    os2internal::ProcessPlan process;
    pid_t parent;
    int errorFd;
};

// The kernel's own sigaction record (the C library's differs from it).
struct KernelSigaction
{
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

#define NO_SANITIZE __attribute__((no_sanitize("address", "thread", "undefined")))

[[noreturn]] NO_SANITIZE void childFail(const ChildPlan &plan, int err)
{
    syscall(SYS_write, plan.errorFd, &err, sizeof err);
    for (;;)
        syscall(SYS_exit_group, 127);
}

// Makes fd the program's stream number target, also when it already has that number.
NO_SANITIZE void standardStream(int fd, int target)
{
    if (fd == target)
        syscall(SYS_fcntl, fd, F_SETFD, 0);
    else
        syscall(SYS_dup3, fd, target, 0);
}

NO_SANITIZE void hideStreams(int outputFd)
{
    // No terminal input; the output goes to the log, or nowhere when there is none.
    const long in = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0)
        standardStream(int(in), 0);
    long out = outputFd;
    if (out < 0)
        out = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
    if (out >= 0) {
        standardStream(int(out), 1);
        standardStream(int(out), 2);
    }
}

// Raw system calls only: neither the C library's nor a sanitizer's bookkeeping may run in
// memory that the parent still uses.
[[noreturn]] NO_SANITIZE void childMain(const ChildPlan &plan)
{
    const os2internal::ProcessPlan &p = plan.process;
    const KernelSigaction dfl {SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    if (p.related) {
        if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            childFail(plan, errno);
        // The parent may have ended just before: then nothing would end this child.
        if (syscall(SYS_getppid) != plan.parent)
            childFail(plan, ESRCH);
        syscall(SYS_setpgid, 0, 0);
    } else {
        syscall(SYS_setsid);
    }
    if (p.invisible)
        hideStreams(p.outputFd);
    // Nothing of ours but the standard streams goes on into the program (queue name locks,
    // files opened without close-on-exec by anyone in this process).
    syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, p.path, p.argv, p.envp);
    childFail(plan, errno);
}

// Kept apart so that nothing of the caller's frame is live across vfork.
[[gnu::noinline]] pid_t startChild(const ChildPlan &plan)
{
    const pid_t pid = vfork();
    if (pid == 0)
        childMain(plan);
    return pid;
}

// With this program's own standard streams closed a new descriptor could get their numbers,
// which the child gives to the program.
void keepClearOfStandardStreams(int &fd)
{
    if (fd > 2)
        return;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved >= 0) {
        close(fd);
        fd = moved;
    }
}

} // namespace

namespace os2internal {

pid_t spawnProcess(const ProcessPlan &plan, int &err)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        err = errno;
        return -1;
    }
    for (int &fd : pipeFds)
        keepClearOfStandardStreams(fd);
    const pid_t pid = startChild({plan, getpid(), pipeFds[1]});
    const int forkErr = errno;
    close(pipeFds[1]);
    int execErr = 0;
    ssize_t n = 0;
    if (pid > 0) {
        while ((n = read(pipeFds[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) { }
    }
    close(pipeFds[0]);
    if (pid < 0) {
        err = forkErr;
        return -1;
    }
    if (n == ssize_t(sizeof execErr)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        err = execErr;
        return -1;
    }
    err = 0;
    return pid;
}

} // namespace os2internal
