#include "platform/classlib/opendialog/folderlisting.h"

#include "platform/classlib/opendialog/foldersort.h"

#include <QSet>

#include <algorithm>

namespace {

// How many of the longest names are measured for the width of the name column.
constexpr size_t kLongest = 16;
// More distinct types than this are not worth measuring one by one.
constexpr qsizetype kMostTypes = 256;

} // namespace

QString folderTypeText(const FolderEntry &e)
{
    if (e.folder)
        return QStringLiteral("Folder");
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
    QStringView lastSuffix;
    std::vector<std::pair<qsizetype, size_t>> lengths;
    lengths.reserve(l.entries.size());
    for (size_t i = 0; i < l.entries.size(); ++i) {
        checkCancelled(cancelled, i);
        const FolderEntry &e = l.entries[i];
        // Files of one folder mostly share a few suffixes: each new one is looked at once.
        const QStringView suffix = e.folder ? QStringView(u"/")
                                            : QStringView(e.name).mid(e.name.lastIndexOf(u'.') + 1);
        if (types.size() < kMostTypes && (i == 0 || suffix != lastSuffix))
            types.insert(folderTypeText(e));
        lastSuffix = suffix;
        lengths.emplace_back(e.name.size(), i);
        if (!e.folder)
            l.largest = std::max(l.largest, e.size);
    }
    const size_t longest = std::min(kLongest, lengths.size());
    std::partial_sort(lengths.begin(), lengths.begin() + qsizetype(longest), lengths.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = 0; i < longest; ++i)
        l.longestRows.append(int(lengths[i].second));
    l.types = QStringList(types.cbegin(), types.cend());
    return l;
}
