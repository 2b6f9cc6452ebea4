// The controls that an Extract acts on, for the benchmarks that run one: side by side as in
// the main window, so a change repaints only its own control.
#pragma once

#include "extract/worklist.h"
#include "extract/workwindow.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

#include <QWidget>

namespace bench {

class BenchWindow : public TWorkWindow
{
public:
    BenchWindow()
    {
        window.resize(277, 333);
        list->setGeometry(8, 8, 180, 200);
        find->setGeometry(196, 8, 72, 28);
        extract->setGeometry(196, 44, 72, 28);
        led->setGeometry(196, 80, 16, 16);
        display->setGeometry(220, 80, 40, 30);
        drive->setGeometry(196, 120, 30, 22);
        status->setGeometry(0, 310, 277, 23);
    }
    void show() { window.show(); }

    int ImageCount() const override { return list->Count(); }
    QString FirstImage() const override { return list->Item(0); }
    void AddImages(const QStringList &images) override { list->AddMany(images); }
    void RemoveImage(const QString &image) override
    {
        const int at = list->IndexOf(image);
        if (at >= 0)
            list->Delete(at);
    }
    void ClearImages() override { list->Clear(); }
    void SetListColor(TColor color) override { list->setColor(color); }
    void ShowCount(const QString &digits) override { display->setDigits(digits); }
    void SetLamp(bool lit) override
    {
        led->setLedCondition(lit);
        led->repaint();
    }
    void ShowStatus(const QString &text) override
    {
        status->setSimpleText(text);
        status->repaint();
    }
    bool FindEnabled() const override { return find->isEnabled(); }
    void SetFindEnabled(bool enabled) override { find->setEnabled(enabled); }
    void SetExtractEnabled(bool enabled) override { extract->setEnabled(enabled); }
    QString DriveText() const override { return drive->text(); }
    void FocusDrive() override { drive->setFocus(); }
    std::optional<QString> ChooseImageFile(const QString &) override { return std::nullopt; }
    void Reset() override { ResetImages(*this); }

    QWidget window;
    TListBox *list = new TListBox(&window);
    TBitBtn *find = new TBitBtn(&window);
    TBitBtn *extract = new TBitBtn(&window);
    TLed *led = new TLed(&window);
    TSevenSegDisplay *display = new TSevenSegDisplay(&window);
    TStatusBar *status = new TStatusBar(&window);
    TEdit *drive = new TEdit(&window);
};

} // namespace bench
