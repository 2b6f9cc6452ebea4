#include "extract/extraction.h"

#include "extract/statustexts.h"
#include "extract/tpakthread.h"
#include "extract/worklist.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/os2/sessionlog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

STARTDATA StartRecord;
char StartTitle[MaxTextBytes];
char StartProgram[MaxTextBytes];
char StartInputs[MaxTextBytes];
char StartObject[100];
TPakThread *SessionThread = nullptr;

namespace {

QStringList skipped;
QString noteFile;

// What a command has noted for the window (see SetCommandNoteFile): lines "key=value".
struct Note
{
    QString waiting; // the machine a command waits for
    int within = 0; // for how many seconds at the most
    QString machine; // the machine that has the diskette, or whose failure the load's was
    QString guestDrive; // the letter its guest reads the diskette by
    bool realDiskette = false; // the machine is a real diskette drive of this host
};

Note readNote()
{
    Note note;
    QFile file(noteFile);
    if (noteFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return note;
    for (const QByteArray &line : file.read(4096).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (eq < 0)
            continue;
        if (key == "waiting")
            note.waiting = value;
        else if (key == "within")
            note.within = value.toInt();
        else if (key == "machine")
            note.machine = value;
        else if (key == "drive")
            note.guestDrive = value;
        else if (key == "diskette")
            note.realDiskette = value == u"real";
    }
    return note;
}

} // namespace

void SetCommandNoteFile(const QString &path)
{
    noteFile = path;
}

QStringList SkippedImages()
{
    return skipped;
}

void ForgetSkippedImages()
{
    skipped.clear();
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

// The drive's service program, when it has one: its name there, and whether it is a folder.
bool findService(const QString &program, QString &found, bool &folder)
{
    char name[sizeof StartProgram];
    copyToBuffer(name, sizeof name, program);
    FILEFINDBUF3 entry;
    HDIR dir = HDIR_CREATE;
    ULONG count = 1;
    const ULONG anyEntry
            = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
    if (DosFindFirst(name, &dir, anyEntry, &entry, sizeof entry, &count, FIL_STANDARD) != NO_ERROR)
        return false;
    DosFindClose(dir);
    found = QString::fromUtf8(entry.achName);
    folder = entry.attrFile & FILE_DIRECTORY;
    return true;
}

QString serviceProgram(const QString &drive)
{
    return joinText(drive, QStringLiteral("\\service.exe"));
}

// Starts the drive's service.exe, when it has one. What the status line is to say when it is
// there but could not be started; empty otherwise.
QString startService(const QString &drive)
{
    const QString program = serviceProgram(drive);
    QString found;
    bool folder = false;
    if (!findService(program, found, folder))
        return QString();

    fillRecord(false);
    putTexts(QStringLiteral("Service"), program, QString());
    ULONG session = 0;
    PID process = 0;
    const APIRET rc = DosStartSession(&StartRecord, &session, &process);
    if (rc == NO_ERROR)
        return QString();
    // Started, it would have shown itself; not started, nothing else would say so.
    return ServiceNotStartedText(program, rc, folder);
}

} // namespace

QString LoaderInputs(const QString &image, const QString &drive)
{
    return u' ' + image + u' ' + drive + QStringLiteral(" /y/q");
}

void NoteSkippedImage(const QString &image, const QString &status)
{
    skipped.append(image);
    // A line of its own in the session log, after the loader's block that says why, so that the
    // images a set did not load can be found once it is done.
    os2host::writeSessionLogNote(hostBytes(status).toStdString());
}

namespace {

// The three commands in their order. Only the loader's result decides the run: a failed eject
// or insert is harmless (the drive may have been empty), a failed load keeps the image.
struct Command
{
    const char *title;
    const char *program;
    QString (*inputs)(const QString &image, const QString &drive);
    bool writesImage;
};
const Command commands[] = {
        {"Extract Virtual Disk", "svdc.exe",
         [](const QString &, const QString &drive) { return QStringLiteral(" /ef ") + drive; },
         false},
        {"Insert Virtual Disk", "svdc.exe",
         [](const QString &, const QString &drive) { return QStringLiteral(" /i ") + drive; },
         false},
        {"Extract DSK files", "loaddskf.exe", LoaderInputs, true},
};
constexpr int commandCount = int(std::size(commands));

class Run;
// The run under way; none once it has ended, though its handler may still be returning. One
// in the whole program, as there is one start record and one runner of the command under way.
Run *current = nullptr;

// One run, from the press of "Extract" to its end. Each command's end reaches the window
// thread through the event loop, so the run goes on from whatever event loop runs then: a
// dialog opened meanwhile (Find after Reset, a message box) does not hold it up.
class Run : public QObject
{
public:
    // Why a run stops before its commands are done; a later reason overrides an earlier one.
    enum class Stop { None, Cancelled, Ending };

