// The main window as loaded from its layout: every control where it belongs, with its texts,
// hints and states at first show; the hint switch; Exit.
#include "app/tform1.h"
#include "controls/modules.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tmessagebox.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FDEditInitialize();
        TILEMAPInitialize();
        PakmuleInitialize();
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("drives")));
        qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(m_dir.filePath(QStringLiteral("drives"))));
        QVERIFY(QDir::setCurrent(m_dir.path()));
        static int argc = 1;
        static char arg0[] = "tst_mainwindow";
        static char *argv[] = {arg0, nullptr};
        m_app = new TApplication(argc, argv);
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

        auto row = [](const char *name, const char *kind, QRect g, int top, const char *hint) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << g
                                << top << QString::fromLatin1(hint);
        };
        row("Panel1", "TPanel", {5, 120, 266, 186}, 27, "");
        row("ListBox1", "TListBox", {10, 10, 246, 166}, 10, "List of files to extract");
        row("Panel2", "TPanel", {5, 5, 266, 111}, 217, "");
        row("BTN_Find", "TBitBtn", {10, 70, 81, 30}, 11, "Find FixPack Files");
        row("BTN_Extract", "TBitBtn", {10, 40, 81, 30}, 41, "Extract first file on listbox");
        row("BTN_Exit", "TBitBtn", {10, 10, 81, 30}, 71, "Exit Pakmule");
        row("BTN_Reset", "TBitBtn", {95, 70, 71, 30}, 11, "Reset FixPack files List ");
        row("Panel3", "TPanel", {165, 10, 91, 21}, 80, "");
        row("Led1", "TLed", {205, 80, 15, 15}, 16, "i'm working...");
        row("SevenSegDisplay1", "TSevenSegDisplay", {220, 40, 35, 26}, 45,
            "Number of files remaining");
        row("OnOffSwitch1", "TOnOffSwitch", {170, 50, 31, 51}, 10, "Enable/Disable Hint");
        row("Panel5", "TPanel", {95, 11, 65, 31}, 69, "");
        row("Edit1", "TFadeEdit", {225, 81, 30, 22}, 8, "");
        row("StatusBar1", "TStatusBar", {0, 310, 277, 23}, 0, "");
        row("PaintBox1", "TTiledBitmap", {0, 0, 277, 333}, 0, "");
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(int, top);
        QFETCH(QString, hint);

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
        QTest::mouseClick(Form1->OnOffSwitch1, Qt::LeftButton);
        QVERIFY(!Form1->OnOffSwitch1->Down());
        QVERIFY(Form1->ShowHint());
        QVERIFY(Form1->BTN_Find->effectiveShowHint());
    }

private:
    QTemporaryDir m_dir;
    TApplication *m_app = nullptr;
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
