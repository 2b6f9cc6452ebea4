// Who deletes a thread object, and when: itself after its body when nobody waits, the wait
// when FreeOnTerminate is set, nobody otherwise; each object exactly once and never touched
// after (the sanitizer builds see a touch of a deleted object).
#include "platform/classlib/tthread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

class Body : public TThread
{
public:
    Body(int *destroyed, bool holdUntilReleased) : m_destroyed(destroyed)
    {
        m_released.store(!holdUntilReleased);
    }
    ~Body() override { ++*m_destroyed; }

    void release() { m_released.store(true); }
    long tid() const { return m_tid.load(); }

protected:
    void Execute() override
    {
        m_tid.store(long(syscall(SYS_gettid)));
        // Bounded: a test that never releases fails on its own checks instead of hanging.
        for (int i = 0; i < 2000 && !m_released.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SetReturnValue(kResult);
    }

public:
    static constexpr ULONG kResult = 4711;

private:
    int *m_destroyed;
    std::atomic<bool> m_released {false};
    std::atomic<long> m_tid {0};
};

// True once the body's thread has gone, i.e. whatever it queued on its way out is queued.
// Runs no events, so nothing queued runs meanwhile.
bool threadGone(const Body &t)
{
    long tid = 0;
    for (int i = 0; i < 2000 && (tid = t.tid()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const QString task = QStringLiteral("/proc/self/task/%1").arg(tid);
    for (int i = 0; i < 2000; ++i) {
        if (tid != 0 && !QFileInfo::exists(task))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

enum class Wait { BeforeTheEnd, AfterTheEnd, Never };

} // namespace

Q_DECLARE_METATYPE(Wait)

class tst_TThread : public QObject
{
    Q_OBJECT

private slots:
    void deletion_data()
    {
        QTest::addColumn<bool>("freeOnTerminate");
        QTest::addColumn<Wait>("wait");
        QTest::newRow("frees itself, waited for while it runs") << true << Wait::BeforeTheEnd;
        QTest::newRow("frees itself, waited for after its end") << true << Wait::AfterTheEnd;
        QTest::newRow("frees itself, nobody waits") << true << Wait::Never;
        QTest::newRow("kept, waited for while it runs") << false << Wait::BeforeTheEnd;
        QTest::newRow("kept, waited for after its end") << false << Wait::AfterTheEnd;
    }
    void deletion()
    {
        QFETCH(bool, freeOnTerminate);
        QFETCH(Wait, wait);
        int destroyed = 0;
        auto *t = new Body(&destroyed, wait == Wait::BeforeTheEnd);
        t->SetFreeOnTerminate(freeOnTerminate);

        if (wait == Wait::Never) {
            t->Resume();
            QTRY_COMPARE_WITH_TIMEOUT(destroyed, 1, 10000);
            return;
        }
        if (wait == Wait::AfterTheEnd) {
            t->Resume();
            // A self-deletion the body queued is still pending.
            QVERIFY(threadGone(*t));
            QVERIFY(t->Finished());
        } else {
            // Released from within the wait, which keeps events flowing.
            QTimer::singleShot(0, [t] { t->release(); });
        }
        QCOMPARE(t->WaitFor(), Body::kResult);
        QCOMPARE(destroyed, freeOnTerminate ? 1 : 0);

        // Whatever the body queued runs now, against an object the wait may have deleted.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(destroyed, freeOnTerminate ? 1 : 0);
        if (!freeOnTerminate) {
            QVERIFY(t->Finished());
            delete t;
            QCOMPARE(destroyed, 1);
        }
    }
};

QTEST_GUILESS_MAIN(tst_TThread)
#include "tst_tthread.moc"
