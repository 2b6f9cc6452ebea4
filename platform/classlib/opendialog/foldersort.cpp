/*
 * Puts a folder listing into its display order and builds the sorted names for completion.
 * sortListing first collects the names, then sorts both lists, side by side when the folder is
 * large: the entries through entryLess and so naturalLess, the names through a plain caseless
 * comparison. Cancelling works by exception: the comparisons throw, a helper thread keeps what it
 * caught, and the thread that joins it throws it on.
 */
#include "platform/classlib/opendialog/foldersort.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace {

// From this many entries on, a sort is shared out among threads, halved this many times over.
constexpr ptrdiff_t kParallelSortFrom = 50000;
// Depth 2 makes at most four ranges: 100000 entries become halves of 50000, which are split again
// into 25000 each, while 60000 stop at two halves of 30000, below the limit.
constexpr int kSortDepth = 2;

// Sorts a large range on a few threads: halves sorted side by side (`depth` times over), then
// merged. A comparison that throws ends the sort with its exception.
template<class It, class Less>
void sortParallel(It first, It last, const Less &less, int depth)
{
    const auto n = last - first;
    if (depth <= 0 || n < kParallelSortFrom) {
        std::sort(first, last, less);
        return;
    }
    const It middle = first + n / 2;
    std::exception_ptr failed;
    std::thread other;
    try {
        // An exception that leaves a thread's function ends the program, so it is kept in `failed`
        // and thrown on after the join.
        other = std::thread([&] {
            try {
                sortParallel(first, middle, less, depth - 1);
            } catch (...) {
                failed = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        std::sort(first, last, less);
        return;
    }
    try {
        sortParallel(middle, last, less, depth - 1);
    } catch (...) {
        // The other half still uses this frame's variables, and destroying a thread that was not
        // joined ends the program, so the join comes before the throw.
        other.join();
        throw;
    }
    other.join();
    if (failed)
        std::rethrow_exception(failed);
    std::inplace_merge(first, middle, last, less);
}

} // namespace

bool naturalLess(const QString &a, const QString &b)
{
    const qsizetype na = a.size(), nb = b.size();
    qsizetype i = 0, j = 0;
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    while (i < na && j < nb) {
        const QChar ca = a[i], cb = b[j];
        if (digit(ca) && digit(cb)) {
            qsizetype ei = i, ej = j;
            while (ei < na && a[ei] == u'0')
                ++ei;
            while (ej < nb && b[ej] == u'0')
                ++ej;
            qsizetype di = ei, dj = ej;
            while (di < na && digit(a[di]))
                ++di;
            while (dj < nb && digit(b[dj]))
                ++dj;
            // With leading zeros skipped, the run with more digits is the larger number, and runs
            // of one length compare digit by digit. Nothing is converted, so a very long run
            // cannot overflow. "a007" against "a12" compares "7" with "12" and comes first.
            if (di - ei != dj - ej)
                return di - ei < dj - ej;
            for (qsizetype k = 0; k < di - ei; ++k)
                if (a[ei + k] != b[ej + k])
                    return a[ei + k] < b[ej + k];
            i = di;
            j = dj;
            continue;
        }
        // Most names are ASCII, whose fold needs no table.
        const char16_t ua = ca.unicode(), ub = cb.unicode();
        const char16_t fa = ua < 128 ? (ua >= u'A' && ua <= u'Z' ? ua + 32 : ua)
                                     : ca.toCaseFolded().unicode();
        const char16_t fb = ub < 128 ? (ub >= u'A' && ub <= u'Z' ? ub + 32 : ub)
                                     : cb.toCaseFolded().unicode();
        if (fa != fb)
            return fa < fb;
        ++i;
        ++j;
    }
    if ((i < na) != (j < nb))
        return j < nb;
    // "a07" and "a7" get here as equals; the exact comparison puts "a07" first and keeps different
    // names from counting as the same.
    return a < b;
}

bool entryLess(const FolderEntry &a, const FolderEntry &b)
{
    if (a.folder != b.folder)
        return a.folder;
    return naturalLess(a.name, b.name);
}

void sortListing(FolderListing &l, const std::atomic<bool> &cancelled)
{
    l.completions.reserve(qsizetype(l.entries.size()));
    for (size_t i = 0; i < l.entries.size(); ++i) {
        checkCancelled(cancelled, i);
        // A broken link is nothing to open: it is shown, not offered.
        if (!l.entries[i].broken())
            l.completions.append(l.entries[i].name);
    }
    const auto listOrder = [&](const FolderEntry &a, const FolderEntry &b) {
        if (cancelled.load(std::memory_order_relaxed))
            throw ListingCancelled();
        return entryLess(a, b);
    };
    // Digits count as plain characters here, so "XR_10" comes before "XR_2", unlike in the
    // entries.
    const auto completionOrder = [&](const QString &a, const QString &b) {
        if (cancelled.load(std::memory_order_relaxed))
            throw ListingCancelled();
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    };
    std::exception_ptr failed;
    std::thread completions;
    const bool large = l.entries.size() >= size_t(kParallelSortFrom);
    try {
        if (large)
            completions = std::thread([&] {
                try {
                    sortParallel(l.completions.begin(), l.completions.end(), completionOrder,
                                 kSortDepth);
                } catch (...) {
                    failed = std::current_exception();
                }
            });
    } catch (const std::system_error &) { }
    try {
        sortParallel(l.entries.begin(), l.entries.end(), listOrder, kSortDepth);
        // Not joinable means a folder below the limit or a thread that could not start; the names
        // are then sorted here, after the entries.
        if (!completions.joinable())
            std::sort(l.completions.begin(), l.completions.end(), completionOrder);
    } catch (...) {
        if (completions.joinable())
            completions.join();
        throw;
    }
    if (completions.joinable())
        completions.join();
    if (failed)
        std::rethrow_exception(failed);
}
