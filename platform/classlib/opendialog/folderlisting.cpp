/*
 * Turns a folder's entries into a sorted listing that also carries the distinct type texts, at
 * most 256, and the largest size among non-folders. The type text depends on the link state first,
 * then the folder flag, then the name. The cancel flag reaches both the sort and each pass of the
 * loop.
 */
#include "platform/classlib/opendialog/folderlisting.h"

#include "platform/classlib/opendialog/foldersort.h"

#include <QSet>

#include <algorithm>

namespace {

// More distinct types than this are not worth measuring one by one.
constexpr qsizetype kMostTypes = 256;

} // namespace

QString folderTypeText(const FolderEntry &e)
{
    switch (e.link) {
    case FolderLink::Missing:
        return QStringLiteral("Broken link");
    case FolderLink::Loop:
        return QStringLiteral("Link loop");
    case FolderLink::Unreachable:
        return QStringLiteral("Unreachable link");
    case FolderLink::None:
    case FolderLink::Working:
        break;
    }
    if (e.folder)
        return QStringLiteral("Folder");
    // Only the last dot counts: "a.tar.gz" gives "GZ File", while ".profile" and "notes." give
    // plain "File".
    const qsizetype dot = e.name.lastIndexOf(u'.');
    if (dot <= 0 || dot + 1 == e.name.size())
        return QStringLiteral("File");
    return QStringLiteral("%1 File").arg(e.name.mid(dot + 1).toUpper());
}

FolderListing makeListing(std::vector<FolderEntry> &&entries, const std::atomic<bool> &cancelled)
{
    FolderListing l;
    l.entries = std::move(entries);
    sortListing(l, cancelled);

    QSet<QString> types;
    // Points into a name held by l.entries, so the entries must not be moved or changed during the
    // loop.
    QStringView lastSuffix;
    // Needed because a first name such as "notes." has an empty suffix, which equals the initial
    // lastSuffix.
    bool suffixSeen = false;
    for (size_t i = 0; i < l.entries.size(); ++i) {
        checkCancelled(cancelled, i);
        const FolderEntry &e = l.entries[i];
        if (e.broken()) {
            if (types.size() < kMostTypes)
                types.insert(folderTypeText(e));
        } else {
            // Files of one folder mostly share a few suffixes: each new one is looked at once.
            const QStringView suffix = e.folder
                    ? QStringView(u"/")
                    : QStringView(e.name).mid(e.name.lastIndexOf(u'.') + 1);
            if (types.size() < kMostTypes && (!suffixSeen || suffix != lastSuffix))
                types.insert(folderTypeText(e));
            lastSuffix = suffix;
            suffixSeen = true;
        }
        if (!e.folder)
            l.largest = std::max(l.largest, e.size);
    }
    // QSet keeps no order, so neither does this list.
    l.types = QStringList(types.cbegin(), types.cend());
    return l;
}
