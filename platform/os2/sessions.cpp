#include "platform/os2/os2_p.h"
#include "platform/os2/os2host.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/close_range.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

// A session is a host process. Related (child) sessions run in a process group of their own
// and die with this process (parent-death signal; DosStopSession at shutdown). Independent
// sessions get a session of their own and live on. One long-lived thread starts every child
// and reaps it when it ends, so none stays a zombie. A session's end is reported into the
// termination queue that was open under its TermQ name in this process when it started (or,
// if none was open then, when it ends); with no such queue the report is dropped.

#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr auto kKillWait = std::chrono::milliseconds(5000);
constexpr auto kStartSpin = std::chrono::milliseconds(2);
// How often the log blocks of running sessions are checked against their limit.
constexpr auto kLogCheck = std::chrono::milliseconds(250);

// Offsets of the record's fields as the published 32-bit layout has them; Length tells which
// of them the caller filled in.
constexpr USHORT kThroughTermQ = 24;
constexpr USHORT kThroughEnvironment = 28;
constexpr USHORT kThroughInheritOpt = 30;
constexpr USHORT kThroughPgmControl = 42;
constexpr USHORT kThroughObjectBuffLen = 60;
constexpr size_t kEnvironmentLimit = 65536;

struct Session
{
    ULONG id = 0;
    pid_t pid = 0;
    int pidfd = -1;
    bool related = false;
    bool ended = false;
    std::string termQName;
    std::weak_ptr<os2internal::Queue> termQ;
    const os2internal::Queue *termQId = nullptr; // identity only, never followed
    bool termQBound = false;
    os2internal::LogBlock log; // invisible sessions: the block that receives their output
};

// Everything the child needs, prepared before it exists. Until it has executed the program it
// shares this process's memory (vfork), so it makes raw system calls only; a failure goes back
// through errorFd, which closes by itself when the program starts.
struct ChildPlan
{
    const char *path;
    char *const *argv;
    char *const *envp;
    bool related;
    bool invisible;
    int outputFd; // an invisible session's output; -1 for none
    pid_t parent;
    int errorFd;
};

struct SpawnRequest
{
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool related = false;
    bool invisible = false;
    std::string logPath;
    std::string termQName;
    std::weak_ptr<os2internal::Queue> termQ;
    bool termQBound = false;
    // Filled by the session thread; done last.
    APIRET rc = NO_ERROR;
    ULONG id = 0;
    pid_t pid = 0;
    std::atomic<bool> done {false};
};

struct Sessions
{
    std::mutex mutex; // guards the sessions; held while a child is started and while one is reaped
    std::condition_variable ended;
    std::map<ULONG, std::shared_ptr<Session>> live;
    ULONG nextId = 1;
    bool stopping = false;

    std::mutex requestMutex;
    std::condition_variable requestDone;
    std::deque<SpawnRequest *> requests;
    bool threadRunning = false;
    int wakeFd = -1; // tells the session thread that a request waits
};

Sessions &sessions()
{
    // Never destroyed: the session thread may still report while the program exits.
    static Sessions *s = new Sessions;
    return *s;
}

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

// Raw system calls only: neither the C library's nor a sanitizer's bookkeeping may run in
// memory that the parent still uses.
[[noreturn]] NO_SANITIZE void childMain(const ChildPlan &plan)
{
    const KernelSigaction dfl {SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    if (plan.related) {
        if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            childFail(plan, errno);
        // The parent may have ended just before: then nothing would end this child.
        if (syscall(SYS_getppid) != plan.parent)
            childFail(plan, ESRCH);
        syscall(SYS_setpgid, 0, 0);
    } else {
        syscall(SYS_setsid);
    }
    if (plan.invisible) {
        // No terminal input; the output goes to the log, or nowhere when there is none.
        const long in = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0)
            standardStream(int(in), 0);
        long out = plan.outputFd;
        if (out < 0)
            out = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
        if (out >= 0) {
            standardStream(int(out), 1);
            standardStream(int(out), 2);
        }
    }
    // Nothing of ours but the standard streams goes on into the program (queue name locks,
    // files opened without close-on-exec by anyone in this process).
    syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, plan.path, plan.argv, plan.envp);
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