    Run(TWorkWindow &w, const QString &image, const QString &drive)
        : FWindow(w), FImage(image), FDrive(drive)
    {
        // Each runner's end arrives through a counter that every event loop of this thread
        // watches, a dialog's as well; the write and the read also order the runner's outcome
        // before this thread's look at it where a race checker can see it.
        FEndFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FEndFd >= 0) {
            FEnds = new QSocketNotifier(FEndFd, QSocketNotifier::Read, this);
            connect(FEnds, &QSocketNotifier::activated, this, [this] {
                uint64_t count;
                if (read(FEndFd, &count, sizeof count) == sizeof count)
                    commandEnded();
            });
        }
        // The runner's word that it waits for the queue's name comes the same way: the latest
        // state counts, however many notes arrive together.
        FWaitFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FWaitFd >= 0) {
            FWaits = new QSocketNotifier(FWaitFd, QSocketNotifier::Read, this);
            connect(FWaits, &QSocketNotifier::activated, this, [this] {
                uint64_t count;
                if (read(FWaitFd, &count, sizeof count) == sizeof count)
                    queueWait(FQueueWaiting.load(std::memory_order_acquire));
            });
        }
    }

    ~Run() override
    {
        delete FNotes;
        delete FEnds;
        if (FEndFd >= 0)
            close(FEndFd);
        delete FWaits;
        if (FWaitFd >= 0)
            close(FWaitFd);
    }

    bool finished() const { return FFinished; }

    // The window shows the run at work before the first command starts.
    void start()
    {
        // A command cut at 255 characters would be another command: such a run does nothing.
        for (const Command &command : commands) {
            const qsizetype length = textLength(command.inputs(FImage, FDrive));
            if (length > MaxTextLength) {
                FTooLong = int(length);
                finish(End::TooLong);
                return;
            }
        }
        FWindow.SetLamp(true);
        FWindow.SetExtractEnabled(false);
        FWindow.ShowStatus(WorkingText(FImage));
        watchNotes();
        fillRecord(true);
        startCommand();
    }

    // The command under way runs to its end (or, still waiting for the queue's name, gives
    // up); then the run ends without going on.
    void stop(Stop why)
    {
        if (why <= FStop)
            return;
        FStop = why;
        if (SessionThread)
            SessionThread->Terminate();
        if (why == Stop::Cancelled)
            FWindow.ShowStatus(CancellingText(FImage));
    }

private:
    enum class End { Next, Loaded, Skipped, CannotStart, NotLoaded, TooLong, Cancelled, Ending };

    // One command: its texts into the start record, and a runner for it, whose end comes back
    // through commandEnded().
    void startCommand()
    {
        const Command &command = commands[FCommand];
        // What a command before noted is not this one's.
        if (!noteFile.isEmpty())
            QFile::remove(noteFile);
        putTexts(QString::fromLatin1(command.title), QString::fromLatin1(command.program),
                 cutText(command.inputs(FImage, FDrive)));
        FOutcome = TSessionOutcome {};
        try {
            SessionThread = new TPakThread(
                    &StartRecord, &FOutcome,
                    [this, fd = FEndFd] {
                        const uint64_t one = 1;
                        if (fd >= 0) {
                            while (write(fd, &one, sizeof one) < 0 && errno == EINTR) { }
                        } else {
                            QMetaObject::invokeMethod(
                                    this, [this] { commandEnded(); }, Qt::QueuedConnection);
                        }
                    },
                    [this, fd = FWaitFd](bool waiting, const os2host::QueueHolder &holder) {
                        {
                            std::lock_guard lock(FHolderMutex);
                            FHolder = holder;
                        }
                        if (fd >= 0) {
                            FQueueWaiting.store(waiting, std::memory_order_release);
                            const uint64_t one = 1;
                            while (write(fd, &one, sizeof one) < 0 && errno == EINTR) { }
                        } else {
                            QMetaObject::invokeMethod(
                                    this, [this, waiting] { queueWait(waiting); },
                                    Qt::QueuedConnection);
                        }
                    });
        } catch (const std::exception &) {
            // No thread to be had: the command cannot start, and this may run from the event
            // loop, where nothing may be thrown.
            SessionThread = nullptr;
            finish(End::CannotStart);
            return;
        }
        SessionThread->SetPriority(5);
    }

