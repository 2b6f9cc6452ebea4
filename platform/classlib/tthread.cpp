#include "platform/classlib/tthread.h"

#include "platform/os2/os2host.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <sched.h>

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

} // namespace

TThread::TThread(bool) { }

TThread::~TThread()
{
    m_alive->store(false);
    // The object never goes away under a running body.
    std::lock_guard lock(m_startMutex);
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void TThread::Resume()
{
    std::lock_guard lock(m_startMutex);
    if (m_started.exchange(true))
        return;
    m_thread = std::thread([this] { run(); });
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
    m_tid.store(os2host::currentThreadId());
    if (m_priority.load() != 3)
        m_priorityResult.store(applyPriority());
    Execute();

    m_finished.store(true);
    if (QAbstractEventDispatcher *d = m_waker.load())
        d->wakeUp();
    if (m_freeOnTerminate.load() && !m_waiting.load()) {
        // Nobody waits: the object frees itself, on the thread that made it when that thread
        // runs an event loop, so that a caller about to wait still finds it alive.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                    app,
                    [this, alive = m_alive] {
                        if (alive->load() && m_freeOnTerminate.load() && !m_waiting.load())
                            delete this;
                    },
                    Qt::QueuedConnection);
        }
    }
}

ULONG TThread::WaitFor()
{
    m_waiting.store(true);
    const bool freeAfter = m_freeOnTerminate.exchange(false);
    Resume();
    // A body that has only just been started often waits for this very processor, behind the
    // events this thread is about to handle: let it run first. Elsewhere this costs one call.
    if (m_tid.load() == 0)
        sched_yield();

    QAbstractEventDispatcher *dispatcher = QCoreApplication::instance()
            ? QAbstractEventDispatcher::instance(QThread::currentThread())
            : nullptr;
    if (dispatcher) {
        m_waker.store(dispatcher);
        // The body's end wakes the dispatcher; a wake-up that comes between the test and the
        // wait is kept by the dispatcher, so none is lost.
        while (!m_finished.load())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_waker.store(nullptr);
    }
    {
        std::lock_guard lock(m_startMutex);
        if (m_thread.joinable())
            m_thread.join();
    }
    const ULONG result = m_returnValue;
    if (freeAfter)
        delete this;
    return result;
}
