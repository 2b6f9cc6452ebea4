// The sample FixPack extracted onto a drive bound to a running QEMU, as a user does it: the
// drive attached once (svdc.exe /attach), then Find, the file typed into the real open dialog,
// and Extract until the list is empty. After each Extract the machine's floppy drive holds
// exactly that diskette, read back through QEMU itself.
#include "support_e2e.h"

#include "tests/support/qemu.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace e2e;

class TestMachineRun : public DesktopTest
{
    Q_OBJECT

public:
    TestMachineRun() : DesktopTest("machine") { }

private slots:
    void wholeSetIntoMachine()
    {
        Desktop &d = *m_desk;
        testsupport::Qemu qemu(d.scratchPath(QStringLiteral("vm.qmp")),
                               testsupport::Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        const QString attached = attachDrive(d, QStringLiteral("qemu:") + qemu.socket());
        QVERIFY2(attached.isEmpty(), qPrintable(attached));
        const QString image = QFileInfo(d.driveDir()).path() + QStringLiteral("/medium.img");

        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(chooseInDialog(d, fixpack + QStringLiteral("/XR_S001.1DK")),
                 "the open dialog did not take the file");
        QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == "03"; }),
                 "Find did not list the three images");

        const QString disks
                = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tools/samplegen/disks/");
        for (int disk = 1; disk <= 3; ++disk) {
            QString shown;
            QVERIFY2(extractOne(d, 3 - disk, shown),
                     qPrintable(QStringLiteral("after Extract %1 the counter shows %2")
                                        .arg(disk)
                                        .arg(shown)));
            QString why;
            const QByteArray held = qemu.readBack(QStringLiteral("fd0"), why);
            QVERIFY2(!held.isEmpty(), qPrintable(why));
            QCOMPARE(held.size(), 1474560);
            QVERIFY(held == testsupport::readFile(image));
            const QString copy = d.scratchPath(QStringLiteral("held.img"));
            QVERIFY(testsupport::writeFile(copy, held));
            bool ok = false;
            QCOMPARE(testsupport::filesOnImage(copy, d.scratchPath(QStringLiteral("mtools")), ok),
                     filesBelow(disks + QString::number(disk)));
            QVERIFY(ok);
            const QJsonObject inserted = qemu.block(QStringLiteral("fd0"))
                                                 .value(QStringLiteral("inserted"))
                                                 .toObject();
            QCOMPARE(inserted.value(QStringLiteral("ro")).toBool(), true);
        }
        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        qemu.stop();
    }
};

QTEST_GUILESS_MAIN(TestMachineRun)
#include "tst_e2e_machine.moc"