    // Another Pakmule holds the termination queue's name: the window says the run waits, and
    // that it works again once the name is free.
    void queueWait(bool waiting)
    {
        if (FFinished || FStop != Stop::None)
            return;
        os2host::QueueHolder holder;
        {
            std::lock_guard lock(FHolderMutex);
            holder = FHolder;
        }
        FWindow.ShowStatus(waiting ? WaitingText(
                                   FImage, holder.pid,
                                   hostText(holder.folder.data(), qsizetype(holder.folder.size())))
                                   : WorkingText(FImage));
    }

    // The commands tell the window when they wait for the machine, through their note file:
    // its folder is watched while the run works. The folder is made here, private as the
    // session log's, so that the commands find it.
    void watchNotes()
    {
        if (noteFile.isEmpty())
            return;
        const QString folder = QFileInfo(noteFile).path();
        // Each folder that is not there yet made as the session log's are: the user's alone.
        const QByteArray path = QFile::encodeName(folder);
        for (qsizetype slash = path.indexOf('/', 1); slash >= 0;
             slash = path.indexOf('/', slash + 1))
            mkdir(path.left(slash).constData(), 0700);
        mkdir(path.constData(), 0700);
        if (!QFileInfo(folder).isDir())
            return;
        FNotes = new QFileSystemWatcher(QStringList {folder});
        connect(FNotes, &QFileSystemWatcher::directoryChanged, this, [this] { noteChanged(); });
    }

    // A command's wait for the machine shows while it lasts, unless the run is stopping.
    void noteChanged()
    {
        if (FFinished || !SessionThread || FStop != Stop::None)
            return;
        const Note note = readNote();
        if (!note.waiting.isEmpty()) {
            FMachineWait = true;
            FWindow.ShowStatus(MachineWaitText(note.waiting, note.within));
        } else if (FMachineWait) {
            FMachineWait = false;
            FWindow.ShowStatus(WorkingText(FImage));
        }
    }

    void commandEnded()
    {
        // The body has returned: the wait only sees the thread end.
        SessionThread->WaitFor();
        delete SessionThread;
        SessionThread = nullptr;
        FNote = readNote();
        if (FMachineWait && FStop == Stop::None)
            FWindow.ShowStatus(WorkingText(FImage));
        FMachineWait = false;
        const End end = endOfCommand();
        if (end != End::Next) {
            finish(end);
            return;
        }
        ++FCommand;
        startCommand();
    }

    // What the end of the command under way means for the run.
    End endOfCommand() const
    {
        if (FStop == Stop::Ending)
            return End::Ending;
        if (FStop == Stop::Cancelled)
            return End::Cancelled;
        // Nothing was done to the image: it stays first, for the next "Extract".
        if (!FOutcome.started)
            return End::CannotStart;
        if (commands[FCommand].writesImage && (!FOutcome.ended || FOutcome.result != 0))
            return FOutcome.ended && ImageAtFault(FOutcome.result) ? End::Skipped : End::NotLoaded;
        return FCommand + 1 < commandCount ? End::Next : End::Loaded;
    }

    void finish(End end)
    {
        FFinished = true;
        current = nullptr;
        // The loop that waits for the run may sleep in another event loop's wait just now.
        if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance())
            d->wakeUp();
        // The window is going: it shows nothing more, and the image stays.
        if (end == End::Ending)
            return;

