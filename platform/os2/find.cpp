#include "platform/os2/os2_p.h"
#include "platform/os2/os2host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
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

// Names read ahead of the caller, examined in batches; see Search::fill().
constexpr size_t kBatch = 2048;
// Examining an entry costs several times reading its name; from this many names on, a batch
// is examined by a few threads at once.
constexpr size_t kParallelFrom = 256;
constexpr unsigned kMostHelpers = 7;
constexpr size_t kChunk = 64;

struct Ahead
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
    int error = 0;
    struct statx st;
};

struct Search
{
    std::mutex mutex;
    DIR *dir = nullptr;
    std::string pattern;
    ULONG allowed = 0;
    ULONG mustHave = 0;
    bool readOnlyVolume = false;
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool havePending = false;
    FILEFINDBUF3 pending;
    std::vector<Ahead> ahead;
    size_t aheadPos = 0;
    bool atEnd = false;
    int endError = 0;
    // The last time converted: a file's three times are mostly one and the same.
    time_t lastTime = -1;
    FDATE lastDate {};
    FTIME lastTimeOfDay {};

    ~Search()
    {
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

    void convertTime(time_t t, FDATE &date, FTIME &time)
    {
        if (t != lastTime) {
            toOs2Time(t, lastDate, lastTimeOfDay);
            lastTime = t;
        }
        date = lastDate;
        time = lastTimeOfDay;
    }

    void examine(Ahead &a) const
    {
        a.error = statx(dirfd(dir), a.name.c_str(), AT_STATX_SYNC_AS_STAT | AT_NO_AUTOMOUNT,
                        STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_BLOCKS
                                | STATX_ATIME | STATX_MTIME | STATX_BTIME,
                        &a.st)
                        == 0
                ? 0
                : errno;
    }

    // Reads the next batch of names that the pattern accepts and examines each. The entries
    // are handed out in the order the directory lists them; a read error comes after the
    // names read before it.
    void fill()
    {
        ahead.clear();
        aheadPos = 0;
        while (ahead.size() < kBatch) {
            errno = 0;
            dirent *e = readdir(dir);
            if (!e) {
                atEnd = true;
                endError = errno;
                break;
            }
            const char *name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const size_t length = std::strlen(name);
            if (length >= CCHMAXPATHCOMP || !wildMatch(pattern, std::string_view(name, length)))
                continue;
            Ahead &a = ahead.emplace_back();
            a.name.assign(name, length);
            a.type = e->d_type;
        }
        std::atomic<size_t> next {0};
        const auto work = [this, &next] {
            for (size_t from; (from = next.fetch_add(kChunk)) < ahead.size();) {
                const size_t to = std::min(from + kChunk, ahead.size());
                for (size_t i = from; i < to; ++i)
                    examine(ahead[i]);
            }
        };
        std::vector<std::thread> helpers;
        if (ahead.size() >= kParallelFrom) {
            static const unsigned cores = std::thread::hardware_concurrency();
            const unsigned wanted = std::min(kMostHelpers, cores > 1 ? cores - 1 : 0);
            try {
                for (unsigned i = 0; i < wanted; ++i)
                    helpers.emplace_back(work);
            } catch (const std::system_error &) {
                // Fewer helpers, or none: this thread does the rest.
            }
        }
        work();
        for (std::thread &t : helpers)
            t.join();
    }

    // The next entry that the pattern and the attribute mask accept; false at the end.
    APIRET next(FILEFINDBUF3 &out)
    {
        if (havePending) {
            out = pending;
            return NO_ERROR;
        }
        const int dfd = dirfd(dir);
        for (;;) {
            if (aheadPos == ahead.size()) {
                if (atEnd)
                    return endError ? os2host::fromErrno(endError) : ERROR_NO_MORE_FILES;
                fill();
                continue;
            }
            const Ahead &a = ahead[aheadPos++];
            const char *name = a.name.c_str();
            const size_t length = a.name.size();
            const struct statx &st = a.st;
            ULONG attr = 0;
            bool known = true;
            if (a.error != 0) {
                // A link whose target cannot be examined (dangling, a loop) is still an entry,
                // a system one; anything else went away since it was listed.
                bool link = a.type == DT_LNK;
                if (a.type == DT_UNKNOWN) {
                    struct stat ls;
                    link = fstatat(dfd, name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
                }
                if (!link)
                    continue;
                known = false;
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
            if (name[0] == '.')
                attr |= FILE_HIDDEN;
            if ((attr & kSpecialAttributes & ~allowed) || (attr & mustHave) != mustHave)
                continue;

            std::memset(&out, 0, kNameOffset);
            out.attrFile = attr;
            if (known) {
                out.cbFile = st.stx_size > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(st.stx_size);
                const unsigned long long alloc = st.stx_blocks * 512ull;
                out.cbFileAlloc = alloc > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(alloc);
                const time_t created
                        = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
                convertTime(created, out.fdateCreation, out.ftimeCreation);
                convertTime(st.stx_atime.tv_sec, out.fdateLastAccess, out.ftimeLastAccess);
                convertTime(st.stx_mtime.tv_sec, out.fdateLastWrite, out.ftimeLastWrite);
            } else {
                convertTime(0, out.fdateCreation, out.ftimeCreation);
                out.fdateLastAccess = out.fdateLastWrite = out.fdateCreation;
                out.ftimeLastAccess = out.ftimeLastWrite = out.ftimeCreation;
            }
            out.cchName = UCHAR(length);
            std::memcpy(out.achName, name, length + 1);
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