USHORT resultCode(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED)
        return USHORT(info.si_status & 0xFF);
    // Apart from every exit code, so that a reader can tell which of the two ended it.
    return USHORT(SESSION_SIGNALLED + (info.si_status & 0x7F));
}

// Names a session in the log; two copies of the program may write into the same log.
std::string logTag(ULONG id)
{
    return '[' + std::to_string(getpid()) + ':' + (id ? std::to_string(id) : "-") + ']';
}

std::string notStartedText(APIRET rc, int err)
{
    std::string text = "not started: error " + std::to_string(rc);
    if (const char *desc = err ? strerrordesc_np(err) : nullptr)
        text += std::string(" (") + desc + ')';
    return text;
}

void report(const std::shared_ptr<Session> &session, USHORT code)
{
    if (session->termQName.empty())
        return;
    std::weak_ptr<os2internal::Queue> target = session->termQ;
    if (!session->termQBound)
        target = os2internal::findOpenQueue(session->termQName);
    const USHORT data[2] = {USHORT(session->id), code};
    os2internal::writeElement(target, 0, data, sizeof data, 0);
}

// Under the sessions' mutex: takes the status of a child that has ended; false while it runs
// or when another thread has taken it already.
bool reapIfEnded(Sessions &s, Session &session, USHORT &code)
{
    if (session.ended)
        return false;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    while ((r = waitid(P_PID, id_t(session.pid), &info, WEXITED | WNOHANG)) != 0
           && errno == EINTR) { }
    if (r == 0 && info.si_pid == 0)
        return false;
    code = r == 0 ? resultCode(info) : SESSION_END_UNKNOWN;
    if (session.log.fd >= 0)
        os2internal::endLogBlock(session.log,
                                 r == 0 ? os2internal::endText(info.si_code, info.si_status)
                                        : std::string("end not known"));
    session.ended = true;
    s.live.erase(session.id);
    if (session.pidfd >= 0) {
        close(session.pidfd);
        session.pidfd = -1;
    }
    return true;
}

void collect(Sessions &s, const std::shared_ptr<Session> &session)
{
    USHORT code = 0;
    bool ended;
    {
        std::lock_guard lock(s.mutex);
        ended = reapIfEnded(s, *session, code);
    }
    if (ended) {
        s.ended.notify_all();
        report(session, code);
    }
}

