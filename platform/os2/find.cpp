/*
 * Runs directory searches for DosFindFirst, DosFindNext and DosFindClose over a host folder.
 * openSearch splits the file spec into folder and pattern, opens the folder and gives FindAhead
 * two callbacks: one filters names, the other examines what passes, possibly on helper threads.
 * deliver then pulls entries through Search::next, which applies the attribute mask, and copies
 * one into the caller's buffer. Open searches live in one table by handle, under its own lock,
 * while each search has a second lock for its position and pending entry. A handle exists only
 * once a first entry has been delivered.
 */
#include "platform/os2/findahead.h"
#include "platform/os2/os2_p.h"
#include "platform/os2/os2host.h"
#include "platform/os2/wildcard.h"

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
#include <unistd.h>
#include <vector>

using os2internal::AheadEntry;
using os2internal::FindAhead;
using os2internal::wildMatch;

namespace {

// Packs local time into the 16-bit date (year since 1980, month, day) and time (hour, minute,
// two-second units). 2024-03-15 13:45:30 gives (44 << 9) | (3 << 5) | 15 and (13 << 11) | (45 <<
// 5) | 15. Seven bits hold the year, so times outside 1980 to 2107 are clamped to the nearest end
// of that range.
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

// An entry with one of these attributes is left out unless the caller allows it; read-only and
// archived never exclude an entry.
constexpr ULONG kSpecialAttributes = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
constexpr ULONG kAllAttributes
        = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
// The size of the fixed part before the name. Copies and buffer checks are reckoned from here,
// since only the name varies in length.
constexpr size_t kNameOffset = offsetof(FILEFINDBUF3, achName);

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
        // Times that are a multiple of 64 seconds apart share a slot, as 100 and 164 both land in
        // 36; the later one replaces the earlier. The cast to unsigned keeps the index in range
        // for times before 1970.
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
    // Held by callers around deliver and around reading lastDetails, so that two threads using one
    // handle each get a whole entry. The helpers do not take it: the fields examine reads must
    // stay unchanged once the read-ahead exists.
    std::mutex mutex;
    // Belongs to the directory stream that FindAhead closes, so it must not be closed here as
    // well.
    int dfd = -1;
    std::string pattern;
    ULONG allowed = 0;
    ULONG mustHave = 0;
    bool readOnlyVolume = false;
    uid_t uid = 0;
    std::vector<gid_t> groups;
    // True while an entry that was too big for the caller's buffer waits in pending; only a
    // successful deliver clears it.
    bool havePending = false;
    FILEFINDBUF3 pending;
    os2host::FindDetails pendingDetails;
    // Of the entry handed out last.
    os2host::FindDetails lastDetails;
    // Last, so that its helpers have stopped before the fields above that they read go.
    std::unique_ptr<FindAhead> ahead;

    // The first class that fits decides, as in the kernel's own permission check. With mode 0464
    // the owner gets false, although the group may write.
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

