/*
 * Reads a folder on a background thread and offers its entries as a table, with a separate string
 * list of the same names for completion. A new directory, a refresh or a changed filter leads to
 * start(), which cancels the current reading and hands a new Job to a new thread. The Job searches
 * the folder, has makeListing() sort and measure the result, and posts it as an event;
 * customEvent() drops outdated ones and take() swaps in the rows. The threads share the Job, not
 * the model's rows. A listing replaces all rows at once, so row numbers hold only until the next.
 */
#include "platform/classlib/topendialogmodel.h"

#include "platform/classlib/ttypes.h"
#include "platform/os2/os2.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileIconProvider>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringListModel>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

// A large folder shows this many of its names, sorted among themselves, before the rest.
constexpr size_t kFirstPart = 1024;
// How many of the longest names are measured for the width of the name column.
constexpr size_t kLongest = 16;
// More distinct types than this are not worth measuring one by one.
constexpr qsizetype kMostTypes = 256;
// From this many entries on, a sort is shared out among threads, halved this many times over.
constexpr ptrdiff_t kParallelSortFrom = 50000;
// With 2, a sort runs on at most four threads. 60000 entries are halved once, as the halves of
// 30000 fall below the limit above; 100000 are halved twice, into quarters of 25000.
constexpr int kSortDepth = 2;

// Registered once for the process, so customEvent() can tell a listing from other custom events.
const QEvent::Type ListingEventType = QEvent::Type(QEvent::registerEventType());

// Names compared as a person reads them: without regard to case, and runs of digits by their
// value, so "XR_2" comes before "XR_10". Names that compare equal so are ordered exactly.
bool naturalLess(const QString &a, const QString &b)
{
    // i and j advance separately, since equal numbers may be written with different lengths, as in
    // "a007" and "a7".
    const qsizetype na = a.size(), nb = b.size();
    qsizetype i = 0, j = 0;
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    while (i < na && j < nb) {
        const QChar ca = a[i], cb = b[j];
        if (digit(ca) && digit(cb)) {
            qsizetype ei = i, ej = j;
            // Leading zeros add nothing to the value. A run of zeros alone ends up with no digits
            // left and so counts as the smallest number.
            while (ei < na && a[ei] == u'0')
                ++ei;
            while (ej < nb && b[ej] == u'0')
                ++ej;
            qsizetype di = ei, dj = ej;
            while (di < na && digit(a[di]))
                ++di;
            while (dj < nb && digit(b[dj]))
                ++dj;
            // Without leading zeros the longer run is the larger number: "10" has two digits
            // against one in "9", so "x9" comes first. The runs are never converted to an integer,
            // so one of any length cannot overflow.
            if (di - ei != dj - ej)
                return di - ei < dj - ej;
            // At equal length the first differing digit decides, as it would for the values.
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
    // One name is the beginning of the other, by this comparison: the one that has ended comes
    // first, so "XR" precedes "XR_2".
    if ((i < na) != (j < nb))
        return j < nb;
    // "a007" and "a7", or "A" and "a", get here as equals. The exact comparison gives them a fixed
    // order, so that sorting the same folder again does not swap them.
    return a < b;
}

// The order of the rows: folders before files, each group in natural order.
bool entryLess(const TOpenDialogModel::Entry &a, const TOpenDialogModel::Entry &b)
{
    if (a.folder != b.folder)
        return a.folder;
    return naturalLess(a.name, b.name);
}

// Unpacks a date and time packed as in the directory search: the date in the upper 16 bits, the
// time in the lower. For 0x586F73CA the date 0x586F gives 44 + 1980, month 3, day 15, and the time
// 0x73CA gives 14:30 and 10 * 2 seconds: 15 March 2024, 14:30:20. Seconds are therefore even. A
// stamp of 0 has month 0 and day 0 and gives an invalid QDateTime.
QDateTime stampTime(quint32 stamp)
{
    const unsigned date = stamp >> 16, time = stamp & 0xFFFF;
    return QDateTime(QDate(int(date >> 9) + 1980, int((date >> 5) & 15), int(date & 31)),
                     QTime(int(time >> 11), int((time >> 5) & 63), int(time & 31) * 2));
}

QString searchMessage(APIRET rc)
{
    switch (rc) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("This folder does not exist (any more).");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("This folder cannot be read: you have no permission to read it.");
    default:
        return QStringLiteral("This folder cannot be read (error %1).").arg(rc);
    }
}

} // namespace

