// The directory search's read-ahead: names are read and examined ahead of the caller, in chunks,
// by a few helper threads at once. One of them reads the next chunk's names while the others
// examine theirs, and the caller takes a share when it would otherwise wait. A small directory
// is done by the caller alone. What "examined" means is the search's business.
#pragma once

#include "platform/os2/os2.h"
#include "platform/os2/os2host.h"

#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace os2internal {

// One name as read, with what the caller gets for it once examined.
struct AheadEntry
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
    // False when the entry went away since it was listed: the caller skips it.
    bool present = true;
    ULONG attr = 0;
    // Sizes and times, with the attributes: what the caller's buffer receives before the name.
    FILEFINDBUF3 head;
    // What the host has beyond that.
    os2host::FindDetails details;
};

class FindAhead
{
public:
    // Whether a name read goes further; called under the reading lock.
    using Wanted = std::function<bool(std::string_view name)>;
    // Fills in an entry's attributes, sizes and times; called on any of the threads at once.
    using Examine = std::function<void(AheadEntry &entry)>;

    // Takes `dir` over and closes it at the end.
    FindAhead(DIR *dir, Wanted wanted, Examine examine);
    ~FindAhead();
    FindAhead(const FindAhead &) = delete;
    FindAhead &operator=(const FindAhead &) = delete;

    // The next entry in directory order once examined; null at the end, and then endError()
    // tells whether reading failed (an errno value, 0 when the directory ended). Only the
    // caller's thread calls it.
    const AheadEntry *next();
    int endError();

private:
    struct Chunk;

    bool step(std::unique_lock<std::mutex> &readLock, bool wait);
    void help();
    void startHelpers();
    std::unique_ptr<Chunk> take();

    DIR *m_dir;
    Wanted m_wanted;
    Examine m_examine;

    // The caller's chunk and its place in it; only the caller's thread touches these.
    std::unique_ptr<Chunk> m_current;
    size_t m_currentPos = 0;
    size_t m_namesRead = 0;
    bool m_helpersTried = false;

    // Reading the directory, one chunk at a time, in the order the chunks are queued.
    std::mutex m_reading;
    // The pipeline: everything below, under `m_pipe`.
    std::mutex m_pipe;
    std::condition_variable m_ready; // a chunk was done, or the reading ended
    std::condition_variable m_room; // the caller took a chunk, or the search is closing
    std::deque<std::unique_ptr<Chunk>> m_queued; // in the order the directory lists them
    bool m_atEnd = false;
    int m_endError = 0;
    bool m_closing = false;
    std::vector<std::thread> m_helpers;
};

} // namespace os2internal
