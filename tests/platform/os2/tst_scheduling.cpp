#include "platform/os2/os2host.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

int niceOf(ULONG tid)
{
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, id_t(tid));
    return errno ? 1000 : n;
}

// Runs f on a thread of its own, so priority changes never stick to the test's thread.
template<typename F>
void onThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

class TestScheduling : public QObject
{
    Q_OBJECT

private slots:
    void badArguments_data();
    void badArguments();
    void regularLevels();
    void idleAndBack();
    void threadIds();
    void sleep();
};

void TestScheduling::badArguments_data()
{
    QTest::addColumn<uint>("scope");
    QTest::addColumn<uint>("cls");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("foreignId");
    QTest::addColumn<uint>("rc");
    QTest::newRow("scope") << 3u << uint(PRTYC_REGULAR) << 0 << false << uint(ERROR_INVALID_SCOPE);
    QTest::newRow("class") << uint(PRTYS_THREAD) << 5u << 0 << false << uint(ERROR_INVALID_PCLASS);
    QTest::newRow("delta above") << uint(PRTYS_THREAD) << uint(PRTYC_REGULAR) << 32 << false
                                 << uint(ERROR_INVALID_PDELTA);
    QTest::newRow("delta below") << uint(PRTYS_THREAD) << uint(PRTYC_REGULAR) << -32 << false
                                 << uint(ERROR_INVALID_PDELTA);
    QTest::newRow("another process's thread") << uint(PRTYS_THREAD) << uint(PRTYC_REGULAR) << 0
                                              << true << uint(ERROR_INVALID_THREADID);
    QTest::newRow("process scope") << uint(PRTYS_PROCESS) << uint(PRTYC_REGULAR) << 0 << false
                                   << uint(ERROR_NOT_SUPPORTED);
}

void TestScheduling::badArguments()
{
    QFETCH(uint, scope);
    QFETCH(uint, cls);
    QFETCH(int, delta);
    QFETCH(bool, foreignId);
    QFETCH(uint, rc);
    // The parent process exists, and its id is no thread of this one.
    const ULONG id = foreignId ? ULONG(getppid()) : 0;
    onThread([&] { QCOMPARE(uint(DosSetPriority(scope, cls, delta, id)), rc); });
}

void TestScheduling::regularLevels()
{
    const int base = getpriority(PRIO_PROCESS, id_t(getpid()));
    onThread([&] {
        const ULONG tid = os2host::currentThreadId();
        // The runner's default level, then its raised one.
        QCOMPARE(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, tid), NO_ERROR);
        QCOMPARE(niceOf(tid), base);
        const APIRET raised = DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, PRTYD_MAXIMUM, tid);
        if (raised == NO_ERROR) {
            QVERIFY(niceOf(tid) < base);
            if (geteuid() == 0)
                QCOMPARE(niceOf(tid), -20);
        } else {
            // Refused by the host: reported, and nothing changed.
            QCOMPARE(raised, ERROR_ACCESS_DENIED);
            QCOMPARE(niceOf(tid), base);
        }
        // Lowering is always allowed; the middle of the scale lies in between.
        QCOMPARE(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, PRTYD_MINIMUM, 0), NO_ERROR);
        QCOMPARE(niceOf(tid), 19);
        // No class change: the delta moves within the class.
        QCOMPARE(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 0, tid), NO_ERROR);
        QCOMPARE(niceOf(tid), 19);
        const APIRET up = DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 16, tid);
        if (up == NO_ERROR) {
            QVERIFY(niceOf(tid) < 19 && niceOf(tid) > base);
        } else {
            QCOMPARE(up, ERROR_ACCESS_DENIED);
        }
    });
    // Other threads keep their own priority.
    QCOMPARE(niceOf(os2host::currentThreadId()), base);
}

void TestScheduling::idleAndBack()
{
    onThread([&] {
        const ULONG tid = os2host::currentThreadId();
        QCOMPARE(DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, tid), NO_ERROR);
        QCOMPARE(sched_getscheduler(pid_t(tid)), SCHED_IDLE);
        QCOMPARE(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 10, tid), NO_ERROR);
        QCOMPARE(sched_getscheduler(pid_t(tid)), SCHED_IDLE);
        const APIRET back = DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, tid);
        if (back == NO_ERROR)
            QCOMPARE(sched_getscheduler(pid_t(tid)), SCHED_OTHER);
        else
            QCOMPARE(back, ERROR_ACCESS_DENIED);
    });
}

void TestScheduling::threadIds()
{
    const ULONG mine = os2host::currentThreadId();
    QCOMPARE(mine, ULONG(gettid()));
    ULONG other = 0;
    onThread([&] { other = os2host::currentThreadId(); });
    QVERIFY(other != 0 && other != mine);
    // That thread has ended: its id names nothing any more once the kernel has let go of it,
    // which may come a moment after the join.
    QTRY_COMPARE(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, other), ERROR_INVALID_THREADID);
}

void TestScheduling::sleep()
{
    QCOMPARE(DosSleep(0), NO_ERROR);
    QElapsedTimer t;
    t.start();
    QCOMPARE(DosSleep(30), NO_ERROR);
    QVERIFY(t.elapsed() >= 30);
}

QTEST_GUILESS_MAIN(TestScheduling)
#include "tst_scheduling.moc"
