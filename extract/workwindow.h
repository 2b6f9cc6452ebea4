// What the work list and the extraction run need of the window that shows them. The main
// window implements it through TWorkControls; Find, Reset and Extract act on the window through
// it alone.
#pragma once

#include "platform/classlib/ttypes.h"

#include <QString>
#include <QStringList>

#include <optional>

class TWorkWindow
{
public:
    virtual ~TWorkWindow() = default;

    // The work list: sorted, without duplicates; the first entry is the next image.
    virtual int ImageCount() const = 0;
    virtual QString FirstImage() const = 0;
    virtual void AddImages(const QStringList &images) = 0;
    // The entry of that name, wherever it stands now; nothing when it is no longer there.
    virtual void RemoveImage(const QString &image) = 0;
    virtual void ClearImages() = 0;
    virtual void SetListColor(TColor color) = 0;

    // The remaining-count display.
    virtual void ShowCount(const QString &digits) = 0;
    // The lamp and the status line show a change at once, before the next command starts.
    virtual void SetLamp(bool lit) = 0;
    virtual void ShowStatus(const QString &text) = 0;
    virtual bool FindEnabled() const = 0;
    virtual void SetFindEnabled(bool enabled) = 0;
    virtual void SetExtractEnabled(bool enabled) = 0;

    // The drive field.
    virtual QString DriveText() const = 0;
    virtual void FocusDrive() = 0;

    // The open dialog preset with `fileName`: the chosen file, none when cancelled.
    virtual std::optional<QString> ChooseImageFile(const QString &fileName) = 0;

    // The window's Reset, as its button does it.
    virtual void Reset() = 0;
};
