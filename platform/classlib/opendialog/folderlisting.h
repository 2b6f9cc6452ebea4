// What one reading of a folder brings the open dialog: its entries in the order shown, every
// name for the completion, and what the columns need to show their texts whole.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

// Whether an entry is a symbolic link, and where it leads.
enum class FolderLink : quint8 {
    None,
    Working, // to a file or folder that is there
    Missing, // to nothing
    Loop, // round to itself
    Unreachable, // to something that cannot be examined
};

struct FolderEntry
{
    QString name;
    // As the host has it, past 4 GiB too.
    qint64 size = 0;
    // The last change, seconds since 1970-01-01 UTC (negative before), as the host has it,
    // whatever the directory search's own dates can hold; a broken link's own.
    qint64 modified = 0;
    bool folder = false;
    bool hidden = false;
    FolderLink link = FolderLink::None;
    // A link that cannot be followed is shown, but it is nothing to open.
    bool broken() const { return link > FolderLink::Working; }
};

struct FolderListing
{
    std::vector<FolderEntry> entries; // sorted: folders first, then by name
    QStringList completions; // every name but the broken links', sorted without regard to case
    QStringList types; // the distinct texts of the type column
    qint64 largest = 0; // the largest file's size
    QString error; // why the folder could not be read (whole); empty when it could
    bool complete = false;
};

// Thrown out of a listing that is no longer wanted.
struct ListingCancelled
{
};

// A long loop over the entries looks every so many steps whether it is still wanted.
inline void checkCancelled(const std::atomic<bool> &cancelled, size_t step)
{
    if (step % 4096 == 0 && cancelled.load(std::memory_order_relaxed))
        throw ListingCancelled();
}

// The type column's text: "Folder", "File", or the suffix's ("1DK File"), whatever the file
// holds; a link's is its target's, and a broken link says why it is one ("Broken link").
QString folderTypeText(const FolderEntry &e);

// The listing of these entries; throws ListingCancelled once `cancelled` is set.
FolderListing makeListing(std::vector<FolderEntry> &&entries, const std::atomic<bool> &cancelled);
