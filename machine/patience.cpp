/*
 * Spends one time budget across a series of polls and sleeps. The first of them starts the
 * deadline, and later ones get what is left. A poll is cut into slices so that it can wake to
 * report a long wait, and m_told keeps the listener to changes of state.
 */
#include "machine/patience.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vm {

namespace {

using Clock = Deadline::Clock;
using std::chrono::milliseconds;

int millis(Clock::duration d)
{
    const auto ms = std::chrono::duration_cast<milliseconds>(d).count();
    // Not negative, since poll() would take that as no time limit.
    return int(std::clamp<long long>(ms, 0, 1 << 30));
}

} // namespace

const Deadline &Patience::deadline()
{
    if (!m_deadline)
        m_deadline = Deadline::after(m_wait);
    return *m_deadline;
}

void Patience::tell(bool waiting)
{
    if (waiting == m_told)
        return;
    m_told = waiting;
    if (m_listener)
        m_listener(waiting);
}

int Patience::poll(int fd, short events)
{
    pollfd p {fd, events, 0};
    return poll(&p, 1);
}

int Patience::poll(pollfd *fds, nfds_t count)
{
    const Deadline &until = deadline();
    const Clock::time_point start = Clock::now();
    for (;;) {
        Clock::duration slice = until.left();
        const Clock::duration waited = Clock::now() - start;
        // With 10 s left and 100 ms waited, the slice is 150 ms, so the listener hears at about
        // 250 ms.
        if (!m_told && waited < kWaitTold)
            slice = std::min<Clock::duration>(slice, kWaitTold - waited);
        // Rounded up, so that a slice never turns into a busy loop of zero-length polls.
        const int ready = ::poll(fds, count, millis(slice + milliseconds(1) - Clock::duration(1)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0) {
            tell(false);
            return ready;
        }
        if (until.passed())
            return 0;
        if (Clock::now() - start >= kWaitTold)
            tell(true);
    }
}

bool Patience::sleep(milliseconds pause)
{
    const Deadline &until = deadline();
    if (until.passed())
        return false;
    std::this_thread::sleep_for(std::min(pause, until.left()));
    // Counted from the deadline's start, not from this pause, so short pauses add up to a told
    // wait.
    if (!m_told && until.wait() - until.left() >= kWaitTold)
        tell(true);
    return !until.passed();
}

} // namespace vm
