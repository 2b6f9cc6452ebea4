// What the end-to-end tests share: a desktop of their own (an X server, a window manager,
// scratch home and drive map), the real pakmule program started in it, input
// through the X server's XTest extension, and the screen read back from the X server.
#pragma once

#include "support_atspi.h"
#include "tests/support/files.h"
#include "tests/support/xscreen.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace e2e {

// A child process with its output in a log file. It gets SIGTERM when the test process dies,
// and a process group of its own, which stop() ends as a whole.
class Child
{
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // `passFd`, when not -1, becomes the child's descriptor 3.
    bool start(const QStringList &argv, const QStringList &env, const QString &cwd,
               const QString &log, int passFd = -1);
    bool running();
    // The exit code once the process has ended by itself (-1 for a signal); waits up to `ms`.
    std::optional<int> waitExit(int ms);
    // Ends the group (SIGTERM, then SIGKILL), reaps the process.
    void stop();
    // Sends the process (not its group) a signal; false when it is not running.
    bool signal(int sig);
    pid_t pid() const { return m_pid; }

private:
    bool reap(int options);

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The controls of the main window, in its client area, as its layout places them.
namespace layout {
inline const QRect find(15, 228, 81, 30);
inline const QRect extract(15, 258, 81, 30);
inline const QRect exitButton(15, 288, 81, 30);
inline const QRect reset(100, 228, 71, 30);
inline const QRect drive(230, 225, 30, 22);
inline const QRect lamp(210, 233, 15, 15);
inline const QRect counter(225, 262, 35, 26);
inline const QRect list(15, 37, 246, 166);
inline const QRect hintSwitch(175, 227, 31, 51);
// The counter's figures share its width inside this margin.
constexpr int counterMargin = 5;
} // namespace layout

class Desktop
{
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // The X server with a window manager, as on a desktop, the scratch folders and a managed
    // drive A:. On failure the reason is in error().
    bool start();
    QString error() const { return m_error; }

    // Scratch folders: the program's current directory, its data folder, the drive's medium.
    QString runDir() const;
    QString dataDir() const;
    QString driveDir() const;
    QString scratchPath(const QString &name) const;
    QString settingsFile() const;

    // Pakmule.ini in the program's current directory, CR LF as the program writes it.
    void writeSettings(bool showHint, const QString &drive, const QString &lastPath);
    // The sample set, copied into a scratch folder; returns that folder.
    QString copySamples();

    // An accessibility bus as a desktop session has one (a session bus of its own and the
    // AT-SPI bus launcher), for the programs started after it; false with error() set. Needs
    // dbus and at-spi2-core, and python3-pyatspi to read the tree.
    bool startAccessibility();
    // The program's accessibility tree as a screen reader reads it now; empty, with error()
    // set, when it cannot be read.
    AccessibleTree accessibleTree();
    // Reads the tree again and again until `condition` holds for it, up to `ms`; the last tree
    // read.
    AccessibleTree waitForTree(const std::function<bool(const AccessibleTree &)> &condition,
                               int ms = defaultWaitMs);
    // Starts listening for what the program announces to a screen reader (tests/e2e/
    // atspi_watch.py); heard() gives what came so far, in its order.
    bool watchAccessible();
    QList<AccessibleEvent> heard() const;

    // Starts pakmule (through `wrapper`, a program and its arguments, when given) and waits
    // until its window shows the counter; false with error() set.
    bool startProgram(const QStringList &wrapper = {});
    // Starts pakmule without waiting for its window: for a start that asks a question first.
    bool launchProgram(const QStringList &wrapper = {});
    Child &program() { return m_program; }
    bool programRunning() { return m_program.running(); }

    // --- The screen ---------------------------------------------------------------------
    bool connected() const { return m_x && m_x->connected(); }
    // The top-level window with this title that is mapped (0 when none).
    unsigned long mappedWindow(const QString &title) const;
    // The window that has the keyboard focus, 0 when none.
    unsigned long focusWindow() const;
    // The screen position of a window's client area.
    QPoint origin(unsigned long window) const;
    // A window's client area on the screen; empty when it is gone.
    QRect windowRect(unsigned long window) const;
    // Screen position of a point of the main window's client area.
    QPoint at(const QPoint &client) const;
    QPoint at(const QRect &client) const;
    QImage grab(const QRect &screenRect) const;
    // The main window's client area as shown.
    QImage grabWindow() const;
    unsigned long mainWindow() const { return m_window; }
    QImage grabScreen() const;
    // The centre of the close button in the window manager's frame of the main window.
    QPoint closeButton() const;