// One reading of one folder. The settings are copied in before the thread starts and not changed
// afterwards, so the thread reads them without a lock. Model and thread each hold a shared
// pointer, so the Job lasts as long as either still needs it.
struct TOpenDialogModel::Job
{
    quint64 reading = 0;
    QString directory;
    QList<QRegularExpression> patterns;
    bool showHidden = false;
    // Set by the model and polled by the reading and its sorts, which then give up early.
    std::atomic<bool> cancelled {false};
    // Set by its thread as it ends, so that it can be joined without a wait.
    std::atomic<bool> done {false};
    std::mutex mutex;
    // The model the listings go to, null once it has let go; under `mutex`.
    QObject *receiver = nullptr;

    void post(Listing &&listing);
    void run();
    bool accepts(const Entry &e) const
    {
        // Hidden entries are tested first, so this goes for folders too; the patterns below apply
        // to files alone. An empty pattern list takes every file.
        if (e.hidden && !showHidden)
            return false;
        if (e.folder || patterns.isEmpty())
            return true;
        // A byte of another code page is a character the patterns' "?" and "*" take.
        const QString name = shownText(e.name);
        return std::any_of(patterns.cbegin(), patterns.cend(),
                           [&](const QRegularExpression &re) { return re.match(name).hasMatch(); });
    }
};

