// The controls that an Extract acts on, for the benchmarks that run one: side by side as in
// the main window, so a change repaints only its own control, and acting through the same
// TWorkControls as the main window.
#pragma once

#include "bench/benchutil.h"
#include "extract/extraction.h"
#include "extract/workcontrols.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

#include <QWidget>

namespace bench {

class BenchWindow : public TWorkControls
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
        BindWorkControls({list, find, extract, led, display, status, drive});
    }
    void show() { window.show(); }

    // One Extract of `image` onto `drive`, in milliseconds.
    double timedExtract(const QString &drive, const QString &image)
    {
        this->drive->setText(drive);
        list->Add(image);
        list->Add(QStringLiteral("one more, so the list does not reset"));
        const double t0 = nowMs();
        ExtractFirstImage(*this);
        const double t = nowMs() - t0;
        list->Clear();
        return t;
    }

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
