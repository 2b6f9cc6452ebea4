// The open dialog as a person uses it: each way to reach a folder and choose a file, by keys,
// by the mouse and by typed names, through the real program on an X server of its own. Which
// folder was chosen shows in the window's counter (each folder holds its own number of files)
// and in the settings file's LastPath after Exit.
#include "support_e2e.h"
#include "tests/support/privileges.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

void makeFiles(const QString &dir, const QStringList &names)
{
    QDir().mkpath(dir);
    for (const QString &n : names) {
        QFile f(dir + u'/' + n);
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
    }
}

void pause(int ms)
{
    QThread::msleep(ulong(ms));
}

// The picture of the dialog's client area.
QImage grabDialog(Desktop &d)
{
    const unsigned long w = d.mappedWindow(dialogTitle);
    return w ? d.grab(d.windowRect(w)) : QImage();
}

// The box around what differs between two pictures of the same size.
QRect difference(const QImage &a, const QImage &b)
{
    QRect box;
    if (a.size() != b.size())
        return box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The back, forward and up buttons, left to right, as the screen shows them: the last three
// pictures at the right end of the dialog's top row, found by reading the dialog's picture
// (its background colour, the row's extent, the gaps between the pictures), so that neither the
// font nor the style's sizes are assumed. Their centres in the dialog's client area; empty when
// the row does not end in three pictures beside the look-in box.
QList<QPoint> navigationButtons(const QImage &dialog)
{
    if (dialog.isNull())
        return {};
    const QRgb ground = dialog.pixel(0, 0);
    const int left = dialog.width() * 3 / 4;
    const auto rowInk = [&](int y) {
        for (int x = left; x < dialog.width(); ++x)
            if (dialog.pixel(x, y) != ground)
                return true;
        return false;
    };
    // The top row: from its first drawn line down to the layout's gap below it.
    int top = 0;
    while (top < dialog.height() / 3 && !rowInk(top))
        ++top;
    int bottom = top;
    while (bottom < dialog.height() / 3 && rowInk(bottom))
        ++bottom;
    if (top >= bottom || bottom >= dialog.height() / 3)
        return {};
    const auto columnInk = [&](int x) {
        for (int y = top; y < bottom; ++y)
            if (dialog.pixel(x, y) != ground)
                return true;
        return false;
    };
    // Runs of drawn columns from the right; two blank columns part one picture from the next.
    QList<QPair<int, int>> runs;
    int x = dialog.width() - 1;
    while (x >= left && runs.size() < 4) {
        while (x >= left && !columnInk(x))
            --x;
        if (x < left)
            break;
        const int end = x;
        int blank = 0;
        while (x >= left && blank < 2) {
            blank = columnInk(x) ? 0 : blank + 1;
            --x;
        }
        runs.append({x + blank + 1, end});
    }
    // Three buttons and, left of them, the look-in box, much wider than a button.
    if (runs.size() < 4 || runs[3].second - runs[3].first < 3 * (runs[0].second - runs[0].first))
        return {};
    QList<QPoint> centres;
    for (int i = 2; i >= 0; --i)
        centres.append(QPoint((runs[i].first + runs[i].second) / 2, (top + bottom) / 2));
    return centres;
}

} // namespace

class TestDialog : public DesktopTest
{
    Q_OBJECT

public:
    TestDialog() : DesktopTest("dialog") { }

private:
    QString m_tree;
    // Where the dialog shows back, forward and up, found once per dialog.
    QList<QPoint> m_buttons;

    // The folders the cases go through; the program starts with LastPath at fix/.
    void makeTree()
    {
        Desktop &d = *m_desk;
        m_tree = d.scratchPath(QStringLiteral("tree"));
        makeFiles(m_tree + QStringLiteral("/fix"), {"XR_S001.1DK", "XR_S001.2DK", "XR_S001.3DK"});
        makeFiles(m_tree + QStringLiteral("/fix/sub"),
                  {"A1.1DK", "A2.1DK", "A3.1DK", "A4.1DK", "A5.1DK"});
        makeFiles(m_tree + QStringLiteral("/other"), {"O1.1DK", "O2.1DK", "O3.1DK", "O4.1DK"});
        makeFiles(m_tree + QStringLiteral("/nav/a"), {"X.1DK"});
        makeFiles(m_tree + QStringLiteral("/nav/b"), {"X.1DK", "Y.1DK"});
        makeFiles(m_tree + QStringLiteral("/nav/c"), {"X.1DK", "Y.1DK", "Z.1DK"});
        makeFiles(m_tree + QStringLiteral("/Fix Pack \u00FC"),
                  {QStringLiteral("c d.2DK"), QStringLiteral("\u00C4 b.1DK")});
        QFile::link(m_tree + QStringLiteral("/fix/sub"), m_tree + QStringLiteral("/link"));
        makeFiles(d.scratchPath(QStringLiteral("home")), {"H.1DK"});
        makeFiles(d.driveDir(), {"A.1DK"});
        makeFiles(m_tree + QStringLiteral("/fix/.hidden"), {"H1.1DK", "H2.1DK"});
        // Images in each letter case beside files that the filter leaves out, and a folder
        // that the list shows first.
        makeFiles(m_tree + QStringLiteral("/mixed"),
                  {"a.1dk", "B.2DK", "c.3Dk", "d.txt", "d.dk", "d.1dkx"});
        makeFiles(m_tree + QStringLiteral("/mixed/first"), {"N.1DK"});
        d.writeSettings(false, QStringLiteral("A:"), m_tree + QStringLiteral("/fix/"));
    }

