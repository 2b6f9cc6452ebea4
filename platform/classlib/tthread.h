// A thread object in the class library's manner: created suspended, with a termination request
// that the body polls, priority levels 0 to 6, and a wait that keeps the waiting thread's
// window messages flowing.
#pragma once

#include "platform/os2/os2.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QAbstractEventDispatcher;

class TThread
{
public:
    // The thread is always created suspended, whatever `createSuspended` says (it is kept for
    // the platform's signature): a derived constructor that wants it running calls Resume() as
    // its last step, so the body never sees a half-built object.
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();

    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Starts the body (the first call) on a thread of its own.
    void Resume();
    // Asks the body to end; the body polls Terminated().
    void Terminate() { m_terminated.store(true); }
    bool Terminated() const { return m_terminated.load(); }

    // Level 0 (lowest) to 6 (highest); 3 is normal. Applied at once when the thread runs,
    // and again when it starts, before the body. The host may refuse; the result is kept.
    int Priority() const { return m_priority.load(); }
    void SetPriority(int level);
    APIRET PriorityResult() const { return m_priorityResult.load(); }

    // When set and nobody waits, the thread object deletes itself after the body returned.
    bool FreeOnTerminate() const { return m_freeOnTerminate.load(); }
    void SetFreeOnTerminate(bool on) { m_freeOnTerminate.store(on); }

    bool Finished() const { return m_finished.load(); }
    bool Suspended() const { return !m_started.load(); }

    // Waits until the body has returned and the thread has ended. On a thread with an event
    // loop the wait keeps dispatching events, woken by the thread's end (no polling). If
    // FreeOnTerminate was set, the wait clears it first and deletes the object afterwards: do
    // not touch it again. Returns the body's return value.
    ULONG WaitFor();

protected:
    virtual void Execute() = 0;
    void SetReturnValue(ULONG v) { m_returnValue = v; }

private:
    friend class TReapEvent;

    void run();
    APIRET applyPriority();

    std::atomic<bool> m_terminated {false};
    std::atomic<bool> m_started {false};
    std::atomic<bool> m_finished {false};
    std::atomic<bool> m_freeOnTerminate {false};
    std::atomic<bool> m_waiting {false};
    std::atomic<int> m_priority {3};
    std::atomic<APIRET> m_priorityResult {NO_ERROR};
    std::atomic<ULONG> m_tid {0};
    // The dispatcher of a thread that waits, woken when the body has returned.
    std::atomic<QAbstractEventDispatcher *> m_waker {nullptr};
    // Cleared by the destructor: a self-deletion queued by the body may find the object
    // already deleted by a wait that came first.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    ULONG m_returnValue = 0;

    std::mutex m_startMutex;
    std::thread m_thread;
};