namespace {

// Carries a listing from the reading's thread to the model's. The listing is moved in and out
// again, so a large folder's entries are not copied on the way.
class ListingEvent : public QEvent
{
public:
    ListingEvent(quint64 reading, TOpenDialogModel::Listing &&listing)
        : QEvent(ListingEventType), reading(reading), listing(std::move(listing))
    { }
    // Which reading it comes from: an earlier one's rows are dropped.
    quint64 reading;
    TOpenDialogModel::Listing listing;
};

// Thrown out of a sort that is no longer wanted.
struct Cancelled
{
};

// Sorts a large range on a few threads: halves sorted side by side (`depth` times over), then
// merged. A comparison that throws ends the sort with its exception.
template<class It, class Less>
void sortParallel(It first, It last, const Less &less, int depth)
{
    // `less` is called from several threads at once and so must not change shared state without
    // protection.
    const auto n = last - first;
    if (depth <= 0 || n < kParallelSortFrom) {
        std::sort(first, last, less);
        return;
    }
    const It middle = first + n / 2;
    std::exception_ptr failed;
    // An exception that leaves a thread's function ends the process, so the other half's is
    // caught, kept in `failed` and thrown again here after the join.
    std::thread other;
    try {
        other = std::thread([&] {
            try {
                sortParallel(first, middle, less, depth - 1);
            } catch (...) {
                failed = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        // No thread could be started: the whole range is sorted on this one, slower but with the
        // same order.
        std::sort(first, last, less);
        return;
    }
    try {
        sortParallel(middle, last, less, depth - 1);
    } catch (...) {
        // The other half must be joined before the exception leaves: it still uses this call's
        // variables, and destroying a joinable std::thread ends the process.
        other.join();
        throw;
    }
    other.join();
    if (failed)
        std::rethrow_exception(failed);
    // Both halves are in order only from here on, after the join and the check for a failure.
    std::inplace_merge(first, middle, last, less);
}

// Sorts the entries for the list and every name for the completion, side by side; throws
// Cancelled once `cancelled` is set.
TOpenDialogModel::Listing makeListing(std::vector<TOpenDialogModel::Entry> &&entries,
                                      const std::atomic<bool> &cancelled)
{
    TOpenDialogModel::Listing l;
    l.entries = std::move(entries);
    l.completions.reserve(qsizetype(l.entries.size()));
    // Looks at the flag once in 4096 steps, which keeps the plain loops cheap. The two sort orders
    // below look at it in each comparison, as a sort offers no other place to stop.
    const auto checkCancelled = [&](size_t i) {
        if (i % 4096 == 0 && cancelled.load(std::memory_order_relaxed))
            throw Cancelled();
    };
    for (size_t i = 0; i < l.entries.size(); ++i) {
        checkCancelled(i);
        l.completions.append(l.entries[i].name);
    }
    const auto listOrder = [&](const TOpenDialogModel::Entry &a, const TOpenDialogModel::Entry &b) {
        if (cancelled.load(std::memory_order_relaxed))
            throw Cancelled();
        return entryLess(a, b);
    };
    // Plain text order without case, unlike the rows: "XR_10" comes before "XR_2" here. Names that
    // begin alike thus stand next to each other.
    const auto completionOrder = [&](const QString &a, const QString &b) {
        if (cancelled.load(std::memory_order_relaxed))
            throw Cancelled();
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    };
    std::exception_ptr failed;
    std::thread completions;
    // In a large folder a second thread sorts the names while this one sorts the entries; the two
    // touch separate containers. In a small one, or when the thread cannot be started, this thread
    // does both in turn.
    const bool large = l.entries.size() >= kParallelSortFrom;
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
        if (!completions.joinable())
            std::sort(l.completions.begin(), l.completions.end(), completionOrder);
    } catch (...) {
        // As in sortParallel(), the thread is joined before the exception goes on, since it works
        // on `l`.
        if (completions.joinable())
            completions.join();
        throw;
    }
    if (completions.joinable())
        completions.join();
    if (failed)
        std::rethrow_exception(failed);

    QSet<QString> types;
    QStringView lastSuffix;
    std::vector<std::pair<qsizetype, size_t>> lengths;
    lengths.reserve(l.entries.size());
    // Runs after the sort, because the row numbers collected here must be those of the final
    // order.
    for (size_t i = 0; i < l.entries.size(); ++i) {
        checkCancelled(i);
        const TOpenDialogModel::Entry &e = l.entries[i];
        // Files of one folder mostly share a few suffixes: each new one is looked at once.
        const QStringView suffix = e.folder ? QStringView(u"/")
                                            : QStringView(e.name).mid(e.name.lastIndexOf(u'.') + 1);
        // A null view equals an empty suffix, such as that of "name.", so the first entry is taken
        // regardless of lastSuffix. The set removes repeats when a suffix returns after another
        // one.
        if (types.size() < kMostTypes && (i == 0 || suffix != lastSuffix))
            types.insert(TOpenDialogModel::typeText(e));
        lastSuffix = suffix;
        lengths.emplace_back(e.name.size(), i);
        if (!e.folder)
            l.largest = std::max(l.largest, e.size);
    }
    const size_t longest = std::min(kLongest, lengths.size());
    // Only the longest few need to be in order, which spares a full sort of the lengths.
    std::partial_sort(lengths.begin(), lengths.begin() + qsizetype(longest), lengths.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = 0; i < longest; ++i)
        l.longestRows.append(int(lengths[i].second));
    l.types = QStringList(types.cbegin(), types.cend());
    return l;
}

} // namespace

void TOpenDialogModel::Job::post(Listing &&listing)
{
    // The lock is held across the post. letGo() takes the same lock to clear the receiver, so the
    // model cannot be destroyed between the check and postEvent().
    std::lock_guard lock(mutex);
    if (receiver && !cancelled)
        QCoreApplication::postEvent(receiver, new ListingEvent(reading, std::move(listing)));
}

void TOpenDialogModel::Job::run()
{
    // The platform's own directory search: it examines the entries on several threads.
    const QByteArray spec = hostBytes(directory.endsWith(u'/') ? directory + u'*'
                                                               : directory + QStringLiteral("/*"));
    std::vector<Entry> entries;
    bool firstSent = false;
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 found;
    // Asks for one entry per call. The search writes the number found back into it, hence the
    // reset before each DosFindNext().
    ULONG count = 1;
    // The attributes let hidden entries and folders into the result; accepts() then decides about
    // them.
    APIRET rc = DosFindFirst(spec.constData(), &handle,
                             FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY
                                     | FILE_ARCHIVED,
                             &found, sizeof found, &count, FIL_STANDARD);
    const bool opened = rc == NO_ERROR;
    while (rc == NO_ERROR) {
        if (cancelled)
            break;
        Entry e;
        // A name in another code page is shown, and opened by its bytes.
        e.name = hostText(found.achName, found.cchName);
        e.folder = found.attrFile & FILE_DIRECTORY;
        e.hidden = found.attrFile & FILE_HIDDEN;
        e.stamp = quint32(found.fdateLastWrite.value) << 16 | found.ftimeLastWrite.value;
        e.size = found.cbFile;
        // The search's sizes end at 4 GiB; the few files that reach it are asked again.
        if (found.cbFile == 0xFFFFFFFFu) {
            struct stat st;
            if (::stat(hostBytes(directory + u'/' + e.name).constData(), &st) == 0)
                e.size = st.st_size;
        }
        if (accepts(e))
            entries.push_back(std::move(e));
        // Many entries may be rejected while the count stays at 1024; without firstSent, each of
        // them would send the first part again. The part is a copy, as the full listing still
        // needs these entries. A folder with fewer accepted entries gets a single listing.
        if (!firstSent && entries.size() == kFirstPart) {
            firstSent = true;
            std::vector<Entry> first(entries);
            try {
                post(makeListing(std::move(first), cancelled));
            } catch (const Cancelled &) {
                break;
            }
        }
        count = 1;
        rc = DosFindNext(handle, &found, sizeof found, &count);
    }
    if (opened)
        DosFindClose(handle);
    // A cancelled loop leaves rc at NO_ERROR, which the check below would report as a failed
    // search.
    if (cancelled)
        return;
    Listing l;
    try {
        l = makeListing(std::move(entries), cancelled);
    } catch (const Cancelled &) {
        return;
    }
    l.complete = true;
    // Only running out of entries is a normal end. After a failure partway, the entries found
    // until then are still handed over, together with the message.
    if (rc != ERROR_NO_MORE_FILES)
        l.error = searchMessage(rc);
    post(std::move(l));
}

TOpenDialogModel::TOpenDialogModel(QObject *parent)
    : QAbstractTableModel(parent), m_completions(new QStringListModel(this))
{
    // Two general icons are fetched once and shared by all rows, so data() asks for none per file.
    QFileIconProvider icons;
    m_folderIcon = icons.icon(QAbstractFileIconProvider::Folder);
    m_fileIcon = icons.icon(QAbstractFileIconProvider::File);
}

TOpenDialogModel::~TOpenDialogModel()
{
    // Cancelling comes before the joins, which would otherwise wait for a large folder to be read
    // to its end.
    letGo();
    // A reading that is no longer wanted ends within a moment; none outlives its model.
    for (Reader &r : m_readers)
        r.thread.join();
}

// Once this returns, the current job can post nothing more. A listing it posted earlier may still
// be in the queue; customEvent() sorts that out by its number.
void TOpenDialogModel::letGo()
{
    if (!m_job)
        return;
    m_job->cancelled = true;
    std::lock_guard lock(m_job->mutex);
    m_job->receiver = nullptr;
}

void TOpenDialogModel::setNameFilters(const QStringList &patterns)
{
    if (patterns == m_patterns)
        return;
    m_patterns = patterns;
    // Before the first setDirectory() there is nothing to read; the patterns are kept and used
    // then.
    if (!m_directory.isEmpty())
        refresh();
}

void TOpenDialogModel::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    if (!m_directory.isEmpty())
        refresh();
}

void TOpenDialogModel::setDirectory(const QString &path)
{
    // Path and rows change within one reset: filePath() joins the two, and old rows under the new
    // path would name files that are not there.
    beginResetModel();
    m_directory = path;
    m_entries.clear();
    m_types.clear();
    m_longestRows.clear();
    m_largest = 0;
    m_error.clear();
    endResetModel();
    m_completions->setStringList({});
    start();
}

void TOpenDialogModel::refresh()
{
    // Unlike setDirectory(), leaves the old rows in place until the first new listing arrives, so
    // the view does not go blank meanwhile.
    start();
}

void TOpenDialogModel::start()
{
    letGo();
    // The readers that have ended are joined now; the others when they have.
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if (it->job->done) {
            it->thread.join();
            it = m_readers.erase(it);
        } else {
            ++it;
        }
    }
    auto job = std::make_shared<Job>();
    // A new number for each start, even of the same folder, is what tells its listings from those
    // of earlier readings.
    job->reading = ++m_readings;
    job->directory = m_directory;
    job->showHidden = m_showHidden;
    for (const QString &p : m_patterns)
        if (p != u'*')
            job->patterns.append(QRegularExpression::fromWildcard(p, Qt::CaseInsensitive));
    // Set without the lock, as the thread does not exist yet.
    job->receiver = this;
    m_job = job;
    m_loading = true;
    try {
        m_readers.push_back({std::thread([job] {
                                 job->run();
                                 // Comes last, so that a join after seeing it has next to nothing
                                 // to wait for.
                                 job->done = true;
                             }),
                             job});
    } catch (const std::system_error &) {
        // Nothing will arrive for this reading, so it is closed here. finished() is then emitted
        // before setDirectory() or refresh() returns.
        m_loading = false;
        m_job.reset();
        m_error = QStringLiteral("This folder cannot be read now: no thread could be started.");
        emit finished();
    }
}

