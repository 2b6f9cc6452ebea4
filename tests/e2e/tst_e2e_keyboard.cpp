// Pakmule used with the keyboard alone: Tab to a button, Space to press it, the file typed into
// the open dialog. A button that disables itself (Find after a search, Extract while it runs)
// leaves the focus where Space and Return do no harm, so the program never ends by mistake;
// after a run started from Extract the focus is back on Extract, so Space, Space, Space takes
// one diskette each.
#include "support_e2e.h"

#include <QTest>

using namespace e2e;

class TestKeyboard : public DesktopTest
{
    Q_OBJECT

public:
    TestKeyboard() : DesktopTest("keyboard") { }

private slots:
    void findAndExtract()
    {
        Desktop &d = *m_desk;
        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        QVERIFY2(hasKeyboard(d), "the window did not get the keyboard");

        // The list has the focus first; Tab leads to Find.
        d.key(QStringLiteral("Tab"));
        d.key(QStringLiteral("space"));
        QVERIFY2(chooseInDialog(d, fixpack + QStringLiteral("/XR_S001.1DK")),
                 "Space on Find brought no dialog that took the file");
        QVERIFY2(Desktop::waitFor(
                         [&] { return counterDigits(d.grabWindow()) == QLatin1String("03"); }),
                 "the list was not filled");
        QVERIFY2(harmless(d), "Space or Return after Find ended the program");
        QCOMPARE(counterDigits(d.grabWindow()), QStringLiteral("03"));

        // From the list, Tab passes the disabled Find to Extract; from then on Space alone
        // takes one diskette after the other: the focus comes back to Extract after each run.
        d.key(QStringLiteral("Tab"));
        for (const char *left : {"02", "01", "00"}) {
            d.key(QStringLiteral("space"));
            QVERIFY2(Desktop::waitFor([&] {
                         const QImage shown = d.grabWindow();
                         return counterDigits(shown) == QLatin1String(left) && !lampLit(shown);
                     }),
                     qPrintable(QStringLiteral("Space on Extract: the counter shows %1, not %2")
                                        .arg(counterDigits(d.grabWindow()), QLatin1String(left))));
            QVERIFY2(settled(d), "the window does not follow the pointer");
            QCOMPARE(counterDigits(d.grabWindow()), QString::fromLatin1(left));
            QCOMPARE(filesBelow(d.driveDir()),
                     filesBelow(QString::fromUtf8(PAKMULE_SOURCE_DIR)
                                + QStringLiteral("/tools/samplegen/disks/")
                                + QString::number(3 - QByteArray(left).toInt())));
        }
        // The set is done: Extract is disabled and the focus left it for the list, where Space
        // and Return press nothing.
        QVERIFY2(harmless(d), "Space or Return after the last Extract ended the program");
        QVERIFY(!listFilled(d.grabWindow()));

        // After the reset Find is back and Extract disabled: Tab, Tab reach Exit.
        d.key(QStringLiteral("Tab"));
        d.key(QStringLiteral("Tab"));
        d.key(QStringLiteral("space"));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }

    void escapeInDialogChangesNothing()
    {
        Desktop &d = *m_desk;
        // The dialog opens in the sample folder, with its images on show.
        const QString fixpack = d.copySamples() + u'/';
        d.writeSettings(false, QStringLiteral("A:"), fixpack);
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        QVERIFY2(hasKeyboard(d), "the window did not get the keyboard");

        d.key(QStringLiteral("Tab"));
        for (int round = 0; round < 2; ++round) {
            // The focus is back on Find after the dialog: Space opens it again.
            d.key(QStringLiteral("space"));
            QVERIFY2(dialogReady(d), "Space on Find brought no dialog");
            d.key(QStringLiteral("Escape"));
            QVERIFY2(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }),
                     "Escape did not close the dialog");
            QVERIFY2(hasKeyboard(d), "the window did not get the keyboard back");
            QVERIFY2(settled(d), "the window does not follow the pointer");
            const QImage shown = d.grabWindow();
            QCOMPARE(counterDigits(shown), QStringLiteral("00"));
            QVERIFY(!listFilled(shown));
        }

        // Extract is still disabled: Tab goes from Find to Exit.
        d.key(QStringLiteral("Tab"));
        d.key(QStringLiteral("space"));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        QCOMPARE(readSettings(d.settingsFile()).value(QStringLiteral("LastPath")), fixpack);
    }

private:
    static bool hasKeyboard(Desktop &d)
    {
        return Desktop::waitFor([&] { return d.focusWindow() == d.mainWindow(); });
    }

    // Space and Return, where a disabled button left the focus, press nothing: the program
    // still runs and opens no dialog once it has handled them.
    static bool harmless(Desktop &d)
    {
        d.key(QStringLiteral("space"));
        d.key(QStringLiteral("Return"));
        return settled(d) && d.programRunning() && !d.mappedWindow(dialogTitle);
    }
};

QTEST_GUILESS_MAIN(TestKeyboard)
#include "tst_e2e_keyboard.moc"
