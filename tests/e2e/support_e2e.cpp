/*
 * Runs a private X desktop for one test and drives the program in it as a user would: processes,
 * pointer, keys and pictures of the screen. start() must succeed first, since it brings up the
 * server, the window manager and drive A:; startProgram() then finds the main window that
 * grabWindow() and at() rely on. The free functions decode those pictures into counter digits,
 * button looks or status text. Because the program answers in its own time, results are mostly
 * polled for through waitFor(). Child holds one process each, and the desktop's destructor takes
 * everything down in dependency order.
 */
#include "support_e2e.h"

#include "tests/support/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// Everything the desktop starts is ended with the test; what its programs leave running on
// their own (the service program, started in a session of its own) comes back to this
// process, which ends it too.
void adoptOrphans()
{
    // The static makes the call happen once per process, however many desktops are built. The
    // setting belongs to the whole test process and stays on after a desktop is gone.
    static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    Q_UNUSED(done);
}

// The processes whose parent is this one; after the desktop's own children are gone these
// are the orphans it adopted.
QList<pid_t> children()
{
    // /proc is read afresh on each call, so the list is a snapshot: a process may end or be handed
    // over right after it. Zombies are in it too until they are waited for.
    QList<pid_t> result;
    const QString self = QString::number(getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        // A process can end between the listing and this open; it is then simply passed over.
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // The line reads "PPid:", a tab and the number: mid(5) drops the label and trimmed()
            // the tab.
            if (line.startsWith("PPid:")) {
                if (line.mid(5).trimmed() == self.toLatin1())
                    result.append(pid);
                break;
            }
        }
    }
    return result;
}

// Kills in rounds because each killed process hands its own children to this one, the subreaper,
// and they show up only in the next listing. Ten rounds thus reach ten generations. It takes every
// child of the test process, not just the desktop's, so nothing that is still wanted may be
// running when it is called.
void endOrphans()
{
    for (int round = 0; round < 10; ++round) {
        const QList<pid_t> left = children();
        if (left.isEmpty())
            return;
        for (pid_t pid : left) {
            kill(pid, SIGKILL);
            // Waiting removes the zombie; otherwise the next round would list the same process
            // again.
            waitpid(pid, nullptr, 0);
        }
    }
}

