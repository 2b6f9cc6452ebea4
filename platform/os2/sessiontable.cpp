#include "platform/os2/os2host.h"
#include "platform/os2/sessions_p.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A session is a host process. One long-lived thread starts every child, notices each end and
// reaps the child, so none stays a zombie, and reports the end into the termination queue that
// was open under its TermQ name in this process when it started (or, if none was open then,
// when it ends); with no such queue the report is dropped. A queue's reader hears of an end
// only through its queue.

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr auto kKillWait = std::chrono::milliseconds(5000);
constexpr auto kStartSpin = std::chrono::milliseconds(2);
// How often the log blocks of running sessions are checked against their limit.
constexpr auto kLogCheck = std::chrono::milliseconds(250);

struct Session
{
    ULONG id = 0;
    pid_t pid = 0;
    int pidfd = -1; // -1: a thread of its own waits for the end
    bool related = false;
    bool ended = false;
    std::string termQName;
    std::weak_ptr<os2internal::Queue> termQ;
    bool termQBound = false;
    os2internal::LogBlock log; // invisible sessions: the block that receives their output
};

struct Request
{
    os2internal::SessionStart *start;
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
    std::deque<Request *> requests;
    bool threadRunning = false;
    int wakeFd = -1; // tells the session thread that a request waits
};

Sessions &sessions()
{
    // Never destroyed: the session thread may still report while the program exits.
    static Sessions *s = new Sessions;
    return *s;
}

USHORT resultCode(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED)
        return USHORT(info.si_status & 0xFF);
    // Apart from every exit code, so that a reader can tell which of the two ended it.
    return USHORT(SESSION_SIGNALLED + (info.si_status & 0x7F));
}

void report(const Session &session, USHORT code)
{
    if (session.termQName.empty())
        return;
    std::weak_ptr<os2internal::Queue> target = session.termQ;
    if (!session.termQBound)
        target = os2internal::findOpenQueue(session.termQName);
    const USHORT data[2] = {USHORT(session.id), code};
    os2internal::writeElement(target, 0, data, sizeof data, 0);
}

// Under the sessions' mutex: takes the status of a child that has ended and takes it out of
// the table; false while it runs.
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

// The one place where a session's end is noticed: reaped, logged, its waiters woken, reported.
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
        report(*session, code);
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

// Under the sessions' mutex: an id that no live session has; 0 when all are taken.
ULONG freeId(Sessions &s)
{
    for (ULONG tries = 0; tries < 0xFFFF; ++tries) {
        const ULONG candidate = s.nextId;
        s.nextId = s.nextId == 0xFFFF ? 1 : s.nextId + 1;
        if (!s.live.count(candidate))
            return candidate;
    }
    return 0;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts)
{
    std::vector<char *> p;
    p.reserve(texts.size() + 1);
    for (std::string &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// Sets up the watch of a started session's end; false when there can be none.
bool watch(const std::shared_ptr<Session> &session)
{
    session->pidfd = int(syscall(SYS_pidfd_open, session->pid, 0));
    if (session->pidfd >= 0) {
        fcntl(session->pidfd, F_SETFD, FD_CLOEXEC);
        return true;
    }
    try {
        std::thread(waitForEnd, session).detach();
        return true;
    } catch (...) {
        return false;
    }
}

// Runs on the session thread, under the sessions' mutex.
void start(Sessions &s, Request &req)
{
    os2internal::SessionStart &st = *req.start;
    if (st.related && s.stopping) {
        // The program is ending: no new child sessions.
        req.rc = ERROR_ACCESS_DENIED;
        return;
    }
    const ULONG id = freeId(s);
    if (id == 0) {
        req.rc = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }

    os2internal::LogBlock log;
    if (st.invisible) {
        std::vector<std::string> commandLine = st.args;
        commandLine[0] = st.path;
        log = os2internal::beginLogBlock(st.logPath, os2internal::sessionTag(id), commandLine);
    }
    const auto fail = [&](APIRET rc, int err) {
        req.rc = rc;
        os2internal::endLogBlock(log, os2internal::notStartedText(rc, err));
    };

    const std::vector<char *> argv = pointersTo(st.args);
    const std::vector<char *> envp = pointersTo(st.env);
    int err = 0;
    const pid_t pid = os2internal::spawnProcess(
            {st.path.c_str(), argv.data(), envp.data(), st.related, st.invisible, log.fd}, err);
    if (pid < 0) {
        fail(os2host::fromErrno(err), err);
        return;
    }

    auto session = std::make_shared<Session>();
    session->id = id;
    session->pid = pid;
    session->related = st.related;
    session->termQName = st.termQName;
    session->termQ = st.termQ;
    session->termQBound = st.termQBound;
    session->log = log;
    if (!watch(session)) {
        // Without a watch nobody would notice the end: take the session back.
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        fail(ERROR_NOT_ENOUGH_MEMORY, 0);
        return;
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
        Request *req;
        {
            std::lock_guard lock(s.requestMutex);
            if (s.requests.empty())
                return;
            req = s.requests.front();
            s.requests.pop_front();
        }
        {
            std::lock_guard lock(s.mutex);
            start(s, *req);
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
// The same thread notices each end through the child's pidfd.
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

// Under the request mutex.
APIRET ensureSessionThread(Sessions &s)
{
    if (s.threadRunning)
        return NO_ERROR;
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
    return NO_ERROR;
}

void waitUntilDone(Sessions &s, Request &req)
{
    // A start takes well under a millisecond, and waking a sleeping thread costs a good part of
    // that; so look for the answer for a short while before going to sleep for it.
    const auto spinEnd = std::chrono::steady_clock::now() + kStartSpin;
    for (unsigned i = 1; !req.done.load(std::memory_order_acquire); ++i) {
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() > spinEnd) {
                std::unique_lock lock(s.requestMutex);
                s.requestDone.wait(lock, [&] { return req.done.load(); });
                return;
            }
            sched_yield();
        }
    }
}

} // namespace

namespace os2internal {

APIRET startSession(SessionStart &start, ULONG &id, pid_t &pid)
{
    Sessions &s = sessions();
    Request req {&start};
    {
        std::lock_guard lock(s.requestMutex);
        if (APIRET rc = ensureSessionThread(s))
            return rc;
        s.requests.push_back(&req);
    }
    const uint64_t one = 1;
    while (write(s.wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    waitUntilDone(s, req);
    id = req.id;
    pid = req.pid;
    return req.rc;
}

bool stopSessions(bool all, ULONG id)
{
    Sessions &s = sessions();
    std::unique_lock lock(s.mutex);
    std::vector<std::shared_ptr<Session>> targets;
    if (all) {
        s.stopping = true;
        for (auto &[sid, session] : s.live) {
            if (session->related)
                targets.push_back(session);
        }
    } else {
        auto it = s.live.find(id);
        // Only child sessions can be stopped; independent ones are not this program's to end.
        if (it == s.live.end() || !it->second->related)
            return false;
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
    return true;
}

} // namespace os2internal
