// The main window as loaded from its layout: every control where it belongs, with its texts,
// hints, accessible names and states at first show; the hint switch; Exit; what Find lists.
#include "app/tform1.h"
#include "app/tform1controls.h"
#include "extract/extraction.h"
#include "extract/worklist.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/classlib/topendialog.h"
#include "platform/os2/hostconfig.h"
#include "tests/support/files.h"
#include "tests/support/inprocess.h"
#include "tests/support/standins.h"

#include <QAccessible>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("drives")));
        QVERIFY(testsupport::prepareProgram(m_dir.path(),
                                            m_dir.filePath(QStringLiteral("drives"))));
        m_app = testsupport::newApplication("tst_mainwindow");
    }

    void init()
    {
        QFile::remove(QStringLiteral("Pakmule.ini"));
        m_app->CreateForm(Form1);
        QVERIFY(Form1);
    }

    void cleanup()
    {
        delete Form1;
        Form1 = nullptr;
    }

    void cleanupTestCase() { delete m_app; }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry"); // Left, Bottom, Width, Height
        QTest::addColumn<int>("top");
        QTest::addColumn<QString>("hint");
        // What a screen reader announces: the caption, else the hint, else the layout's own.
        QTest::addColumn<QString>("accessible");

        auto row = [](const char *name, const char *kind, QRect g, int top, const char *hint,
                      const char *accessible) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << g
                                << top << QString::fromLatin1(hint)
                                << QString::fromLatin1(accessible);
        };
        row("Panel1", "TPanel", {5, 120, 266, 186}, 27, "", "Image files");
        row("ListBox1", "TListBox", {10, 10, 246, 166}, 10, "List of files to extract",
            "List of files to extract");
        row("Panel2", "TPanel", {5, 5, 266, 111}, 217, "", "Controls");
        row("BTN_Find", "TBitBtn", {10, 70, 81, 30}, 11, "Find FixPack Files", "Find");
        row("BTN_Extract", "TBitBtn", {10, 40, 81, 30}, 41, "Extract first file on listbox",
            "Extract");
        row("BTN_Exit", "TBitBtn", {10, 10, 81, 30}, 71, "Exit Pakmule", "Exit");
        row("BTN_Reset", "TBitBtn", {95, 70, 71, 30}, 11, "Reset FixPack files List ", "Reset");
        row("Panel3", "TPanel", {165, 10, 91, 21}, 80, "", "by Velmora Works.");
        row("Led1", "TLed", {205, 80, 15, 15}, 16, "i'm working...", "i'm working...");
        row("SevenSegDisplay1", "TSevenSegDisplay", {220, 40, 35, 26}, 45,
            "Number of files remaining", "Number of files remaining");
        row("OnOffSwitch1", "TOnOffSwitch", {170, 50, 31, 51}, 10, "Enable/Disable Hint",
            "Enable/Disable Hint");
        row("Panel5", "TPanel", {95, 11, 65, 31}, 69, "", "v. 2.1");
        row("Edit1", "TFadeEdit", {225, 81, 30, 22}, 8, "", "Virtual drive");
        row("StatusBar1", "TStatusBar", {0, 310, 277, 23}, 0, "", "Status");
        row("PaintBox1", "TTiledBitmap", {0, 0, 277, 333}, 0, "", "Background");
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(int, top);
        QFETCH(QString, hint);
        QFETCH(QString, accessible);

        QWidget *w = Form1->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        TControl *c = TControl::of(w);
        QVERIFY(c);
        QCOMPARE(c->Left(), geometry.x());
        QCOMPARE(c->Bottom(), geometry.y());
        QCOMPARE(c->Width(), geometry.width());
        QCOMPARE(c->Height(), geometry.height());
        QCOMPARE(w->y(), top);
        QCOMPARE(c->Hint(), hint);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), accessible);
    }

    // The window's list of controls against what its layout made: each control bound to its
    // member by name, of the kind the list gives, and no control bound that the list lacks.
    void controlsBoundByName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
