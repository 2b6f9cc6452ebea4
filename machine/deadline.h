// The moment by which something outside (a helper program, a machine's socket) must have
// answered: every wait on it is bounded by one of these.
#pragma once

#include <chrono>

namespace vm {

class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    static Deadline after(std::chrono::milliseconds wait)
    {
        return Deadline(Clock::now() + wait, wait);
    }

    // What is left of it, 0 once it has passed.
    std::chrono::milliseconds left() const
    {
        const auto rest
                = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now());
        return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
    }
    bool passed() const { return Clock::now() >= m_at; }
    // The whole wait it was set for, for messages: "within 10 s".
    std::chrono::milliseconds wait() const { return m_wait; }

private:
    Deadline(Clock::time_point at, std::chrono::milliseconds wait) : m_at(at), m_wait(wait) { }

    Clock::time_point m_at;
    std::chrono::milliseconds m_wait;
};

} // namespace vm
