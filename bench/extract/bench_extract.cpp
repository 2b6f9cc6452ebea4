// What a command costs through the session runner compared with starting the same program
// directly, and what the window thread spends while a long command runs. Each figure is
// printed beside a baseline measured in the same run, as RESULT lines (see bench/benchutil.h).
#include "bench/benchutil.h"
#include "extract/extraction.h"
#include "extract/tpakthread.h"
#include "extract/workcontrols.h"
#include "extract/worklist.h"
#include "hostenv/hostenv.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"
#include "tests/support/startrecord.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using bench::median;
using bench::nowMs;

// Step R of the run: create the runner, raise its priority, wait for it.
double runnerMs(STARTDATA &sd)
{
    const double t0 = nowMs();
    auto *runner = new TPakThread(&sd);
    runner->SetPriority(5);
    runner->WaitFor();
    return nowMs() - t0;
}

bool spawnAndWait(const QByteArray &path, std::vector<const char *> argv)
{
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path.constData(), nullptr, nullptr,
                    const_cast<char *const *>(argv.data()), environ)
        != 0)
        return false;
    int status;
    while (waitpid(pid, &status, 0) < 0) { }
    return true;
}

double spawnMs(const QByteArray &path, const std::vector<const char *> &argv)
{
    const double t0 = nowMs();
    spawnAndWait(path, argv);
    return nowMs() - t0;
}

// The controls that a run acts on, side by side as in the main window: a change repaints only
// its own control. They act as in the main window, through the same TWorkControls.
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

    QWidget window;
    TListBox *list = new TListBox(&window);
    TBitBtn *find = new TBitBtn(&window);
    TBitBtn *extract = new TBitBtn(&window);
    TLed *led = new TLed(&window);
    TSevenSegDisplay *display = new TSevenSegDisplay(&window);
    TStatusBar *status = new TStatusBar(&window);
    TEdit *drive = new TEdit(&window);
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString bin = QDir(dir.path()).filePath(QStringLiteral("bin"));
    const QString trueProgram = QStandardPaths::findExecutable(QStringLiteral("true"));
    const QString sleepProgram = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (!dir.isValid() || !QDir().mkpath(bin) || trueProgram.isEmpty() || sleepProgram.isEmpty()) {
        bench::notMeasured("session runner", "cannot set up (temporary folder, true, sleep)");
        return 0;
    }
    // The programs exit at once; "sleeper.exe" runs for the seconds it is given.
    QFile::link(trueProgram, QDir(bin).filePath(QStringLiteral("svdc.exe")));
    QFile::link(trueProgram, QDir(bin).filePath(QStringLiteral("loaddskf.exe")));
    QFile::link(sleepProgram, QDir(bin).filePath(QStringLiteral("sleeper.exe")));
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    QDir(dir.path()).mkpath(QStringLiteral("dosdevices"));
    qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(QDir(dir.path()).filePath("dosdevices")));
    hostenv::configureHost();
    const QByteArray svdc = QFile::encodeName(QDir(bin).filePath(QStringLiteral("svdc.exe")));
    const QByteArray loaddskf
            = QFile::encodeName(QDir(bin).filePath(QStringLiteral("loaddskf.exe")));

    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;

    // One command, alternating with the bare start so that both see the same machine.
    {
        testsupport::CommandRecord record("svdc.exe", " /ef E:");
        STARTDATA &sd = record.sd;
        runnerMs(sd);
        spawnMs(svdc, {"svdc.exe", "/ef", "E:"});
        std::vector<double> runner, bare;
        for (int i = 0; i < rounds; ++i) {
            runner.push_back(runnerMs(sd));
            bare.push_back(spawnMs(svdc, {"svdc.exe", "/ef", "E:"}));
        }
        bench::report("one command through the runner vs posix_spawn+waitpid", median(runner),
                      median(bare), "ms", {bench::GoalKind::Ratio, 1.3});
    }

    // A whole Extract: three commands, the list and the window's controls.
    {
        BenchWindow c;
        c.drive->setText(QStringLiteral("E:"));
        c.show();
        const int extracts = std::max(5, rounds / 2);
        std::vector<double> run, bare;
        for (int i = 0; i <= extracts; ++i) {
            c.list->Add(QStringLiteral("D:\\FIXES\\IMAGE.1DK"));
            c.list->Add(QStringLiteral("D:\\FIXES\\IMAGE.2DK"));
            const double t0 = nowMs();
            ExtractFirstImage(c);
            const double t1 = nowMs();
            spawnAndWait(svdc, {"svdc.exe", "/ef", "E:"});
            spawnAndWait(svdc, {"svdc.exe", "/i", "E:"});
            spawnAndWait(loaddskf, {"loaddskf.exe", "D:\\FIXES\\IMAGE.1DK", "E:", "/y/q"});
            const double t2 = nowMs();
            c.list->Clear();
            if (i == 0)
                continue; // warm-up
            run.push_back(t1 - t0);
            bare.push_back(t2 - t1);
        }
        bench::report("whole Extract (3 commands) vs 3 bare spawns", median(run), median(bare),
                      "ms", {bench::GoalKind::Ratio, 1.3});
    }

    // The window thread's processor time while a 5-second command runs, beside the same
    // wait done as a blocking waitpid.
    {
        testsupport::CommandRecord record("sleeper.exe", " 5");
        STARTDATA &sd = record.sd;
        const double cpu0 = nowMs(CLOCK_THREAD_CPUTIME_ID);
        const double wall0 = nowMs();
        runnerMs(sd);
        const double cpuShare = (nowMs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / (nowMs() - wall0) * 100;

        const QByteArray sleeper = QFile::encodeName(QDir(bin).filePath("sleeper.exe"));
        const double bcpu0 = nowMs(CLOCK_THREAD_CPUTIME_ID);
        const double bwall0 = nowMs();
        spawnAndWait(sleeper, {"sleeper.exe", "5"});
        const double baseShare
                = (nowMs(CLOCK_THREAD_CPUTIME_ID) - bcpu0) / (nowMs() - bwall0) * 100;
        std::printf("  window thread during a blocking waitpid of the same command: %.4f %%\n",
                    baseShare);
        bench::report("GUI-thread CPU during a 5 s command", cpuShare, -1, "% of a core",
                      {bench::GoalKind::Below, 1.0});
    }
    return 0;
}
