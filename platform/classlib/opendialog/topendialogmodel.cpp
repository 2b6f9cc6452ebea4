/*
 * Holds the rows of the open dialog's file table and fills them from readings made on other
 * threads. A change of folder, filter or hidden files leads to start(), which lets the current
 * reading go and begins one with a new number. Listings come back as events; customEvent() passes
 * those of the current number to take(), which replaces the rows whole. m_job is the reading still
 * wanted, while m_readers keeps a thread until it is joined.
 */
#include "platform/classlib/opendialog/topendialogmodel.h"

#include "platform/classlib/opendialog/tfolderreader.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocale>
#include <QStringListModel>
#include <QStyle>

#include <algorithm>
#include <system_error>

namespace {

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

} // namespace

TOpenDialogModel::TOpenDialogModel(QObject *parent)
    : QAbstractTableModel(parent), m_completions(new QStringListModel(this))
{
    QFileIconProvider icons;
    m_folderIcon = icons.icon(QAbstractFileIconProvider::Folder);
    m_fileIcon = icons.icon(QAbstractFileIconProvider::File);
    // Links are marked as the style marks them: the picture with an arrow.
    if (QStyle *style = QApplication::style()) {
        m_folderLinkIcon = style->standardIcon(QStyle::SP_DirLinkIcon);
        m_fileLinkIcon = style->standardIcon(QStyle::SP_FileLinkIcon);
    }
}

TOpenDialogModel::~TOpenDialogModel()
{
    // Earlier readings were let go by start() or clear(), and a completed one is at its end, so
    // the current one is all that is left to cancel. The joins are needed because destroying a
    // std::thread that was not joined ends the program.
    letGo();
    // A reading that is no longer wanted ends within a moment; none outlives its model.
    for (Reader &r : m_readers)
        r.thread.join();
}

void TOpenDialogModel::letGo()
{
    if (m_job)
        m_job->letGo();
}

void TOpenDialogModel::setNameFilters(const QStringList &patterns)
{
    if (patterns == m_patterns)
        return;
    m_patterns = patterns;
    if (!m_directory.isEmpty())
        refresh();
}

void TOpenDialogModel::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    // The reader leaves hidden entries out, so the rows held here cannot bring them back and the
    // folder is read again.
    m_showHidden = show;
    if (!m_directory.isEmpty())
        refresh();
}

void TOpenDialogModel::setDirectory(const QString &path)
{
    // clear() empties the path as well, so the new one is set after it. The old rows are gone
    // before the first listing arrives.
    clear();
    m_directory = path;
    start();
}

void TOpenDialogModel::clear()
{
    letGo();
    // With no job, listings of the old reading that are still in the event queue are dropped by
    // customEvent().
    m_job.reset();
    m_loading = false;
    beginResetModel();
    m_directory.clear();
    m_entries.clear();
    m_types.clear();
    m_largest = 0;
    m_error.clear();
    endResetModel();
    m_completions->setStringList({});
}

void TOpenDialogModel::refresh()
{
    // Unlike setDirectory(), leaves the present rows up until the first listing replaces them.
    start();
}

void TOpenDialogModel::start()
{
    letGo();
    // The readers that have ended are joined now; the others when they have.
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        // `done` is set as the thread's last step, so this join hardly waits; a reader still busy
        // stays for a later start() or the destructor.
        if (it->job->done) {
            it->thread.join();
            it = m_readers.erase(it);
        } else {
            ++it;
        }
    }
    auto job = std::make_shared<TFolderReader>(this, ++m_readings, m_directory, m_patterns,
                                               m_showHidden);
    m_job = job;
    m_loading = true;
    try {
        // The lambda has its own share of the reader, which therefore lives until run() returns
        // even if m_job has moved on.
        m_readers.push_back({std::thread([job] {
                                 job->run();
                                 job->done = true;
                             }),
                             job});
    } catch (const std::system_error &) {
        // The thread's constructor threw before anything was added to m_readers. finished() goes
        // out from inside start(), so a caller of setDirectory() gets it before that call returns,
        // and without listed().
        m_loading = false;
        m_job.reset();
        m_error = QStringLiteral("This folder cannot be read now: no thread could be started.");
        emit finished();
    }
}

void TOpenDialogModel::customEvent(QEvent *event)
{
    if (event->type() != TFolderListingEvent::eventType())
        return QAbstractTableModel::customEvent(event);
    auto *e = static_cast<TFolderListingEvent *>(event);
    // If reading 3 has posted a listing and reading 4 has been started since, the numbers differ
    // and the old folder's rows do not appear under the new path.
    if (!m_job || e->reading != m_job->reading())
        return;
    take(std::move(e->listing));
}