// Where the host offers no pidfd, a thread per session waits for its end.
void waitForEnd(std::shared_ptr<Session> session)
{
    // Waiting without reaping keeps the process id taken while DosStopSession may signal it.
    siginfo_t info;
    while (waitid(P_PID, id_t(session->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
    collect(sessions(), session);
}

// Runs on the session thread, under the sessions' mutex.
void spawn(Sessions &s, SpawnRequest &req)
{
    if (req.related && s.stopping) {
        // The program is ending: no new child sessions.
        req.rc = ERROR_ACCESS_DENIED;
        return;
    }
    ULONG id = 0;
    for (ULONG tries = 0; tries < 0xFFFF; ++tries) {
        const ULONG candidate = s.nextId;
        s.nextId = s.nextId == 0xFFFF ? 1 : s.nextId + 1;
        if (!s.live.count(candidate)) {
            id = candidate;
            break;
        }
    }
    if (id == 0) {
        req.rc = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }

    std::vector<char *> argv;
    for (std::string &a : req.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : req.env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    os2internal::LogBlock log;
    if (req.invisible) {
        std::vector<std::string> commandLine = req.args;
        commandLine[0] = req.path;
        log = os2internal::beginLogBlock(req.logPath, logTag(id), commandLine);
    }
    const auto fail = [&](APIRET rc, int err) {
        req.rc = rc;
        os2internal::endLogBlock(log, notStartedText(rc, err));
    };

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(os2host::fromErrno(errno), errno);
        return;
    }
    for (int &fd : pipeFds) {
        // With this program's own standard streams closed the pipe could get their numbers,
        // which the child gives to the program.
        if (fd <= 2) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (moved >= 0) {
                close(fd);
                fd = moved;
            }
        }
    }
    const ChildPlan plan {req.path.c_str(), argv.data(), envp.data(), req.related,
                          req.invisible,    log.fd,      getpid(),    pipeFds[1]};
    // The program starts without copying this process, and this thread resumes only once the
    // child has executed it or given up, so a failure is known before the call returns.
    const pid_t pid = startChild(plan);
    const int forkErr = errno;
    close(pipeFds[1]);
    int execErr = 0;
    ssize_t n = 0;
    if (pid > 0) {
        while ((n = read(pipeFds[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) { }
    }
    close(pipeFds[0]);
    if (pid < 0) {
        fail(os2host::fromErrno(forkErr), forkErr);
        return;
    }
    if (n == ssize_t(sizeof execErr)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        fail(execErr == ENOENT ? ERROR_FILE_NOT_FOUND : os2host::fromErrno(execErr), execErr);
        return;
    }

    auto session = std::make_shared<Session>();
    session->id = id;
    session->pid = pid;
    session->related = req.related;
    session->termQName = req.termQName;
    session->termQ = req.termQ;
    session->termQId = req.termQ.lock().get();
    session->termQBound = req.termQBound;
    session->log = log;
    session->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (session->pidfd >= 0) {
        fcntl(session->pidfd, F_SETFD, FD_CLOEXEC);
    } else {
        try {
            std::thread(waitForEnd, session).detach();
        } catch (...) {
            // Without a waiter nobody would notice the end: take the session back.
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
            fail(ERROR_NOT_ENOUGH_MEMORY, 0);
            return;
        }
    }
    s.live[id] = std::move(session);
    req.id = id;
    req.pid = pid;
    req.rc = NO_ERROR;
}

void serveRequests(Sessions &s)
{
    uint64_t count;
    while (read(s.wakeFd, &count, sizeof count) < 0 && errno == EINTR) { }
    for (;;) {
        SpawnRequest *req;
        {
            std::lock_guard lock(s.requestMutex);
            if (s.requests.empty())
                return;
            req = s.requests.front();
            s.requests.pop_front();
        }
        {
            std::lock_guard lock(s.mutex);
            spawn(s, *req);
        }
        {
            // The caller may return the moment it sees done: req is not touched after this.
            std::lock_guard lock(s.requestMutex);
            req->done.store(true, std::memory_order_release);
        }
        s.requestDone.notify_all();
    }
}

// Children are started from this one long-lived thread: the parent-death signal follows the
// thread that started a child, and a caller's thread may end long before its session does.
// The same thread notices each end through the child's pidfd and reports it.
void sessionThread()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    Sessions &s = sessions();
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Session>> watched;
    for (;;) {
        fds.assign(1, pollfd {s.wakeFd, POLLIN, 0});
        watched.clear();
        bool logging = false;
        {
            std::lock_guard lock(s.mutex);
            for (auto &[id, session] : s.live) {
                if (session->log.fd >= 0) {
                    // A program that goes on printing is cut back while it runs.
                    os2internal::limitLogBlock(session->log);
                    logging = true;
                }
                if (session->pidfd >= 0) {
                    fds.push_back({session->pidfd, POLLIN, 0});
                    watched.push_back(session);
                }
            }
        }
        const int timeout = logging ? int(kLogCheck.count()) : -1;
        if (poll(fds.data(), nfds_t(fds.size()), timeout) < 0)
            continue;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents)
                collect(s, watched[i - 1]);
        }
        if (fds[0].revents)
            serveRequests(s);
    }
}

APIRET runRequest(SpawnRequest &req)
{
    Sessions &s = sessions();
    {
        std::lock_guard lock(s.requestMutex);
        if (!s.threadRunning) {
            s.wakeFd = eventfd(0, EFD_CLOEXEC);
            if (s.wakeFd < 0)
                return os2host::fromErrno(errno);
            try {
                std::thread(sessionThread).detach();
            } catch (...) {
                close(s.wakeFd);
                s.wakeFd = -1;
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            s.threadRunning = true;
        }
        s.requests.push_back(&req);
    }
    const uint64_t one = 1;
    while (write(s.wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    // A start takes well under a millisecond, and waking a sleeping thread costs a good part of
    // that; so look for the answer for a short while before going to sleep for it.
    const auto spinEnd = std::chrono::steady_clock::now() + kStartSpin;
    for (unsigned i = 1; !req.done.load(std::memory_order_acquire); ++i) {
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() > spinEnd) {
                std::unique_lock lock(s.requestMutex);
                s.requestDone.wait(lock, [&] { return req.done.load(); });
                break;
            }
            sched_yield();
        }
    }
    return req.rc;
}

// The folder of this executable; it cannot change while the process runs.
const std::string &exeDir()
{
    static const std::string dir = [] {
        char buf[4096];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return std::string();
        std::string path(buf, size_t(n));
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
    }();
    return dir;
}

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

APIRET findProgram(const std::string &name, std::string &path)
{
    if (name.empty() || name == "." || name == "..")
        return ERROR_FILE_NOT_FOUND;
    if (os2internal::isDrivePath(name)) {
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

    bool denied = false;
    const auto tryDir = [&](std::string_view dir) {
        std::string candidate = std::string(dir) + '/' + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return false;
        if (faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) {
            denied = true;
            return false;
        }
        path = std::move(candidate);
        return true;
    };

    std::string list;
    if (const char *env = std::getenv("PATH")) {
        list = env;
    } else {
        const size_t n = confstr(_CS_PATH, nullptr, 0);
        list.resize(n);
        if (n)
            confstr(_CS_PATH, list.data(), n);
        list.resize(list.empty() ? 0 : list.size() - 1);
    }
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
    for (const std::string &dir : os2host::companionDirs()) {
        if (tryDir(dir))
            return NO_ERROR;
    }
    return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

void noteObject(const STARTDATA &sd, const std::string &name)
{
    // The record's object buffer receives the name of what kept the session from starting.
    if (sd.Length < kThroughObjectBuffLen || !sd.ObjectBuffer || sd.ObjectBuffLen == 0)
        return;
    const size_t n = std::min<size_t>(name.size(), sd.ObjectBuffLen - 1);
    std::memcpy(sd.ObjectBuffer, name.data(), n);
    sd.ObjectBuffer[n] = '\0';
}

} // namespace

namespace os2internal {

void sessionsReportingTo(const Queue *queue, std::vector<WatchedSession> &out)
{
    Sessions &s = sessions();
    std::lock_guard lock(s.mutex);
    for (auto &[id, session] : s.live) {
        if (session->termQBound && session->termQId == queue && session->pidfd >= 0) {
            const int fd = fcntl(session->pidfd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0)
                out.push_back({id, fd});
        }
    }
}

void collectSession(ULONG id)
{
    Sessions &s = sessions();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.live.find(id);
        if (it == s.live.end())
            return;
        session = it->second;
    }
    collect(s, session);
}

} // namespace os2internal

namespace os2host {

std::vector<std::string> companionDirs()
{
    const std::string &dir = exeDir();
    if (dir.empty())
        return {};
    const size_t slash = dir.rfind('/');
    const std::string up
            = slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
    return {dir + "/companions", up + "/lib/pakmule/companions"};
}

} // namespace os2host

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    if (pidSession)
        *pidSession = 0;
    if (ppid)
        *ppid = 0;
    if (!psd || psd->Length < kThroughTermQ || psd->Length > kThroughObjectBuffLen)
        return ERROR_INVALID_PARAMETER;
    const STARTDATA &sd = *psd;
    if (sd.Related != SSF_RELATED_INDEPENDENT && sd.Related != SSF_RELATED_CHILD)
        return ERROR_SMG_INVALID_RELATED_OPT;
    if (sd.FgBg != SSF_FGBG_FORE && sd.FgBg != SSF_FGBG_BACK)
        return ERROR_INVALID_PARAMETER;
    if (sd.TraceOpt != SSF_TRACEOPT_NONE)
        return ERROR_NOT_SUPPORTED;
    const USHORT inherit
            = sd.Length >= kThroughInheritOpt ? sd.InheritOpt : USHORT(SSF_INHERTOPT_SHELL);
    if (inherit != SSF_INHERTOPT_SHELL && inherit != SSF_INHERTOPT_PARENT)
        return ERROR_INVALID_PARAMETER;
    // Without a program the original would start a command shell; nothing here runs a shell.
    if (!sd.PgmName || !*sd.PgmName)
        return ERROR_INVALID_PARAMETER;

    SpawnRequest req;
    req.related = sd.Related == SSF_RELATED_CHILD;
    req.invisible = sd.Length >= kThroughPgmControl && (sd.PgmControl & SSF_CONTROL_INVISIBLE);
    // Only invisible sessions log: a visible one shows its output where this program's goes,
    // and an independent one may outlive the program and with it the log's bounds.
    if (req.invisible)
        req.logPath = os2host::sessionLogPath();

    const std::string name(sd.PgmName);
    req.args.push_back(name);
    if (sd.PgmInputs) {
        for (std::string &a :
             os2host::splitCommandLine(reinterpret_cast<const char *>(sd.PgmInputs)))
            req.args.push_back(std::move(a));
    }
    if (APIRET rc = findProgram(name, req.path)) {
        noteObject(sd, name);
        if (req.invisible) {
            os2internal::LogBlock log
                    = os2internal::beginLogBlock(req.logPath, logTag(0), req.args);
            const int err = rc == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
            os2internal::endLogBlock(log, notStartedText(rc, err));
        }
        return rc;
    }

    const BYTE *block = sd.Length >= kThroughEnvironment ? sd.Environment : nullptr;
    if (block) {
        // "NAME=value\0...\0\0", as the original passes an environment.
        size_t i = 0;
        while (block[i]) {
            const char *entry = reinterpret_cast<const char *>(block + i);
            const size_t len = strnlen(entry, kEnvironmentLimit - i);
            if (i + len >= kEnvironmentLimit)
                return ERROR_BAD_ENVIRONMENT;
            if (std::memchr(entry, '=', len))
                req.env.emplace_back(entry, len);
            i += len + 1;
            if (i >= kEnvironmentLimit)
                return ERROR_BAD_ENVIRONMENT;
        }
    } else {
        // Both inherit options give this program's environment: there is no separate shell
        // environment on this host.
        for (char **e = environ; e && *e; ++e)
            req.env.emplace_back(*e);
    }

    if (sd.TermQ) {
        if (APIRET rc = os2internal::normaliseQueueName(reinterpret_cast<const char *>(sd.TermQ),
                                                        req.termQName))
            return rc;
        req.termQ = os2internal::findOpenQueue(req.termQName);
        req.termQBound = !req.termQ.expired();
    }

    if (APIRET rc = runRequest(req)) {
        noteObject(sd, req.path);
        return rc;
    }
    if (pidSession)
        *pidSession = req.id;
    if (ppid)
        *ppid = PID(req.pid);
    return NO_ERROR;
}

APIRET DosStopSession(ULONG scope, ULONG idSession)
{
    if (scope != STOP_SESSION_SPECIFIED && scope != STOP_SESSION_ALL)
        return ERROR_INVALID_PARAMETER;
    if (scope == STOP_SESSION_SPECIFIED && idSession == 0)
        return ERROR_SMG_INVALID_SESSION_ID;

    Sessions &s = sessions();
    std::unique_lock lock(s.mutex);
    std::vector<std::shared_ptr<Session>> targets;
    if (scope == STOP_SESSION_ALL) {
        s.stopping = true;
        for (auto &[id, session] : s.live) {
            if (session->related)
                targets.push_back(session);
        }
    } else {
        auto it = s.live.find(idSession);
        // Only child sessions can be stopped; independent ones are not this program's to end.
        if (it == s.live.end() || !it->second->related)
            return ERROR_SMG_SESSION_NOT_FOUND;
        targets.push_back(it->second);
    }

    // The mutex keeps every target unreaped while it is signalled, so its process id (and
    // group) cannot have been reused.
    auto signalAll = [&](int sig) {
        for (auto &t : targets) {
            if (!t->ended) {
                kill(-t->pid, sig);
                kill(t->pid, sig);
            }
        }
    };
    auto allEnded = [&] {
        for (auto &t : targets) {
            if (!t->ended)
                return false;
        }
        return true;
    };
    signalAll(SIGTERM);
    if (!s.ended.wait_for(lock, kStopGrace, allEnded)) {
        signalAll(SIGKILL);
        s.ended.wait_for(lock, kKillWait, allEnded);
    }
    return NO_ERROR;
}
