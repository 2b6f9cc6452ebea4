// Clicks on the buttons while the drive field pulses: the user typed the drive letter and now
// clicks Find, Extract or Exit, with a touchpad's tap (press and release a few milliseconds
// apart, or together) or with a hand's click. Each click acts once, and no button is left
// drawn pressed.
#include "support_e2e.h"

#include <QDir>
#include <QTest>

using namespace e2e;

// Each data row starts the program afresh through the desktop object m_desk, brings it to the
// state where the button makes sense, puts the pulse on the drive field and only then clicks.
// Every branch waits for the first effect of the click; Find and Extract then let the window
// settle and look again, so that a click acting twice is caught as well as a lost one.
class TestTaps : public DesktopTest
{
    Q_OBJECT

public:
    TestTaps() : DesktopTest("taps") { }

private slots:
    void clickWhileFieldPulses_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("holdMs");
        // Three buttons times three hold times give nine rows, such as "Find 0 ms". The test's
        // last branch takes whatever is neither Find nor Extract, so a new name here needs a
        // branch of its own.
        for (const char *button : {"Find", "Extract", "Exit"}) {
            for (int hold : {0, 5, 120})
                QTest::addRow("%s %d ms", button, hold) << QString::fromLatin1(button) << hold;
        }
    }

    void clickWhileFieldPulses()
    {
        QFETCH(QString, button);
        QFETCH(int, holdMs);
        Desktop &d = *m_desk;
        const QString fixpack = d.copySamples();
        // The settings must be in place before the program starts. The Exit branch expects to read
        // the same "A:" back as VDrive.
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        if (button == QLatin1String("Extract")) {
            // A list to work on first, chosen in the dialog.
            d.click(d.at(layout::find));
            QVERIFY2(chooseInDialog(d, fixpack + QStringLiteral("/XR_S001.1DK")),
                     "the open dialog did not take the file");
            // Counter 03 is the starting point for the checks below: one extraction brings it to
            // 02, a second one would bring it to 01.
            QVERIFY2(Desktop::waitFor(
                             [&] { return counterDigits(d.grabWindow()) == QLatin1String("03"); }),
                     "the list was not filled");
        }

        // Into the drive field, as to type the letter: it pulses.
        d.click(d.at(layout::drive));
        // Without this wait the button could be clicked before the pulse began, and the row would
        // pass without testing it.
        QVERIFY2(Desktop::waitFor([&] { return pulseShown(d.grabWindow()); }),
                 "the drive field does not pulse");

        if (button == QLatin1String("Find")) {
            d.click(d.at(layout::find), holdMs);
            QVERIFY2(Desktop::waitFor([&] { return d.mappedWindow(dialogTitle) != 0; }),
                     "the click on Find opened no dialog");
            // A mapped window need not have the keyboard yet; Escape sent too early would not
            // reach the dialog.
            QVERIFY2(dialogReady(d), "the dialog did not get the keyboard");
            d.key(QStringLiteral("Escape"));
            QVERIFY2(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }),
                     "Escape did not close the dialog");
            // Everything before has been handled once the window follows the pointer again.
            QVERIFY2(settled(d), "the window does not follow the pointer");
            QVERIFY2(!d.mappedWindow(dialogTitle), "a second dialog opened");
            const QImage shown = d.grabWindow();
            QVERIFY2(!drawnPressed(shown, layout::find), "Find stays drawn pressed");
            // The dialog was cancelled, so the list must be as empty as at the start.
            QCOMPARE(counterDigits(shown), QStringLiteral("00"));
            QVERIFY(!listFilled(shown));
        } else if (button == QLatin1String("Extract")) {
            d.click(d.at(layout::extract), holdMs);
            const QString drive = d.driveDir();
            const QMap<QString, QByteArray> disk1
                    = filesBelow(QString::fromUtf8(PAKMULE_SOURCE_DIR)
                                 + QStringLiteral("/tools/samplegen/disks/1"));
            // Both signs are needed: the counter tells that the entry left the list, the dark lamp
            // that the run is over.
            QVERIFY2(Desktop::waitFor([&] {
                         const QImage shown = d.grabWindow();
                         return counterDigits(shown) == QLatin1String("02") && !lampLit(shown);
                     }),
                     qPrintable(QStringLiteral("the click on Extract ran no extraction; the "
                                               "counter shows %1")
                                        .arg(counterDigits(d.grabWindow()))));
            QCOMPARE(filesBelow(drive), disk1);
            const QString log = d.dataDir() + QStringLiteral("/pakmule/sample-service.log");
            // The service is started without being waited for, so its log line may come after the
            // lamp went dark.
            QVERIFY2(Desktop::waitFor([&] { return lineCount(log) == 1; }),
                     "the sample service did not run");
            QVERIFY2(settled(d), "the window does not follow the pointer");
            const QImage shown = d.grabWindow();
            // Looked at again after settling: a second run would have changed the counter or added
            // a second line to the log.
            QCOMPARE(counterDigits(shown), QStringLiteral("02"));
            QVERIFY2(!drawnPressed(shown, layout::extract), "Extract stays drawn pressed");
            QCOMPARE(lineCount(log), 1);
        } else {
            d.click(d.at(layout::exitButton), holdMs);
            const std::optional<int> code = d.program().waitExit(Desktop::defaultWaitMs);
            // With no exit code in time, the picture of the button tells a click that got stuck
            // from one that had no effect.
            QVERIFY2(code.has_value(),
                     drawnPressed(d.grabWindow(), layout::exitButton)
                             ? "the click on Exit was lost: Exit stays drawn pressed"
                             : "the click on Exit did not end the program");
            QCOMPARE(*code, 0);
            QCOMPARE(readSettings(d.settingsFile()).value(QStringLiteral("VDrive")),
                     QStringLiteral("A:"));
        }
    }
};

QTEST_GUILESS_MAIN(TestTaps)
#include "tst_e2e_taps.moc"