        const QString program = QString::fromLatin1(commands[FCommand].program);
        switch (end) {
        case End::Loaded: {
            // The image is on the drive: it leaves the list, and the drive's program starts,
            // unless the diskette went into a virtual machine: its program is the machine's.
            FWindow.RemoveImage(FImage);
            FWindow.ShowCount(RemainingCountText(FWindow.ImageCount()));
            QString status;
            QString found;
            bool folder = false;
            if (FNote.machine.isEmpty())
                status = startService(FDrive);
            else if (findService(serviceProgram(FDrive), found, folder))
                FWindow.ShowStatus(
                        ServiceInMachineText(FImage, found, FNote.guestDrive, FNote.realDiskette));
            if (!status.isEmpty()) {
                FWindow.ShowStatus(status);
                os2host::writeSessionLogNote(status.toUtf8().toStdString());
            }
            break;
        }
        case End::Skipped: {
            // The image itself is at fault: trying it again cannot help, and it must not block
            // the rest of the set. The drive is left empty, so there is no service.exe.
            const QString status = SkippedText(FImage, program, FOutcome.result, FDrive);
            FWindow.RemoveImage(FImage);
            FWindow.ShowCount(RemainingCountText(FWindow.ImageCount()));
            FWindow.ShowStatus(status);
            NoteSkippedImage(FImage, status);
            break;
        }
        case End::TooLong:
            FWindow.ShowStatus(CommandTooLongText(FImage, FTooLong));
            break;
        case End::CannotStart:
            FWindow.ShowStatus(CannotStartText(program));
            break;
        case End::NotLoaded:
            FWindow.ShowStatus(NotLoadedText(FImage, program, FOutcome.ended ? FOutcome.result : -1,
                                             FDrive, FNote.machine));
            break;
        case End::Cancelled:
            FWindow.ShowStatus(CancelledText(FImage));
            break;
        case End::Next:
        case End::Ending:
            break;
        }
        // After Reset, as Reset and any Find after it left the window: Extract works after a
        // search; the list is the new one, not this run's.
        const bool cancelled = end == End::Cancelled;
        FWindow.SetExtractEnabled(cancelled ? !FWindow.FindEnabled() : true);
        FWindow.SetLamp(false);
        if (!cancelled && FWindow.ImageCount() == 0) {
            // The set is done; what it did not load is named once more, as Reset forgets it.
            const QStringList notLoaded = skipped;
            FWindow.Reset();
            if (!notLoaded.isEmpty())
                FWindow.ShowStatus(SetDoneText(notLoaded));
        }
    }

    TWorkWindow &FWindow;
    const QString FImage;
    const QString FDrive;
    int FEndFd = -1;
    QSocketNotifier *FEnds = nullptr;
    int FWaitFd = -1;
    QSocketNotifier *FWaits = nullptr;
    std::atomic<bool> FQueueWaiting {false};
    QFileSystemWatcher *FNotes = nullptr;
    bool FMachineWait = false; // the status line says that the command waits for the machine
    Note FNote; // what the command that ended last noted
    // Who holds the queue's name, as the runner found it.
    std::mutex FHolderMutex;
    os2host::QueueHolder FHolder;
    int FCommand = 0;
    int FTooLong = 0;
    Stop FStop = Stop::None;
    bool FFinished = false;
    TSessionOutcome FOutcome;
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
    current->stop(Run::Stop::Cancelled);
    return true;
}

void EndExtraction()
{
    if (current)
        current->stop(Run::Stop::Ending);
}

void ExtractFirstImage(TWorkWindow &w)
{
    // The button is disabled while a run works; a call from elsewhere must not start a second
    // runner beside the first.
    if (current)
        return;

    const QString drive = w.DriveText();
    if (drive.isEmpty()) {
        ErrorBox(QStringLiteral("Drive destination is INVALID !"));
        w.FocusDrive();
        return;
    }
    if (w.ImageCount() == 0) {
        w.Reset();
        return;
    }

    Run run(w, w.FirstImage(), drive);
    current = &run;
    run.start();
    while (!run.finished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