void TOpenDialogModel::customEvent(QEvent *event)
{
    if (event->type() != ListingEventType)
        return QAbstractTableModel::customEvent(event);
    auto *e = static_cast<ListingEvent *>(event);
    // m_job is null once a reading is complete or could not start. Otherwise the number must be
    // the current one: with reading 5 under way, a listing of reading 4 still in the queue is
    // dropped.
    if (!m_job || e->reading != m_job->reading)
        return;
    take(std::move(e->listing));
}

// Called for the first part and again for the full listing, each time replacing everything. A
// first part leaves the reading marked as loading.
void TOpenDialogModel::take(Listing &&listing)
{
    const bool complete = listing.complete;
    beginResetModel();
    m_entries = std::move(listing.entries);
    m_types = std::move(listing.types);
    m_longestRows = std::move(listing.longestRows);
    m_largest = listing.largest;
    m_error = std::move(listing.error);
    endResetModel();
    m_completions->setStringList(listing.completions);
    if (complete) {
        // Done before the signals, so that a slot of listed() already finds the reading over. The
        // thread may still be in its last steps; its entry in m_readers keeps the Job until it is
        // joined.
        m_loading = false;
        m_job.reset();
    }
    emit listed();
    if (complete)
        emit finished();
}

QString TOpenDialogModel::filePath(int row) const
{
    // The row must exist; it is not checked here. A directory that ends in "/", as the root does,
    // gets no second one.
    const QString &name = m_entries[size_t(row)].name;
    return m_directory.endsWith(u'/') ? m_directory + name : m_directory + u'/' + name;
}

