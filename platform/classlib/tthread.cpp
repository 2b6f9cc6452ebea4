#include "platform/classlib/tthread.h"

#include "platform/os2/os2host.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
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

QEvent::Type reapEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Counts the reap events made. Qt's queue orders an event's making before its delivery with
// locks that race detectors cannot see; the disposal acquires this instead.
std::atomic<unsigned> reapEventsMade {0};

} // namespace

// Carries a thread object whose body ended with nobody waiting to the thread that runs the
// application's event loop. Nobody receives it: it is disposed of there after delivery, and
// the disposal deletes the object unless a wait has taken it over meanwhile.
class TReapEvent : public QEvent
{
public:
    TReapEvent(TThread *thread, std::shared_ptr<std::atomic<bool>> alive)
        : QEvent(reapEventType()), m_thread(thread), m_alive(std::move(alive))
    { }
    ~TReapEvent() override
    {
        reapEventsMade.load(std::memory_order_acquire);
        if (m_alive->load() && m_thread->m_freeOnTerminate.load() && !m_thread->m_waiting.load())
            delete m_thread;
    }

private:
    TThread *m_thread;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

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
            auto *reap = new TReapEvent(this, m_alive);
            reapEventsMade.fetch_add(1, std::memory_order_release);
            QCoreApplication::postEvent(app, reap);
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
