// The sample FixPack as a new user works through it: Find, the file typed into the real open
// dialog, Extract until the list is empty, Exit. What the user sees is read from the screen,
// what the program did from the drive, the sample service's log and the settings file.
#include "support_e2e.h"

#include <QTest>

using namespace e2e;

class TestSampleRun : public DesktopTest
{
    Q_OBJECT

public:
    TestSampleRun() : DesktopTest("samplerun") { }

private slots:
    void wholeSet()
    {
        Desktop &d = *m_desk;
        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        d.click(d.at(layout::find));
        QVERIFY2(chooseInDialog(d, fixpack + QStringLiteral("/XR_S001.1DK")),
                 "the open dialog did not take the file");
        QVERIFY2(Desktop::waitFor([&] {
                     const QImage shown = d.grabWindow();
                     return counterDigits(shown) == QLatin1String("03") && listFilled(shown);
                 }),
                 qPrintable(QStringLiteral("after Find the counter shows %1")
                                    .arg(counterDigits(d.grabWindow()))));

        const QString disks
                = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tools/samplegen/disks/");
        const QString log = d.dataDir() + QStringLiteral("/pakmule/sample-service.log");
        for (int disk = 1; disk <= 3; ++disk) {
            QString shown;
            QVERIFY2(extractOne(d, 3 - disk, shown),
                     qPrintable(QStringLiteral("after Extract %1 the counter shows %2")
                                        .arg(disk)
                                        .arg(shown)));
            QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QString::number(disk)));
            // Only the first diskette holds the service program, which Pakmule starts.
            QVERIFY2(Desktop::waitFor([&] { return lineCount(log) == 1; }),
                     "the sample service did not run");
        }
        // The empty list resets the window.
        QVERIFY2(Desktop::waitFor([&] { return !listFilled(d.grabWindow()); }),
                 "the list did not reset");
        QVERIFY2(settled(d), "the window does not follow the pointer");
        QCOMPARE(counterDigits(d.grabWindow()), QStringLiteral("00"));
        QCOMPARE(lineCount(log), 1);

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        const QMap<QString, QString> saved = readSettings(d.settingsFile());
        QCOMPARE(saved.value(QStringLiteral("LastPath")), fixpack + u'/');
        QCOMPARE(saved.value(QStringLiteral("VDrive")), QStringLiteral("A:"));
    }
};

QTEST_GUILESS_MAIN(TestSampleRun)
#include "tst_e2e_samplerun.moc"