// Compares exactly, including case. While a folder is still loading, -1 may only mean that the
// name is not listed yet.
int TOpenDialogModel::rowOf(const QString &name) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return int(i);
    return -1;
}

// Texts to measure for a column's width, in place of every row's. The name column gets none here.
QStringList TOpenDialogModel::widthSamples(int column) const
{
    QStringList samples;
    switch (column) {
    // Small folders give 1023, 1048575 and 1073741823: the next size, divided by 1024, exceeds the
    // 2097152 of the lower limit. A larger file adds further units.
    case SizeColumn:
        // The widest of each unit up to the largest file's, and at least a diskette's.
        for (qint64 size = 1023; size / 1024 <= std::max(m_largest, qint64(1) << 21);
             size = size * 1024 + 1023)
            samples.append(sizeText(size));
        return samples;
    case TypeColumn:
        samples = m_types;
        samples.append(QStringLiteral("Folder"));
        return samples;
    case DateColumn:
        // Every month's name, both halves of the day where the clock has them.
        for (int month = 1; month <= 12; ++month)
            for (int hour : {10, 22})
                samples.append(QLocale::system().toString(
                        QDateTime(QDate(2000, month, 28), QTime(hour, 58, 58)),
                        QLocale::ShortFormat));
        return samples;
    default:
        return samples;
    }
}

