/*
 * Gives the extraction tests fake programs, a drive, a window and ways to act while a run is going
 * on. FakePrograms keeps all its files in one temporary folder: a test leaves flag files there,
 * and the shell scripts that stand in for the real programs read them when they run. TestWindow
 * puts the work controls on a widget and ties its buttons to the extraction code under test.
 * DuringRun works through conditions and actions on a timer, Watchdog ends a process that hangs,
 * and the helper functions hold the queue from a second process. FakePrograms::setUp() must
 * succeed before its other methods are used.
 */
#include "support_extract.h"

#include "extract/extraction.h"
#include "extract/worklist.h"

#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"
#include "platform/os2/hostconfig.h"
#include "platform/os2/os2.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

} // namespace

// Tells whether the queue name is free by creating the queue. On success it is closed at once, so
// the probe does not itself occupy the name.
APIRET probeQueue()
{
    HQUEUE hq = 0;
    const APIRET rc = DosCreateQueue(&hq, QUE_FIFO, kQueue);
    if (rc == NO_ERROR)
        DosCloseQueue(hq);
    return rc;
}

// Wall-clock time since the epoch, comparable between processes: 2 s and 5 ns give 2000000005. The
// seconds are widened before the multiplication, so it is done in 64 bits.
qint64 nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

testsupport::StandIns FakePrograms::standIns() const
{
    return testsupport::StandIns(m_dir.path(), m_hostPath);
}

bool FakePrograms::setUp()
{
    if (!m_dir.isValid())
        return false;
    QDir root(m_dir.path());
    if (!root.mkpath(QStringLiteral("bin")) || !root.mkpath(QStringLiteral("drive"))
        || !root.mkpath(QStringLiteral("dosdevices")))
        return false;
    // The link's target is relative to dosdevices, so "../drive" is the drive folder beside it.
    if (!QFile::link(QStringLiteral("../drive"), root.filePath(QStringLiteral("dosdevices/e:"))))
        return false;
    os2host::setDriveMapDir(QFile::encodeName(root.filePath("dosdevices")).toStdString());
    // Only the stand-ins: a real svdc.exe elsewhere on the machine must never run here.
    m_hostPath = qgetenv("PATH");
    if (m_hostPath.isEmpty())
        m_hostPath = "/usr/bin:/bin";
    qputenv("PATH", QFile::encodeName(binDir()));
    // Comes after the PATH is saved, because the scripts are written through standIns(), which
    // passes on m_hostPath.
    reset();
    return true;
}

QString FakePrograms::binDir() const
{
    return m_dir.filePath(QStringLiteral("bin"));
}

QString FakePrograms::driveDir() const
{
    return m_dir.filePath(QStringLiteral("drive"));
}

// Brings the folder back to its first state between tests: flags gone, drive empty, log cleared,
// and both programs written anew, so one taken away by removeProgram() is there again.
void FakePrograms::reset()
{
    QDir root(m_dir.path());
    for (const QString &name : root.entryList({QStringLiteral("hold-*"), QStringLiteral("exit-*"),
                                               QStringLiteral("crash-*"), QStringLiteral("note-*")},
                                              QDir::Files))
        root.remove(name);
    QDir drive(driveDir());
    // Hidden also catches dot-files; NoDotAndDotDot keeps the recursive removal away from the
    // parent folder.
    for (const QFileInfo &entry :
         drive.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            QDir(entry.filePath()).removeRecursively();
        else
            drive.remove(entry.fileName());
    }
    standIns().clearLog();
    writeProgram(QDir(binDir()).filePath(QStringLiteral("svdc.exe")));
    writeProgram(QDir(binDir()).filePath(QStringLiteral("loaddskf.exe")));
}

