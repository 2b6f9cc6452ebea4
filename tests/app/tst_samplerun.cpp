// The whole job on a fresh machine, through the real companion programs: the drive set up by
// svdc.exe /setup, Find in the sample folder, Extract until the list is empty. Each diskette's
// files are on the drive after its run, and the sample service.exe has run exactly once.
#include "app/tform1.h"
#include "controls/modules.h"
#include "hostenv/hostenv.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/classlib/topendialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QMap<QString, QByteArray> filesBelow(const QString &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            result[QDir(dir).relativeFilePath(path)] = f.readAll();
    }
    return result;
}

int lineCount(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

} // namespace

class TestSampleRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FDEditInitialize();
        TILEMAPInitialize();
        PakmuleInitialize();
        QVERIFY(m_dir.isValid());
        qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(m_dir.filePath(QStringLiteral("map"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        hostenv::configureHost();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        static int argc = 1;
        static char arg0[] = "tst_samplerun";
        static char *argv[] = {arg0, nullptr};
        m_app = new TApplication(argc, argv);

        // Built beside the pakmule executable; found here through PATH.
        m_companions = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                       + QStringLiteral("/../app/companions"));
        QVERIFY2(
                QFileInfo(m_companions + QStringLiteral("/svdc.exe")).isExecutable()
                        && QFileInfo(m_companions + QStringLiteral("/loaddskf.exe")).isExecutable(),
                "build the targets svdc and loaddskf first");
        qputenv("PATH", QFile::encodeName(m_companions) + ':' + qgetenv("PATH"));
    }

    void cleanupTestCase() { delete m_app; }

    void wholeSet()
    {
        const QString source = QStringLiteral(PAKMULE_SOURCE_DIR);
        const QString samples = source + QStringLiteral("/samples");
        QVERIFY(QFileInfo(samples + QStringLiteral("/XR_S001.1DK")).isFile());

        // The fresh machine: no drive map yet.
        QProcess setup;
        setup.start(m_companions + QStringLiteral("/svdc.exe"), {QStringLiteral("/setup")});
        QVERIFY(setup.waitForFinished(60000));
        QCOMPARE(setup.exitCode(), 0);
        const QString medium = m_dir.filePath(QStringLiteral("data/pakmule/floppy-a/medium"));
        QVERIFY(QFileInfo(medium).isDir());

        QStringList boxes;
        const TMsgHandler oldBox = SetMessageBoxHandler([&](const TMsgRequest &r) {
            boxes.append(r.text);
            return TMsgResult::Ok;
        });
        const TOpenDialog::ExecuteHook oldHook
                = TOpenDialog::SetExecuteHook([&](const TOpenDialog &) -> std::optional<QString> {
                      return samples + QStringLiteral("/XR_S001.1DK");
                  });

        m_app->CreateForm(Form1);
        QVERIFY(Form1);
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        // The drive that the set-up made is the one Pakmule offers.
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("A:"));

        QTest::mouseClick(Form1->BTN_Find, Qt::LeftButton);
        QCOMPARE(Form1->ListBox1->Count(), 3);
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("03"));

        const QString log = m_dir.filePath(QStringLiteral("data/pakmule/sample-service.log"));
        for (int disk = 1; disk <= 3; ++disk) {
            QVERIFY(Form1->BTN_Extract->isEnabled());
            // The click returns when the run has ended.
            QTest::mouseClick(Form1->BTN_Extract, Qt::LeftButton);
            QVERIFY(!Form1->Led1->LedCondition());
            QCOMPARE(Form1->ListBox1->Count(), 3 - disk);
            QCOMPARE(filesBelow(medium),
                     filesBelow(source + QStringLiteral("/tools/samplegen/disks/%1").arg(disk)));
            if (disk == 1) {
                // Started without waiting: give it time to write its line before the next
                // diskette takes its file away.
                QTRY_COMPARE_WITH_TIMEOUT(lineCount(log), 1, 30000);
            }
        }
        QCOMPARE(Form1->SevenSegDisplay1->Digits(), QStringLiteral("00"));
        QVERIFY(!Form1->BTN_Extract->isEnabled());
        QVERIFY(Form1->BTN_Find->isEnabled());
        QCOMPARE(lineCount(log), 1);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));

        delete Form1;
        Form1 = nullptr;
        TOpenDialog::SetExecuteHook(oldHook);
        SetMessageBoxHandler(oldBox);
    }

private:
    QTemporaryDir m_dir;
    TApplication *m_app = nullptr;
    QString m_companions;
};

QTEST_MAIN(TestSampleRun)
#include "tst_samplerun.moc"
