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

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <exception>
#include <sys/eventfd.h>
#include <unistd.h>

STARTDATA StartRecord;
char StartTitle[MaxTextBytes];
char StartProgram[MaxTextBytes];
char StartInputs[MaxTextBytes];
char StartObject[100];
TPakThread *SessionThread = nullptr;

QString CannotStartText(const QString &program)
{
    return joinText(QStringLiteral("Cannot start "), program);
}

QString NotLoadedText(const QString &image, const QString &program, int result)
{
    // The reason first: a long image path is what the cut takes away.
    QString why;
    if (result < 0 || result == SESSION_END_UNKNOWN)
        why = program + QStringLiteral(" ended, result unknown");
    else if (result >= SESSION_SIGNALLED)
        why = program + QStringLiteral(" killed by signal ")
                + QString::number(result - SESSION_SIGNALLED);
    else
        why = program + QStringLiteral(" exit code ") + QString::number(result);
    return joinText(QStringLiteral("Not loaded (") + why + QStringLiteral("): "), image);
}

QString CancellingText(const QString &image)
{
    return joinText(QStringLiteral("Cancelling: "), image);
}

QString CancelledText(const QString &image)
{
    return joinText(QStringLiteral("Cancelled: "), image);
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

void setStatus(TStatusBar *status, const QString &text)
{
    status->setSimpleText(text);
    status->repaint();
}

void startService(const QString &drive)
{
    const QString program = joinText(drive, QStringLiteral("\\service.exe"));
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

struct Command
{
    const char *title;
    const char *program;
};
constexpr Command commands[3] = {
        {"Extract Virtual Disk", "svdc.exe"},
        {"Insert Virtual Disk", "svdc.exe"},
        {"Extract DSK files", "loaddskf.exe"},
};
constexpr int loadCommand = 2;

class Run;
// The run under way; none once it has ended, though its handler may still be returning.
Run *current = nullptr;

// One run, from the press of "Extract" to its end. Each command's end reaches the window
// thread through the event loop, so the run goes on from whatever event loop runs then: a
// dialog opened meanwhile (Find after Reset, a message box) does not hold it up.
class Run : public QObject
{
public:
    Run(const TWorkControls &c, const QString &image, const QString &drive)
        : m_c(c), m_alive(c), m_image(image), m_drive(drive)
    {
        // Each runner's end arrives through a counter that every event loop of this thread
        // watches, a dialog's as well; the write and the read also order the runner's outcome
        // before this thread's look at it where a race checker can see it.
        m_endFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_endFd >= 0) {
            m_ends = new QSocketNotifier(m_endFd, QSocketNotifier::Read, this);
            connect(m_ends, &QSocketNotifier::activated, this, [this] {
                uint64_t count;
                if (read(m_endFd, &count, sizeof count) == sizeof count)
                    commandEnded();
            });
        }
        // A runner still waiting for the queue's name must give up when the program ends, or
        // the run would never end.
        QCoreApplication::instance()->installEventFilter(this);
        if (c.window)
            c.window->installEventFilter(this);
    }

    ~Run() override
    {
        delete m_ends;
        if (m_endFd >= 0)
            close(m_endFd);
    }

    bool finished() const { return m_finished; }

    void start()
    {
        m_c.led->setLedCondition(true);
        m_c.led->repaint();
        m_c.extract->setEnabled(false);
        setStatus(m_c.status, joinText(QStringLiteral("Working on:  "), m_image));
        fillRecord(true);
        startCommand();
    }

    // Reset: the command under way runs to its end (or, still waiting for the queue's name,
    // gives up); then the run ends without going on.
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        if (SessionThread)
            SessionThread->Terminate();
        if (m_alive())
            setStatus(m_c.status, CancellingText(m_image));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool quitting
                = event->type() == QEvent::Quit && watched == QCoreApplication::instance();
        const bool closing = event->type() == QEvent::Close && watched == m_c.window;
        if ((quitting || closing) && SessionThread)
            SessionThread->Terminate();
        return false;
    }

private:
    enum class End { Done, NotDone, Cancelled };

    void startCommand()
    {
        QString inputs;
        if (m_command == 0) {
            inputs = joinText(QStringLiteral(" /ef "), m_drive);
        } else if (m_command == 1) {
            inputs = joinText(QStringLiteral(" /i "), m_drive);
        } else {
            inputs = joinText(QStringLiteral(" "), m_image);
            inputs = joinText(inputs, QStringLiteral(" "));
            inputs = joinText(inputs, m_drive);
            inputs = joinText(inputs, QStringLiteral(" /y/q"));
        }
        putTexts(QString::fromLatin1(commands[m_command].title),
                 QString::fromLatin1(commands[m_command].program), inputs);

        m_outcome = TSessionOutcome {};
        try {
            SessionThread = new TPakThread(&StartRecord, &m_outcome, [this, fd = m_endFd] {
                const uint64_t one = 1;
                if (fd >= 0) {
                    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) { }
                } else {
                    QMetaObject::invokeMethod(
                            this, [this] { commandEnded(); }, Qt::QueuedConnection);
                }
            });
        } catch (const std::exception &) {
            // No thread to be had: the command cannot start, and this may run from the event
            // loop, where nothing may be thrown.
            SessionThread = nullptr;
            setStatus(m_c.status,
                      CannotStartText(QString::fromLatin1(commands[m_command].program)));
            finish(End::NotDone);
            return;
        }
        SessionThread->SetPriority(5);
    }

    void commandEnded()
    {
        // The body has returned: the wait only sees the thread end.
        SessionThread->WaitFor();
        delete SessionThread;
        SessionThread = nullptr;

        if (m_alive() && m_cancelled) {
            finish(End::Cancelled);
            return;
        }
        if (!m_alive() || terminating()) {
            // The program is ending: no further command, and the entry stays.
            finish(End::NotDone);
            return;
        }
        const QString program = QString::fromLatin1(commands[m_command].program);
        if (!m_outcome.started) {
            // Nothing was done to the image: it stays first, for the next "Extract".
            setStatus(m_c.status, CannotStartText(program));
            finish(End::NotDone);
            return;
        }
        // A failed eject or insert is harmless (the drive may have been empty); a failed load
        // leaves the image to be loaded again.
        if (m_command == loadCommand && (!m_outcome.ended || m_outcome.result != 0)) {
            setStatus(m_c.status,
                      NotLoadedText(m_image, program, m_outcome.ended ? m_outcome.result : -1));
            finish(End::NotDone);
            return;
        }
        if (m_command < loadCommand) {
            ++m_command;
            startCommand();
            return;
        }
        finish(End::Done);
    }

    void finish(End end)
    {
        m_finished = true;
        current = nullptr;
        // The loop that waits for the run may sleep in another event loop's wait just now.
        if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance())
            d->wakeUp();
        if (!m_alive())
            return;
        if (end == End::Done) {
            const int at = m_c.list->IndexOf(m_image);
            if (at >= 0)
                m_c.list->Delete(at);
            m_c.display->setDigits(RemainingCountText(m_c.list->Count()));
            startService(m_drive);
        }
        if (end == End::Cancelled) {
            setStatus(m_c.status, CancelledText(m_image));
            // As Reset and any Find after it left the window: Extract works after a search.
            m_c.extract->setEnabled(!m_c.find->isEnabled());
        } else {
            m_c.extract->setEnabled(true);
        }
        m_c.led->setLedCondition(false);
        m_c.led->repaint();
        if (end != End::Cancelled && m_c.list->Count() == 0)
            ResetImages(m_c);
    }

    TWorkControls m_c;
    Alive m_alive;
    int m_endFd = -1;
    QSocketNotifier *m_ends = nullptr;
    const QString m_image;
    const QString m_drive;
    int m_command = 0;
    bool m_cancelled = false;
    bool m_finished = false;
    TSessionOutcome m_outcome;
};

} // namespace

bool ExtractionRunning()
{
    return current != nullptr;
}

bool CancelExtraction()
{
    if (!current)
        return false;
    current->cancel();
    return true;
}

void ExtractFirstImage(const TWorkControls &c)
{
    // The button is disabled while a run works; a call from elsewhere must not start a second
    // runner beside the first.
    if (current)
        return;

    const QString drive = c.drive->text();
    if (drive.isEmpty()) {
        ErrorBox(QStringLiteral("Drive destination is INVALID !"));
        c.drive->setFocus();
        return;
    }
    if (c.list->Count() == 0) {
        ResetImages(c);
        return;
    }

    Run run(c, c.list->Item(0), drive);
    current = &run;
    run.start();
    while (!run.finished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