// The script looks for a note under its name and then under its sequence number, so the second
// wins if both exist. The note is copied aside and renamed, so a reader never meets half of it. It
// comes before the wait, so a held program can already show its note. A crash flag is checked
// before the exit code and therefore wins over it.
void FakePrograms::writeProgram(const QString &path) const
{
    // A note for the window first, as a command writes one while it waits for its machine.
    standIns().write(path,
                     "for k in \"$n\" \"$seq\"; do\n"
                     "  if [ -n \"$PAKMULE_NOTE\" ] && [ -f \"$d/note-$k\" ]; then\n"
                     "    cp \"$d/note-$k\" \"$PAKMULE_NOTE.new\" && mv \"$PAKMULE_NOTE.new\" "
                     "\"$PAKMULE_NOTE\"\n"
                     "  fi\n"
                     "done\n" + testsupport::StandIns::waitWhileHeld(15)
                             + "\nif [ -f \"$d/crash-$n\" ]; then kill -SEGV $$; fi\n"
                               "if [ -f \"$d/exit-$n\" ]; then code=$(cat \"$d/exit-$n\"); fi");
}

void FakePrograms::removeProgram(const QString &name) const
{
    QFile::remove(QDir(binDir()).filePath(name));
}

void FakePrograms::setNote(const QString &key, const QByteArray &text) const
{
    testsupport::writeFile(m_dir.filePath(QStringLiteral("note-") + key), text);
}

// Replaces all permissions, leaving the file in place but without an execute bit, unlike
// removeProgram().
void FakePrograms::makeNotExecutable(const QString &name) const
{
    QFile::setPermissions(QDir(binDir()).filePath(name), QFile::ReadOwner | QFile::WriteOwner);
}

void FakePrograms::putService(const QString &fileName) const
{
    writeProgram(QDir(driveDir()).filePath(fileName));
}

void FakePrograms::hold(const QString &key) const
{
    standIns().hold(key);
}

void FakePrograms::release(const QString &key) const
{
    standIns().release(key);
}

// The code is stored as decimal text, which the script reads with cat; it applies to every run of
// that name until reset().
void FakePrograms::setExitCode(const QString &name, int code) const
{
    QFile f(QDir(m_dir.path()).filePath(QStringLiteral("exit-") + name));
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray::number(code));
}

void FakePrograms::setCrash(const QString &name) const
{
    touch(QDir(m_dir.path()).filePath(QStringLiteral("crash-") + name));
}

QList<FakeRun> FakePrograms::runs() const
{
    return standIns().runs();
}

// Without a form the window is created and owned here; a form passed in stays the caller's. The
// controls are children of the window and are deleted with it.
TestWindow::TestWindow(QWidget *form) : window(form ? form : new QWidget), ownsWindow(!form)
{
    window->resize(277, 333);
    list = new TListBox(window);
    list->setSorted(true);
    list->setDuplicates(false);
    find = new TBitBtn(window);
    extract = new TBitBtn(window);
    reset = new TBitBtn(window);
    led = new TLed(window);
    display = new TSevenSegDisplay(window);
    status = new TStatusBar(window);
    drive = new TEdit(window);
    find->setText(QStringLiteral("Find"));
    extract->setText(QStringLiteral("Extract"));
    reset->setText(QStringLiteral("Reset"));
    list->setGeometry(10, 10, 246, 166);
    find->setGeometry(10, 190, 81, 30);
    extract->setGeometry(10, 220, 81, 30);
    reset->setGeometry(95, 190, 71, 30);
    led->setGeometry(205, 230, 15, 15);
    display->setGeometry(220, 260, 35, 26);
    drive->setGeometry(225, 200, 30, 22);
    status->setGeometry(0, 310, 277, 23);
    BindWorkControls({list, find, extract, led, display, status, drive});
    QObject::connect(extract, &TBitBtn::OnClick, window, [this] { ExtractFirstImage(*this); });
    QObject::connect(reset, &TBitBtn::OnClick, window, [this] { ResetImages(*this); });
    ResetImages(*this);
}

TestWindow::~TestWindow()
{
    if (ownsWindow)
        delete window;
}

