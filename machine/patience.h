// How long a program waits for its machine, and who hears that it waits: one deadline for the
// program's whole exchange with the machine, from the first contact to the last answer, and a
// word to a listener (the window that started the program) once a wait lasts, so that a
// person knows why nothing moves. A room waits only through its machine's Patience.
#pragma once

#include "machine/deadline.h"

#include <chrono>
#include <functional>
#include <optional>
#include <poll.h>

namespace vm {

// The whole exchange with a machine, whatever the socket's queue, a frozen process or a peer
// that sends one byte at a time.
constexpr std::chrono::milliseconds kMachineWait {10000};
// A wait longer than this is told; a machine that answers at all answers well within it.
constexpr std::chrono::milliseconds kWaitTold {250};

class Patience
{
public:
    explicit Patience(std::chrono::milliseconds wait = kMachineWait) : m_wait(wait) { }

    // The deadline, started at the first call: the first contact.
    const Deadline &deadline();
    std::chrono::milliseconds wait() const { return m_wait; }

    // Called with true once a wait has lasted kWaitTold, with false when that wait has ended.
    void setListener(std::function<void(bool waiting)> listener)
    {
        m_listener = std::move(listener);
    }

    // Waits for `events` on `fd` until the deadline: poll()'s result, 0 once the deadline has
    // passed with nothing ready (what is ready by then still counts), -1 with errno set.
    int poll(int fd, short events);
    // The same for several at once (a helper program's output, its errors and its end).
    int poll(pollfd *fds, nfds_t count);
    // Sleeps `pause`, or less where the deadline comes first; false once it has passed.
    bool sleep(std::chrono::milliseconds pause);

private:
    void tell(bool waiting);

    std::chrono::milliseconds m_wait;
    std::optional<Deadline> m_deadline;
    std::function<void(bool)> m_listener;
    bool m_told = false;
};

} // namespace vm