QString TOpenDialogModel::typeText(const Entry &e)
{
    if (e.folder)
        return QStringLiteral("Folder");
    const qsizetype dot = e.name.lastIndexOf(u'.');
    // A dot in front starts a name, not a suffix, so ".profile" is a plain "File", as are "README"
    // and "name.". Only the last suffix counts: "a.tar.gz" is a "GZ File".
    if (dot <= 0 || dot + 1 == e.name.size())
        return QStringLiteral("File");
    return QStringLiteral("%1 File").arg(e.name.mid(dot + 1).toUpper());
}

QString TOpenDialogModel::sizeText(qint64 size)
{
    // Qt says "1 bytes".
    if (size == 1)
        return QStringLiteral("1 byte");
    return QLocale::system().formattedDataSize(size);
}

QString TOpenDialogModel::dateText(quint32 stamp)
{
    return QLocale::system().toString(stampTime(stamp), QLocale::ShortFormat);
}

int TOpenDialogModel::rowCount(const QModelIndex &parent) const
{
    // A table has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int TOpenDialogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TOpenDialogModel::data(const QModelIndex &index, int role) const
{
    // Also covers an index kept from before a reset that left fewer rows.
    if (!index.isValid() || size_t(index.row()) >= m_entries.size())
        return {};
    const Entry &e = m_entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case NameColumn:
            return e.name;
        case SizeColumn:
            return e.folder ? QString() : sizeText(e.size);
        case TypeColumn:
            return typeText(e);
        case DateColumn:
            return dateText(e.stamp);
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == NameColumn)
            return e.folder ? m_folderIcon : m_fileIcon;
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant TOpenDialogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case SizeColumn:
        return QStringLiteral("Size");
    case TypeColumn:
        return QStringLiteral("Type");
    case DateColumn:
        return QStringLiteral("Date Modified");
    }
    return {};
}

// Searches the names directly for the two simple kinds of match, without an index and a QVariant
// per row as in the base class. Other roles, columns and kinds, and an invalid start, go to the
// base class.
QModelIndexList TOpenDialogModel::match(const QModelIndex &start, int role, const QVariant &value,
                                        int hits, Qt::MatchFlags flags) const
{
    const Qt::MatchFlags kind = flags & Qt::MatchTypeMask;
    if (role != Qt::DisplayRole || start.column() != NameColumn
        || (kind != Qt::MatchStartsWith && kind != Qt::MatchFixedString)
        || (flags & Qt::MatchRecursive))
        return QAbstractTableModel::match(start, role, value, hits, flags);
    const QString text = value.toString();
    const Qt::CaseSensitivity cs
            = (flags & Qt::MatchCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QModelIndexList found;
    const int rows = int(m_entries.size());
    const int from = std::max(0, start.row());
    // Takes at most one step per row, so a wrapped search ends just before its start: with 10 rows
    // from row 8, it visits 8, 9, then 0 to 7. A negative `hits` asks for all matches.
    for (int n = 0; n < rows && (hits < 0 || found.size() < hits); ++n) {
        int row = from + n;
        if (row >= rows) {
            if (!(flags & Qt::MatchWrap))
                break;
            row -= rows;
        }
        const QString &name = m_entries[size_t(row)].name;
        const bool hit = kind == Qt::MatchStartsWith ? name.startsWith(text, cs)
                                                     : name.compare(text, cs) == 0;
        if (hit)
            found.append(index(row, NameColumn));
    }
    return found;
}
