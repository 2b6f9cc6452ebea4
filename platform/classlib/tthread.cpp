#include "platform/classlib/tthread.h"

#include "platform/os2/os2host.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

namespace {

// Priority levels as classes and deltas of the OS's scheduler.
struct Level
{
    ULONG cls;
    LONG delta;
};
constexpr Level levels[7] = {
        {PRTYC_IDLETIME, 0},     {PRTYC_REGULAR, PRTYD_MINIMUM},
        {PRTYC_REGULAR, -16},    {PRTYC_REGULAR, 0},
        {PRTYC_REGULAR, 16},     {PRTYC_REGULAR, PRTYD_MAXIMUM},
        {PRTYC_TIMECRITICAL, 0},
};

class Notifier : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

} // namespace

TThread::TThread(bool createSuspended) : m_notifier(std::make_unique<Notifier>())
{
    m_suspended.store(createSuspended);
    m_thread = std::thread([this] { run(); });
}

TThread::~TThread()
{
    // Never destroy a running thread's object from outside: finish the body first.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            if (m_suspended.load()) {
                Terminate();
                Resume();
            }
            m_thread.join();
        }
    }
}

void TThread::Resume()
{
    {
        std::lock_guard lock(m_mutex);
        m_suspended.store(false);
    }
    m_resumed.notify_all();
}

void TThread::SetPriority(int level)
{
    if (level < 0 || level > 6)
        return;
    m_priority.store(level);
    if (m_tid.load() != 0)
        m_priorityResult.store(applyPriority());
}

APIRET TThread::applyPriority()
{
    const Level &l = levels[m_priority.load()];
    return DosSetPriority(PRTYS_THREAD, l.cls, l.delta, m_tid.load());
}

void TThread::run()
{
    {
        std::unique_lock lock(m_mutex);
        m_resumed.wait(lock, [this] { return !m_suspended.load(); });
    }
    m_tid.store(os2host::currentThreadId());
    if (m_priority.load() != 3)
        m_priorityResult.store(applyPriority());
    Execute();
    m_finished.store(true);
    Notifier *n = static_cast<Notifier *>(m_notifier.get());
    emit n->finished();
    if (m_freeOnTerminate.load()) {
        // Freed on the creating thread, never from here: a caller that is about to wait (it
        // runs on that thread) must still find the object alive.
        QMetaObject::invokeMethod(
                n,
                [this] {
                    if (m_freeOnTerminate.load() && !m_waiting.load()) {
                        m_notifier.release()->deleteLater();
                        delete this;
                    }
                },
                Qt::QueuedConnection);
    }
}

ULONG TThread::WaitFor()
{
    m_waiting.store(true);
    const bool freeAfter = m_freeOnTerminate.exchange(false);
    if (m_suspended.load())
        Resume();

    const bool eventThread = QCoreApplication::instance()
            && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (eventThread && !m_finished.load()) {
        QEventLoop loop;
        bool woken = false;
        QObject::connect(
                static_cast<Notifier *>(m_notifier.get()), &Notifier::finished, &loop,
                [&] {
                    woken = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
        if (m_finished.load())
            break;
        loop.exec();
        // A loop that returns unwoken means the application is quitting and will not run
        // nested loops any more; the thread still has to end, so wait for it plainly.
        if (!woken)
            break;
    }
    if (m_thread.joinable())
        m_thread.join();
    const ULONG result = m_returnValue;
    if (freeAfter)
        delete this;
    return result;
}

#include "tthread.moc"