#define PAKMULE_ROW(Kind, Name)                                                                    \
    QTest::newRow(#Name) << QStringLiteral(#Kind) << QStringLiteral(#Name);
        PAKMULE_FORM1_CONTROLS(PAKMULE_ROW)
#undef PAKMULE_ROW
    }

    void controlsBoundByName()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QObject *bound = Form1->property(name.toLatin1().constData()).value<QObject *>();
        QVERIFY(bound);
        QCOMPARE(bound->objectName(), name);
        QCOMPARE(QString::fromLatin1(bound->metaObject()->className()), kind);
        QCOMPARE(Form1->findChildren<QObject *>(name).size(), 1);

        int listed = 0;
#define PAKMULE_COUNT(Kind, Name) ++listed;
        PAKMULE_FORM1_CONTROLS(PAKMULE_COUNT)
#undef PAKMULE_COUNT
        const QMetaObject *mo = Form1->metaObject();
        int members = 0;
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
            members += (mo->property(i).metaType().flags() & QMetaType::PointerToQObject) ? 1 : 0;
        QCOMPARE(members, listed);
    }

    void accessibleNames()
    {
        // Every control on show is in the accessibility tree under a name of its own: not empty,
        // not its internal object name, and told apart from every other control's regardless
        // of letter case, so that a screen reader or a UI test can find each one by name.
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QMap<QString, QString> owner; // folded name -> object name
        QSet<QObject *> named;
        QList<QAccessibleInterface *> pending = {QAccessible::queryAccessibleInterface(Form1)};
        QVERIFY(pending.first());
        while (!pending.isEmpty()) {
            QAccessibleInterface *a = pending.takeFirst();
            for (int i = 0; i < a->childCount(); ++i)
                if (QAccessibleInterface *child = a->child(i))
                    pending.append(child);
            auto *w = qobject_cast<QWidget *>(a->object());
            if (!w || !TControl::of(w) || a->state().invisible)
                continue;
            const QString name = a->text(QAccessible::Name).trimmed();
            QVERIFY2(!name.isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(name != w->objectName(), qPrintable(w->objectName()));
            const QString folded = name.toCaseFolded();
            QVERIFY2(!owner.contains(folded),
                     qPrintable(QStringLiteral("%1 and %2 are both \"%3\"")
                                        .arg(owner.value(folded), w->objectName(), name)));
            owner.insert(folded, w->objectName());
            named.insert(w);
        }
        for (QWidget *w : Form1->findChildren<QWidget *>())
            if (TControl::of(w) && w->isVisible())
                QVERIFY2(named.contains(w), qPrintable(w->objectName()));
        QVERIFY(named.contains(Form1->BTN_Find));
    }

    void window()
    {
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Pakmule"));
        QCOMPARE(Form1->ClientWidth(), 277);
        QCOMPARE(Form1->ClientHeight(), 333);
        QCOMPARE(Form1->minimumSize(), QSize(277, 333));
        QCOMPARE(Form1->maximumSize(), QSize(277, 333));
        QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!Form1->windowIcon().isNull());
        // The tiled background lies beneath every other control.
        QCOMPARE(Form1->children().indexOf(Form1->PaintBox1)
                         < Form1->children().indexOf(Form1->Panel1),
                 true);
    }

    void firstShow()
    {
        // No settings file: hints on, the switch up, the computed drive in the field.
        QVERIFY(Form1->ShowHint());
        QVERIFY(!Form1->OnOffSwitch1->Down());
        QCOMPARE(Form1->ListBox1->Count(), 0);
        QVERIFY(Form1->BTN_Find->isEnabled());
        QVERIFY(!Form1->BTN_Extract->isEnabled());
        QVERIFY(!Form1->Led1->LedCondition());
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("00"));
        QCOMPARE(Form1->StatusBar1->SimpleText(), QStringLiteral("Working on..."));
        QCOMPARE(Form1->ListBox1->Color(), TColor(clInactiveBorder));
        QCOMPARE(Form1->Edit1->maxLength(), 2);
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("A:"));
        // Loading leaves no file behind.
        QVERIFY(!QFile::exists(QStringLiteral("Pakmule.ini")));
    }

    void tabOrder()
    {
        // The focus visits list, then Find, Extract (passed over while disabled), Exit, Reset, the
        // field.
        QList<QWidget *> seen;
        QWidget *w = Form1->ListBox1;
        for (int i = 0; i < 6; ++i) {
            seen.append(w);
            w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus) || w->isWindow())
                w = w->nextInFocusChain();
        }
        const QList<QWidget *> want = {Form1->ListBox1, Form1->BTN_Find,  Form1->BTN_Extract,
                                       Form1->BTN_Exit, Form1->BTN_Reset, Form1->Edit1};
        QCOMPARE(seen, want);
    }

    void hintSwitch()
    {
        QVERIFY(Form1->ShowHint());
        QTest::mouseClick(Form1->OnOffSwitch1, Qt::LeftButton);
        QVERIFY(Form1->OnOffSwitch1->Down());
        QVERIFY(!Form1->ShowHint());
        // Every control follows the window but the switch, which keeps its own hint on.
        QVERIFY(!Form1->BTN_Find->effectiveShowHint());
        QVERIFY(!Form1->Led1->effectiveShowHint());
        QVERIFY(!Form1->SevenSegDisplay1->effectiveShowHint());
        QVERIFY(Form1->OnOffSwitch1->effectiveShowHint());
        // The status line's hint is its whole text, which nothing else shows.
        QVERIFY(Form1->StatusBar1->effectiveShowHint());
        QTest::mouseClick(Form1->OnOffSwitch1, Qt::LeftButton);
        QVERIFY(!Form1->OnOffSwitch1->Down());
        QVERIFY(Form1->ShowHint());
        QVERIFY(Form1->BTN_Find->effectiveShowHint());
    }

    void findListsEveryFile_data()
    {
        QTest::addColumn<int>("longest"); // characters of the longest entry
        QTest::addColumn<bool>("listed");
        QTest::newRow("entries of 246 characters") << 246 << true;
        QTest::newRow("an entry of 247 characters") << 247 << false;
    }
    void findListsEveryFile()
    {
        // Every file of the chosen one's folder, hidden ones too, names in and out of ASCII, each
        // entry whole; no folder, no system file. An entry too long for the loader's command
        // line keeps the whole folder out: no entry is ever cut.
        QFETCH(int, longest);
        QFETCH(bool, listed);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString dir = tmp.path() + u'/';
        const int room = longest - int(dir.size());
        const QString wide
                = QString(room - 14, u'a') + QString(10, QChar(0xE9)) + QStringLiteral(".1DK");
        const QString ascii = QString(room - 5, u'b') + QStringLiteral(".2DK");
        const QStringList names = {QStringLiteral("XR_M015.2DK"),
                                   QStringLiteral("XR_M015.1DK"),
                                   QString::fromUtf8("\xc3\x9c"
                                                     "berpr\xc3\xbc"
                                                     "fung.1DK"),
                                   QStringLiteral(".hidden"),
                                   QStringLiteral("readme.txt"),
                                   wide,
                                   ascii};
        for (const QString &name : names) {
            QFile f(dir + name);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(name));
        }
        QVERIFY(QDir(dir).mkdir(QStringLiteral("sub.1dk")));
        QCOMPARE(mkfifo(QFile::encodeName(dir + QStringLiteral("pipe.1dk")).constData(), 0600), 0);
        QStringList expected;
        for (const QString &name : names)
            expected.append(dir + name);
        std::sort(expected.begin(), expected.end());
        QCOMPARE((dir + wide).size(), longest);
        QCOMPARE((dir + ascii).size(), longest - 1);

        LastPath.clear();
        const TOpenDialog::ExecuteHook old = TOpenDialog::SetExecuteHook(
                [&](const TOpenDialog &) -> std::optional<QString> { return dir + names.first(); });
        QTest::mouseClick(Form1->BTN_Find, Qt::LeftButton);
        TOpenDialog::SetExecuteHook(old);
        if (!listed) {
            QCOMPARE(Form1->ListBox1->Items(), QStringList());
            QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("00"));
            QVERIFY(Form1->BTN_Find->isEnabled());
            QVERIFY(!Form1->BTN_Extract->isEnabled());
            QCOMPARE(LastPath, QString());
            const QString status = Form1->StatusBar1->SimpleText();
            QVERIFY2(status.startsWith(
                             QStringLiteral("File path too long, folder not listed (%1 characters, "
                                            "at most 246): ")
                                     .arg(longest))
                             && status.endsWith(u'/' + wide) && status.size() <= 255,
                     qPrintable(status));
            return;
        }
        QCOMPARE(Form1->ListBox1->Items(), expected);
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("07"));
        QVERIFY(!Form1->BTN_Find->isEnabled());
        QCOMPARE(Form1->ListBox1->Color(), TColor(clHighLightText));
        QCOMPARE(LastPath, dir);
        Form1->BTN_ResetOnClick(Form1);
    }

    void findLeavesOutWhatCannotBeCarried_data()
    {
        QTest::addColumn<QByteArray>("folder"); // below the scratch folder
        QTest::addColumn<QList<QByteArray>>("files");
        QTest::addColumn<QList<QByteArray>>("listed");
        QTest::addColumn<QString>("status"); // "@" for the folder
        using Names = QList<QByteArray>;
        const QString blanks = QStringLiteral("blanks or tabs");
        const QString quote = QStringLiteral("a double quote");
        const auto one = [](const char *name, const QString &why) {
            return QStringLiteral("Not listed: the loader's command line cannot carry its name (")
                    + why + QStringLiteral("): @/") + QString::fromUtf8(name);
        };
        const QString working = QStringLiteral("Working on...");
        QTest::newRow("a byte of another code page") << "fix"_ba << Names {"XR\xE9.2DK", "XR.1DK"}
                                                     << Names {"XR.1DK", "XR\xE9.2DK"} << working;
        QTest::newRow("in the folder's name too")
                << "fix\xE9"_ba << Names {"XR\xE9.2DK"} << Names {"XR\xE9.2DK"} << working;
        QTest::newRow("backslashes")
                << "fix"_ba << Names {"XR\\1\\.1DK"} << Names {"XR\\1\\.1DK"} << working;
        // The loader finds the one file that its pieces match with other gaps.
        QTest::newRow("two blanks")
                << "fix"_ba << Names {"XR  A.1DK"} << Names {"XR  A.1DK"} << working;
        QTest::newRow("a tab") << "fix"_ba << Names {"XR\tA.1DK"} << Names {"XR\tA.1DK"} << working;
        QTest::newRow("two blanks in the folder's name")
                << "Fix  Pack"_ba << Names {"XR A.1DK"} << Names {"XR A.1DK"} << working;
        // ... unless the name with single blanks is there: that one would be loaded.
        QTest::newRow("two blanks beside one") << "fix"_ba << Names {"XR  A.1DK", "XR A.1DK"}
                                               << Names {"XR A.1DK"} << one("XR  A.1DK", blanks);
        QTest::newRow("a tab beside a blank") << "fix"_ba << Names {"XR\tA.1DK", "XR A.1DK"}
                                              << Names {"XR A.1DK"} << one("XR\tA.1DK", blanks);
        // ... or when two names match so.
        QTest::newRow("names that differ in their gaps")
                << "fix"_ba << Names {"XR  A.1DK", "XR\tA.1DK", "XR.2DK"} << Names {"XR.2DK"}
                << QStringLiteral("Not listed: XR\tA.1DK, XR  A.1DK (names the loader's command "
                                  "line cannot carry; see the session log)");
        QTest::newRow("a blank at the end") << "fix"_ba << Names {"XR.1DK ", "XR.2DK"}
                                            << Names {"XR.2DK"} << one("XR.1DK ", blanks);
        QTest::newRow("a double quote") << "fix"_ba << Names {"XR\"1.1DK", "XR.2DK"}
                                        << Names {"XR.2DK"} << one("XR\"1.1DK", quote);
        QTest::newRow("two double quotes")
                << "fix"_ba << Names {"XR\"1\".1DK"} << Names {} << one("XR\"1\".1DK", quote);
        QTest::newRow("a double quote in the folder's name")
                << "f\"x"_ba << Names {"XR.1DK"} << Names {} << one("XR.1DK", quote);
    }
    void findLeavesOutWhatCannotBeCarried()
    {
        // Each file is listed only when the loader's command line brings its name to the loader
        // as that file's name, byte for byte; any other is said so at once, in the session log
        // too, and counts as skipped for the set's closing text.
        QFETCH(QByteArray, folder);
        QFETCH(QList<QByteArray>, files);
        QFETCH(QList<QByteArray>, listed);
        QFETCH(QString, status);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QByteArray dir = QFile::encodeName(tmp.path()) + '/' + folder;
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        for (const QByteArray &name : files)
            QVERIFY2(testsupport::writeFileNamed(dir + '/' + name, "image"), name.constData());
        QStringList expected;
        for (const QByteArray &name : listed)
            expected.append(hostText(dir + '/' + name));
        std::sort(expected.begin(), expected.end());
        const QString log = QString::fromStdString(os2host::sessionLogPath());
        const qsizetype logBefore = testsupport::readAll(log).size();

        const TOpenDialog::ExecuteHook old
                = TOpenDialog::SetExecuteHook([&](const TOpenDialog &) -> std::optional<QString> {
                      return hostText(dir + '/' + files.first());
                  });
        QTest::mouseClick(Form1->BTN_Find, Qt::LeftButton);
        TOpenDialog::SetExecuteHook(old);

        QCOMPARE(Form1->ListBox1->Items(), expected);
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QString::asprintf("%.2d", int(listed.size())));
        QCOMPARE(Form1->StatusBar1->SimpleText(), QString(status).replace(u'@', hostText(dir)));
        QCOMPARE(LastPath, hostText(dir + '/'));
        const QStringList notes = QString::fromUtf8(testsupport::readAll(log).mid(logBefore))
                                          .split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(notes.size(), files.size() - listed.size());
        QCOMPARE(SkippedImages().size(), files.size() - listed.size());
        for (const QString &image : SkippedImages()) {
            QVERIFY(!expected.contains(image));
            QVERIFY(hostEntry(image) == THostEntry::File);
        }
        for (const QString &note : notes)
            QVERIFY2(note.contains(QStringLiteral(":-] Not listed: the loader's command line "
                                                  "cannot carry its name (")),
                     qPrintable(note));
        Form1->BTN_ResetOnClick(Form1);
        QCOMPARE(SkippedImages(), QStringList());
        // Names that QTemporaryDir cannot name.
        for (const QByteArray &name : files)
            QCOMPARE(::unlink((dir + '/' + name).constData()), 0);
        QCOMPARE(::rmdir(dir.constData()), 0);
    }

    // After a run started from Extract the focus is back on Extract, unless the user moved it
    // meanwhile; after the last image Extract is disabled and the focus stays where Space and
    // Return press nothing.
    void focusAfterARun_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("moveTo"); // a control the user focuses during the run
        QTest::addColumn<QString>("focused"); // the control with the focus afterwards
        QTest::newRow("untouched") << 2 << ""
                                   << "BTN_Extract";
        QTest::newRow("the drive field focused meanwhile") << 2 << "Edit1"
                                                           << "Edit1";
        // Where the focus went and came back, it was moved all the same.
        QTest::newRow("moved away and back meanwhile") << 2 << "Edit1,ListBox1"
                                                       << "ListBox1";
        QTest::newRow("the last image") << 1 << ""
                                        << "ListBox1";
    }
    void focusAfterARun()
    {
        QFETCH(int, images);
        QFETCH(QString, moveTo);
        QFETCH(QString, focused);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("fakes"))));
        testsupport::StandIns fakes(m_dir.filePath(QStringLiteral("fakes")));
        QVERIFY(fakes.write(fakes.dir() + QStringLiteral("/svdc.exe"),
                            testsupport::StandIns::waitWhileHeld(20)));
        QVERIFY(fakes.write(fakes.dir() + QStringLiteral("/loaddskf.exe")));
        fakes.clearLog();
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(fakes.dir()));
        fakes.hold(QStringLiteral("1"));

        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->ListBox1->AddMany(
                QStringList({QStringLiteral("/fix/A.1DK"), QStringLiteral("/fix/B.2DK")})
                        .mid(0, images));
        Form1->BTN_Find->setEnabled(false);
        Form1->BTN_Extract->setEnabled(true);
        Form1->Edit1->setText(QStringLiteral("E:"));
        Form1->BTN_Extract->setFocus();
        QVERIFY(Form1->BTN_Extract->hasFocus());

        // While the first command runs: the focus left the disabled button; the user may move
        // it, then the command ends.
        QString whileRunning;
        QTimer::singleShot(300, Form1, [&] {
            whileRunning = QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                       : QString();
            for (const QString &name : moveTo.split(u',', Qt::SkipEmptyParts))
                Form1->findChild<QWidget *>(name)->setFocus(Qt::TabFocusReason);
            fakes.release(QStringLiteral("1"));
        });
        QTest::keyClick(Form1->BTN_Extract, Qt::Key_Space);
        qputenv("PATH", oldPath);

        QCOMPARE(fakes.runs().size(), 3);
        QCOMPARE(whileRunning, QStringLiteral("ListBox1"));
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focused);
        QCOMPARE(Form1->BTN_Extract->isEnabled(), images > 1);
    }

    // The second click of a double click on Extract, as the window system delivers it, starts
    // no run; two clicks, each on its own, start one each.
    void doubleClickOnExtract()
    {
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("fakes"))));
        testsupport::StandIns fakes(m_dir.filePath(QStringLiteral("fakes")));
        QVERIFY(fakes.write(fakes.dir() + QStringLiteral("/svdc.exe")));
        QVERIFY(fakes.write(fakes.dir() + QStringLiteral("/loaddskf.exe")));
        fakes.clearLog();
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(fakes.dir()));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        Form1->ListBox1->AddMany({QStringLiteral("/fix/A.1DK"), QStringLiteral("/fix/B.2DK"),
                                  QStringLiteral("/fix/C.3DK")});
        Form1->BTN_Find->setEnabled(false);
        Form1->BTN_Extract->setEnabled(true);
        Form1->Edit1->setText(QStringLiteral("E:"));
        const QPoint at = Form1->BTN_Extract->mapTo(Form1, Form1->BTN_Extract->rect().center());

        QTest::mouseDClick(Form1->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(Form1->ListBox1->Count(), 2);
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QCOMPARE(Form1->ListBox1->Count(), 2);
        QCOMPARE(fakes.runs().size(), 3);
        QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(Form1->ListBox1->Count(), 1);
        QCOMPARE(fakes.runs().size(), 6);
        qputenv("PATH", oldPath);
    }

private:
    QTemporaryDir m_dir;
    TApplication *m_app = nullptr;
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