    // Finds an entry's attributes, sizes and times; on any of the read-ahead's threads.
    void examine(AheadEntry &a) const
    {
        // Per thread, so the helpers need no lock around it; it also outlives a single search.
        thread_local TimeCache times;
        constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE
                | STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_BTIME;
        // Listing a folder should not mount whatever is set to mount on access.
        constexpr int kFlags = AT_STATX_SYNC_AS_STAT | AT_NO_AUTOMOUNT;
        const char *name = a.name.c_str();
        struct statx st;
        bool link = a.type == DT_LNK;
        bool known = false;
        int error = 0;
        if (a.type == DT_UNKNOWN) {
            // The directory does not say what the entry is; the entry itself does, and for
            // anything but a link that is all there is to know.
            if (statx(dfd, name, kFlags | AT_SYMLINK_NOFOLLOW, kWanted, &st) != 0) {
                // The entry vanished between being listed and being examined; next skips it.
                a.present = false;
                return;
            }
            link = S_ISLNK(st.stx_mode);
            known = !link;
        }
        if (!known) {
            // Follows links, so a link to a folder is reported as a folder with the target's size
            // and times. An entry listed with a definite type costs only this one call.
            known = statx(dfd, name, kFlags, kWanted, &st) == 0;
            error = known ? 0 : errno;
        }
        os2host::FindDetails &details = a.details;
        details = {};
        details.link = link;
        ULONG attr = 0;
        if (!known) {
            // A link whose target cannot be examined (dangling, a loop) is still an entry, a
            // system one; anything else went away since it was listed.
            if (!link) {
                a.present = false;
                return;
            }
            attr = FILE_SYSTEM;
            // Never zero for a broken link, so a caller can tell it from a link whose target was
            // read.
            details.linkError = error ? error : ENOENT;
            struct statx own;
            if (statx(dfd, name, kFlags | AT_SYMLINK_NOFOLLOW, STATX_MTIME, &own) == 0)
                details.modified = own.stx_mtime.tv_sec;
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
        // Clears only the fixed part; the name is kept in the entry's string and joined on in
        // next.
        std::memset(&out, 0, kNameOffset);
        out.attrFile = attr;
        if (known) {
            details.size = st.stx_size;
            details.modified = st.stx_mtime.tv_sec;
            // The field has 32 bits, so a 5 GB file shows 0xFFFFFFFF here; details.size keeps the
            // full size.
            out.cbFile = st.stx_size > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(st.stx_size);
            // statx counts blocks of 512 bytes whatever the file system's own block size: 8 blocks
            // are 4096 bytes. A sparse file can therefore show less allocated than its size.
            const unsigned long long alloc = st.stx_blocks * 512ull;
            out.cbFileAlloc = alloc > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(alloc);
            // Not every file system records a creation time; the last write stands in for it then.
            const time_t created
                    = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
            times.convert(created, out.fdateCreation, out.ftimeCreation);
            times.convert(st.stx_atime.tv_sec, out.fdateLastAccess, out.ftimeLastAccess);
            times.convert(st.stx_mtime.tv_sec, out.fdateLastWrite, out.ftimeLastWrite);
        } else {
            // Time 0 lies before 1980, so a broken link shows 1980-01-01 at midnight in all three
            // stamps; its own modification time is in the details.
            times.convert(0, out.fdateCreation, out.ftimeCreation);
            out.fdateLastAccess = out.fdateLastWrite = out.fdateCreation;
            out.ftimeLastAccess = out.ftimeLastWrite = out.ftimeCreation;
        }
    }

    // The next entry that the pattern and the attribute mask accept; false at the end.
    APIRET next(FILEFINDBUF3 &out, os2host::FindDetails &details)
    {
        // havePending stays set here, because deliver may find the buffer too small again and must
        // then keep the same entry.
        if (havePending) {
            out = pending;
            details = pendingDetails;
            return NO_ERROR;
        }
        for (;;) {
            // Points into the read-ahead's current chunk, which a later call may free, so
            // everything needed is copied out before returning.
            const AheadEntry *a = ahead->next();
            if (!a) {
                // A failed directory read surfaces only here, after the entries read before it
                // have been handed out.
                const int error = ahead->endError();
                return error ? os2host::fromErrno(error) : ERROR_NO_MORE_FILES;
            }
            if (!a->present)
                continue;
            // Attributes 0x1010 allow folders and also demand them, so plain files drop out by the
            // second test. Hidden folders still drop out by the first, as hidden was not allowed.
            if ((a->attr & kSpecialAttributes & ~allowed) || (a->attr & mustHave) != mustHave)
                continue;
            std::memcpy(&out, &a->head, kNameOffset);
            // Set after the copy above, which brings a zero length with it.
            out.cchName = UCHAR(a->name.size());
            std::memcpy(out.achName, a->name.c_str(), a->name.size() + 1);
            details = a->details;
            return NO_ERROR;
        }
    }
};

struct Searches
{
    std::mutex mutex;
    // Shared ownership lets a call that is under way finish on its search while another thread
    // closes the handle.
    std::map<HDIR, std::shared_ptr<Search>> open;
    HDIR nextHandle = 0x100;
};

Searches &searches()
{
    // Never destroyed: a search may still be closed while the program exits.
    static Searches *s = new Searches;
    return *s;
}

// Returns a reference of its own, so the table's lock is not held while the directory is read;
// null for an unknown handle.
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
    os2host::FindDetails details;
    if (APIRET rc = search.next(entry, details))
        return rc;
    // The name's closing NUL counts too: "a.txt" needs six bytes beyond the fixed part.
    const size_t needed = kNameOffset + entry.cchName + 1;
    if (cbBuf < needed) {
        search.pending = entry;
        search.pendingDetails = details;
        search.havePending = true;
        return ERROR_BUFFER_OVERFLOW;
    }
    search.havePending = false;
    // Updated only on delivery, so after an overflow findDetails still describes the entry before.
    search.lastDetails = details;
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
        // "C:\dir\*.txt" splits into "C:\dir" and "*.txt"; "C:*.txt" has no separator and splits
        // after the colon, which searches the drive's root.
        const size_t cut = sep == std::string_view::npos ? 2 : sep;
        pattern = text.substr(sep == std::string_view::npos ? 2 : sep + 1);
        APIRET rc = os2host::resolveDrivePath(text.substr(0, cut), dir);
        // The missing name is the folder to search, not a file, so it is reported as a missing
        // path.
        if (rc == ERROR_FILE_NOT_FOUND)
            return ERROR_PATH_NOT_FOUND;
        if (rc)
            return rc;
    } else {
        // In a host path only the slash separates; a backslash is part of the name.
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

    // The listing and every statx go through this one descriptor, so a later change of current
    // directory does not affect the search.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        return (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND : os2host::fromErrno(err);
    }
    DIR *listing = fdopendir(fd);
    if (!listing) {
        const int err = errno;
        // fdopendir takes over the descriptor only when it succeeds.
        close(fd);
        return os2host::fromErrno(err);
    }
    auto search = std::make_shared<Search>();
    search->dfd = fd;
    struct statvfs vfs;
    search->readOnlyVolume = fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    search->uid = geteuid();
    // getgroups may leave out the effective group, so it is added by hand; a duplicate does no
    // harm.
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
    // A plain pointer, because a shared one held by the callbacks would keep the search alive for
    // good. The read-ahead is a member of the search and ends before it.
    Search *self = search.get();
    search->ahead = std::make_unique<FindAhead>(
            listing,
            [self](std::string_view name) {
                // Longer names are dropped before they are examined, which is what lets next copy
                // name and NUL into the entry unchecked.
                return name.size() < CCHMAXPATHCOMP && wildMatch(self->pattern, name);
            },
            [self](AheadEntry &entry) { self->examine(entry); });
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
    // The checks up to here come before the table is touched, so a call they refuse leaves the
    // search on a reused handle open.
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
    // Opened without the table's lock, so a slow folder does not hold up calls on other handles.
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
        // Steps past numbers still in use after the counter wraps, and never gives out the value
        // that asks for a new handle.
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
    // Delivers one entry however many were asked for. On an overflow the count is 0, and a call
    // with a larger buffer gets the same entry.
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
        // Moved out so that the search is not destroyed under the table's lock: its end waits for
        // the helper threads to stop.
        search = std::move(it->second);
        s.open.erase(it);
    }
    // The directory closes when the last user of the search lets go of it.
    return NO_ERROR;
}

// Describes the entry last delivered on this handle, with what the 32-bit sizes and the attributes
// cannot carry.
APIRET os2host::findDetails(HDIR hdir, FindDetails &details)
{
    const std::shared_ptr<Search> search = lookup(hdir);
    if (!search)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(search->mutex);
    details = search->lastDetails;
    return NO_ERROR;
}
