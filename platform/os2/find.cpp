#include "platform/os2/os2_p.h"
#include "platform/os2/os2host.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using os2internal::asciiUpper;

namespace {

// OS/2 wildcards: '*' matches any run of characters, dots included; '?' matches one character,
// or none at the end of the name or before a dot. A name without a dot also matches a pattern
// that ends in "." or ".*" when it matches what comes before, so "*.*" matches every name.
bool matchHere(std::string_view p, std::string_view n)
{
    // Rows of a table over pattern positions, so no pattern takes more than |p| * |n| steps.
    std::vector<char> cur(n.size() + 1, 0), next(n.size() + 1, 0);
    cur[0] = 1;
    for (size_t pi = 0; pi < p.size(); ++pi) {
        std::fill(next.begin(), next.end(), 0);
        const char pc = p[pi];
        for (size_t ni = 0; ni <= n.size(); ++ni) {
            if (!cur[ni])
                continue;
            if (pc == '*') {
                for (size_t k = ni; k <= n.size(); ++k)
                    next[k] = 1;
                break;
            }
            if (pc == '?') {
                if (ni == n.size() || n[ni] == '.')
                    next[ni] = 1;
                if (ni < n.size())
                    next[ni + 1] = 1;
            } else if (ni < n.size() && asciiUpper(n[ni]) == asciiUpper(pc)) {
                next[ni + 1] = 1;
            }
        }
        cur.swap(next);
    }
    return cur[n.size()];
}

bool wildMatch(std::string_view pattern, std::string_view name)
{
    if (pattern == "*" || pattern == "*.*")
        return true;
    if (matchHere(pattern, name))
        return true;
    if (name.find('.') == std::string_view::npos) {
        size_t end = pattern.size();
        while (end > 0 && pattern[end - 1] == '*')
            --end;
        if (end > 0 && pattern[end - 1] == '.')
            return matchHere(pattern.substr(0, end - 1), name);
    }
    return false;
}

void toOs2Time(time_t t, FDATE &date, FTIME &time)
{
    tm local;
    if (!localtime_r(&t, &local) || local.tm_year < 80) {
        date.value = (1 << 5) | 1; // 1980-01-01
        time.value = 0;
        return;
    }
    if (local.tm_year > 80 + 127) {
        date.value = USHORT((127 << 9) | (12 << 5) | 31);
        time.value = USHORT((23 << 11) | (59 << 5) | 29);
        return;
    }
    date.value = USHORT(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    time.value = USHORT((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

constexpr ULONG kSpecialAttributes = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
constexpr ULONG kAllAttributes
        = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
constexpr size_t kNameOffset = offsetof(FILEFINDBUF3, achName);

// Names are read and examined ahead of the caller, in chunks, by a few helper threads at once:
// one of them reads the next chunk's names while the others examine theirs, and the caller takes
// a share when it would otherwise wait. A small directory is done by the caller alone.
constexpr size_t kChunk = 256;
// From this many names on, helpers take over.
constexpr size_t kParallelFrom = 256;
constexpr unsigned kMostHelpers = 7;
// How many chunks may wait for the caller; the helpers pause beyond that.
constexpr size_t kMostAhead = 16;

// One name as read, with what the caller gets for it once examined.
struct Ahead
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
    // False when the entry went away since it was listed: the caller skips it.
    bool present = true;
    ULONG attr = 0;
    // Sizes and times, with the attributes: what the caller's buffer receives before the name.
    FILEFINDBUF3 head;
};

struct Chunk
{
    std::vector<Ahead> entries;
    // Set, under the pipeline's lock, once every entry has been examined.
    bool done = false;
};

// Times converted lately, by the second: the files of one folder mostly share a few, and the
// conversion to local time takes a lock that every thread shares. One per thread.
struct TimeCache
{
    static constexpr size_t kSlots = 64;
    struct Slot
    {
        time_t t = -1;
        FDATE date {};
        FTIME time {};
    };
    Slot slots[kSlots];

    void convert(time_t t, FDATE &d, FTIME &tm)
    {
        Slot &s = slots[size_t(t) % kSlots];
        if (s.t != t) {
            toOs2Time(t, s.date, s.time);
            s.t = t;
        }
        d = s.date;
        tm = s.time;
    }
};

struct Search
{
    std::mutex mutex;
    DIR *dir = nullptr;
    int dfd = -1;
    std::string pattern;
    ULONG allowed = 0;
    ULONG mustHave = 0;
    bool readOnlyVolume = false;
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool havePending = false;
    FILEFINDBUF3 pending;

    // The caller's chunk and its place in it; only the caller's thread touches these.
    std::unique_ptr<Chunk> current;
    size_t currentPos = 0;
    TimeCache callerTimes;
    size_t namesRead = 0;
    bool helpersTried = false;

    // Reading the directory, one chunk at a time, in the order the chunks are queued.
    std::mutex reading;
    // The pipeline: everything below, under `pipe`.
    std::mutex pipe;
    std::condition_variable ready; // a chunk was done, or the reading ended
    std::condition_variable room; // the caller took a chunk, or the search is closing
    std::deque<std::unique_ptr<Chunk>> queued; // in the order the directory lists them
    bool atEnd = false;
    int endError = 0;
    bool closing = false;
    std::vector<std::thread> helpers;

    ~Search()
    {
        {
            std::lock_guard lock(pipe);
            closing = true;
        }
        room.notify_all();
        for (std::thread &t : helpers)
            t.join();
        if (dir)
            closedir(dir);
    }

    bool writable(const struct statx &st) const
    {
        // By the permission bits that apply to this user. The superuser's override is left out:
        // it would make every file writable and hide the attribute altogether.
        if (st.stx_uid == uid)
            return st.stx_mode & S_IWUSR;
        for (gid_t g : groups) {
            if (g == st.stx_gid)
                return st.stx_mode & S_IWGRP;
        }
        return st.stx_mode & S_IWOTH;
    }

    // Finds an entry's attributes, sizes and times.
    void examine(Ahead &a, TimeCache &times) const
    {
        struct statx st;
        const bool known = statx(dfd, a.name.c_str(), AT_STATX_SYNC_AS_STAT | AT_NO_AUTOMOUNT,
                                 STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE
                                         | STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_BTIME,
                                 &st)
                == 0;
        ULONG attr = 0;
        if (!known) {
            // A link whose target cannot be examined (dangling, a loop) is still an entry, a
            // system one; anything else went away since it was listed.
            bool link = a.type == DT_LNK;
            if (a.type == DT_UNKNOWN) {
                struct stat ls;
                link = fstatat(dfd, a.name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISLNK(ls.st_mode);
            }
            if (!link) {
                a.present = false;
                return;
            }
            attr = FILE_SYSTEM;
        } else if (S_ISDIR(st.stx_mode)) {
            attr = FILE_DIRECTORY;
        } else if (S_ISREG(st.stx_mode)) {
            attr = FILE_ARCHIVED;
            if (readOnlyVolume || !writable(st))
                attr |= FILE_READONLY;
        } else {
            attr = FILE_SYSTEM;
        }
        if (a.name[0] == '.')
            attr |= FILE_HIDDEN;
        a.attr = attr;

        FILEFINDBUF3 &out = a.head;
        std::memset(&out, 0, kNameOffset);
        out.attrFile = attr;
        if (known) {
            out.cbFile = st.stx_size > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(st.stx_size);
            const unsigned long long alloc = st.stx_blocks * 512ull;
            out.cbFileAlloc = alloc > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(alloc);
            const time_t created
                    = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
            times.convert(created, out.fdateCreation, out.ftimeCreation);
            times.convert(st.stx_atime.tv_sec, out.fdateLastAccess, out.ftimeLastAccess);
            times.convert(st.stx_mtime.tv_sec, out.fdateLastWrite, out.ftimeLastWrite);
        } else {
            times.convert(0, out.fdateCreation, out.ftimeCreation);
            out.fdateLastAccess = out.fdateLastWrite = out.fdateCreation;
            out.ftimeLastAccess = out.ftimeLastWrite = out.ftimeCreation;
        }
    }

    // Reads the next chunk of names that the pattern accepts, queued behind the chunks read
    // before it, and examines them. `readLock` holds `reading` and is let go once the names
    // are read. False when there is nothing more to read: the end was reached, the search is
    // closing, or - with `wait` false - the queue is full.
    bool step(TimeCache &times, std::unique_lock<std::mutex> &readLock, bool wait)
    {
        Chunk *chunk = nullptr;
        {
            std::unique_lock lock(pipe);
            if (wait)
                room.wait(lock, [this] { return closing || atEnd || queued.size() < kMostAhead; });
            if (closing || atEnd || queued.size() >= kMostAhead)
                return false;
            queued.push_back(std::make_unique<Chunk>());
            chunk = queued.back().get();
        }
        bool ended = false;
        int error = 0;
        chunk->entries.reserve(kChunk);
        while (chunk->entries.size() < kChunk) {
            errno = 0;
            dirent *e = readdir(dir);
            if (!e) {
                ended = true;
                error = errno;
                break;
            }
            const char *name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const size_t length = std::strlen(name);
            if (length >= CCHMAXPATHCOMP || !wildMatch(pattern, std::string_view(name, length)))
                continue;
            Ahead &a = chunk->entries.emplace_back();
            a.name.assign(name, length);
            a.type = e->d_type;
        }
        if (ended) {
            // A read error comes after the names read before it.
            std::lock_guard lock(pipe);
            atEnd = true;
            endError = error;
        }
        readLock.unlock();
        for (Ahead &a : chunk->entries)
            examine(a, times);
        {
            std::lock_guard lock(pipe);
            chunk->done = true;
        }
        ready.notify_all();
        if (ended)
            room.notify_all();
        return true;
    }

    void help()
    {
        TimeCache times;
        for (;;) {
            std::unique_lock readLock(reading);
            if (!step(times, readLock, true))
                return;
        }
    }

    void startHelpers()
    {
        // The processors this process may run on, which may be fewer than the machine has.
        cpu_set_t set;
        const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                ? unsigned(CPU_COUNT(&set))
                : std::thread::hardware_concurrency();
        const unsigned wanted = std::min(kMostHelpers, cores > 1 ? cores - 1 : 0);
        try {
            for (unsigned i = 0; i < wanted; ++i)
                helpers.emplace_back([this] { help(); });
        } catch (const std::system_error &) {
            // Fewer helpers, or none: the caller does the rest.
        }
    }

    // The next chunk in directory order once it has been examined; null at the end. While the
    // next chunk is not ready the caller reads and examines one itself when it can.
    std::unique_ptr<Chunk> take()
    {
        for (;;) {
            std::unique_lock lock(pipe);
            if (!queued.empty() && queued.front()->done) {
                std::unique_ptr<Chunk> chunk = std::move(queued.front());
                queued.pop_front();
                lock.unlock();
                room.notify_one();
                namesRead += chunk->entries.size();
                return chunk;
            }
            if (queued.empty() && atEnd)
                return nullptr;
            const bool canRead = !atEnd && queued.size() < kMostAhead;
            lock.unlock();
            if (helpers.empty() && !helpersTried && namesRead >= kParallelFrom) {
                // The directory proves large: helpers take over the reading.
                helpersTried = true;
                startHelpers();
                continue;
            }
            if (canRead) {
                std::unique_lock readLock(reading, std::try_to_lock);
                if (readLock.owns_lock()) {
                    step(callerTimes, readLock, false);
                    continue;
                }
            }
            lock.lock();
            ready.wait(lock, [this] {
                return (!queued.empty() && queued.front()->done) || (queued.empty() && atEnd);
            });
        }
    }

    // The next entry that the pattern and the attribute mask accept; false at the end.
    APIRET next(FILEFINDBUF3 &out)
    {
        if (havePending) {
            out = pending;
            return NO_ERROR;
        }
        for (;;) {
            if (!current || currentPos == current->entries.size()) {
                current = take();
                currentPos = 0;
                if (!current) {
                    std::lock_guard lock(pipe);
                    return endError ? os2host::fromErrno(endError) : ERROR_NO_MORE_FILES;
                }
                continue;
            }
            const Ahead &a = current->entries[currentPos++];
            if (!a.present)
                continue;
            if ((a.attr & kSpecialAttributes & ~allowed) || (a.attr & mustHave) != mustHave)
                continue;
            std::memcpy(&out, &a.head, kNameOffset);
            out.cchName = UCHAR(a.name.size());
            std::memcpy(out.achName, a.name.c_str(), a.name.size() + 1);
            return NO_ERROR;
        }
    }
};

struct Searches
{
    std::mutex mutex;
    std::map<HDIR, std::shared_ptr<Search>> open;
    HDIR nextHandle = 0x100;
};

Searches &searches()
{
    // Never destroyed: a search may still be closed while the program exits.
    static Searches *s = new Searches;
    return *s;
}

std::shared_ptr<Search> lookup(HDIR h)
{
    Searches &s = searches();
    std::lock_guard lock(s.mutex);
    auto it = s.open.find(h);
    return it == s.open.end() ? nullptr : it->second;
}

// Hands out one entry; an entry that does not fit stays for the next call.
APIRET deliver(Search &search, PVOID buf, ULONG cbBuf)
{
    FILEFINDBUF3 entry;
    entry.cchName = 0;
    if (APIRET rc = search.next(entry))
        return rc;
    const size_t needed = kNameOffset + entry.cchName + 1;
    if (cbBuf < needed) {
        search.pending = entry;
        search.havePending = true;
        return ERROR_BUFFER_OVERFLOW;
    }
    search.havePending = false;
    std::memcpy(buf, &entry, needed);
    return NO_ERROR;
}

APIRET openSearch(PCSZ spec, ULONG attributes, std::shared_ptr<Search> &result)
{
    const std::string_view text(spec);
    std::string dir;
    std::string pattern;
    if (os2internal::isDrivePath(text)) {
        const size_t sep = text.find_last_of("\\/");
        const size_t cut = sep == std::string_view::npos ? 2 : sep;
        pattern = text.substr(sep == std::string_view::npos ? 2 : sep + 1);
        APIRET rc = os2host::resolveDrivePath(text.substr(0, cut), dir);
        if (rc == ERROR_FILE_NOT_FOUND)
            return ERROR_PATH_NOT_FOUND;
        if (rc)
            return rc;
    } else {
        const size_t sep = text.rfind('/');
        if (sep == std::string_view::npos) {
            dir = ".";
            pattern = text;
        } else {
            dir = sep == 0 ? "/" : std::string(text.substr(0, sep));
            pattern = text.substr(sep + 1);
        }
    }
    if (pattern.empty())
        return ERROR_NO_MORE_FILES;
    if (pattern.size() >= CCHMAXPATHCOMP)
        return ERROR_FILENAME_EXCED_RANGE;

    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        return (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND : os2host::fromErrno(err);
    }
    auto search = std::make_shared<Search>();
    search->dir = fdopendir(fd);
    search->dfd = fd;
    if (!search->dir) {
        const int err = errno;
        close(fd);
        return os2host::fromErrno(err);
    }
    struct statvfs vfs;
    search->readOnlyVolume = fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    search->uid = geteuid();
    search->groups.push_back(getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = getgroups(count, more.data());
        if (got > 0)
            search->groups.insert(search->groups.end(), more.begin(), more.begin() + got);
    }
    search->pattern = std::move(pattern);
    search->allowed = attributes & kAllAttributes;
    search->mustHave = (attributes >> 8) & kAllAttributes;
    result = std::move(search);
    return NO_ERROR;
}

} // namespace

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel)
{
    if (!pszFileSpec || !phdir || !pfindbuf || !pcFileNames || *pcFileNames == 0)
        return ERROR_INVALID_PARAMETER;
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (flAttribute & ~(kAllAttributes | (kAllAttributes << 8)))
        return ERROR_INVALID_PARAMETER;
    if (cbBuf <= kNameOffset)
        return ERROR_BUFFER_OVERFLOW;

    Searches &s = searches();
    const HDIR requested = *phdir;
    if (requested != HDIR_CREATE && requested != HDIR_SYSTEM) {
        // Reusing a handle ends the search it had.
        std::lock_guard lock(s.mutex);
        if (s.open.erase(requested) == 0)
            return ERROR_INVALID_HANDLE;
    } else if (requested == HDIR_SYSTEM) {
        std::lock_guard lock(s.mutex);
        s.open.erase(HDIR_SYSTEM);
    }

    *pcFileNames = 0;
    std::shared_ptr<Search> search;
    APIRET rc = openSearch(pszFileSpec, flAttribute, search);
    if (rc == NO_ERROR) {
        std::lock_guard lock(search->mutex);
        rc = deliver(*search, pfindbuf, cbBuf);
    }
    // A search that finds nothing keeps no handle, so nothing leaks when the caller does not
    // close it; closing it anyway just reports an invalid handle.
    if (rc)
        return rc;

    std::lock_guard lock(s.mutex);
    HDIR h = requested;
    if (requested == HDIR_CREATE) {
        do {
            h = s.nextHandle++;
            if (s.nextHandle == HDIR_CREATE)
                s.nextHandle = 0x100;
        } while (s.open.count(h));
    }
    s.open[h] = std::move(search);
    *phdir = h;
    *pcFileNames = 1;
    return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames)
{
    if (!pfindbuf || !pcFilenames || *pcFilenames == 0)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<Search> search = lookup(hDir);
    if (!search)
        return ERROR_INVALID_HANDLE;
    if (cbfindbuf <= kNameOffset)
        return ERROR_BUFFER_OVERFLOW;
    std::lock_guard lock(search->mutex);
    APIRET rc = deliver(*search, pfindbuf, cbfindbuf);
    *pcFilenames = rc ? 0 : 1;
    return rc;
}

APIRET DosFindClose(HDIR hDir)
{
    std::shared_ptr<Search> search;
    {
        Searches &s = searches();
        std::lock_guard lock(s.mutex);
        auto it = s.open.find(hDir);
        if (it == s.open.end())
            return ERROR_INVALID_HANDLE;
        search = std::move(it->second);
        s.open.erase(it);
    }
    // The directory closes when the last user of the search lets go of it.
    return NO_ERROR;
}
