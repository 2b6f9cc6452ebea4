// A guest that reads the diskette: a minimal Linux made by the test from two packages of the
// archive, downloaded and unpacked, not installed (a kernel, busybox-static), with the floppy
// and FAT drivers in its initramfs. It boots under TCG and prints, on its serial line, the
// files and MD5 sums of whatever diskette it can mount (tests/companions/guest-init.sh). After
// each Extract onto a drive bound to its QEMU, what it prints is the diskette's files.
#include "support_companions.h"
#include "support_machine.h"

#include <QTest>

using namespace comptest;

class TestGuest : public QObject
{
    Q_OBJECT

private slots:
    void guestReadsEachDiskette()
    {
        const Guest guest = makeGuest();
        QVERIFY2(guest.error.isEmpty(), qPrintable(guest.error));
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString serial = w.path(QStringLiteral("serial.log"));
        Qemu qemu(w.path(QStringLiteral("vm.qmp")),
                  {QStringLiteral("-m"), QStringLiteral("256"), QStringLiteral("-kernel"),
                   guest.kernel, QStringLiteral("-initrd"), guest.initrd, QStringLiteral("-append"),
                   QStringLiteral("console=ttyS0 quiet panic=-1"), QStringLiteral("-no-reboot"),
                   QStringLiteral("-serial"), QStringLiteral("file:") + serial,
                   QStringLiteral("-drive"), QStringLiteral("if=none,id=fd0"),
                   QStringLiteral("-device"), QStringLiteral("floppy,drive=fd0,id=fdd0")},
                  false);
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        QVERIFY2(waitFor([&] { return lastListing(serial) == QStringLiteral("(no diskette)"); },
                         120000),
                 qPrintable(QStringLiteral("the guest did not boot:\n")
                            + QString::fromUtf8(testsupport::readFile(serial).right(2000))));

        // Bound, the machine gets the drive's blank diskette: mounted, it holds no file.
        Result r = w.run(QStringLiteral("svdc.exe"),
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + qemu.socket()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(waitFor([&] { return lastListing(serial).isEmpty(); }, 30000),
                 qPrintable(QStringLiteral("the guest printed:\n")
                            + QString::fromUtf8(testsupport::readFile(serial).right(2000))));

        for (int number = 1; number <= 3; ++number) {
            for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")}) {
                r = w.run(QStringLiteral("svdc.exe"), {command, QStringLiteral("A:")});
                QVERIFY2(r.code == 0, qPrintable(r.err));
            }
            r = w.run(QStringLiteral("loaddskf.exe"),
                      {sourcePath(QStringLiteral("samples/XR_S001.%1DK").arg(number)),
                       QStringLiteral("A:"), QStringLiteral("/y/q")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            const QString expected = guestListing(
                    sourcePath(QStringLiteral("tools/samplegen/disks/%1").arg(number)));
            QVERIFY2(waitFor([&] { return lastListing(serial) == expected; }, 30000),
                     qPrintable(QStringLiteral("diskette %1: the guest reads\n%2\ninstead of\n%3")
                                        .arg(number)
                                        .arg(lastListing(serial), expected)));
        }
        qemu.stop();
    }
};

QTEST_GUILESS_MAIN(TestGuest)
#include "tst_guest.moc"