    // --- Input --------------------------------------------------------------------------
    void moveTo(const QPoint &screen);
    // Press and release of the left button, `holdMs` apart (0: sent together).
    void click(const QPoint &screen, int holdMs = 120);
    // A click that the program cannot take for the second of a double click: its press comes
    // more than the double-click interval after the one before.
    void clickApart(const QPoint &screen, int holdMs = 120);
    // Presses closer together than this on one spot are a double click to the program: Qt's
    // own interval, as no XSETTINGS manager runs on this desktop to give another.
    static constexpr int doubleClickMs = 400;
    // A key by its X key symbol name ("Tab", "space", "Return").
    void key(const QString &keysym);
    void type(const QString &text);
    // A key pressed while `modifier` ("Alt_L", "Control_L") is held.
    void chord(const QString &modifier, const QString &keysym);
    // What a copy in another program leaves for Ctrl+V (and the middle button) to paste.
    bool offerClipboard(const QString &text);

    // Waits up to `ms` for the condition, reading it every few milliseconds.
    static bool waitFor(const std::function<bool()> &condition, int ms = defaultWaitMs);
    static constexpr int defaultWaitMs = 30000;

    // The environment that every program of the desktop gets.
    QStringList environment() const;

private:
    bool fail(const QString &why);
    bool startServer();
    bool startWindowManager();

    QTemporaryDir m_scratch;
    QString m_error;
    Child m_server;
    Child m_wm;
    Child m_program;
    Child m_sessionBus;
    Child m_busLauncher;
    Child m_watch;
    QString m_sessionBusAddress;
    // Where the bus launcher keeps its socket, when the scratch folder's path is too long for
    // one; removed at the end.
    QString m_shortRuntime;
    QString m_displayName;
    // Gone before the server is.
    std::unique_ptr<XScreen> m_x;
    unsigned long m_window = 0;
    QElapsedTimer m_lastPress;
};

// --- Reading the main window from the screen ---------------------------------------------
// The two-digit counter decoded from its lit segments; '?' for a figure that is no digit.
QString counterDigits(const QImage &window);
// Whether the status line shows `text` from its beginning, as far as the line has room: its
// pixels against the text drawn here in the window's font (Liberation Sans, 8 points), the
// ink of each compared, so that the line's colours and a shortened end do not matter. Draws
// text, so it needs a QGuiApplication in this process (E2E_TEXT_TEST_MAIN).
bool statusShows(const QImage &window, const QString &text);
bool lampLit(const QImage &window);
// One press of Extract, clicked apart from the one before, and the run's end: the counter
// shows `left` (two digits) and the lamp is dark. Otherwise false, with what the counter shows
// in `shown`.
bool extractOne(Desktop &d, int left, QString &shown);
// A push button drawn pressed: its face is flat and darker than in any other state.
bool drawnPressed(const QImage &window, const QRect &button);
// A button drawn in its hover look (the pointer over it, not pressed).
bool drawnHovered(const QImage &window, const QRect &button);
// The drive field's underline shows one of the pulse's colours.
bool pulseShown(const QImage &window);
// The list's background as filled after a search (clHighLightText), not its empty grey.
bool listFilled(const QImage &window);

// --- Steps that several tests take -------------------------------------------------------
// svdc.exe of the build, with the desktop's environment: the drive A: bound to `binding`
// ("qemu:/x.qmp", "device:/dev/loop0"). Empty when it was, else what svdc.exe said.
QString attachDrive(Desktop &d, const QString &binding);
extern const QString dialogTitle;
// The open dialog is mapped and has the keyboard.
bool dialogReady(Desktop &d);
// Types a file's full name into the open dialog and confirms it with Return; true once the
// dialog has gone and the main window has the keyboard again.
bool chooseInDialog(Desktop &d, const QString &file);
// Find clicked and `file` chosen in the open dialog, until the counter shows `count`: empty
// then, else what went wrong.
QString findSet(Desktop &d, const QString &file, const QString &count);
// Moves the pointer over Reset and away again and waits until the window has drawn both: by
// then it has handled every input that came before.
bool settled(Desktop &d);
// On a failed test, keeps a picture of the screen in the current directory and says where.
void keepScreenOnFailure(Desktop &d, const char *suite);

// A test object whose every test function runs on a desktop of its own, started before it;
// a failed one keeps a picture of the screen, named after `suite` and the test.
class DesktopTest : public QObject
{
    Q_OBJECT

public:
    explicit DesktopTest(const char *suite) : m_suite(suite) { }

protected:
    std::unique_ptr<Desktop> m_desk;

private slots:
    void init();
    void cleanup();

private:
    const char *m_suite;
};

using testsupport::filesBelow;
using testsupport::lineCount;
// The values of Pakmule.ini's [Settings] section.
QMap<QString, QString> readSettings(const QString &path);

} // namespace e2e

// main() of an end-to-end test that reads text from the screen: a GUI application of its own
// draws the text to compare (offscreen: it shows nothing), the program runs on the test's
// X server as ever.
#define E2E_TEXT_TEST_MAIN(TestObject)                                                             \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        QGuiApplication app(argc, argv);                                                           \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
