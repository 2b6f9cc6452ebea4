#include "extract/extraction.h"

#include "extract/tpakthread.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

STARTDATA StartRecord;
char StartTitle[256];
char StartProgram[256];
char StartInputs[256];
char StartObject[100];
TPakThread *SessionThread = nullptr;

QString CannotStartText(const QString &program)
{
    return joinText(QStringLiteral("Cannot start "), program);
}

namespace {

void fillRecord(bool command)
{
    StartRecord = STARTDATA {};
    StartRecord.Length = STARTDATA_FULL_LENGTH;
    StartRecord.Related = command ? SSF_RELATED_CHILD : SSF_RELATED_INDEPENDENT;
    StartRecord.FgBg = command ? SSF_FGBG_BACK : SSF_FGBG_FORE;
    StartRecord.TraceOpt = SSF_TRACEOPT_NONE;
    StartRecord.PgmTitle = StartTitle;
    StartRecord.PgmName = StartProgram;
    StartRecord.PgmInputs = command ? reinterpret_cast<PBYTE>(StartInputs) : nullptr;
    StartRecord.TermQ = nullptr;
    StartRecord.Environment = nullptr;
    StartRecord.InheritOpt = SSF_INHERTOPT_PARENT;
    StartRecord.SessionType = SSF_TYPE_DEFAULT;
    StartRecord.IconFile = nullptr;
    StartRecord.PgmHandle = 0;
    StartRecord.PgmControl = command ? SSF_CONTROL_INVISIBLE : SSF_CONTROL_VISIBLE;
    StartRecord.ObjectBuffer = StartObject;
    StartRecord.ObjectBuffLen = sizeof StartObject;
}

void putTexts(const QString &title, const QString &program, const QString &inputs)
{
    copyToBuffer(StartTitle, sizeof StartTitle, title);
    copyToBuffer(StartProgram, sizeof StartProgram, program);
    copyToBuffer(StartInputs, sizeof StartInputs, inputs);
}

// A runner still waiting for the queue's name must give up when the program ends, or the
// window thread's final wait for it would never return.
class EndWatch : public QObject
{
public:
    EndWatch(TPakThread *runner, QWidget *window) : m_runner(runner), m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
        if (window)
            window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool quitting
                = event->type() == QEvent::Quit && watched == QCoreApplication::instance();
        const bool closing = event->type() == QEvent::Close && watched == m_window;
        if (quitting || closing)
            m_runner->Terminate();
        return false;
    }

private:
    TPakThread *m_runner;
    QPointer<QWidget> m_window;
};

// Carries one command out; false when its session never started.
bool runCommand(QWidget *window)
{
    TSessionOutcome outcome;
    SessionThread = new TPakThread(&StartRecord, &outcome);
    SessionThread->SetPriority(5);
    {
        EndWatch watch(SessionThread, window);
        SessionThread->WaitFor();
    }
    SessionThread = nullptr;
    return outcome.started;
}

// The controls may go away while a command runs (the window closing); the run must notice
// instead of touching them.
struct Alive
{
    explicit Alive(const TWorkControls &c)
        : list(c.list),
          find(c.find),
          extract(c.extract),
          led(c.led),
          display(c.display),
          status(c.status),
          drive(c.drive)
    { }
    bool operator()() const { return list && find && extract && led && display && status && drive; }

    QPointer<TListBox> list;
    QPointer<TBitBtn> find;
    QPointer<TBitBtn> extract;
    QPointer<TLed> led;
    QPointer<TSevenSegDisplay> display;
    QPointer<TStatusBar> status;
    QPointer<TEdit> drive;
};

bool terminating()
{
    return Application && Application->Terminating();
}

bool running = false;

void startService(const TWorkControls &c)
{
    const QString program = joinText(c.drive->text(), QStringLiteral("\\service.exe"));
    char name[sizeof StartProgram];
    copyToBuffer(name, sizeof name, program);
    FILEFINDBUF3 found;
    HDIR dir = HDIR_CREATE;
    ULONG count = 1;
    const ULONG anyEntry
            = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
    if (DosFindFirst(name, &dir, anyEntry, &found, sizeof found, &count, FIL_STANDARD) != NO_ERROR)
        return;
    DosFindClose(dir);

    fillRecord(false);
    putTexts(QStringLiteral("Service"), program, QString());
    ULONG session = 0;
    PID process = 0;
    const APIRET rc = DosStartSession(&StartRecord, &session, &process);
    Q_UNUSED(rc);
}

} // namespace

void ExtractFirstImage(const TWorkControls &c)
{
    // The button is disabled while a run works; a call from elsewhere must not start a second
    // runner beside the first.
    if (running)
        return;

    if (c.drive->text().isEmpty()) {
        ErrorBox(QStringLiteral("Drive destination is INVALID !"));
        c.drive->setFocus();
        return;
    }
    if (c.list->Count() == 0) {
        ResetImages(c);
        return;
    }

    running = true;
    struct Done
    {
        ~Done() { running = false; }
    } done;
    const Alive alive(c);

    c.led->setLedCondition(true);
    c.led->repaint();
    c.extract->setEnabled(false);
    c.status->setSimpleText(joinText(QStringLiteral("Working on:  "), c.list->Item(0)));
    c.status->repaint();

    struct Command
    {
        const char *title;
        const char *program;
    };
    static constexpr Command commands[3] = {
            {"Extract Virtual Disk", "svdc.exe"},
            {"Insert Virtual Disk", "svdc.exe"},
            {"Extract DSK files", "loaddskf.exe"},
    };

    bool completed = true;
    fillRecord(true);
    for (int i = 0; i < 3; ++i) {
        const QString drive = c.drive->text();
        QString inputs;
        if (i == 0) {
            inputs = joinText(QStringLiteral(" /ef "), drive);
        } else if (i == 1) {
            inputs = joinText(QStringLiteral(" /i "), drive);
        } else {
            inputs = joinText(QStringLiteral(" "), c.list->Item(0));
            inputs = joinText(inputs, QStringLiteral(" "));
            inputs = joinText(inputs, drive);
            inputs = joinText(inputs, QStringLiteral(" /y/q"));
        }
        const QString program = QString::fromLatin1(commands[i].program);
        putTexts(QString::fromLatin1(commands[i].title), program, inputs);

        const bool started = runCommand(c.window);
        if (!alive())
            return;
        if (terminating()) {
            // The program is ending: no further command, and the entry stays.
            completed = false;
            break;
        }
        if (!started) {
            // Nothing was done to the image: it stays first, for the next "Extract".
            c.status->setSimpleText(CannotStartText(program));
            c.status->repaint();
            completed = false;
            break;
        }
        if (c.list->Count() == 0) {
            // Reset while the command ran: the rest of the run has no image to work on.
            completed = false;
            break;
        }
    }

    if (completed) {
        c.list->Delete(0);
        c.display->setDigits(RemainingCountText(c.list->Count()));
        startService(c);
    }

    c.extract->setEnabled(true);
    c.led->setLedCondition(false);
    c.led->repaint();
    if (c.list->Count() == 0)
        ResetImages(c);
}