// Looks through the test process's own PATH, not the one environment() hands out, and gives an
// empty string when there is no such program. The full path is needed because Child::start() uses
// execve(), which does no search.
QString programPath(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

void sleepMs(int ms)
{
    QThread::msleep(ulong(ms));
}

int grey(QRgb c)
{
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

} // namespace

// --- Child --------------------------------------------------------------------------------

bool Child::start(const QStringList &argv, const QStringList &env, const QString &cwd,
                  const QString &log, int passFd)
{
    // An earlier process of this object is ended before its id is overwritten. The status is
    // cleared afterwards, as stop() itself may record one.
    stop();
    m_status.reset();
    // These own the bytes that the pointer arrays below refer to, so they must outlive the fork.
    // Everything that allocates is done here, before it: in the child another thread's heap lock
    // could stay held for good.
    std::vector<QByteArray> argBytes, envBytes;
    for (const QString &a : argv)
        argBytes.push_back(QFile::encodeName(a));
    for (const QString &e : env)
        envBytes.push_back(QFile::encodeName(e));
    std::vector<char *> args, envp;
    for (QByteArray &a : argBytes)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(cwd);
    const QByteArray logName = QFile::encodeName(log);
    const pid_t parent = getpid();

    // Between fork and exec only system calls that are safe in a child of a threaded
    // process; the test executables bind their symbols at load time.
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Ended with the test process even when that dies without its cleanup; SIGTERM lets
        // the X server remove its lock file.
        prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
        // If the parent died before prctl() took effect, no death signal would come any more; a
        // changed parent id shows that case.
        if (getppid() != parent)
            _exit(127);
        // A process group of its own, numbered like the child, lets stop() reach whatever the
        // child starts by signalling the negative id.
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        // Appending keeps the output of earlier runs that used the same log name.
        const int out = open(logName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The descriptor has to arrive as number 3 and stay open over exec. dup2() gives a copy
        // without the close-on-exec flag, but does nothing when source and target are the same, so
        // for 3 the flag is cleared by hand.
        if (passFd >= 0) {
            if (passFd == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(passFd, 3);
        }
        // Closes the rest of the test's descriptors, from 4 up when 3 was handed over and from 3
        // up otherwise, so that the child holds no pipe or connection open by accident.
        close_range(passFd >= 0 ? 4 : 3, ~0U, 0);
        // A blocked signal stays blocked across exec, and the SIGTERM from stop() would then have
        // no effect.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // As on a desktop: no end signal ignored from a test started under nohup.
        struct sigaction byDefault
        {
        };
        byDefault.sa_handler = SIG_DFL;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &byDefault, nullptr);
        if (chdir(dir.constData()) != 0)
            _exit(127);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // True means only that the fork worked. A failed chdir() or execve() shows later, as exit code
    // 127 from waitExit() or as running() turning false.
    m_pid = pid;
    return true;
}

// Collects the exit status once and tells whether there is one. With WNOHANG it only looks, with 0
// it blocks until the process ends. Once collected, the id is not waited for again, since the
// system may give it to another process. An exit(3) is stored as 3, an end by a signal as -1.
bool Child::reap(int options)
{
    if (m_pid <= 0 || m_status)
        return m_status.has_value();
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, options);
    if (r == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status.has_value();
}

// running() collects an ended process first, so no signal goes to an id that has already been
// given back.
bool Child::signal(int sig)
{
    return running() && kill(m_pid, sig) == 0;
}

bool Child::running()
{
    return m_pid > 0 && !reap(WNOHANG);
}

// Gives the exit code, -1 for an end by a signal, or nothing when the process still runs after
// `ms`; it is left running then. A child that was never started gives nothing at once.
std::optional<int> Child::waitExit(int ms)
{
    Desktop::waitFor([this] { return !running(); }, ms);
    return m_status;
}

// Asks with SIGTERM, waits up to three seconds, then kills and blocks until the process is
// collected. Calling it again, or without a start, does nothing.
void Child::stop()
{
    if (m_pid <= 0)
        return;
    if (!reap(WNOHANG)) {
        // Both the group and the process are signalled: right after the fork the child may not
        // have made its group yet, and the first call would then find no target.
        kill(-m_pid, SIGTERM);
        kill(m_pid, SIGTERM);
        if (!Desktop::waitFor([this] { return reap(WNOHANG); }, 3000)) {
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            reap(0);
        }
    }
    // What the process started in its group goes with it.
    kill(-m_pid, SIGKILL);
    // Makes a further stop() a no-op, while the recorded status stays and waitExit() can still
    // return it.
    m_pid = -1;
}

// --- Desktop ------------------------------------------------------------------------------

Desktop::Desktop()
{
    adoptOrphans();
}

// The order matters: the program goes while its bus and display still exist, the buses before
// their folder is removed, and the display connection is closed before the server ends.
// endOrphans() comes last, because before that it would also kill and collect processes the Child
// members still track.
Desktop::~Desktop()
{
    m_program.stop();
    m_watch.stop();
    m_busLauncher.stop();
    m_sessionBus.stop();
    if (!m_shortRuntime.isEmpty())
        QDir(m_shortRuntime).removeRecursively();
    m_wm.stop();
    m_x.reset();
    m_server.stop();
    endOrphans();
}

// Keeps the reason for error() and returns false, so that a failing step can be written as one
// return statement.
bool Desktop::fail(const QString &why)
{
    m_error = why;
    return false;
}

QString Desktop::scratchPath(const QString &name) const
{
    return m_scratch.filePath(name);
}

QString Desktop::runDir() const
{
    return scratchPath(QStringLiteral("run"));
}

QString Desktop::dataDir() const
{
    return scratchPath(QStringLiteral("home/.local/share"));
}

QString Desktop::driveDir() const
{
    // The drive map's letter leads to the medium of the managed drive.
    return QFileInfo(scratchPath(QStringLiteral("dosdevices/a:"))).canonicalFilePath();
}

QString Desktop::settingsFile() const
{
    return runDir() + QStringLiteral("/Pakmule.ini");
}

// The whole environment of a started process; Child passes it to execve() as it is, so nothing
// else of the tester's session leaks in. It is built anew on each call: DISPLAY is there only once
// startServer() has learnt the number, and the bus lines depend on whether a bus was started by
// then.
QStringList Desktop::environment() const
{
    const QString home = scratchPath(QStringLiteral("home"));
    QStringList env = {
            QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
            QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
            QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/.local/state"),
            QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
            QStringLiteral("XDG_RUNTIME_DIR=") + scratchPath(QStringLiteral("runtime")),
            QStringLiteral("PAKMULE_DOSDEVICES=") + scratchPath(QStringLiteral("dosdevices")),
            QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("LC_ALL=C.UTF-8"),
            QStringLiteral("QT_QPA_PLATFORM=xcb"),
    };
    if (m_sessionBusAddress.isEmpty()) {
        // No session bus: nothing may start one that outlives the test.
        env.append(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:"));
    } else {
        // The desktop's own, with its accessibility bus, which Qt then serves at once.
        env.append(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_sessionBusAddress);
        env.append(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"));
    }
    if (!m_displayName.isEmpty())
        env.append(QStringLiteral("DISPLAY=") + m_displayName);
    // A sanitizer build's settings reach the program too, so its reports fail the test.
    return env + testsupport::sanitizerOptions();
}

// Each step needs the one before: folders for the logs, a server for the window manager, and the
// finished environment for the drive setup. On false, error() tells which step failed.
bool Desktop::start()
{
    if (!m_scratch.isValid())
        return fail(QStringLiteral("no scratch folder: ") + m_scratch.errorString());
    for (const char *dir : {"home/.config", "home/.local/share", "home/.local/state", "home/.cache",
                            "runtime", "run", "logs"}) {
        if (!QDir().mkpath(scratchPath(QString::fromLatin1(dir))))
            return fail(QStringLiteral("cannot make ") + QString::fromLatin1(dir));
    }
    // A runtime folder has to be open to its user alone, and programs may complain about or refuse
    // one that is not.
    chmod(QFile::encodeName(scratchPath(QStringLiteral("runtime"))).constData(), 0700);

    if (!startServer())
        return false;
    if (!startWindowManager())
        return false;

    // The managed drive A: in the scratch drive map, as a user sets it up once.
    Child setup;
    const QString svdc = QFileInfo(QString::fromUtf8(PAKMULE_PROGRAM)).absolutePath()
            + QStringLiteral("/companions/svdc.exe");
    if (!setup.start({svdc, QStringLiteral("/setup")}, environment(), runDir(),
                     scratchPath(QStringLiteral("logs/svdc.log"))))
        return fail(QStringLiteral("cannot start ") + svdc);
    const std::optional<int> rc = setup.waitExit(defaultWaitMs);
    // An empty optional is unequal to 0 as well, so a setup that did not end in time fails here
    // just like one with another exit code.
    if (rc != 0)
        return fail(QStringLiteral("svdc.exe /setup failed"));
    // canonicalFilePath() is empty for a path that leads nowhere, which makes this a check that
    // the letter exists and its target too.
    if (driveDir().isEmpty())
        return fail(QStringLiteral("svdc.exe /setup made no drive A:"));
    return true;
}

bool Desktop::startServer()
{
    const QString xvfb = programPath(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return fail(QStringLiteral("Xvfb is missing (package xvfb; bash scripts/deps)"));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(QStringLiteral("no pipe"));
    // The server picks a free display itself and tells its number through descriptor 3.
    const bool started = m_server.start(
            {xvfb, QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp"), QStringLiteral("-noreset")},
            environment(), runDir(), scratchPath(QStringLiteral("logs/xvfb.log")), fds[1]);
    // With the test's copy of the write end closed, the server holds the last one. If it dies, the
    // read below meets the end of the pipe at once instead of using up the whole wait.
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return fail(QStringLiteral("cannot start Xvfb"));
    }
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // Reads byte by byte up to the newline, as the number may have several digits and arrive in
    // pieces. The 100 ms limit on poll() lets the clock be looked at even when nothing comes.
    while (!number.endsWith('\n') && clock.elapsed() < defaultWaitMs) {
        pollfd p {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
    }
    close(fds[0]);
    if (!number.endsWith('\n'))
        return fail(QStringLiteral("Xvfb told no display number"));
    // The answer "7" and a newline becomes ":7"; from here on environment() includes it as
    // DISPLAY.
    m_displayName = u':' + QString::fromLatin1(number.trimmed());
    const std::string name = m_displayName.toStdString();
    m_x = std::make_unique<XScreen>();
    // Tries again until the display opens. A connection that stands although open() returned false
    // ends the wait too, and the error text is looked at below.
    waitFor([&] { return m_x->open(name) || m_x->connected(); }, defaultWaitMs);
    if (!m_x->connected())
        return fail(QStringLiteral("cannot open display ") + m_displayName);
    if (!m_x->error.empty())
        return fail(QString::fromStdString(m_x->error));
    return true;
}

bool Desktop::startWindowManager()
{
    const QString openbox = programPath(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        return fail(QStringLiteral("openbox is missing (package openbox; bash scripts/deps)"));
    // A frame with the title and a close button only, so that the button is easy to find;
    // new windows get the focus, as on a desktop.
    const QString config = scratchPath(QStringLiteral("openbox.xml"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the window manager's settings"));
    f.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <theme><name>Clearlooks</name><titleLayout>LC</titleLayout></theme>
  <desktops><number>1</number></desktops>
</openbox_config>
)");
    // Closing writes out the buffered text before openbox reads the file.
    f.close();
    if (!m_wm.start(
                {openbox, QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config},
                environment(), runDir(), scratchPath(QStringLiteral("logs/openbox.log"))))
        return fail(QStringLiteral("cannot start openbox"));
    // A window mapped before the window manager runs would get no frame and no focus.
    if (!waitFor([this] { return m_x->windowManagerRunning(); }))
        return fail(QStringLiteral("openbox did not come up"));
    return true;
}

// Replaces the whole file, so settings from before are gone. The three values go in with a single
// arg() call, which fills the places in one pass: a path that itself contains "%2" stays as it is.
// If the file cannot be opened, nothing is written.
void Desktop::writeSettings(bool showHint, const QString &drive, const QString &lastPath)
{
    QFile f(settingsFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // Clear of the screen's middle, where the pointer starts: no hint pops up by itself.
    const QString text = QStringLiteral("[Settings]\r\n\r\nShowHint=%1\r\nVDrive=%2\r\n"
                                        "LastPath=%3\r\nPos_BOTTOM=24\r\nPos_LEFT=24\r\n\r\n")
                                 .arg(showHint ? QStringLiteral("True") : QStringLiteral("False"),
                                      drive, lastPath);
    f.write(QFile::encodeName(text));
}

// Returns the folder with the copies. QFile::copy() does not replace a file, so a second call
// leaves copies changed by the test as they are.
QString Desktop::copySamples()
{
    const QString target = scratchPath(QStringLiteral("fixpack"));
    QDir().mkpath(target);
    const QDir samples(QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/samples"));
    const QStringList images = samples.entryList({QStringLiteral("*.?DK")}, QDir::Files);
    for (const QString &name : images)
        QFile::copy(samples.filePath(name), target + u'/' + name);
    return target;
}

// The wrapper's words come before the program's path, so {"nice", "-n", "5"} runs the program as
// nice's argument. Child takes no search path, so a wrapper's first word has to be a path to an
// executable. Returns without waiting for a window.
bool Desktop::launchProgram(const QStringList &wrapper)
{
    const QString program = QString::fromUtf8(PAKMULE_PROGRAM);
    if (!m_program.start(wrapper + QStringList {program}, environment(), runDir(),
                         scratchPath(QStringLiteral("logs/pakmule.log"))))
        return fail(QStringLiteral("cannot start ") + program);
    return true;
}

bool Desktop::startProgram(const QStringList &wrapper)
{
    if (!launchProgram(wrapper))
        return false;
    // Up once its window shows the counter.
    const bool shown = waitFor([this] {
        // Ends the wait early when the program has died. `shown` is true in that case as well,
        // which is why running() is asked again before `shown` is looked at.
        if (!m_program.running())
            return true;
        // The window is remembered here for grabWindow(), at() and closeButton(); the counter can
        // be read only after it is set.
        m_window = mappedWindow(QStringLiteral("Pakmule"));
        return m_window != 0 && counterDigits(grabWindow()) == QLatin1String("00");
    });
    if (!m_program.running())
        return fail(QStringLiteral("pakmule ended at start"));
    if (!shown)
        return fail(QStringLiteral("pakmule's window did not show its counter"));
    return true;
}

// --- The screen ---------------------------------------------------------------------------

namespace {

QRect toQRect(const Rect &r)
{
    return {r.x, r.y, r.w, r.h};
}

} // namespace

unsigned long Desktop::mappedWindow(const QString &title) const
{
    return m_x->findWindow(title.toStdString());
}

QRect Desktop::windowRect(unsigned long window) const
{
    Rect r;
    return m_x->windowRect(window, r) ? toQRect(r) : QRect();
}

unsigned long Desktop::focusWindow() const
{
    return m_x->focusWindow();
}

QPoint Desktop::origin(unsigned long window) const
{
    Rect r;
    return m_x->windowRect(window, r) ? QPoint(r.x, r.y) : QPoint();
}

// The picture has the size asked for, with black wherever the rectangle leaves the screen. If the
// grab fails it is black all over, not null, so a null check does not catch that.
QImage Desktop::grab(const QRect &screenRect) const
{
    const QRect r = screenRect.intersected(toQRect(m_x->screenRect()));
    QImage out(screenRect.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    Picture pixels;
    if (r.isEmpty() || !m_x->grab({r.x(), r.y(), r.width(), r.height()}, pixels))
        return out;
    // Where the clipped part lies in the result: for a rectangle starting at x = -10, the clipped
    // one starts at 0 and the shift is 10, so screen column 0 lands in column 10.
    const QPoint shift = r.topLeft() - screenRect.topLeft();
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x)
            out.setPixel(x + shift.x(), y + shift.y(),
                         QRgb(pixels[size_t(y) * size_t(r.width()) + size_t(x)]) | 0xff000000u);
    }
    return out;
}

// The client area is a fixed 277 by 333. Before a window is known the picture is null, which the
// reading functions below answer with false or an empty string.
QImage Desktop::grabWindow() const
{
    return m_window ? grab(QRect(origin(m_window), QSize(277, 333))) : QImage();
}

QImage Desktop::grabScreen() const
{
    return grab(toQRect(m_x->screenRect()));
}

// The window's place is asked for on each call, so a point stays right after the window has moved.
QPoint Desktop::at(const QPoint &client) const
{
    return origin(m_window) + client;
}

QPoint Desktop::at(const QRect &client) const
{
    return at(client.center());
}

QPoint Desktop::closeButton() const
{
    // The frame's widths on the left, right, top and bottom of the client area.
    int frame[4] = {0, 0, 0, 0};
    m_x->frameExtents(m_window, frame);
    // The title bar holds the title and, at its right end, the close button: a square as high
    // as the bar less its padding, inset by the border and the padding (openbox, Clearlooks).
    const QPoint o = origin(m_window);
    // The last column of the frame. With the client area at (24, 44), a right border of 1 and a
    // top of 20, that is 24 + 277 + 1 - 1 = 301, the frame starts at y = 24, and the result is
    // (291, 34).
    const int right = o.x() + 277 + frame[1] - 1;
    const int top = o.y() - frame[2];
    return {right - 10, top + frame[2] / 2};
}

// --- Input --------------------------------------------------------------------------------

void Desktop::moveTo(const QPoint &screen)
{
    m_x->movePointer(screen.x(), screen.y());
}

void Desktop::click(const QPoint &screen, int holdMs)
{
    moveTo(screen);
    // The pointer comes to rest before the press, as a hand's does.
    sleepMs(50);
    // Started right at the press, not at the call, because clickApart() measures from press to
    // press.
    m_lastPress.start();
    m_x->button(true, holdMs > 0);
    if (holdMs > 0)
        sleepMs(holdMs);
    m_x->button(false);
}

void Desktop::clickApart(const QPoint &screen, int holdMs)
{
    // The press itself comes 50 ms after the call.
    const qint64 gap = doubleClickMs + 100 - 50;
    // Were doubleClickMs 400, the gap would be 450: a call 200 ms after the last press sleeps 250,
    // click() rests 50 more, and the presses are 500 ms apart, 100 more than a double click
    // allows.
    if (m_lastPress.isValid() && m_lastPress.elapsed() < gap)
        sleepMs(int(gap - m_lastPress.elapsed()));
    click(screen, holdMs);
}

void Desktop::key(const QString &keysym)
{
    const std::string sym = keysym.toStdString();
    m_x->key(sym, true);
    sleepMs(15);
    m_x->key(sym, false);
    sleepMs(15);
}

// The modifier is held over both the press and the release of the key and let go last.
void Desktop::chord(const QString &modifier, const QString &keysym)
{
    m_x->key(modifier.toStdString(), true);
    sleepMs(15);
    key(keysym);
    m_x->key(modifier.toStdString(), false);
    sleepMs(15);
}

bool Desktop::offerClipboard(const QString &text)
{
    return m_x->offerClipboard(text.toStdString());
}

void Desktop::type(const QString &text)
{
    // Going by code points keeps a character outside the basic plane whole, where QString would
    // give two surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x80) {
            // Out of the keyboard map: each gets a key of its own for the moment.
            m_x->typeChar(c);
            sleepMs(25);
            continue;
        }
        const std::string sym = XScreen::keysymFor(char(c));
        m_x->key(sym, true);
        sleepMs(15);
        m_x->key(sym, false);
        sleepMs(10);
    }
}

// The condition is tried before the clock is read, so it runs at least once even with `ms` at 0.
// It may have effects of its own, as when stop() collects a process in it. The thread sleeps
// between tries and no events of the test process are handled.
bool Desktop::waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (condition())
            return true;
        if (clock.elapsed() > ms)
            return false;
        sleepMs(20);
    }
}

// --- Reading the main window --------------------------------------------------------------

namespace {

bool red(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Any lit pixel in the part of a figure's cell given in fractions of its width and height.
bool litIn(const QImage &img, const QRect &cell, double x0, double x1, double y0, double y1)
{
    // The fractions are widened to whole pixels: with a cell 20 high, 0.44 to 0.56 gives rows 8 to
    // 11, counted from its top. Rounding the far edge up keeps a thin band from coming out empty
    // in a small cell.
    const int left = cell.left() + int(x0 * cell.width());
    const int right = cell.left() + int(x1 * cell.width() + 0.999) - 1;
    const int top = cell.top() + int(y0 * cell.height());
    const int bottom = cell.top() + int(y1 * cell.height() + 0.999) - 1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            if (img.valid(x, y) && red(img.pixel(x, y)))
                return true;
        }
    }
    return false;
}

QChar decodeFigure(const QImage &img, const QRect &cell)
{
    // Where each segment lies in a figure: a top, b upper right, c lower right, d bottom,
    // e lower left, f upper left, g middle.
    const bool a = litIn(img, cell, 0.35, 0.65, 0.0, 0.12);
    const bool b = litIn(img, cell, 0.8, 1.0, 0.2, 0.4);
    const bool c = litIn(img, cell, 0.8, 1.0, 0.6, 0.8);
    const bool d = litIn(img, cell, 0.35, 0.65, 0.88, 1.0);
    const bool e = litIn(img, cell, 0.0, 0.2, 0.6, 0.8);
    const bool f = litIn(img, cell, 0.0, 0.2, 0.2, 0.4);
    const bool g = litIn(img, cell, 0.35, 0.65, 0.44, 0.56);
    // One bit per segment, a lowest. A 4 lights b, c, f and g: 2 + 4 + 32 + 64 = 102, which is
    // 0x66, the entry at index 4.
    const int bits = a | b << 1 | c << 2 | d << 3 | e << 4 | f << 5 | g << 6;
    static const int digits[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    for (int i = 0; i < 10; ++i) {
        if (digits[i] == bits)
            return QChar(u'0' + i);
    }
    // A dark cell or a half-drawn figure matches no digit. The question mark makes a caller's
    // comparison fail, so a polling one just looks again.
    return u'?';
}

} // namespace

// Tells whether the status line reads `text` without recognising letters: it draws the text
// itself, then measures how much of the ink in both pictures coincides.
bool statusShows(const QImage &window, const QString &text)
{
    // The status bar's text area: inside its frame (2) and indent (4 across, 1 down).
    const QRect area(6, 3, 265, 17);
    if (window.isNull() || !window.rect().contains(area))
        return false;
    const QImage shown = window.copy(area);
    // The commonest colour is taken as the background. The starting value 0 has no alpha and so is
    // not among the counted pixels; the first colour therefore replaces it.
    QHash<QRgb, int> counts;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            ++counts[shown.pixel(x, y)];
    }
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    QImage drawn(area.size(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter p(&drawn);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSize(8);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(drawn.rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    // Ink is whatever differs enough from the background, lighter or darker. Places outside the
    // area count as blank, since the shifts below reach over its edges.
    const auto inkShown = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < shown.width() && y < shown.height()
                && std::abs(qGray(shown.pixel(x, y)) - qGray(background)) > 80;
    };
    const auto inkDrawn = [&](int x, int y) { return qGray(drawn.pixel(x, y)) < 128; };
    // Up to the end of the text, short of where a shortened line puts its ellipsis.
    int last = -1;
    for (int x = 0; x < drawn.width(); ++x) {
        for (int y = 0; y < drawn.height(); ++y) {
            if (inkDrawn(x, y))
                last = x;
        }
    }
    // The area is 265 wide, so nothing right of column 249 is compared.
    last = std::min(last, drawn.width() - 16);
    // An empty text, or one without ink, matches nothing.
    if (last < 0)
        return false;
    // Piece by piece, each at its best place nearby: the two renderings may round a glyph's
    // advance apart, and over a line that adds up.
    constexpr int piece = 48;
    int both = 0, either = 0;
    // With `last` at 100 the pieces are columns 0 to 47, 48 to 95 and 96 to 100.
    for (int from = 0; from <= last; from += piece) {
        const int to = std::min(from + piece - 1, last);
        int bestBoth = 0, bestEither = 1 << 30;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                int b = 0, e = 0;
                for (int y = 0; y < drawn.height(); ++y) {
                    for (int x = from; x <= to; ++x) {
                        const bool a = inkDrawn(x, y);
                        const bool s = inkShown(x + dx, y + dy);
                        // `b` counts pixels inked in both pictures, `e` those inked in at least
                        // one. Their ratio also falls when the line has extra ink, so a longer or
                        // different word scores lower.
                        b += a && s;
                        e += a || s;
                    }
                }
                if (e > 0 && double(b) / e > double(bestBoth) / bestEither) {
                    bestBoth = b;
                    bestEither = e;
                }
            }
        }
        if (bestEither < (1 << 30)) {
            both += bestBoth;
            either += bestEither;
        }
    }
    // Adding up before dividing weighs a piece by its ink: 30 of 40 and 10 of 40 make 40 of 80,
    // which is 0.5 and no match.
    const double best = either > 0 ? double(both) / either : 0;
    // The same text shares above 0.7 of its ink with the line, another below 0.4.
    return best >= 0.6;
}

QString counterDigits(const QImage &window)
{
    if (window.isNull())
        return QString();
    const QRect inner = layout::counter.adjusted(layout::counterMargin, layout::counterMargin,
                                                 -layout::counterMargin, -layout::counterMargin);
    QString text;
    for (int i = 0; i < 2; ++i) {
        // Both edges come from the full width, so an odd column is not lost: 27 columns split into
        // 13 and 14.
        const int x0 = inner.left() + i * inner.width() / 2;
        const int x1 = inner.left() + (i + 1) * inner.width() / 2;
        text.append(decodeFigure(window, QRect(x0, inner.top(), x1 - x0, inner.height())));
    }
    return text;
}

// Returns an empty string on success, otherwise a text for the test's message. It runs in the
// desktop's environment, so the binding goes into the scratch drive map.
QString attachDrive(Desktop &d, const QString &binding)
{
    QProcess attach;
    QProcessEnvironment env;
    // Only the first equals sign separates name and value; a bus address such as unix:path=/x
    // keeps its own.
    for (const QString &entry : d.environment())
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    attach.setProcessEnvironment(env);
    attach.start(QFileInfo(QString::fromUtf8(PAKMULE_PROGRAM)).absolutePath()
                         + QStringLiteral("/companions/svdc.exe"),
                 {QStringLiteral("/attach"), QStringLiteral("A:"), binding});
    if (!attach.waitForFinished(Desktop::defaultWaitMs))
        return QStringLiteral("svdc.exe /attach did not end");
    return attach.exitCode() == 0 ? QString() : QString::fromUtf8(attach.readAllStandardError());
}

// Succeeds once the counter shows `left` in two digits, 7 as "07", and the lamp is out, both in
// the same picture. `shown` is set only on failure. The click keeps its distance from the last
// one, so that calls in a row do not make a double click.
bool extractOne(Desktop &d, int left, QString &shown)
{
    d.clickApart(d.at(layout::extract));
    const QString digits = QStringLiteral("%1").arg(left, 2, 10, QChar(u'0'));
    if (Desktop::waitFor([&] {
            const QImage window = d.grabWindow();
            return counterDigits(window) == digits && !lampLit(window);
        }))
        return true;
    shown = counterDigits(d.grabWindow());
    return false;
}

bool lampLit(const QImage &window)
{
    const QPoint c = layout::lamp.center();
    return !window.isNull() && qGreen(window.pixel(c)) > 190;
}

namespace {

// Points of a button's face clear of its picture and caption.
QList<QRgb> faceSamples(const QImage &window, const QRect &b)
{
    return {window.pixel(b.left() + 4, b.center().y()), window.pixel(b.right() - 4, b.center().y()),
            window.pixel(b.center().x(), b.top() + 3),
            window.pixel(b.center().x(), b.bottom() - 3)};
}

} // namespace

bool drawnPressed(const QImage &window, const QRect &button)
{
    if (window.isNull())
        return false;
    // Pressed, the face is one flat, darker grey; every other state is a lighter gradient.
    for (QRgb c : faceSamples(window, button)) {
        if (grey(c) > 232)
            return false;
    }
    return true;
}

// Between the two limits lies the button at rest: a left sample of 240 is too light for pressed
// and too dark for hovered.
bool drawnHovered(const QImage &window, const QRect &button)
{
    return !window.isNull() && !drawnPressed(window, button)
            && grey(faceSamples(window, button).at(0)) >= 248;
}

bool pulseShown(const QImage &window)
{
    if (window.isNull())
        return false;
    // The underline: 2 pixels high, 1 above the field's lower edge, (255, L, L) while it pulses.
    const QRect &d = layout::drive;
    // QRect::bottom() is the last row inside, so for 50 these are rows 48 and 49.
    for (int y = d.bottom() - 2; y <= d.bottom() - 1; ++y) {
        const QRgb c = window.pixel(d.center().x(), y);
        // Takes in the pulse between its ends: (255, 128, 128) counts, white and full red do not.
        // A single picture may catch it at an end, so one false does not prove that there is no
        // pulse.
        if (qRed(c) >= 240 && qGreen(c) < 240 && qGreen(c) > 5 && qAbs(qGreen(c) - qBlue(c)) <= 3)
            return true;
    }
    return false;
}

bool listFilled(const QImage &window)
{
    const QRect &l = layout::list;
    return !window.isNull() && grey(window.pixel(l.right() - 12, l.bottom() - 12)) > 245;
}

// Gives the entries of the [Settings] section only, and an empty map when the file cannot be read.
// Trimming removes the carriage return, a line without a key is skipped, "a=b=c" gives "b=c" for
// "a", and a repeated key keeps its last value.
QMap<QString, QString> readSettings(const QString &path)
{
    QMap<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    bool inSettings = false;
    for (QByteArray line : f.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inSettings = line == "[Settings]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (inSettings && eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

const QString dialogTitle = QStringLiteral("Find files to add...");

// Waits for the focus as well as the window, since keys typed earlier would go to another window.
bool dialogReady(Desktop &d)
{
    return Desktop::waitFor([&] {
        const unsigned long w = d.mappedWindow(dialogTitle);
        return w && d.focusWindow() == w;
    });
}

bool chooseInDialog(Desktop &d, const QString &file)
{
    if (!dialogReady(d))
        return false;
    d.type(file);
    d.key(QStringLiteral("Return"));
    // Done only when the dialog is gone and the main window has the focus back, so that the next
    // keys reach it.
    return Desktop::waitFor(
            [&] { return !d.mappedWindow(dialogTitle) && d.focusWindow() == d.mainWindow(); });
}

// Returns an empty string once the counter shows `count`, otherwise what went wrong. `count` is
// compared as text and needs both digits, such as "03".
QString findSet(Desktop &d, const QString &file, const QString &count)
{
    d.click(d.at(layout::find));
    if (!chooseInDialog(d, file))
        return QStringLiteral("the open dialog did not take the file");
    if (!Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == count; }))
        return QStringLiteral("after Find the counter shows ") + counterDigits(d.grabWindow());
    return QString();
}

// Makes the program show a reaction twice, the hover on Reset coming and going, and so proves that
// it is handling input and repainting. The pointer ends at (1000, 20), still on the 1024 wide
// screen and clear of a window placed at the left by writeSettings().
bool settled(Desktop &d)
{
    d.moveTo(d.at(layout::reset));
    if (!Desktop::waitFor([&] { return drawnHovered(d.grabWindow(), layout::reset); }))
        return false;
    d.moveTo(QPoint(1000, 20));
    return Desktop::waitFor([&] { return !drawnHovered(d.grabWindow(), layout::reset); });
}

// Has to run while the desktop still exists and the test is still the current one, as both the
// picture and the file's name depend on that.
void keepScreenOnFailure(Desktop &d, const char *suite)
{
    if (!QTest::currentTestFailed() || !d.connected())
        return;
    QString name = QStringLiteral("e2e-%1-%2")
                           .arg(QString::fromLatin1(suite),
                                QString::fromLatin1(QTest::currentTestFunction()));
    if (QTest::currentDataTag())
        name += u'-' + QString::fromLatin1(QTest::currentDataTag());
    // Each run of other characters becomes one dash, so a data tag "long list (a/b)" ends up as
    // "long-list-a-b-" and cannot point into another folder.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("-"));
    const QString path = QDir::current().filePath(name + QStringLiteral(".png"));
    d.grabScreen().save(path);
    qWarning("the screen at the failure: %s", qPrintable(path));
}

// Each test function, and each of its data rows, gets a desktop of its own, so no settings or
// files carry over. A failed start fails the test with the desktop's own reason.
void DesktopTest::init()
{
    m_desk = std::make_unique<Desktop>();
    QVERIFY2(m_desk->start(), qPrintable(m_desk->error()));
}

void DesktopTest::cleanup()
{
    // The picture is taken first, because the reset below ends the server and with it the screen.
    keepScreenOnFailure(*m_desk, m_suite);
    m_desk.reset();
}

} // namespace e2e
