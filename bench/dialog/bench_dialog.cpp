// "Find" through the real open dialog in a folder of many files, as a person uses it: the
// program as built, on a virtual X screen of its own (Xvfb) with a window manager (Openbox),
// real input events through the XTEST extension, and every moment read from the screen's
// pixels. Nothing inside the program is hooked or asked.
//
// Each round starts the program afresh (its settings start the dialog in the folder), clicks
// Find, types the name of the first image at a person's pace (a key every 100 ms, whether or
// not the dialog keeps up), presses Return and waits for the count on the display; then Reset,
// Find once more (the dialog opens in that folder again), the name typed again, each key once
// the one before shows, Return; Reset, Find, the program's own folder entered and the file's
// path typed from there the same way, Return; Exit, and `ls -f DIR | sort` of the same folder
// as the baseline. Figures, medians of the rounds:
//   - Return to the count painted, against the baseline;
//   - the click on Find to the dialog listing its first files, the first time in the folder and
//     again;
//   - the longest a keystroke waits to show in the file name field while the dialog fills, and
//     while it reads the folder of the typed path for its completion.
//
// What the screen shows is learned first: the dialog in the still empty folder (its still
// picture, the blinking cursor, where typed text shows), the count of a finished search in a
// warm-up round, and where the list of files shows (what differs from the empty folder).
//
//   bench_dialog [files, default 100000] [rounds, default 5]
//
// Needs Xvfb and openbox; prints RESULT lines (see bench/benchutil.h) and always exits 0. With
// PAKMULE_BENCH_DUMP=DIR it also writes the pictures it learned into DIR (as PPM files), tells
// each key's wait and keeps its scratch folder; PAKMULE_BENCH_WRAPPER runs the program under a
// profiler.
#include "bench/benchutil.h"
#include "bench/imagefolder.h"
#include "tests/support/xscreen.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using bench::median;
using bench::nowMs;

const char *const DialogTitle = "Find files to add...";
const char *const FileToType = "XR_00000.0DK";
// The same file typed as a path from the program's own folder, beside the images: the dialog
// reads the images' folder for the path's completion while it is typed.
const char *const PathToType = "../images/XR_00000.0DK";
// A person's click holds the button about this long; a typed key is held shorter.
const double ClickHoldMs = 120;
const double KeyHoldMs = 30;
// Between two keystrokes of a person typing briskly.
const double KeyPaceMs = 100;
// What a folder may cost the program for each of its files, the dialog's list and the
// window's list together, above what showing any folder costs.
const double kMostBytesPerFile = 1024;
const double kMostFixedMb = 4;

std::string gFigurePrefix;

std::string figure(const std::string &what)
{
    return gFigurePrefix + what;
}

// A child process that is stopped when this goes away.
class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // `fd3` becomes the child's descriptor 3 when >= 0; output goes to `log`.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &cwd, const std::string &log, int fd3 = -1)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (fd3 >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, argv[0].c_str(), &actions, nullptr, args.data(),
                                    envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    bool running()
    {
        if (m_pid < 0)
            return false;
        int status;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // SIGTERM, and SIGKILL after five seconds.
    void stop()
    {
        if (m_pid < 0)
            return;
        ::kill(m_pid, SIGTERM);
        const double until = nowMs() + 5000;
        int status;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (nowMs() > until) {
                ::kill(m_pid, SIGKILL);
                while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
                break;
            }
            ::usleep(2000);
        }
        m_pid = -1;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The most memory a process has held so far (VmHWM), in MB; 0 when it cannot be read.
double peakMemoryMb(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb / 1024;
}

// Where the window's controls are, from the program's own layout file: positions there count
// from the parent's lower-left corner.
struct Layout
{
    Rect find, reset, exit, display;
};

bool findControl(const QJsonObject &node, const QString &name, int parentTop, int parentLeft,
                 int parentHeight, Rect &out)
{
    const QJsonObject p = node.value(QStringLiteral("properties")).toObject();
    const int w = p.value(QStringLiteral("Width")).toInt();
    const int h = p.value(QStringLiteral("Height")).toInt();
    const int left = parentLeft + p.value(QStringLiteral("Left")).toInt();
    const int top = parentTop + parentHeight - p.value(QStringLiteral("Bottom")).toInt() - h;
    if (node.value(QStringLiteral("name")).toString() == name) {
        out = {left, top, w, h};
        return true;
    }
    for (const QJsonValue child : node.value(QStringLiteral("children")).toArray())
        if (findControl(child.toObject(), name, top, left, h, out))
            return true;
    return false;
}

bool readLayout(const QString &file, Layout &layout)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject form = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonObject p = form.value(QStringLiteral("properties")).toObject();
    const int height = p.value(QStringLiteral("ClientHeight")).toInt();
    bool ok = true;
    const auto control = [&](const char *name, Rect &r) {
        bool found = false;
        for (const QJsonValue child : form.value(QStringLiteral("children")).toArray())
            found = found
                    || findControl(child.toObject(), QString::fromLatin1(name), 0, 0, height, r);
        ok = ok && found && r.w > 0 && r.h > 0;
    };
    control("BTN_Find", layout.find);
    control("BTN_Reset", layout.reset);
    control("BTN_Exit", layout.exit);
    control("SevenSegDisplay1", layout.display);
    return ok;
}

