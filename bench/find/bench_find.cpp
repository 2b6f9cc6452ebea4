// "Find" over a directory of many files, from the click on the button to the count on the
// display, against `ls -f DIR | sort` over the same directory, alternating round by round so
// that both see the same machine. The dialog is answered by its hook; everything else is the
// window's own path: the layout's link from the click to the handler, the directory search,
// the sorted list and the display.
//
//   bench_find [files, default 100000] [rounds, default 9]
//
// Prints its figure as a RESULT line (see bench/benchutil.h) and always exits 0.
#include "app/tform1.h"
#include "bench/benchutil.h"
#include "bench/imagefolder.h"
#include "controls/modules.h"
#include "hostenv/hostenv.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/topendialog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::median;
using bench::nowMs;

const char *const Figure = "Find, click to count shown";

// Lets the pending events run until `widget` has been painted once more.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    QTemporaryDir tmp;
    const QString images = QDir(tmp.path()).filePath(QStringLiteral("images"));
    if (!tmp.isValid() || !QDir().mkpath(images)
        || !bench::makeImages(QFile::encodeName(images).toStdString(), files)) {
        bench::notMeasured(Figure, "cannot make the files in a temporary folder");
        return 0;
    }
    // Settings and drive map of the bench's own, so nothing of the user's is read or written.
    qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(QDir(tmp.path()).filePath("dosdevices")));
    hostenv::configureHost();
    QDir::setCurrent(tmp.path());

    FDEditInitialize();
    TILEMAPInitialize();
    PakmuleInitialize();
    TApplication app(argc, argv);
    app.CreateForm(Form1);
    if (!Form1) {
        bench::notMeasured(Figure, "the main window could not be created");
        return 0;
    }
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1)) {
        bench::notMeasured(Figure, "the main window was not shown");
        return 0;
    }
    const QString chosen = images + QStringLiteral("/XR_00000.0DK");
    TOpenDialog::SetExecuteHook(
            [&](const TOpenDialog &) -> std::optional<QString> { return chosen; });
    const QString expected = QString::number(files).rightJustified(2, u'0');
    const QByteArray dir = QFile::encodeName(images);

    std::vector<double> toCount, toPainted, baseline;
    bool wrong = false;
    for (int round = 0; round <= rounds; ++round) {
        PaintWatch watch(Form1->SevenSegDisplay1);
        const double t0 = nowMs();
        QTest::mouseClick(Form1->BTN_Find, Qt::LeftButton);
        const double t1 = nowMs();
        for (int i = 0; i < 100000 && !watch.painted; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double t2 = nowMs();
        if (Form1->SevenSegDisplay1->Digits() != expected || Form1->ListBox1->Count() != files)
            wrong = true;
        QTest::mouseClick(Form1->BTN_Reset, Qt::LeftButton);
        QCoreApplication::processEvents();
        const double ls = bench::lsSortMs(dir.toStdString());
        if (round == 0)
            continue; // warm-up: the directory and the programs are in the caches from here on
        toCount.push_back(t1 - t0);
        toPainted.push_back(t2 - t0);
        baseline.push_back(ls);
    }
    if (wrong) {
        bench::notMeasured(Figure, "the display did not show " + expected.toStdString());
        return 0;
    }
    std::printf("bench_find: %d files, median of %d rounds\n", files, rounds);
    std::printf("  click to the count set:      %9.2f ms\n", median(toCount));
    std::printf("  click to the count painted:  %9.2f ms\n", median(toPainted));
    std::printf("  ls -f DIR | sort:            %9.2f ms\n", median(baseline));
    bench::report(std::string(Figure) + ", " + std::to_string(files) + " files vs ls -f DIR, sort",
                  median(toPainted), median(baseline), "ms", {bench::GoalKind::Ratio, 2.0, 1.2});
    return 0;
}
