// The window over a drive bound to a real diskette drive (a loop device over a FUSE file with
// bad sectors, through the real companions): a diskette that does not verify leaves its image
// in the list with "Not loaded: writing the drive failed ...", and another diskette (the bad
// sectors gone) takes it at the next Extract, the device then holding exactly that diskette.
#include "app/tform1.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/classlib/topendialog.h"
#include "tests/support/blockdevice.h"
#include "tests/support/files.h"
#include "tests/support/inprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::FaultyDisk;
using testsupport::LoopDevice;

// Drives the real window through one failed and one successful load, with the drive's medium
// sitting on a loop device whose sectors can be made to fail on demand. Setup prepares an isolated
// data folder, a drive map and the companions on PATH, which the single test then relies on. The
// test builds the stack from the bottom up: faulty disk, loop device, then virtual drive A:
// attached to it. After each click on Extract it checks the list, counter and status line, and at
// the end the device's bytes.
class TestRealDrive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A non-empty string is the reason why block devices cannot be used; failing here keeps Qt
        // Test from running the test itself.
        const QString root = testsupport::needsRoot();
        QVERIFY2(root.isEmpty(), qPrintable(root));
        testsupport::sweepBlockDevices();
        QVERIFY(m_dir.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        QVERIFY(testsupport::prepareProgram(m_dir.path(), m_dir.filePath(QStringLiteral("map"))));
        m_app = testsupport::newApplication("tst_realdrive");
        m_companions = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                       + QStringLiteral("/../app/companions"));
        // Put in front of the existing PATH, so these builds win over installed programs of the
        // same name.
        qputenv("PATH", QFile::encodeName(m_companions) + ':' + qgetenv("PATH"));
    }

    // If setup stopped before the application was made, the pointer is still null and the delete
    // does nothing.
    void cleanupTestCase() { delete m_app; }

    void badDisketteKeepsTheImage()
    {
        FaultyDisk diskette(m_dir.filePath(QStringLiteral("faulty")), 1474560);
        QVERIFY2(diskette.error().isEmpty(), qPrintable(diskette.error()));
        // Declared after the disk it sits on, so it is destroyed first.
        LoopDevice loop(diskette.disk());
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        // True only if the program ends within 60 seconds with exit code 0.
        const auto svdc = [&](const QStringList &args) {
            QProcess p;
            p.start(m_companions + QStringLiteral("/svdc.exe"), args);
            return p.waitForFinished(60000) && p.exitCode() == 0;
        };
        QVERIFY(svdc({QStringLiteral("/create"), QStringLiteral("A:"),
                      m_dir.filePath(QStringLiteral("drive"))}));
        QVERIFY(svdc({QStringLiteral("/attach"), QStringLiteral("A:"),
                      QStringLiteral("device:") + loop.path()}));
        // The boot sector takes no write, however often it is tried.
        QVERIFY(diskette.setFaults(QStringLiteral("write 0 0")));

        const QString samples = QStringLiteral(PAKMULE_SOURCE_DIR "/samples");
        const QString first = samples + QStringLiteral("/XR_S001.1DK");
        // Answers the file dialog at once with the first sample, so Find never waits for a person.
        const TOpenDialog::ExecuteHook oldHook = TOpenDialog::SetExecuteHook(
                [&](const TOpenDialog &) -> std::optional<QString> { return first; });
        QStringList boxes;
        // Boxes are collected and answered with Ok instead of blocking the test; the list must
        // still be empty at the end.
        const TMsgHandler oldBox = SetMessageBoxHandler([&](const TMsgRequest &r) {
            boxes.append(r.text);
            return TMsgResult::Ok;
        });
        m_app->CreateForm(Form1);
        QVERIFY(Form1);
        Form1->Edit1->setText(QStringLiteral("A:"));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QTest::mouseClick(Form1->BTN_Find, Qt::LeftButton);
        QCOMPARE(Form1->ListBox1->Count(), 3);

        QTest::mouseClick(Form1->BTN_Extract, Qt::LeftButton);
        QCOMPARE(Form1->StatusBar1->SimpleText(),
                 QStringLiteral("Not loaded: writing the drive failed (loaddskf.exe exit code 7): ")
                         + first);
        QCOMPARE(Form1->ListBox1->Count(), 3);
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("03"));
        QVERIFY(Form1->BTN_Extract->isEnabled());
        QVERIFY(!Form1->Led1->LedCondition());

        // Another diskette: the same image again, and it is loaded.
        QVERIFY(diskette.setFaults({}));
        // No second Find is needed: the failed image kept its place in the list, so this click
        // retries it and the count drops from 3 to 2.
        QTest::mouseClick(Form1->BTN_Extract, Qt::LeftButton);
        QCOMPARE(Form1->ListBox1->Count(), 2);
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("02"));
        QVERIFY(loop.contents()
                == testsupport::readFile(m_dir.filePath(QStringLiteral("drive/medium.img"))));
        // Two empty reads would also compare equal above; the size, 2880 sectors of 512 bytes,
        // rules that out.
        QCOMPARE(loop.contents().size(), 1474560);
        QCOMPARE(Form1->StatusBar1->SimpleText(),
                 QStringLiteral("Run SERVICE.EXE from the diskette, in the machine that reads it: "
                                "XR_S001.1DK is on it"));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));

        delete Form1;
        Form1 = nullptr;
        // The hook refers to a local of this method, so the earlier one goes back before that
        // local is gone.
        TOpenDialog::SetExecuteHook(oldHook);
        SetMessageBoxHandler(oldBox);
    }

private:
    QTemporaryDir m_dir;
    TApplication *m_app = nullptr;
    QString m_companions;
};

QTEST_MAIN(TestRealDrive)
#include "tst_realdrive.moc"