Rect offset(const Rect &r, const Rect &by)
{
    return {r.x + by.x, r.y + by.y, r.w, r.h};
}

// Pixels that differ between two pictures of `size`, within `area` (relative to the picture),
// leaving out those marked in `skip` (when given).
int differing(const Picture &a, const Picture &b, const Rect &size, const Rect &area,
              const std::vector<char> *skip = nullptr)
{
    int n = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x) {
            const size_t i = size_t(y) * size_t(size.w) + size_t(x);
            if (a[i] != b[i] && !(skip && (*skip)[i]))
                ++n;
        }
    return n;
}

// The smallest rectangle around the pixels that differ, leaving out `skip`.
Rect differenceBox(const Picture &a, const Picture &b, const Rect &size,
                   const std::vector<char> *skip = nullptr)
{
    int x0 = size.w, y0 = size.h, x1 = -1, y1 = -1;
    for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) {
            const size_t i = size_t(y) * size_t(size.w) + size_t(x);
            if (a[i] != b[i] && !(skip && (*skip)[i])) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    return x1 < 0 ? Rect() : Rect {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Rect united(const Rect &a, const Rect &b)
{
    if (a.area() == 0)
        return b;
    if (b.area() == 0)
        return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect grown(const Rect &r, int by, const Rect &within)
{
    const int x0 = std::max(0, r.x - by), y0 = std::max(0, r.y - by);
    const int x1 = std::min(within.w, r.x + r.w + by), y1 = std::min(within.h, r.y + r.h + by);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Writes a picture as a PPM file, for looking at what the benchmark saw.
void dump(const std::string &dir, const std::string &name, const Picture &p, const Rect &size)
{
    if (dir.empty())
        return;
    FILE *f = std::fopen((dir + "/" + name + ".ppm").c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P6\n%d %d\n255\n", size.w, size.h);
    for (uint32_t px : p) {
        const unsigned char rgb[3]
                = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                   static_cast<unsigned char>(px)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

struct Failure
{
    std::string why;
};

// Everything the rounds need to know about the screen.
struct Scene
{
    XScreen x;
    Rect client; // the main window's client area
    Layout layout;
    Rect dialog; // the dialog's client area, the same every time it opens
    Picture still; // the dialog in the empty folder, nothing typed
    std::vector<char> blink; // pixels of `dialog` that change by themselves (the cursor)
    int blinkPixels = 0;
    Rect typed; // where the typed name shows, relative to `dialog`
    Rect top; // a band above the file list that looks the same in every folder
    Rect list; // where the file list shows
    Picture zero; // the display showing 00
    Picture count; // the display showing the count of the full folder
    std::string dumpDir;

    Rect displayRect() const { return offset(layout.display, client); }

    Picture grab(const Rect &r)
    {
        Picture p;
        if (!x.grab(r, p))
            throw Failure {"cannot read the screen"};
        return p;
    }

    void click(const Rect &control)
    {
        const Rect r = offset(control, client);
        x.movePointer(r.x + r.w / 2, r.y + r.h / 2);
        pause(20);
        x.button(true);
        pause(ClickHoldMs);
        x.button(false);
    }

    void tap(const std::string &keysym)
    {
        if (!x.key(keysym, true))
            throw Failure {"no key for " + keysym};
        pause(KeyHoldMs);
        x.key(keysym, false);
    }

    static void pause(double ms) { ::usleep(useconds_t(ms * 1000)); }

    // Polls `done` every millisecond or so until it holds; throws after `timeoutMs`.
    static double waitFor(const std::function<bool()> &done, double timeoutMs, const char *what)
    {
        const double until = nowMs() + timeoutMs;
        while (!done()) {
            if (nowMs() > until)
                throw Failure {std::string("timed out waiting for ") + what};
            pause(1);
        }
        return nowMs();
    }

    // The picture of `r` once no more than `tolerance` of its pixels (leaving out `skip`) have
    // changed for `quietMs`.
    Picture settled(const Rect &r, double quietMs, double timeoutMs, const char *what,
                    const std::vector<char> *skip = nullptr, int tolerance = 0)
    {
        Picture last = grab(r);
        double since = nowMs();
        const Rect all {0, 0, r.w, r.h};
        waitFor(
                [&] {
                    pause(10);
                    Picture now = grab(r);
                    if (differing(now, last, r, all, skip) > tolerance) {
                        last = std::move(now);
                        since = nowMs();
                    }
                    return nowMs() - since >= quietMs;
                },
                timeoutMs, what);
        return last;
    }

    bool dialogPainted(const Picture &p) const
    {
        // Painted as in the empty folder where no file is listed: the look-in row and its
        // neighbours.
        return differing(p, still, dialog, top, &blink) * 50 <= top.area();
    }

    bool dialogGone(const Picture &p) const
    {
        return differing(p, still, dialog, top, &blink) * 2 > top.area();
    }

    bool filesListed(const Picture &p) const
    {
        return dialogPainted(p) && differing(p, still, dialog, list, &blink) >= 30;
    }

    // Waits for the dialog window to show with the keyboard focus; returns its window.
    unsigned long waitDialogWindow()
    {
        unsigned long w = 0;
        waitFor(
                [&] {
                    w = x.findWindow(DialogTitle);
                    return w && x.focusWindow() == w;
                },
                30000, "the dialog to open with the focus");
        return w;
    }
};

struct Program
{
    Child child;
    std::vector<std::string> env;
    std::string run, log, program;
};

void startProgram(Scene &s, Program &p)
{
    std::vector<std::string> argv;
    // For profiling: PAKMULE_BENCH_WRAPPER="perf record -g -o FILE" runs the program under it.
    if (const char *wrapper = std::getenv("PAKMULE_BENCH_WRAPPER")) {
        std::string word;
        for (const char *c = wrapper;; ++c) {
            if (*c && *c != ' ') {
                word += *c;
                continue;
            }
            if (!word.empty())
                argv.push_back(word);
            word.clear();
            if (!*c)
                break;
        }
    }
    argv.push_back(p.program);
    if (!p.child.start(argv, p.env, p.run, p.log))
        throw Failure {"cannot start the program"};
    unsigned long w = 0;
    Scene::waitFor(
            [&] {
                if (!p.child.running())
                    throw Failure {"the program ended at start-up (see its log)"};
                w = s.x.findWindow("Pakmule");
                return w != 0;
            },
            30000, "the main window");
    if (!s.x.windowRect(w, s.client))
        throw Failure {"the main window vanished"};
    // The display, not the whole window: the drive field pulses while it has the focus.
    s.settled(s.displayRect(), 300, 30000, "the main window to be painted");
}

// Ends the program through Exit, as a person does; a signal could cut short what it writes
// as it ends (its settings), which the next start would then wait for.
void stopProgram(Scene &s, Program &p)
{
    s.click(s.layout.exit);
    Scene::waitFor([&] { return !p.child.running(); }, 60000, "the program to end on Exit");
}

struct Round
{
    double returnToCount = 0, returnToClosed = 0, firstListed = 0, againListed = 0, echo = 0,
           pathEcho = 0, ls = 0, peakMb = 0;
};

// Types `text` into the dialog at a person's pace from the moment it is painted, each key once
// the one before has shown; watches for the first files listed at the same time. Returns the
// longest wait from a key to its echo; `listedAt` is set when the files show.
double typeWhileFilling(Scene &s, const std::string &text, double &listedAt)
{
    double longest = 0;
    double lastKey = 0;
    Picture now = s.grab(s.dialog);
    for (char c : text) {
        const std::string sym = XScreen::keysymFor(c);
        Scene::waitFor(
                [&] {
                    now = s.grab(s.dialog);
                    if (!listedAt && s.filesListed(now))
                        listedAt = nowMs();
                    return nowMs() >= lastKey + KeyPaceMs;
                },
                60000, "the pace of typing");
        const Picture before = now;
        const double t0 = nowMs();
        if (!s.x.key(sym, true))
            throw Failure {"no key for " + sym};
        bool released = false;
        const double shown = Scene::waitFor(
                [&] {
                    if (!released && nowMs() >= t0 + KeyHoldMs) {
                        s.x.key(sym, false);
                        released = true;
                    }
                    now = s.grab(s.dialog);
                    if (!listedAt && s.filesListed(now))
                        listedAt = nowMs();
                    // More than a blink of the cursor: the character, and the cursor moved.
                    return differing(now, before, s.dialog, s.typed) > s.blinkPixels + 2;
                },
                120000, "a typed key to show");
        if (!released)
            s.x.key(sym, false);
        longest = std::max(longest, shown - t0);
        if (!s.dumpDir.empty())
            std::fprintf(stderr, "key %c shown after %.1f ms, files %s\n", c, shown - t0,
                         listedAt ? "listed" : "not listed yet");
        lastKey = t0;
    }
    return longest;
}

// Learns the dialog in the empty folder: its still picture, the cursor, where typing shows.
void learnEmptyDialog(Scene &s)
{
    s.click(s.layout.find);
    const unsigned long w = s.waitDialogWindow();
    if (!s.x.windowRect(w, s.dialog))
        throw Failure {"the dialog vanished"};
    // Settled but for the cursor, which blinks; then the pixels that still change over two
    // seconds are the cursor.
    s.settled(s.dialog, 1500, 30000, "the empty dialog to settle", nullptr, 80);
    s.blink.assign(size_t(s.dialog.area()), 0);
    const Rect all {0, 0, s.dialog.w, s.dialog.h};
    Picture first = s.grab(s.dialog);
    const double until = nowMs() + 2000;
    while (nowMs() < until) {
        Scene::pause(10);
        const Picture p = s.grab(s.dialog);
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i] != first[i])
                s.blink[i] = 1;
    }
    s.still = first;
    s.blinkPixels = int(std::count(s.blink.begin(), s.blink.end(), 1));
    Rect blinkBox;
    for (int y = 0; y < s.dialog.h; ++y)
        for (int x = 0; x < s.dialog.w; ++x)
            if (s.blink[size_t(y) * size_t(s.dialog.w) + size_t(x)])
                blinkBox = united(blinkBox, Rect {x, y, 1, 1});
    if (s.blinkPixels > 400)
        throw Failure {"the empty dialog does not keep still"};

    // Everything typed shows in the file name field, right of the cursor; the path is the
    // longest text typed.
    for (char c : std::string(PathToType)) {
        s.tap(XScreen::keysymFor(c));
        Scene::pause(20);
    }
    const Picture typed = s.settled(s.dialog, 700, 30000, "the typed name to show", &s.blink,
                                    2 * s.blinkPixels);
    // A little wider than the name, for the cursor after its last character; not taller, so
    // that the completion list below the field stays out.
    s.typed = grown(united(differenceBox(s.still, typed, s.dialog, &s.blink), blinkBox), 3, all);
    s.typed.y += 2;
    s.typed.h -= 4;
    // The top of the dialog, with the look-in row, looks the same in every folder.
    s.top = {0, 0, s.dialog.w, std::max(8, s.dialog.h / 12)};
    if (s.typed.area() <= 0 || s.typed.area() * 10 > s.dialog.area()
        || s.typed.y < s.top.y + s.top.h)
        throw Failure {"cannot tell where the typed name shows"};
    dump(s.dumpDir, "empty", s.still, s.dialog);
    dump(s.dumpDir, "typed", typed, s.dialog);

    s.tap("Escape");
    Scene::waitFor([&] { return s.dialogGone(s.grab(s.dialog)); }, 30000,
                   "the dialog to close on Escape");
}

// One round; the warm-up (`learn`) also learns where the list and the count show.
// Opens the dialog by a click on Find; returns the time of the click. The dialog opens where it
// opened in the empty folder.
double openDialog(Scene &s)
{
    s.click(s.layout.find);
    const double opened = nowMs();
    const unsigned long w = s.waitDialogWindow();
    Rect where;
    if (!s.x.windowRect(w, where) || where.x != s.dialog.x || where.y != s.dialog.y
        || where.w != s.dialog.w || where.h != s.dialog.h)
        throw Failure {"the dialog opened elsewhere than in the empty folder"};
    return opened;
}

// Presses Return and waits for the count; the warm-up (`learn`) learns the count's picture.
// Returns the times from Return to the dialog gone and to the count painted.
std::pair<double, double> returnToCount(Scene &s, bool learn)
{
    const Rect display = s.displayRect();
    const double t0 = nowMs();
    s.x.key("Return", true);
    bool released = false;
    double closed = 0;
    int polls = 0;
    Picture last = s.zero;
    double changed = 0;
    const double counted = Scene::waitFor(
            [&] {
                if (!released && nowMs() >= t0 + KeyHoldMs) {
                    s.x.key("Return", false);
                    released = true;
                }
                if (!closed && ++polls % 8 == 0 && s.dialogGone(s.grab(s.dialog)))
                    closed = nowMs();
                const Picture now = s.grab(display);
                if (!learn)
                    return now == s.count;
                // Learning: the count once it has kept still for a second.
                if (now != last) {
                    last = now;
                    changed = nowMs();
                }
                return last != s.zero && nowMs() - changed > 1000;
            },
            180000, "the count on the display");
    if (!released)
        s.x.key("Return", false);
    if (learn) {
        s.count = last;
        dump(s.dumpDir, "count", s.count, display);
    }
    return {(closed ? closed : counted) - t0, counted - t0};
}

// One round; the warm-up (`learn`) also learns where the list and the count show.
Round runRound(Scene &s, Program &p, const std::string &images, bool learn)
{
    Round r;
    startProgram(s, p);
    const Rect display = s.displayRect();
    const Picture zero = s.grab(display);
    if (!s.zero.empty() && zero != s.zero)
        throw Failure {"the display does not show 00 at start"};
    s.zero = zero;

    // The first time in the folder: the name typed at a person's pace from the moment the
    // dialog shows, and Return after it, whether or not the dialog keeps up.
    const double opened = openDialog(s);
    Scene::waitFor([&] { return s.dialogPainted(s.grab(s.dialog)); }, 60000,
                   "the dialog to be painted");
    if (learn) {
        const Picture full
                = s.settled(s.dialog, 1500, 120000, "the dialog to list the files", &s.blink);
        std::vector<char> skip = s.blink;
        for (int y = s.typed.y; y < s.typed.y + s.typed.h; ++y)
            for (int x = s.typed.x; x < s.typed.x + s.typed.w; ++x)
                skip[size_t(y) * size_t(s.dialog.w) + size_t(x)] = 1;
        s.list = differenceBox(s.still, full, s.dialog, &skip);
        dump(s.dumpDir, "full", full, s.dialog);
        if (s.list.area() == 0 || s.list.area() * 10 > s.dialog.area() * 9
            || s.list.y < s.top.y + s.top.h)
            throw Failure {"cannot tell where the dialog lists the files"};
    }
    double listed = 0;
    const auto watch = [&](double until) {
        do {
            if (!listed && s.filesListed(s.grab(s.dialog)))
                listed = nowMs();
            Scene::pause(1);
        } while (nowMs() < until);
    };
    for (char c : std::string(FileToType)) {
        watch(nowMs() + KeyPaceMs - KeyHoldMs);
        s.tap(XScreen::keysymFor(c));
    }
    watch(nowMs() + KeyPaceMs - KeyHoldMs);
    const auto [closed, counted] = returnToCount(s, learn);
    if (!listed)
        throw Failure {"the dialog closed before it listed the files"};
    r.firstListed = listed - opened;
    r.returnToClosed = closed;
    r.returnToCount = counted;

    // Again in the same folder, after Reset; each key of the name once the one before shows.
    s.click(s.layout.reset);
    Scene::waitFor([&] { return s.grab(display) == s.zero; }, 60000, "Reset to show 00");
    const double again = openDialog(s);
    Scene::waitFor([&] { return s.dialogPainted(s.grab(s.dialog)); }, 60000,
                   "the dialog to be painted again");
    double listedAgain = 0;
    r.echo = typeWhileFilling(s, FileToType, listedAgain);
    if (!listedAgain)
        listedAgain = Scene::waitFor([&] { return s.filesListed(s.grab(s.dialog)); }, 60000,
                                     "the files to be listed again");
    r.againListed = listedAgain - again;
    returnToCount(s, false);

    // Once more, from the program's own folder: the path to the file typed, each key once the
    // one before shows, while the images' folder is read for its completion.
    s.click(s.layout.reset);
    Scene::waitFor([&] { return s.grab(display) == s.zero; }, 60000, "Reset to show 00");
    openDialog(s);
    Scene::waitFor([&] { return s.filesListed(s.grab(s.dialog)); }, 60000,
                   "the files to be listed before the path");
    for (const char *key : {"period", "period", "slash", "r", "u", "n", "Return"}) {
        s.tap(key);
        Scene::pause(KeyPaceMs - KeyHoldMs);
    }
    // The folder entered empties the field.
    Scene::waitFor(
            [&] { return differing(s.grab(s.dialog), s.still, s.dialog, s.typed, &s.blink) <= 2; },
            60000, "the program's own folder to be entered");
    double unused = 0;
    r.pathEcho = typeWhileFilling(s, PathToType, unused);
    returnToCount(s, false);
    r.peakMb = peakMemoryMb(p.child.pid());
    stopProgram(s, p);
    r.ls = bench::lsSortMs(images);
    return r;
}

void writeSettings(const std::string &run, const std::string &images)
{
    // Hints off, so that no balloon covers what is read; the window clear of the dialog.
    const std::string ini = "[Settings]\r\nShowHint=False\r\nVDrive=A:\r\nLastPath=" + images
            + "/\r\nPos_BOTTOM=24\r\nPos_LEFT=24\r\n";
    FILE *f = std::fopen((run + "/Pakmule.ini").c_str(), "wb");
    if (f) {
        std::fwrite(ini.data(), 1, ini.size(), f);
        std::fclose(f);
    }
}

// Starts Xvfb on a display number it picks itself; returns ":N" or "".
std::string startServer(Child &server, const std::string &log)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    // Above 3, so that the child's descriptor 3 is always a new, inherited one.
    const int fds[2]
            = {::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10), ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10)};
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const bool started = server.start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                       "-nolisten", "tcp", "-noreset"},
                                      {"PATH=" + std::string(std::getenv("PATH") ?: "/usr/bin")},
                                      "", log, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p {fds[0], POLLIN, 0};
    while (started && number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return {};
    number.erase(number.find('\n'));
    return ":" + number;
}

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    gFigurePrefix = "Find dialog on " + std::to_string(files) + " files, ";
    const std::string mainFigure = figure("Return to count painted vs ls -f DIR, sort");

    QTemporaryDir tmp;
    const std::string root = QFile::encodeName(tmp.path()).toStdString();
    const std::string home = root + "/home", run = root + "/run", runtime = root + "/runtime",
                      images = root + "/images";
    if (!tmp.isValid() || !QDir().mkpath(QFile::decodeName(home.c_str()))
        || !QDir().mkpath(QFile::decodeName(run.c_str()))
        || !QDir().mkpath(QFile::decodeName(images.c_str()))
        || ::mkdir(runtime.c_str(), 0700) != 0) {
        bench::notMeasured(mainFigure, "cannot make the scratch folders");
        return 0;
    }

    Child server, windowManager;
    const std::string display = startServer(server, root + "/xvfb.log");
    Scene s;
    if (const char *d = std::getenv("PAKMULE_BENCH_DUMP")) {
        s.dumpDir = d;
        tmp.setAutoRemove(false);
        std::fprintf(stderr, "scratch folder kept: %s\n", root.c_str());
    }
    if (display.empty() || !s.x.open(display)) {
        bench::notMeasured(mainFigure, display.empty() ? "cannot start Xvfb" : s.x.error.c_str());
        return 0;
    }
    // Settings, data and the drive map of the benchmark's own; nothing of the user's is read.
    const std::vector<std::string> env = {
            "PATH=" + std::string(std::getenv("PATH") ?: "/usr/bin:/bin"),
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_STATE_HOME=" + home + "/.local/state",
            "XDG_RUNTIME_DIR=" + runtime,
            "PAKMULE_DOSDEVICES=" + root + "/dosdevices",
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb",
            "LANG=C.UTF-8",
            "LC_ALL=C.UTF-8",
            "TZ=UTC",
    };
    const std::string openboxConfig = root + "/openbox.xml";
    if (FILE *f = std::fopen(openboxConfig.c_str(), "w")) {
        std::fputs("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                   "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>"
                   "</openbox_config>\n",
                   f);
        std::fclose(f);
    }
    try {
        if (!windowManager.start({"openbox", "--sm-disable", "--config-file", openboxConfig}, env,
                                 root, root + "/openbox.log"))
            throw Failure {"cannot start openbox"};
        Scene::waitFor([&] { return s.x.windowManagerRunning(); }, 20000, "the window manager");
        if (!readLayout(QStringLiteral(PAKMULE_LAYOUT_FILE), s.layout))
            throw Failure {"cannot read the window's layout"};

        Program p;
        p.env = env;
        p.run = run;
        p.log = root + "/pakmule.log";
        p.program = PAKMULE_PROGRAM;
        writeSettings(run, images);
        startProgram(s, p);
        learnEmptyDialog(s);
        // The same program's peak with the folder still empty, the dialog opened once.
        const double emptyPeakMb = peakMemoryMb(p.child.pid());
        stopProgram(s, p);
        if (!bench::makeImages(images, files))
            throw Failure {"cannot make the files"};

        std::vector<Round> done;
        for (int round = 0; round <= rounds; ++round) {
            writeSettings(run, images);
            const Round r = runRound(s, p, images, round == 0);
            if (round == 0)
                continue;
            std::printf("  round %d: listed %.1f, again %.1f, echo %.1f, path echo %.1f, closed "
                        "%.1f, count %.1f, ls %.1f ms\n",
                        round, r.firstListed, r.againListed, r.echo, r.pathEcho, r.returnToClosed,
                        r.returnToCount, r.ls);
            std::fflush(stdout);
            done.push_back(r);
        }
        const auto med = [&](double Round::*field) {
            std::vector<double> v;
            for (const Round &r : done)
                v.push_back(r.*field);
            return median(v);
        };
        std::printf("bench_dialog: %d files, median of %d rounds\n", files, rounds);
        std::printf("  click on Find to first files listed: %9.2f ms\n", med(&Round::firstListed));
        std::printf("  again, after Reset:                  %9.2f ms\n", med(&Round::againListed));
        std::printf("  longest keystroke to its echo:       %9.2f ms\n", med(&Round::echo));
        std::printf("  the same, typing a path to the folder: %7.2f ms\n", med(&Round::pathEcho));
        std::printf("  Return to the dialog closed:         %9.2f ms\n",
                    med(&Round::returnToClosed));
        std::printf("  Return to the count painted:         %9.2f ms\n",
                    med(&Round::returnToCount));
        std::printf("  ls -f DIR | sort:                    %9.2f ms\n", med(&Round::ls));
        std::printf("  peak memory:                         %9.1f MB (%.1f MB in the empty folder,"
                    " %.0f bytes per file)\n",
                    med(&Round::peakMb), emptyPeakMb,
                    (med(&Round::peakMb) - emptyPeakMb) * 1048576 / files);
        bench::report(mainFigure, med(&Round::returnToCount), med(&Round::ls), "ms",
                      {bench::GoalKind::Ratio, 1.5, 1.2});
        bench::report(figure("click on Find to first files listed"), med(&Round::firstListed), -1,
                      "ms", {bench::GoalKind::AtMost, 100});
        bench::report(figure("opened again, click to first files listed"), med(&Round::againListed),
                      -1, "ms", {bench::GoalKind::AtMost, 100});
        bench::report(figure("longest keystroke to echo while it fills"), med(&Round::echo), -1,
                      "ms", {bench::GoalKind::AtMost, 50});
        bench::report(figure("longest keystroke to echo, a path typed to the folder"),
                      med(&Round::pathEcho), -1, "ms", {bench::GoalKind::AtMost, 50});
        // The dialog's list and the window's list of the folder, both held at the peak.
        bench::report(figure("peak memory of the program, over the empty folder's"),
                      med(&Round::peakMb), emptyPeakMb, "MB",
                      {bench::GoalKind::Above,
                       kMostFixedMb + double(files) * kMostBytesPerFile / 1048576});
    } catch (const Failure &f) {
        Picture screen;
        const Rect all {0, 0, 1280, 1024};
        if (!s.dumpDir.empty() && s.x.grab(all, screen))
            dump(s.dumpDir, "failed", screen, all);
        bench::notMeasured(mainFigure, f.why);
    }
    return 0;
}