    // Runs one step: "type:TEXT", "key:SYM", "alt:SYM", "ctrl:SYM", "select:TEXT" (type-ahead
    // whose highlighted entry the next step double-clicks), "dclick", "wait:MS", and
    // "click:BUTTON" or "tap:BUTTON" (a held click or a quick tap on "back", "forward" or "up").
    bool step(const QString &s, QImage &before)
    {
        Desktop &d = *m_desk;
        const qsizetype colon = s.indexOf(u':');
        const QString what = s.left(colon), arg = colon < 0 ? QString() : s.mid(colon + 1);
        if (what == u"type") {
            d.type(QString(arg).replace(QStringLiteral("TREE"), m_tree));
        } else if (what == u"key") {
            d.key(arg);
        } else if (what == u"alt") {
            d.chord(QStringLiteral("Alt_L"), arg);
        } else if (what == u"ctrl") {
            d.chord(QStringLiteral("Control_L"), arg);
        } else if (what == u"select") {
            // Type-ahead in the list; what it highlights is where the next double-click goes.
            before = grabDialog(d);
            d.type(arg);
        } else if (what == u"dclick") {
            QRect row;
            Desktop::waitFor(
                    [&] {
                        row = difference(before, grabDialog(d));
                        return row.isValid();
                    },
                    5000);
            if (!row.isValid())
                return false;
            const QPoint at = d.origin(d.mappedWindow(dialogTitle)) + row.center();
            d.click(at, 20);
            pause(60);
            d.click(at, 20);
        } else if (what == u"click" || what == u"tap") {
            const unsigned long w = d.mappedWindow(dialogTitle);
            if (m_buttons.isEmpty())
                m_buttons = navigationButtons(grabDialog(d));
            const qsizetype which = QStringList {"back", "forward", "up"}.indexOf(arg);
            if (which < 0 || m_buttons.size() != 3 || !w)
                return false;
            d.clickApart(d.origin(w) + m_buttons[which], what == u"click" ? 120 : 0);
        } else if (what == u"wait") {
            pause(arg.toInt());
        } else {
            return false;
        }
        // Each step once the dialog has had a person's moment for the one before.
        pause(250);
        return true;
    }

    // The tree once the dialog lists `name`.
    static AccessibleTree dialogTree(Desktop &d, const QString &name)
    {
        return d.waitForTree([&](const AccessibleTree &t) {
            const int dlg = t.first(QStringLiteral("dialog"), dialogTitle);
            return dlg >= 0 && t.first(QStringLiteral("table cell"), name, dlg) >= 0;
        });
    }

    // Exit, and what it saved as the last folder.
    QString exitAndLastPath()
    {
        Desktop &d = *m_desk;
        d.click(d.at(layout::exitButton));
        if (d.program().waitExit(Desktop::defaultWaitMs) != std::optional<int>(0))
            return QStringLiteral("<no clean exit>");
        return readSettings(d.settingsFile()).value(QStringLiteral("LastPath"));
    }

private slots:
    void uses_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("folder"); // relative to the tree; "" when cancelled
        QTest::addColumn<QString>("count");
        // TREE stands for the tree's path, TREEREL for it without its leading "/".