void TestWindow::fill(const QStringList &entries, const QString &driveText)
{
    ResetImages(*this);
    list->AddMany(entries);
    find->setEnabled(false);
    extract->setEnabled(true);
    // Counted from the list, not from entries, since the list is set to refuse duplicates.
    display->setDigits(RemainingCountText(list->Count()));
    drive->setText(driveText);
}

// The timer fires only while this thread processes events, so the steps run inside whatever event
// loop the run keeps going.
DuringRun::DuringRun(int timeoutMs) : m_timeoutMs(timeoutMs)
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

DuringRun &DuringRun::when(const QString &what, std::function<bool()> condition,
                           std::function<void()> action)
{
    m_steps.append({what, std::move(condition), std::move(action)});
    return *this;
}

void DuringRun::start()
{
    m_deadline = QDateTime::currentMSecsSinceEpoch() + m_timeoutMs;
    m_timer.start();
}

// Takes as many steps as are already met in one tick, in order. Each step has its own time limit:
// with 1000 ms, a first step met at 900 ms gives the second until about 1900 ms.
void DuringRun::tick()
{
    while (m_next < m_steps.size()) {
        Step &step = m_steps[m_next];
        if (!step.condition()) {
            if (QDateTime::currentMSecsSinceEpoch() > m_deadline) {
                m_failure = QStringLiteral("timed out waiting for: ") + step.what;
                m_timer.stop();
            }
            return;
        }
        // Advanced before the action, which may itself process events: a nested tick() then goes
        // on to the next step instead of repeating this one.
        ++m_next;
        m_deadline = QDateTime::currentMSecsSinceEpoch() + m_timeoutMs;
        if (step.action)
            step.action();
    }
    m_timer.stop();
}

// Empty when all steps were done. A run that ended too early, without a timeout, is reported by
// the first step still open.
QString DuringRun::report() const
{
    if (!m_failure.isEmpty())
        return m_failure;
    if (m_next < m_steps.size())
        return QStringLiteral("not reached: ") + m_steps[m_next].what;
    return QString();
}

struct Watchdog::State
{
    std::mutex mutex;
    std::condition_variable stop;
    // Guarded by the mutex. It tells a real stop from a spurious wake-up, and covers a stop
    // requested before the thread began to wait.
    bool stopped = false;
    std::thread thread;
};

// The thread keeps the pointer what, so the text must outlive the watchdog.
Watchdog::Watchdog(int ms, const char *what) : m_state(new State)
{
    m_state->thread = std::thread([state = m_state, ms, what] {
        std::unique_lock lock(state->mutex);
        if (!state->stop.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return state->stopped; })) {
            std::fprintf(stderr, "FAIL: still waiting after %d ms: %s\n", ms, what);
            std::fflush(stderr);
            // Ends the process without destructors or exit handlers, which could block on the very
            // thread that hangs.
            std::_Exit(2);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }
    m_state->stop.notify_all();
    // The thread uses the state until it returns, so the join must precede the delete.
    m_state->thread.join();
    delete m_state;
}

// Runs this same test program again with other arguments, so its main() has to call helperMain().
// Standard output stays readable for the caller, who also owns the process object.
QProcess *startHelper(const QStringList &args)
{
    auto *p = new QProcess;
    p->setProgram(QCoreApplication::applicationFilePath());
    p->setArguments(args);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start();
    return p;
}

int helperMain(int argc, char **argv)
{
    // -1 means these are not the helper's arguments, and main() can go on with the tests.
    if (argc < 2 || std::strcmp(argv[1], "--hold-queue") != 0)
        return -1;
    HQUEUE hq = 0;
    const APIRET rc = DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, kQueue);
    std::printf("%s\n", rc == NO_ERROR ? "held" : "failed");
    // Output to a pipe is buffered; without the flush the parent would not see the answer while
    // the queue is held.
    std::fflush(stdout);
    if (rc != NO_ERROR)
        return 1;
    // Holds the queue for 600 times 100 ms, about a minute, so a helper nobody stops still ends by
    // itself.
    for (int i = 0; i < 600; ++i)
        usleep(100000);
    DosCloseQueue(hq);
    return 0;
}
