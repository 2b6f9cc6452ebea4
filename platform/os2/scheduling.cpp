#include "platform/os2/os2host.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Linux keeps a nice value per thread, so a thread's OS/2 priority maps onto its own nice:
// regular class level 0 is the nice of the process (its main thread), +31 the highest
// priority the host allows (nice -20, or the RLIMIT_NICE floor for a user without the right
// to go that far), -31 nice 19, linear in between. Idle time is SCHED_IDLE; time critical is
// round-robin real time at priorities 1 to 49 (levels 0 to +31), which needs privilege.
// A foreground server is treated as the top of the regular class.

namespace {

constexpr int kNiceTop = -20;
constexpr int kNiceBottom = 19;
constexpr int kRealTimeTop = 49;

int processNice()
{
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, id_t(getpid()));
    return errno ? 0 : n;
}

int niceForLevel(int level, int base, int top)
{
    if (level >= 0)
        return base - int(std::lround(level * double(base - top) / PRTYD_MAXIMUM));
    return base + int(std::lround(-level * double(kNiceBottom - base) / PRTYD_MAXIMUM));
}

int levelForNice(int nice, int base)
{
    if (nice <= base) {
        return base == kNiceTop
                ? 0
                : int(std::lround((base - nice) * double(PRTYD_MAXIMUM) / (base - kNiceTop)));
    }
    return base == kNiceBottom
            ? 0
            : -int(std::lround((nice - base) * double(PRTYD_MAXIMUM) / (kNiceBottom - base)));
}

bool refused(int err)
{
    return err == EPERM || err == EACCES;
}

APIRET setPolicy(pid_t tid, int policy, int priority)
{
    if (sched_getscheduler(tid) == policy && policy != SCHED_RR)
        return NO_ERROR;
    sched_param p {};
    p.sched_priority = priority;
    if (sched_setscheduler(tid, policy, &p) == 0)
        return NO_ERROR;
    const int err = errno;
    if (refused(err))
        return ERROR_ACCESS_DENIED;
    return err == ESRCH ? ERROR_INVALID_THREADID : os2host::fromErrno(err);
}

APIRET setNice(pid_t tid, int nice)
{
    if (setpriority(PRIO_PROCESS, id_t(tid), nice) == 0)
        return NO_ERROR;
    const int err = errno;
    if (refused(err))
        return ERROR_ACCESS_DENIED;
    return err == ESRCH ? ERROR_INVALID_THREADID : os2host::fromErrno(err);
}

APIRET setRegular(pid_t tid, int level)
{
    if (APIRET rc = setPolicy(tid, SCHED_OTHER, 0))
        return rc;
    const int base = processNice();
    APIRET rc = setNice(tid, niceForLevel(level, base, kNiceTop));
    if (rc != ERROR_ACCESS_DENIED || level <= 0)
        return rc;
    // Without the right to reach -20 the scale ends where this user's limit does.
    rlimit limit;
    if (getrlimit(RLIMIT_NICE, &limit) != 0)
        return rc;
    const long floor = 20 - long(limit.rlim_cur > 40 ? 40 : limit.rlim_cur);
    if (floor >= base || floor <= kNiceTop)
        return rc;
    return setNice(tid, niceForLevel(level, base, int(floor)));
}

APIRET setTimeCritical(pid_t tid, int level)
{
    const int clamped = level < 0 ? 0 : level;
    return setPolicy(tid, SCHED_RR, 1 + int(std::lround(clamped * (kRealTimeTop - 1.0) / 31)));
}

} // namespace

namespace os2host {

ULONG currentThreadId()
{
    return ULONG(gettid());
}

} // namespace os2host

APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG id)
{
    if (scope > PRTYS_THREAD)
        return ERROR_INVALID_SCOPE;
    if (ulClass > PRTYC_FOREGROUNDSERVER)
        return ERROR_INVALID_PCLASS;
    if (delta < PRTYD_MINIMUM || delta > PRTYD_MAXIMUM)
        return ERROR_INVALID_PDELTA;
    if (scope != PRTYS_THREAD)
        return ERROR_NOT_SUPPORTED;

    const pid_t tid = id == 0 ? gettid() : pid_t(id);
    // Only threads of this process: the same number may name any process of the host.
    if (tid <= 0 || syscall(SYS_tgkill, getpid(), tid, 0) != 0)
        return ERROR_INVALID_THREADID;

    ULONG cls = ulClass;
    LONG level = delta;
    if (cls == PRTYC_NOCHANGE) {
        // The delta then moves the thread within the class it has.
        const int policy = sched_getscheduler(tid);
        if (policy < 0)
            return ERROR_INVALID_THREADID;
        if (policy == SCHED_IDLE)
            return NO_ERROR;
        if (policy == SCHED_RR || policy == SCHED_FIFO) {
            sched_param p {};
            sched_getparam(tid, &p);
            cls = PRTYC_TIMECRITICAL;
            level += LONG(std::lround((p.sched_priority - 1) * 31.0 / (kRealTimeTop - 1)));
        } else {
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, id_t(tid));
            if (errno)
                return ERROR_INVALID_THREADID;
            cls = PRTYC_REGULAR;
            level += levelForNice(nice, processNice());
        }
        level = level < PRTYD_MINIMUM   ? PRTYD_MINIMUM
                : level > PRTYD_MAXIMUM ? PRTYD_MAXIMUM
                                        : level;
    }

    switch (cls) {
    case PRTYC_IDLETIME:
        return setPolicy(tid, SCHED_IDLE, 0);
    case PRTYC_TIMECRITICAL:
        return setTimeCritical(tid, level);
    case PRTYC_FOREGROUNDSERVER:
        return setRegular(tid, PRTYD_MAXIMUM);
    default:
        return setRegular(tid, level);
    }
}

APIRET DosSleep(ULONG msec)
{
    if (msec == 0) {
        sched_yield();
        return NO_ERROR;
    }
    timespec left {time_t(msec / 1000), long(msec % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
    return NO_ERROR;
}
