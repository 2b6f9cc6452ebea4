// The work list: the image files still to extract, filled from a directory ("Find") and
// emptied ("Reset"), with the buttons, the count display and the list colour kept in step.
#pragma once

#include "extract/workwindow.h"
#include "platform/classlib/ttypes.h"
#include "platform/os2/os2.h"

#include <QString>

// The directory of the last chosen image file, ending in its separator; empty when there is none.
extern QString LastPath;

// The number of entries with at least two digits: 0 gives "00", 7 "07", 123 "123".
QString RemainingCountText(int count);

// The directory part of a file name: everything up to and including the last "/".
QString DirectoryPart(const QString &fileName);

// The longest folder, with its closing separator, that the list takes: stored as LastPath, its
// settings line "LastPath=..." is at most 255 characters (and its search pattern, the folder
// and "*.*", fits as well).
constexpr int MaxFolderLength = MaxTextLength - 9;
// The longest entry: the loader's parameter text (" ", the entry, " ", a drive of the drive
// field's two characters, " /y/q") is at most 255 characters.
constexpr int MaxEntryLength = MaxTextLength - 9;
// The status text when the chosen folder is longer than that.
QString FolderTooLongText(const QString &dir);
// The status text when a file of the folder has a path longer than MaxEntryLength.
QString EntryTooLongText(const QString &entry);
// The status text when the folder cannot be searched; `rc` is the search's error.
QString FolderUnreadableText(const QString &dir, APIRET rc);

// Why the loader's command line cannot carry an entry as the file it names ("a double quote",
// "blanks or tabs"); empty when it can. The run's parameter text is split at blanks and tabs,
// double quotes grouping, and the loader joins the pieces of the image's name again (see
// os2host::pathsWithGaps), so a name that comes back as another name, or as none, cannot be
// carried.
QString NotCarriedReason(const QString &entry);
// The status text when Find leaves out one entry for that reason, or several.
QString NotCarriedText(const QString &entry, const QString &why);
QString NotCarriedText(const QStringList &entries);

// Find: the dialog, then every plain file of the chosen file's folder into the list.
void FindImages(TWorkWindow &w);
// Reset: the list emptied, the window as before the first search; a run under way is cancelled.
void ResetImages(TWorkWindow &w);
