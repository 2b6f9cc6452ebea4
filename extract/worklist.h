// The work list: the image files still to extract, filled from a directory ("Find") and
// emptied ("Reset"), with the buttons, the count display and the list colour kept in step.
#pragma once

#include "extract/workwindow.h"
#include "platform/classlib/ttypes.h"

#include <QString>

// The directory of the last chosen image file, ending in its separator; empty when there is none.
extern QString LastPath;

// The number of entries with at least two digits: 0 gives "00", 7 "07", 123 "123".
QString RemainingCountText(int count);

// The directory part of a file name: everything up to and including the last "/".
QString DirectoryPart(const QString &fileName);

// The longest folder that can be searched: its search pattern (the folder and "*.*") is a
// text of at most 255 characters.
constexpr int MaxFolderLength = MaxTextLength - 3;
// The status text when the chosen folder is longer than that.
QString FolderTooLongText(const QString &dir);

// Find: the dialog, then every plain file of the chosen file's folder into the list.
void FindImages(TWorkWindow &w);
// Reset: the list emptied, the window as before the first search; a run under way is cancelled.
void ResetImages(TWorkWindow &w);
