// TWorkWindow over the controls that show the work: the main window, the tests' window and the
// benchmark's window all act through this one implementation, each over its own controls.
#pragma once

#include "extract/workwindow.h"

class TBitBtn;
class TEdit;
class TLed;
class TListBox;
class TOpenDialog;
class TSevenSegDisplay;
class TStatusBar;

// The controls that the work list and the run act on, by the kinds the class library gives.
struct TWorkControlSet
{
    TListBox *list = nullptr;
    TBitBtn *find = nullptr;
    TBitBtn *extract = nullptr;
    TLed *lamp = nullptr;
    TSevenSegDisplay *count = nullptr;
    TStatusBar *status = nullptr;
    TEdit *drive = nullptr;
    // Without one, no file is ever chosen.
    TOpenDialog *dialog = nullptr;
};

class TWorkControls : public TWorkWindow
{
public:
    int ImageCount() const override;
    QString FirstImage() const override;
    void AddImages(const QStringList &images) override;
    void RemoveImage(const QString &image) override;
    void ClearImages() override;
    void SetListColor(TColor color) override;
    void ShowCount(const QString &digits) override;
    void SetLamp(bool lit) override;
    void ShowStatus(const QString &text) override;
    bool FindEnabled() const override;
    void SetFindEnabled(bool enabled) override;
    void SetExtractEnabled(bool enabled) override;
    QString DriveText() const override;
    void FocusDrive() override;
    std::optional<QString> ChooseImageFile(const QString &fileName) override;
    // The work list's Reset; a window whose Reset does more overrides it.
    void Reset() override;

protected:
    // Every control but the dialog must be there before the first call above.
    void BindWorkControls(const TWorkControlSet &controls) { FControls = controls; }

private:
    TWorkControlSet FControls;
};
