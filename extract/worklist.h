// The work list: the image files still to extract, filled from a directory ("Find") and
// emptied ("Reset"), with the buttons, the count display and the list colour kept in step.
#pragma once

#include "platform/classlib/ttypes.h"

#include <QString>

class QWidget;
class TBitBtn;
class TEdit;
class TLed;
class TListBox;
class TOpenDialog;
class TSevenSegDisplay;
class TStatusBar;

// The window's controls that the work list and the extraction use.
struct TWorkControls
{
    QWidget *window = nullptr;
    TListBox *list = nullptr;
    TBitBtn *find = nullptr;
    TBitBtn *extract = nullptr;
    TLed *led = nullptr;
    TSevenSegDisplay *display = nullptr;
    TOpenDialog *dialog = nullptr;
    TStatusBar *status = nullptr;
    TEdit *drive = nullptr;
};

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

void FindImages(const TWorkControls &c);
void ResetImages(const TWorkControls &c);
