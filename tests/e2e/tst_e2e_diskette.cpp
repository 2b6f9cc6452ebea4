// The sample FixPack onto a real diskette drive, as a user does it: the drive attached once
// (svdc.exe /attach A: device:...), then Find through the real open dialog and Extract. The
// drive is a loop device over a FUSE file whose boot sector first takes no write: that
// diskette does not verify, the image stays in the list and the session log says why; with
// another diskette (the bad sector gone) the same Extract loads it, and mtools reads exactly
// that diskette's files from the device.
#include "support_e2e.h"

#include "tests/support/blockdevice.h"
#include "tests/support/qemu.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace e2e;

class TestDisketteRun : public DesktopTest
{
    Q_OBJECT

public:
    TestDisketteRun() : DesktopTest("diskette") { }

private slots:
    void badDisketteThenAGoodOne()
    {
        const QString root = testsupport::needsRoot();
        QVERIFY2(root.isEmpty(), qPrintable(root));
        testsupport::sweepBlockDevices();
        Desktop &d = *m_desk;
        testsupport::FaultyDisk diskette(d.scratchPath(QStringLiteral("faulty")), 1474560);
        QVERIFY2(diskette.error().isEmpty(), qPrintable(diskette.error()));
        testsupport::LoopDevice loop(diskette.disk());
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        const QString attached = attachDrive(d, QStringLiteral("device:") + loop.path());
        QVERIFY2(attached.isEmpty(), qPrintable(attached));
        QVERIFY(diskette.setFaults(QStringLiteral("write 0 0")));

        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        const QString found
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("03"));
        QVERIFY2(found.isEmpty(), qPrintable(found));

        const QString log = d.scratchPath(QStringLiteral("home/.local/state/pakmule/sessions.log"));
        d.clickApart(d.at(layout::extract));
        QVERIFY2(Desktop::waitFor(
                         [&] { return testsupport::readAll(log).contains("] exit code 7"); }),
                 "the loader did not end with exit code 7");
        QString shown;
        QVERIFY2(Desktop::waitFor([&] {
                     const QImage window = d.grabWindow();
                     return !lampLit(window) && counterDigits(window) == QStringLiteral("03");
                 }),
                 qPrintable(QStringLiteral("after the bad diskette the counter shows ")
                            + counterDigits(d.grabWindow())));
        const QByteArray said = testsupport::readAll(log);
        QVERIFY2(said.contains("loaddskf: Cylinder 0, head 0, sector 1: the write failed "
                               "(Input/output error); 3 retries did not mend it"),
                 said.constData());
        QVERIFY2(said.contains("loaddskf: Not verified: 1 of 2,880 sectors"), said.constData());
        QVERIFY2(said.contains("] exit code 7"), said.constData());
        QVERIFY2(listFilled(d.grabWindow()), "the list was emptied");

        QVERIFY(diskette.setFaults({}));
        QVERIFY2(extractOne(d, 2, shown),
                 qPrintable(QStringLiteral("after the good diskette the counter shows ") + shown));
        // Its SERVICE.EXE went with the diskette: neither this host's nor a virtual machine's.
        QVERIFY2(statusShows(d.grabWindow(),
                             QStringLiteral("Run SERVICE.EXE from the diskette, in the machine")),
                 "the status line does not say where SERVICE.EXE is");
        const QString copy = d.scratchPath(QStringLiteral("held.img"));
        QVERIFY(testsupport::writeFile(copy, loop.contents()));
        bool ok = false;
        QCOMPARE(testsupport::filesOnImage(copy, d.scratchPath(QStringLiteral("mtools")), ok),
                 filesBelow(QString::fromUtf8(PAKMULE_SOURCE_DIR)
                            + QStringLiteral("/tools/samplegen/disks/1")));
        QVERIFY(ok);
        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }
};

E2E_TEXT_TEST_MAIN(TestDisketteRun)
#include "tst_e2e_diskette.moc"
