// What one reading of a folder brings the open dialog: its entries in the order shown, every
// name for the completion, and what the columns need to show their texts whole.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

struct FolderEntry
{
    QString name;
    qint64 size = 0;
    // The last change, local time, as the directory search gives it: FDATE << 16 | FTIME.
    quint32 stamp = 0;
    bool folder = false;
    bool hidden = false;
};

struct FolderListing
{
    std::vector<FolderEntry> entries; // sorted: folders first, then by name
    QStringList completions; // every name, sorted without regard to case
    QStringList types; // the distinct texts of the type column
    QList<int> longestRows; // the rows whose names need the most room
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
// holds.
QString folderTypeText(const FolderEntry &e);

// The listing of these entries; throws ListingCancelled once `cancelled` is set.
FolderListing makeListing(std::vector<FolderEntry> &&entries, const std::atomic<bool> &cancelled);
