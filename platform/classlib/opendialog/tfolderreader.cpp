/*
 * Reads one folder through the directory search and hands the result to the model as events. run()
 * filters and collects the entries, posts a sorted first part of a large folder, then the whole,
 * with an error text if the search failed. letGo() is called from the model's side: it sets the
 * flag that run() and the sorting look at, and takes the receiver away under the mutex that post()
 * holds.
 */
#include "platform/classlib/opendialog/tfolderreader.h"

#include "platform/classlib/ttypes.h"
#include "platform/os2/os2.h"
#include "platform/os2/os2host.h"
#include "platform/os2/wildcard.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>

namespace {

// A large folder shows this many of its names, sorted among themselves, before the rest.
constexpr size_t kFirstPart = 1024;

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

FolderLink linkOf(const os2host::FindDetails &details)
{
    if (!details.link)
        return FolderLink::None;
    switch (details.linkError) {
    case 0:
        return FolderLink::Working;
    case ENOENT:
    case ENOTDIR:
        return FolderLink::Missing;
    case ELOOP:
        return FolderLink::Loop;
    default:
        return FolderLink::Unreachable;
    }
}

} // namespace

TFolderListingEvent::TFolderListingEvent(quint64 reading, FolderListing &&listing)
    : QEvent(eventType()), reading(reading), listing(std::move(listing))
{ }

QEvent::Type TFolderListingEvent::eventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

TFolderReader::TFolderReader(QObject *receiver, quint64 reading, const QString &directory,
                             const QStringList &patterns, bool showHidden)
    : m_reading(reading), m_directory(directory), m_showHidden(showHidden), m_receiver(receiver)
{
    for (const QString &p : patterns)
        m_patterns.push_back(QFile::encodeName(p).toStdString());
}

// The flag is set first, without the lock, so the reading starts to wind down at once; the lock
// then waits for a post under way. Events already queued are not withdrawn: the model tells them
// by their number.
void TFolderReader::letGo()
{
    m_cancelled = true;
    std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
}

void TFolderReader::post(FolderListing &&listing)
{
    // Held until the event is queued, so the receiver cannot be let go between the test and the
    // posting.
    std::lock_guard lock(m_mutex);
    if (m_receiver && !m_cancelled)
        QCoreApplication::postEvent(m_receiver,
                                    new TFolderListingEvent(m_reading, std::move(listing)));
}

// Folders are always listed; files by the wildcard rule of the drives, in any ASCII case.
bool TFolderReader::accepts(std::string_view name, bool folder, bool hidden) const
{
    // Comes before the test for folders, so hidden folders are left out too.
    if (hidden && !m_showHidden)
        return false;
    if (folder || m_patterns.empty())
        return true;
    return std::any_of(m_patterns.cbegin(), m_patterns.cend(),
                       [&](const std::string &p) { return os2internal::wildMatch(p, name); });
}

void TFolderReader::run()
{
    // The platform's own directory search: it examines the entries on several threads.
    const QByteArray spec = hostBytes(
            m_directory.endsWith(u'/') ? m_directory + u'*' : m_directory + QStringLiteral("/*"));
    std::vector<FolderEntry> entries;
    bool firstSent = false;
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 found;
    ULONG count = 1;
    APIRET rc = DosFindFirst(spec.constData(), &handle,
                             FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY
                                     | FILE_ARCHIVED,
                             &found, sizeof found, &count, FIL_STANDARD);
    // `rc` changes in the loop, and a search that never opened has no handle to close.
    const bool opened = rc == NO_ERROR;
    while (rc == NO_ERROR) {
        if (m_cancelled)
            break;
        const bool folder = found.attrFile & FILE_DIRECTORY;
        const bool hidden = found.attrFile & FILE_HIDDEN;
        if (accepts(std::string_view(found.achName, found.cchName), folder, hidden)) {
            FolderEntry e;
            // A name in another code page is shown, and opened by its bytes.
            e.name = hostText(found.achName, found.cchName);
            e.folder = folder;
            e.hidden = hidden;
            // The dates and sizes the host has, which the search's own fields cannot all hold.
            os2host::FindDetails details;
            if (os2host::findDetails(handle, details) == NO_ERROR) {
                e.size = qint64(details.size);
                e.modified = details.modified;
                e.link = linkOf(details);
            } else {
                e.size = found.cbFile;
            }
            entries.push_back(std::move(e));
        }
        // `firstSent` is needed as well as the count: while entries after the 1024th are refused
        // by the filter, the size stays at 1024, and each of them would post the part again.
        if (!firstSent && entries.size() == kFirstPart) {
            firstSent = true;
            // A copy, since makeListing() takes its entries over and the whole listing needs them
            // again.
            std::vector<FolderEntry> first(entries);
            try {
                post(makeListing(std::move(first), m_cancelled));
            } catch (const ListingCancelled &) {
                // Leaves the search loop rather than the method, so the handle is still closed.
                break;
            }
        }
        count = 1;
        rc = DosFindNext(handle, &found, sizeof found, &count);
    }
    if (opened)
        DosFindClose(handle);
    // A cancelled loop can end with `rc` still NO_ERROR, which the test below would take for a
    // failed reading.
    if (m_cancelled)
        return;
    FolderListing l;
    try {
        l = makeListing(std::move(entries), m_cancelled);
    } catch (const ListingCancelled &) {
        return;
    }
    l.complete = true;
    // A search that fails midway still delivers the entries it had found, with the message beside
    // them.
    if (rc != ERROR_NO_MORE_FILES)
        l.error = searchMessage(rc);
    post(std::move(l));
}
