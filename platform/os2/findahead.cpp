#include "platform/os2/findahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <system_error>

namespace os2internal {

namespace {

constexpr size_t kChunk = 256;
// From this many names on, helpers take over.
constexpr size_t kParallelFrom = 256;
constexpr unsigned kMostHelpers = 7;
// How many chunks may wait for the caller; the helpers pause beyond that.
constexpr size_t kMostAhead = 16;

} // namespace

struct FindAhead::Chunk
{
    std::vector<AheadEntry> entries;
    // Set, under the pipeline's lock, once every entry has been examined.
    bool done = false;
};

FindAhead::FindAhead(DIR *dir, Wanted wanted, Examine examine)
    : m_dir(dir), m_wanted(std::move(wanted)), m_examine(std::move(examine))
{ }

FindAhead::~FindAhead()
{
    {
        std::lock_guard lock(m_pipe);
        m_closing = true;
    }
    m_room.notify_all();
    for (std::thread &t : m_helpers)
        t.join();
    if (m_dir)
        closedir(m_dir);
}

// Reads the next chunk of names that are wanted, queued behind the chunks read before it, and
// examines them. `readLock` holds `m_reading` and is let go once the names are read. False
// when there is nothing more to read: the end was reached, the search is closing, or - with
// `wait` false - the queue is full.
bool FindAhead::step(std::unique_lock<std::mutex> &readLock, bool wait)
{
    Chunk *chunk = nullptr;
    {
        std::unique_lock lock(m_pipe);
        if (wait)
            m_room.wait(lock,
                        [this] { return m_closing || m_atEnd || m_queued.size() < kMostAhead; });
        if (m_closing || m_atEnd || m_queued.size() >= kMostAhead)
            return false;
        m_queued.push_back(std::make_unique<Chunk>());
        chunk = m_queued.back().get();
    }
    bool ended = false;
    int error = 0;
    chunk->entries.reserve(kChunk);
    while (chunk->entries.size() < kChunk) {
        errno = 0;
        dirent *e = readdir(m_dir);
        if (!e) {
            ended = true;
            error = errno;
            break;
        }
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string_view view(name);
        if (!m_wanted(view))
            continue;
        AheadEntry &a = chunk->entries.emplace_back();
        a.name.assign(view);
        a.type = e->d_type;
    }
    if (ended) {
        // A read error comes after the names read before it.
        std::lock_guard lock(m_pipe);
        m_atEnd = true;
        m_endError = error;
    }
    readLock.unlock();
    for (AheadEntry &a : chunk->entries)
        m_examine(a);
    {
        std::lock_guard lock(m_pipe);
        chunk->done = true;
    }
    m_ready.notify_all();
    if (ended)
        m_room.notify_all();
    return true;
}

void FindAhead::help()
{
    for (;;) {
        std::unique_lock readLock(m_reading);
        if (!step(readLock, true))
            return;
    }
}

void FindAhead::startHelpers()
{
    // The processors this process may run on, which may be fewer than the machine has.
    cpu_set_t set;
    const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
            ? unsigned(CPU_COUNT(&set))
            : std::thread::hardware_concurrency();
    const unsigned wanted = std::min(kMostHelpers, cores > 1 ? cores - 1 : 0);
    try {
        for (unsigned i = 0; i < wanted; ++i)
            m_helpers.emplace_back([this] { help(); });
    } catch (const std::system_error &) {
        // Fewer helpers, or none: the caller does the rest.
    }
}

// The next chunk in directory order once it has been examined; null at the end. While the next
// chunk is not ready the caller reads and examines one itself when it can.
std::unique_ptr<FindAhead::Chunk> FindAhead::take()
{
    for (;;) {
        std::unique_lock lock(m_pipe);
        if (!m_queued.empty() && m_queued.front()->done) {
            std::unique_ptr<Chunk> chunk = std::move(m_queued.front());
            m_queued.pop_front();
            lock.unlock();
            m_room.notify_one();
            m_namesRead += chunk->entries.size();
            return chunk;
        }
        if (m_queued.empty() && m_atEnd)
            return nullptr;
        const bool canRead = !m_atEnd && m_queued.size() < kMostAhead;
        lock.unlock();
        if (m_helpers.empty() && !m_helpersTried && m_namesRead >= kParallelFrom) {
            // The directory proves large: helpers take over the reading.
            m_helpersTried = true;
            startHelpers();
            continue;
        }
        if (canRead) {
            std::unique_lock readLock(m_reading, std::try_to_lock);
            if (readLock.owns_lock()) {
                step(readLock, false);
                continue;
            }
        }
        lock.lock();
        m_ready.wait(lock, [this] {
            return (!m_queued.empty() && m_queued.front()->done) || (m_queued.empty() && m_atEnd);
        });
    }
}

const AheadEntry *FindAhead::next()
{
    while (!m_current || m_currentPos == m_current->entries.size()) {
        m_current = take();
        m_currentPos = 0;
        if (!m_current)
            return nullptr;
    }
    return &m_current->entries[m_currentPos++];
}

int FindAhead::endError()
{
    std::lock_guard lock(m_pipe);
    return m_endError;
}

} // namespace os2internal
