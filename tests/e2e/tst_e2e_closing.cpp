// Ending Pakmule with Exit or from the window manager's frame: both save the settings the user
// changed meanwhile (the hint switch, the drive letter) into Pakmule.ini. Where they cannot be
// saved the error report shows, and a signal answers it, as it answers the start-up's question.
#include "support_e2e.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <csignal>

using namespace e2e;

class TestClosing : public DesktopTest
{
    Q_OBJECT

public:
    TestClosing() : DesktopTest("closing") { }

private slots:
    void closingSavesSettings_data()
    {
        QTest::addColumn<bool>("fromFrame");
        QTest::newRow("Exit") << false;
        QTest::newRow("frame's close button") << true;
    }

    void closingSavesSettings()
    {
        QFETCH(bool, fromFrame);
        Desktop &d = *m_desk;
        d.writeSettings(true, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        // Hints off with the switch, another drive letter typed into the field.
        d.click(d.at(layout::hintSwitch));
        d.click(d.at(layout::drive));
        d.key(QStringLiteral("End"));
        d.key(QStringLiteral("BackSpace"));
        d.key(QStringLiteral("BackSpace"));
        d.type(QStringLiteral("B:"));
        QVERIFY2(settled(d), "the window does not follow the pointer");

        d.click(fromFrame ? d.closeButton() : d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        const QMap<QString, QString> saved = readSettings(d.settingsFile());
        QCOMPARE(saved.value(QStringLiteral("ShowHint")), QStringLiteral("False"));
        QCOMPARE(saved.value(QStringLiteral("VDrive")), QStringLiteral("B:"));
        QCOMPARE(saved.value(QStringLiteral("LastPath")), d.runDir() + u'/');
        for (const char *key : {"Pos_LEFT", "Pos_BOTTOM"}) {
            bool number = false;
            saved.value(QString::fromLatin1(key)).toInt(&number);
            QVERIFY2(number, key);
        }
    }

    void saveFailsAfterExit_data()
    {
        QTest::addColumn<QString>("answer"); // "Return" (No, the default) or "SIGTERM"
        QTest::newRow("answered with Return") << QStringLiteral("Return");
        QTest::newRow("SIGTERM while it is shown") << QStringLiteral("SIGTERM");
    }

    // The folder removed while the program runs: a click on Exit shows the error report, and
    // whether a person answers it or a signal comes (a logout right after Exit), the program
    // ends with exit code 0 and writes nothing anywhere else.
    void saveFailsAfterExit()
    {
        QFETCH(QString, answer);
        Desktop &d = *m_desk;
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        QVERIFY(QDir(d.runDir()).removeRecursively());
        d.click(d.at(layout::exitButton));
        unsigned long box = 0;
        QVERIFY2(Desktop::waitFor([&] { return (box = d.mappedWindow(ReportTitle)) != 0; }),
                 "no error report");
        if (answer == QLatin1String("Return")) {
            QVERIFY(Desktop::waitFor([&] { return d.focusWindow() != 0; }));
            d.key(answer);
        } else {
            QVERIFY(d.program().signal(SIGTERM));
        }
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        QVERIFY(!QFileInfo::exists(d.runDir()));
        const QByteArray log
                = testsupport::readAll(d.scratchPath(QStringLiteral("logs/pakmule.log")));
        QVERIFY2(log.contains("Cannot write ini-file " + QFile::encodeName(d.settingsFile())
                              + ": the folder no longer exists"),
                 log.constData());
    }

    void signalDuringStartQuestion_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    // A folder named Pakmule.ini: the start-up asks "Terminate program ?"; a signal answers
    // No, so the program ends with exit code 0, without a window and without writing.
    void signalDuringStartQuestion()
    {
        QFETCH(int, signal);
        Desktop &d = *m_desk;
        QVERIFY(QDir().mkpath(d.settingsFile()));
        QVERIFY2(d.launchProgram(), qPrintable(d.error()));
        QVERIFY2(Desktop::waitFor([&] { return d.mappedWindow(ReportTitle) != 0; }),
                 "no question at start-up");
        QVERIFY(d.program().signal(signal));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        QCOMPARE(d.mappedWindow(QStringLiteral("Pakmule")), 0ul);
        QVERIFY(QFileInfo(d.settingsFile()).isDir());
        QCOMPARE(QDir(d.settingsFile()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

private:
    const QString ReportTitle = QStringLiteral("Critical Error");
};

QTEST_GUILESS_MAIN(TestClosing)
#include "tst_e2e_closing.moc"