void TOpenDialogModel::take(Listing &&listing)
{
    const bool complete = listing.complete;
    beginResetModel();
    m_entries = std::move(listing.entries);
    m_types = std::move(listing.types);
    m_largest = listing.largest;
    m_error = std::move(listing.error);
    endResetModel();
    m_completions->setStringList(listing.completions);
    if (complete) {
        // Settled before the signals go out, so a slot finds the loading over; the reader itself
        // stays alive in m_readers until it is joined.
        m_loading = false;
        m_job.reset();
    }
    emit listed();
    if (complete)
        emit finished();
}

QString TOpenDialogModel::filePath(int row) const
{
    // `row` is not checked and must be below rowCount(). A folder that ends in a slash gets no
    // second one: "/" and "etc" give "/etc".
    const QString &name = m_entries[size_t(row)].name;
    return m_directory.endsWith(u'/') ? m_directory + name : m_directory + u'/' + name;
}

int TOpenDialogModel::rowOf(const QString &name) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return int(i);
    return -1;
}

QStringList TOpenDialogModel::widthSamples(int column) const
{
    QStringList samples;
    switch (column) {
    // Each size is the last before the next unit: 1023, 1048575, 1073741823. These three come even
    // for an empty folder, as 1073741823 / 1024 is 1048575, below the floor of 2097152; a largest
    // file of 5 GiB adds 1099511627775.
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
    // Hours 10 and 22 both read as 10 on a twelve-hour clock, so the samples differ there just in
    // the half of the day.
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

QString TOpenDialogModel::sizeText(qint64 size)
{
    // Qt says "1 bytes".
    if (size == 1)
        return QStringLiteral("1 byte");
    return QLocale::system().formattedDataSize(size);
}

QString TOpenDialogModel::dateText(qint64 modified)
{
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(modified),
                                      QLocale::ShortFormat);
}

QString TOpenDialogModel::linkText(const Entry &e) const
{
    if (e.link == FolderLink::None)
        return QString();
    // Asked when shown, for the one row: a folder's links are few, and seldom looked at.
    const QString target = quoted(QFileInfo(m_directory + u'/' + e.name).symLinkTarget());
    switch (e.link) {
    case FolderLink::Working:
        return QStringLiteral("Link to %1").arg(target);
    case FolderLink::Missing:
        return QStringLiteral("Broken link: %1 does not exist").arg(target);
    case FolderLink::Loop:
        return QStringLiteral("Broken link: it leads round in a loop");
    case FolderLink::Unreachable:
    case FolderLink::None:
        break;
    }
    return QStringLiteral("Broken link: %1 cannot be reached").arg(target);
}

int TOpenDialogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int TOpenDialogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TOpenDialogModel::data(const QModelIndex &index, int role) const
{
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
            return e.folder || e.broken() ? QString() : sizeText(e.size);
        case TypeColumn:
            return folderTypeText(e);
        case DateColumn:
            return dateText(e.modified);
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == NameColumn) {
            if (e.link != FolderLink::None)
                return e.folder ? m_folderLinkIcon : m_fileLinkIcon;
            return e.folder ? m_folderIcon : m_fileIcon;
        }
        break;
    case Qt::ToolTipRole:
        // The whole name, which the column may show cut, and where a link leads.
        if (index.column() == NameColumn) {
            const QString link = linkText(e);
            return link.isEmpty() ? e.name : e.name + u'\n' + link;
        }
        break;
    case Qt::AccessibleDescriptionRole:
        // The same text as the tool tip's second line, for a screen reader; empty for an entry
        // that is no link.
        if (index.column() == NameColumn)
            return linkText(e);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

Qt::ItemFlags TOpenDialogModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || size_t(index.row()) >= m_entries.size())
        return QAbstractTableModel::flags(index);
    // Without the enabled and selectable flags the row is shown but cannot be chosen.
    if (m_entries[size_t(index.row())].broken())
        return Qt::ItemNeverHasChildren;
    return QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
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

QModelIndexList TOpenDialogModel::match(const QModelIndex &start, int role, const QVariant &value,
                                        int hits, Qt::MatchFlags flags) const
{
    const Qt::MatchFlags kind = flags & Qt::MatchTypeMask;
    // Searches of the name column by beginning or by whole text read the names directly, where the
    // base class would ask data() for each row it tries. Other kinds of search still go to the
    // base class.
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
    // A row is looked at once at most, and a negative `hits` asks for all matches. With 5 rows, a
    // start at 3 and wrapping, the order is 3, 4, 0, 1, 2; without wrapping it ends after 4.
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
