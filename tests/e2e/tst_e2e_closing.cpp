// Ending Pakmule with Exit or from the window manager's frame: both save the settings the user
// changed meanwhile (the hint switch, the drive letter) into Pakmule.ini.
#include "support_e2e.h"

#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestClosing)
#include "tst_e2e_closing.moc"
