// How a room's worker thread wakes the command that waits for it through the machine's
// patience (Patience::poll): a descriptor that becomes readable at each step of the work and at
// its end.
#pragma once

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vm {

class Wakeup
{
public:
    Wakeup() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }
    ~Wakeup()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    // False when no descriptor could be had (errno says why).
    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void raise() const
    {
        const uint64_t one = 1;
        (void)!write(m_fd, &one, sizeof one);
    }
    // Readable no more until the next raise().
    void clear() const
    {
        uint64_t count = 0;
        (void)!read(m_fd, &count, sizeof count);
    }

private:
    const int m_fd;
};

} // namespace vm
