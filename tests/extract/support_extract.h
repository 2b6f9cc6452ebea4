// Shared by the extraction tests: stand-ins for the external programs that record what they
// were given, a drive map with one drive, the window's controls, and a way to act while a run
// waits for a command.
#pragma once

#include "extract/workcontrols.h"
#include "extract/worklist.h"
#include "platform/os2/os2.h"
#include "tests/support/standins.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>

class TBitBtn;
class TEdit;
class TLed;
class TListBox;
class TSevenSegDisplay;
class TStatusBar;

// One start of a stand-in program, as its log tells it.
using FakeRun = testsupport::StandInRun;

// The name of the termination queue that the run creates for each command.
inline constexpr char kQueue[] = "\\QUEUES\\PMULQ";

// Whether the queue's name is free this moment (taking it and giving it back at once).
APIRET probeQueue();
// The wall clock, as the stand-ins log their starts and ends.
qint64 nowNs();

// Stand-ins for svdc.exe, loaddskf.exe and service.exe that log their starts (see
// testsupport::StandIns). A file "hold-<name>" or "hold-<number>" keeps a start running until
// removed (at most about 15 s); "exit-<name>" holds an exit code; "crash-<name>" makes it die
// by a signal; "note-<name>" or "note-<number>" is what it leaves in the window's note file
// (PAKMULE_NOTE), as it starts.
class FakePrograms
{
public:
    // Creates bin/ (the only folder on PATH), the drive E: (in a drive map of its own) and
    // the log. False when the temporary folder could not be made.
    bool setUp();
    // Back to three working programs, no service.exe, no holds, empty log.
    void reset();

    QString root() const { return m_dir.path(); }
    QString binDir() const;
    QString driveDir() const;

    void writeProgram(const QString &path) const;
    void removeProgram(const QString &name) const;
    void makeNotExecutable(const QString &name) const;
    void putService(const QString &fileName = QStringLiteral("service.exe")) const;

    void hold(const QString &key) const;
    void release(const QString &key) const;
    void setExitCode(const QString &name, int code) const;
    void setCrash(const QString &name) const;
    void setNote(const QString &key, const QByteArray &text) const;

    QList<FakeRun> runs() const;
    int startCount() const { return int(runs().size()); }

private:
    testsupport::StandIns standIns() const;

    QTemporaryDir m_dir;
    QByteArray m_hostPath;
};

// A window with the controls that the work list and the run act on, as the main window lays
// them out; Extract and Reset are wired as there. No open dialog: Find is not done here.
// The controls act as in the main window: through the same TWorkControls.
class TestWindow : public TWorkControls
{
public:
    // The controls go into `form` when given (which then owns them), else into a window of
    // their own.
    explicit TestWindow(QWidget *form = nullptr);
    ~TestWindow() override;

    // The searched state with these entries; the drive field holds `drive`.
    void fill(const QStringList &entries, const QString &drive = QStringLiteral("E:"));

    QWidget *window;
    bool ownsWindow;
    TListBox *list;
    TBitBtn *find;
    TBitBtn *extract;
    TBitBtn *reset;
    TLed *led;
    TSevenSegDisplay *display;
    TStatusBar *status;
    TEdit *drive;
};

// Steps carried out from the event loop, one after the other, each when its condition holds:
// this is how a test acts while the run waits for a command. A step whose condition does not
// hold within the time limit is recorded as a failure and ends the sequence.
class DuringRun : public QObject
{
public:
    explicit DuringRun(int timeoutMs = 20000);

    DuringRun &when(const QString &what, std::function<bool()> condition,
                    std::function<void()> action = {});
    void start();
    bool done() const { return m_next >= m_steps.size() && m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    QString report() const;

private:
    struct Step
    {
        QString what;
        std::function<bool()> condition;
        std::function<void()> action;
    };
    void tick();

    QList<Step> m_steps;
    qsizetype m_next = 0;
    QString m_failure;
    QTimer m_timer;
    qint64 m_deadline = 0;
    int m_timeoutMs;
};

// Ends the test binary with a message when it is still alive after `ms` milliseconds: a run
// or a runner that never returns must fail the test, not hang it.
class Watchdog
{
public:
    Watchdog(int ms, const char *what);
    ~Watchdog();

private:
    struct State;
    State *m_state;
};

// Re-runs this test binary with `args` (see helperMain); the process is started and running.
class QProcess;
QProcess *startHelper(const QStringList &args);

// Modes of the test binary other than the tests themselves, checked in main before QTest:
// "--hold-queue" creates the termination queue, says "held" on its output and sleeps until
// killed (at most 60 s). Returns -1 when argv names no such mode.
int helperMain(int argc, char **argv);

// main() of a test binary: helper modes first, then the QTest object.
#define EXTRACT_TEST_MAIN(TestObject, ExtraModes)                                                  \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        if (int rc = helperMain(argc, argv); rc >= 0)                                              \
            return rc;                                                                             \
        if (int rc = ExtraModes(argc, argv); rc >= 0)                                              \
            return rc;                                                                             \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