        const QString choose = QStringLiteral("key:Return");
        QTest::newRow("file name typed") << QStringList {"type:XR_S001.2DK", choose} << "fix"
                                         << "03";
        QTest::newRow("relative path typed") << QStringList {"type:sub/A1.1DK", choose} << "fix/sub"
                                             << "05";
        QTest::newRow("absolute path typed")
                << QStringList {"type:TREE/other/O1.1DK", choose} << "other"
                << "04";
        QTest::newRow("folder typed, Return, then the name")
                << QStringList {"type:sub", "key:Return", "type:A2.1DK", choose} << "fix/sub"
                << "05";
        QTest::newRow("parent folder typed")
                << QStringList {"type:../other", "key:Return", "type:O2.1DK", choose} << "other"
                << "04";
        QTest::newRow("double-click on a folder")
                << QStringList {"alt:p", "key:Tab",     "select:sub", "dclick",
                                "alt:n", "type:A1.1DK", choose}
                << "fix/sub"
                << "05";
        QTest::newRow("Return on a folder of the list")
                << QStringList {"alt:p", "key:Tab",     "type:sub", "key:Return",
                                "alt:n", "type:A1.1DK", choose}
                << "fix/sub"
                << "05";
        QTest::newRow("Return on a file of the list")
                << QStringList {"alt:p", "key:Tab", "type:XR_S001.2", "key:Return"} << "fix"
                << "03";
        QTest::newRow("Backspace goes up")
                << QStringList {"type:sub", "key:Return",       "alt:p", "key:Tab", "key:BackSpace",
                                "alt:n",    "type:XR_S001.1DK", choose}
                << "fix"
                << "03";
        QTest::newRow("Alt+Up goes up")
                << QStringList {"type:sub", "key:Return", "alt:Up", "type:XR_S001.1DK", choose}
                << "fix"
                << "03";
        QTest::newRow("back and forward")
                << QStringList {"type:sub",   "key:Return",  "type:../../other",
                                "key:Return", "alt:Left",    "alt:Left",
                                "alt:Right",  "type:A3.1DK", choose}
                << "fix/sub"
                << "05";
        // The buttons beside "Look in", by the mouse: a person's click and a quick tap.
        for (const char *how : {"click", "tap"}) {
            const QString press = QString::fromLatin1(how) + u':';
            QTest::addRow("up button, %s", how)
                    << QStringList {"type:sub", "key:Return", press + "up", "type:XR_S001.1DK",
                                    choose}
                    << "fix"
                    << "03";
            QTest::addRow("back button, %s", how)
                    << QStringList {"type:sub",   "key:Return",   "type:../../other",
                                    "key:Return", press + "back", "type:A3.1DK",
                                    choose}
                    << "fix/sub"
                    << "05";
            // Back twice to fix/, then forward once to fix/sub/.
            QTest::addRow("forward button, %s", how)
                    << QStringList {"type:sub",        "key:Return",   "type:../../other",
                                    "key:Return",      press + "back", press + "back",
                                    press + "forward", "type:A3.1DK",  choose}
                    << "fix/sub"
                    << "05";
        }
        QTest::newRow("look-in combo with the parents")
                << QStringList {"type:sub", "key:Return",       "alt:i", "key:Down",
                                "alt:n",    "type:XR_S001.1DK", choose}
                << "fix"
                << "03";
        QTest::newRow("Home, End and arrows in the list")
                << QStringList {"type:../nav", "key:Return", "alt:p",      "key:Tab",
                                "key:End",     "key:Up",     "key:Home",   "key:Down",
                                "key:Return",  "alt:n",      "type:X.1DK", choose}
                << "nav/b"
                << "02";
        QTest::newRow("End in the list")
                << QStringList {"type:../nav", "key:Return", "alt:p",      "key:Tab", "key:End",
                                "key:Return",  "alt:n",      "type:X.1DK", choose}
                << "nav/c"
                << "03";
        QTest::newRow("type-ahead in the list")
                << QStringList {"type:../nav", "key:Return", "alt:p",      "key:Tab", "type:a",
                                "key:Return",  "alt:n",      "type:X.1DK", choose}
                << "nav/a"
                << "01";
        // Hidden until asked for: without Ctrl+H the type-ahead finds no ".hidden", Return
        // stays, and its file is not in fix/.
        QTest::newRow("hidden folder shown by Ctrl+H")
                << QStringList {"alt:p",      "key:Tab", "ctrl:h",      "wait:300", "type:.h",
                                "key:Return", "alt:n",   "type:H2.1DK", choose}
                << "fix/.hidden"
                << "02";
        QTest::newRow("name completion")
                << QStringList {"type:XR_S001.3", "key:Down", "key:Return"} << "fix"
                << "03";
        // A typed path is completed from its own folder's names, folder by folder.
        QTest::newRow("relative path completed")
                << QStringList {"type:sub/a3", "key:Down", "key:Return"} << "fix/sub"
                << "05";
        QTest::newRow("parent folder completed, then a name there")
                << QStringList {"type:../oth", "key:Down", "key:Return",
                                "type:O2",     "key:Down", "key:Return"}
                << "other"
                << "04";
        QTest::newRow("absolute path completed")
                << QStringList {"type:TREE/other/O", "key:Down", "key:Down", "key:Return"}
                << "other"
                << "04";
        QTest::newRow("home folder completed")
                << QStringList {"type:~/h", "key:Down", "key:Return"} << "HOME"
                << "";
        QTest::newRow("folder by folder")
                << QStringList {"type:../na", "key:Down", "type:/c/z", "key:Down", "key:Return"}
                << "nav/c"
                << "03";
        QTest::newRow("place: home")
                << QStringList {"alt:p", "key:Home", "key:Return", "alt:n", "type:H.1DK", choose}
                << "HOME"
                << "";
        QTest::newRow("place: the root")
                << QStringList {"alt:p",      "key:Home", "key:Down",
                                "key:Return", "alt:n",    "type:TREEREL/other/O3.1DK",
                                choose}
                << "other"
                << "04";
        QTest::newRow("place: drive letter")
                << QStringList {"alt:p", "key:End", "key:Return", "alt:n", "type:A.1DK", choose}
                << "DRIVE"
                << "01";
        QTest::newRow("drive letter typed")
                << QStringList {"type:A:", "key:Return", "type:A.1DK", choose} << "DRIVE"
                << "01";
        QTest::newRow("names with blanks and outside ASCII")
                << QStringList {"type:..",    "key:Return", "alt:p",        "key:Tab", "type:fix p",
                                "key:Return", "alt:n",      "type:c d.2DK", choose}
                << "Fix Pack \u00FC"
                << "02";
        QTest::newRow("a file outside ASCII chosen in the list")
                << QStringList {"type:..",    "key:Return", "alt:p",   "key:Tab",
                                "type:fix p", "key:Return", "key:End", "key:Return"}
                << "Fix Pack \u00FC"
                << "02";
        // The filter "*.?dk" in each letter case, by type-ahead in the list: the file's
        // letter finds it only when the list offers it; otherwise Return opens the folder
        // "first" that the list shows at the top.
        const char *const images[][2] = {{"a", "a.1dk"}, {"b", "B.2DK"}, {"c", "c.3Dk"}};
        for (const auto &image : images)
            QTest::addRow("filter offers %s", image[1])
                    << QStringList {"type:../mixed",
                                    "key:Return",
                                    "alt:p",
                                    "key:Tab",
                                    QStringLiteral("type:") + QLatin1String(image[0]),
                                    "key:Return"}
                    << "mixed"
                    << "06";
        QTest::newRow("filter leaves out other files")
                << QStringList {"type:../mixed", "key:Return", "alt:p",      "key:Tab", "type:d",
                                "key:Return",    "alt:n",      "type:N.1DK", choose}
                << "mixed/first"
                << "01";
        QTest::newRow("link to a folder")
                << QStringList {"type:../link", "key:Return", "type:A4.1DK", choose} << "link"
                << "05";
        QTest::newRow("Escape") << QStringList {"type:XR_S00", "key:Escape", "key:Escape"} << ""
                                << "00";
        QTest::newRow("Cancel") << QStringList {"alt:n", "key:Tab", "key:Tab", "key:Tab",
                                                "key:space"}
                                << ""
                                << "00";
    }

    void uses()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, folder);
        QFETCH(QString, count);
        Desktop &d = *m_desk;
        makeTree();
        m_buttons.clear();
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        QImage before;
        for (QString s : steps) {
            s.replace(QStringLiteral("TREEREL"), m_tree.mid(1));
            QVERIFY2(d.mappedWindow(dialogTitle), qPrintable("the dialog closed before " + s));
            QVERIFY2(step(s, before), qPrintable("cannot do the step " + s));
        }
        QVERIFY2(Desktop::waitFor([&] {
                     return !d.mappedWindow(dialogTitle) && d.focusWindow() == d.mainWindow();
                 }),
                 "the dialog did not close");
        if (!count.isEmpty())
            QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == count; }),
                     qPrintable("the counter shows " + counterDigits(d.grabWindow())));
        QString expected = m_tree + QStringLiteral("/fix/");
        if (folder == u"HOME")
            expected = d.scratchPath(QStringLiteral("home")) + u'/';
        else if (folder == u"DRIVE")
            expected = d.driveDir() + u'/';
        else if (!folder.isEmpty())
            expected = m_tree + u'/' + folder + u'/';
        QCOMPARE(exitAndLastPath(), expected);
    }

    // The dialog shows in the middle of the screen.
    void centred()
    {
        Desktop &d = *m_desk;
        makeTree();
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        const QRect shown = d.windowRect(d.mappedWindow(dialogTitle));
        const QRect screen = d.grabScreen().rect();
        // The window manager's frame (title bar) may shift it by its own height.
        QVERIFY2(std::abs(shown.center().x() - screen.center().x()) <= 10
                         && std::abs(shown.center().y() - screen.center().y()) <= 30,
                 qPrintable(QStringLiteral("the dialog at %1,%2 %3x%4")
                                    .arg(shown.x())
                                    .arg(shown.y())
                                    .arg(shown.width())
                                    .arg(shown.height())));
        d.key(QStringLiteral("Escape"));
        QVERIFY(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }));
    }

    // The folder shown goes away: the dialog says so and still goes elsewhere.
    void folderRemovedWhileShown()
    {
        Desktop &d = *m_desk;
        makeTree();
        makeFiles(m_tree + QStringLiteral("/fix/gone"), {"G.1DK"});
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        QImage none;
        QVERIFY(step(QStringLiteral("type:gone"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        QVERIFY(QDir(m_tree + QStringLiteral("/fix/gone")).removeRecursively());
        pause(1000);
        // Its file is gone with it: the dialog stays.
        QVERIFY(step(QStringLiteral("type:G.1DK"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        pause(500);
        QVERIFY2(d.mappedWindow(dialogTitle), "the dialog took a file that is gone");
        // Clear the field, go up, choose there.
        for (int i = 0; i < 5; ++i)
            d.key(QStringLiteral("BackSpace"));
        QVERIFY(step(QStringLiteral("alt:Up"), none));
        QVERIFY(step(QStringLiteral("type:XR_S001.1DK"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == u"03"; }),
                 "the dialog did not take the file from the parent folder");
        QCOMPARE(exitAndLastPath(), m_tree + QStringLiteral("/fix/"));
    }

    // A folder the user may not read: the dialog says so and stays usable. Run without
    // privileges, so that the folder's mode counts also for the superuser.
    void unreadableFolder()
    {
        Desktop &d = *m_desk;
        makeTree();
        const QString locked = m_tree + QStringLiteral("/fix/locked");
        makeFiles(locked, {"L.1DK"});
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        QVERIFY2(d.startProgram(testsupport::withoutPrivileges()), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        QImage none;
        // Its file cannot be reached either: the dialog stays.
        for (const char *s : {"type:locked", "key:Return", "wait:500", "type:L.1DK", "key:Return"})
            QVERIFY(step(QString::fromLatin1(s), none));
        QVERIFY2(d.mappedWindow(dialogTitle), "the dialog took a file it cannot reach");
        for (int i = 0; i < 5; ++i)
            d.key(QStringLiteral("BackSpace"));
        for (const char *s : {"type:../../other/O1.1DK", "key:Return"})
            QVERIFY(step(QString::fromLatin1(s), none));
        QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == u"04"; }),
                 "the dialog was not usable after the unreadable folder");
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        QCOMPARE(exitAndLastPath(), m_tree + QStringLiteral("/other/"));
    }

    // Files arrive while the user goes there and types: the folder is read again and again
    // meanwhile, and nothing typed is lost.
    void folderFillsWhileTyping()
    {
        Desktop &d = *m_desk;
        makeTree();
        const QString filling = m_tree + QStringLiteral("/fix/filling");
        QDir().mkpath(filling);
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        std::atomic<bool> stop {false};
        std::thread maker([&] {
            for (int i = 0; i < 20000 && !stop; ++i) {
                makeFiles(filling, {QStringLiteral("F%1.1DK").arg(i, 5, 10, QChar(u'0'))});
                if (i % 500 == 0)
                    pause(20);
            }
        });
        QImage none;
        bool ok = step(QStringLiteral("type:filling"), none)
                && step(QStringLiteral("key:Return"), none)
                && step(QStringLiteral("wait:500"), none)
                && step(QStringLiteral("type:F00042.1DK"), none);
        stop = true;
        maker.join();
        QVERIFY(ok);
        QVERIFY(step(QStringLiteral("key:Return"), none));
        QVERIFY2(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }),
                 "the dialog did not take the file typed while the folder filled");
        QCOMPARE(exitAndLastPath(), filling + u'/');
    }

    // What a screen reader gets of the dialog: every control named, the boxes by their labels;
    // a message read while it shows and gone once a later entry succeeds.
    void accessibleNames()
    {
        Desktop &d = *m_desk;
        makeTree();
        QVERIFY2(d.startAccessibility(), qPrintable(d.error()));
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        AccessibleTree tree = dialogTree(d, QStringLiteral("XR_S001.1DK"));
        const int dlg = tree.first(QStringLiteral("dialog"), dialogTitle);
        QVERIFY2(dlg >= 0, qPrintable(d.error() + u'\n' + tree.dump()));
        const QString dump = tree.dump();
        for (const char *box : {"Look in:", "Files of type:"})
            QVERIFY2(tree.first(QStringLiteral("combo box"), QLatin1String(box), dlg) >= 0,
                     qPrintable(dump));
        QVERIFY2(tree.first(QStringLiteral("tree"), QStringLiteral("Files"), dlg) >= 0,
                 qPrintable(dump));
        const int split = tree.first(QStringLiteral("split pane"), QString(), dlg);
        QVERIFY2(split >= 0 && !tree.at(split).name.isEmpty(), qPrintable(dump));
        // Its handle and the dialog's size grip, which AT-SPI has no role for.
        int grips = 0;
        for (int i : tree.find(QStringLiteral("unknown"), QString(), dlg)) {
            if (!tree.at(i).shown())
                continue;
            QVERIFY2(!tree.at(i).name.isEmpty(), qPrintable(dump));
            ++grips;
        }
        QCOMPARE(grips, 2);
        // Whatever shows is named, the panes that only hold others aside; nothing hidden is
        // read as a label.
        for (int i = dlg; i < tree.nodes.size(); ++i) {
            const AccessibleNode &n = tree.at(i);
            if (i != dlg && !tree.below(i, dlg))
                continue;
            if (n.role == u"label")
                QVERIFY2(n.shown(),
                         qPrintable(QStringLiteral("a hidden label \"%1\"\n").arg(n.name) + dump));
            if (n.shown() && n.role != u"filler" && n.role != u"table cell")
                QVERIFY2(!n.name.isEmpty(), qPrintable(n.role + u'\n' + dump));
        }

        // A name that names nothing: the message is read; a pattern that lists: it is gone.
        QImage none;
        QVERIFY(step(QStringLiteral("type:XR_M016.1DK"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        const auto saying = [](const AccessibleTree &t) {
            for (int i : t.find(QStringLiteral("label")))
                if (t.at(i).shown() && t.at(i).name.contains(QStringLiteral("no such file")))
                    return true;
            return false;
        };
        tree = d.waitForTree(saying);
        QVERIFY2(saying(tree), qPrintable(d.error() + u'\n' + tree.dump()));
        QVERIFY(step(QStringLiteral("ctrl:a"), none));
        QVERIFY(step(QStringLiteral("type:*.1DK"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        tree = d.waitForTree([&](const AccessibleTree &t) { return !t.isEmpty() && !saying(t); });
        QVERIFY2(!tree.isEmpty() && !saying(tree), qPrintable(d.error() + u'\n' + tree.dump()));
        d.key(QStringLiteral("Escape"));
        QVERIFY(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }));
    }

    // Dates of 1901 and 2100 as the host has them, links marked, a broken link and a loop
    // shown for what they are and not taken; read as a screen reader reads the list, and on
    // the screen.
    void datesAndLinks()
    {
        Desktop &d = *m_desk;
        makeTree();
        const QString odd = m_tree + QStringLiteral("/odd");
        makeFiles(odd, {"XR.1DK", "OLD.1DK", "NEW.1DK"});
        QDir().mkpath(odd + QStringLiteral("/sub"));
        const QDateTime old(QDate(1901, 12, 20), QTime(12, 0));
        const QDateTime later(QDate(2100, 6, 1), QTime(12, 0));
        for (const auto &[name, when] :
             {std::pair {"OLD.1DK", old}, std::pair {"NEW.1DK", later}}) {
            QFile f(odd + u'/' + QLatin1String(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        }
        QVERIFY(QFile::link(QStringLiteral("XR.1DK"), odd + QStringLiteral("/LINK.1DK")));
        QVERIFY(QFile::link(QStringLiteral("sub"), odd + QStringLiteral("/dirlink")));
        QVERIFY(QFile::link(QStringLiteral("gone.1DK"), odd + QStringLiteral("/BROKEN.1DK")));
        QVERIFY(QFile::link(QStringLiteral("LOOP.1DK"), odd + QStringLiteral("/LOOP.1DK")));
        d.writeSettings(false, QStringLiteral("A:"), odd + u'/');
        QVERIFY2(d.startAccessibility(), qPrintable(d.error()));
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        const AccessibleTree tree = dialogTree(d, QStringLiteral("XR.1DK"));
        const int list = tree.first(QStringLiteral("tree"), QStringLiteral("Files"));
        QVERIFY2(list >= 0, qPrintable(d.error() + u'\n' + tree.dump()));
        const QString dump = tree.dump();
        const auto text = [&](const char *name, int column) {
            const int c = tree.cell(list, 4, QLatin1String(name), column);
            return c < 0 ? QStringLiteral("<no row>") : tree.at(c).name;
        };
        // The program runs in the C locale.
        const QLocale locale = QLocale::c();
        QCOMPARE(text("OLD.1DK", 3), locale.toString(old, QLocale::ShortFormat));
        QCOMPARE(text("NEW.1DK", 3), locale.toString(later, QLocale::ShortFormat));
        QCOMPARE(text("BROKEN.1DK", 2), QStringLiteral("Broken link"));
        QCOMPARE(text("LOOP.1DK", 2), QStringLiteral("Link loop"));
        QCOMPARE(text("LINK.1DK", 2), QStringLiteral("1DK File"));
        QCOMPARE(text("dirlink", 2), QStringLiteral("Folder"));
        // Broken ones cannot be chosen, and say why; a link says where it leads.
        for (const char *name : {"BROKEN.1DK", "LOOP.1DK"}) {
            const AccessibleNode &n = tree.at(tree.cell(list, 4, QLatin1String(name), 0));
            QVERIFY2(!n.has(QStringLiteral("selectable")), qPrintable(n.states.join(u',')));
            QVERIFY2(n.description.startsWith(QStringLiteral("Broken link")),
                     qPrintable(n.description));
        }
        const AccessibleNode &link = tree.at(tree.cell(list, 4, QStringLiteral("LINK.1DK"), 0));
        QVERIFY2(link.has(QStringLiteral("selectable")), qPrintable(link.states.join(u',')));
        QVERIFY2(link.description.startsWith(QStringLiteral("Link to"))
                         && link.description.contains(QStringLiteral("XR.1DK")),
                 qPrintable(link.description));
        // On the screen a link's picture is not a plain file's, nor a folder link's a folder's.
        const auto picture = [&](const char *name) {
            const QRect r = tree.at(tree.cell(list, 4, QLatin1String(name), 0)).rect;
            return d.grab(QRect(r.topLeft(), QSize(r.height(), r.height())));
        };
        QVERIFY2(picture("LINK.1DK") != picture("XR.1DK"), qPrintable(dump));
        QVERIFY(picture("dirlink") != picture("sub"));

        // A double click on the broken link takes nothing, nor does its name typed.
        const QPoint broken
                = tree.at(tree.cell(list, 4, QStringLiteral("BROKEN.1DK"), 0)).rect.center();
        d.click(broken, 20);
        pause(60);
        d.click(broken, 20);
        pause(500);
        QVERIFY2(d.mappedWindow(dialogTitle), "a double click took the broken link");
        QImage none;
        QVERIFY(step(QStringLiteral("alt:n"), none));
        for (const char *typed : {"BROKEN.1DK", "LOOP.1DK"}) {
            QVERIFY(step(QStringLiteral("ctrl:a"), none));
            QVERIFY(step(QStringLiteral("type:") + QLatin1String(typed), none));
            QVERIFY(step(QStringLiteral("key:Return"), none));
            QVERIFY2(d.mappedWindow(dialogTitle), typed);
        }
        const AccessibleTree said = d.waitForTree([](const AccessibleTree &t) {
            return !t.find(QStringLiteral("label")).isEmpty()
                    && t.at(t.find(QStringLiteral("label")).last()).name.contains(u"loop");
        });
        QVERIFY2(!said.find(QStringLiteral("label")).isEmpty(), qPrintable(said.dump()));
        // The link to a file is taken; the window's list has the folder's files, the broken
        // link and the loop not among them.
        QVERIFY(step(QStringLiteral("ctrl:a"), none));
        QVERIFY(step(QStringLiteral("type:LINK.1DK"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == u"04"; }),
                 qPrintable("the counter shows " + counterDigits(d.grabWindow())));
        QCOMPARE(exitAndLastPath(), odd + u'/');
    }

    void pastedPath_data()
    {
        QTest::addColumn<QString>("lineEnd");
        QTest::newRow("line feed") << "\n";
        QTest::newRow("carriage return and line feed") << "\r\n";
    }

    // A path copied from a terminal comes with its line end: pasted, it is taken all the same.
    void pastedPath()
    {
        QFETCH(QString, lineEnd);
        Desktop &d = *m_desk;
        makeTree();
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        QVERIFY(d.offerClipboard(m_tree + QStringLiteral("/other/O1.1DK") + lineEnd));
        QImage none;
        QVERIFY(step(QStringLiteral("ctrl:v"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        QVERIFY2(Desktop::waitFor([&] {
                     return !d.mappedWindow(dialogTitle) && d.focusWindow() == d.mainWindow();
                 }),
                 "the dialog did not take the pasted path");
        QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == u"04"; }),
                 qPrintable("the counter shows " + counterDigits(d.grabWindow())));
        QCOMPARE(exitAndLastPath(), m_tree + QStringLiteral("/other/"));
    }

    // A name of 204 characters: the dialog keeps its size, the columns after the name show
    // whole, and the name shows whole as the hint where the pointer rests on it.
    void longName()
    {
        Desktop &d = *m_desk;
        makeTree();
        const QString longName
                = QStringLiteral("XR_M015_") + QString(192, u'L') + QStringLiteral(".1DK");
        makeFiles(m_tree + QStringLiteral("/long"), {longName, QStringLiteral("XR_M015.2DK")});
        QVERIFY2(d.startAccessibility(), qPrintable(d.error()));
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        const QRect before = d.windowRect(d.mappedWindow(dialogTitle));
        QImage none;
        QVERIFY(step(QStringLiteral("type:../long"), none));
        QVERIFY(step(QStringLiteral("key:Return"), none));
        const AccessibleTree tree = dialogTree(d, longName);
        const int list = tree.first(QStringLiteral("tree"), QStringLiteral("Files"));
        QVERIFY2(list >= 0, qPrintable(d.error() + u'\n' + tree.dump()));
        QCOMPARE(d.windowRect(d.mappedWindow(dialogTitle)), before);
        // Every column's title within the list, so none is cut off.
        const QRect shown = tree.at(list).rect;
        for (const char *title : {"Name", "Size", "Type", "Date Modified"}) {
            const int header
                    = tree.first(QStringLiteral("table column header"), QLatin1String(title), list);
            QVERIFY2(header >= 0 && shown.contains(tree.at(header).rect),
                     qPrintable(QLatin1String(title) + u'\n' + tree.dump()));
        }
        const QRect name = tree.at(tree.cell(list, 4, longName, 0)).rect;
        QVERIFY2(shown.contains(name), qPrintable(tree.dump()));
        // The pointer rests on the name: the hint shows it whole.
        d.moveTo(name.center());
        pause(30);
        d.moveTo(name.center() + QPoint(3, 0));
        const AccessibleTree hinted = d.waitForTree([&](const AccessibleTree &t) {
            return t.first(QStringLiteral("tool tip"), longName) >= 0;
        });
        QVERIFY2(hinted.first(QStringLiteral("tool tip"), longName) >= 0,
                 qPrintable(d.error() + u'\n' + hinted.dump()));
        d.key(QStringLiteral("Escape"));
        d.key(QStringLiteral("Escape"));
        QVERIFY(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }));
    }

    // A folder of 100,000 files: every key typed while it is read shows, and the name typed
    // is taken. How fast a key shows is the dialog benchmark's figure, not this test's.
    void largeFolderEcho()
    {
        Desktop &d = *m_desk;
        makeTree();
        const QString big = m_tree + QStringLiteral("/big");
        QDir().mkpath(big);
        for (int i = 0; i < 100000; ++i) {
            const QByteArray name = QFile::encodeName(big)
                    + QStringLiteral("/XR_%1.1DK").arg(i, 5, 10, QChar(u'0')).toLatin1();
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(dialogReady(d), "the dialog did not open with the keyboard");
        QImage none;
        // Where typing shows, learnt in the small folder first.
        const QImage empty = grabDialog(d);
        // As long as the name typed later.
        d.type(QStringLiteral("../big/./././././."));
        QRect field;
        QVERIFY(Desktop::waitFor([&] {
            field = difference(empty, grabDialog(d));
            return field.isValid();
        }));
        pause(500);
        field = difference(empty, grabDialog(d)).adjusted(-4, -2, 40, 2);
        d.key(QStringLiteral("Return"));
        // The folder is being read now; each key must show before the next is typed.
        for (const QChar c : QStringLiteral("XR_00042.1DK")) {
            const QImage before = grabDialog(d).copy(field);
            d.type(QString(c));
            QVERIFY2(Desktop::waitFor([&] { return grabDialog(d).copy(field) != before; }, 10000),
                     qPrintable(QStringLiteral("the key %1 did not show").arg(c)));
            pause(60);
        }
        d.key(QStringLiteral("Return"));
        QVERIFY2(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }),
                 "the dialog did not take the file typed");
        QCOMPARE(exitAndLastPath(), big + u'/');
    }
};

QTEST_GUILESS_MAIN(TestDialog)
#include "tst_e2e_dialog.moc"
