// A guest that reads the diskette and the CD: a minimal Linux made by the test from two packages
// of the archive, fetched by scripts/deps and unpacked, not installed (a kernel, busybox-static),
// with the floppy, CD, FAT and ISO 9660 drivers in its initramfs. It boots under TCG and prints,
// on its serial line, the files and MD5 sums of whatever diskette and CD it can mount
// (tests/companions/guest-init.sh). After each Extract onto a drive bound to its QEMU, what it
// prints is the diskette's files; given the ISO image that dskset makes of a set, it reads the
// set's files from its CD drive.
#include "support_companions.h"
#include "support_machine.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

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

    // The ISO image of a set, put into the guest's CD drive as README tells (QMP's
    // blockdev-change-medium): the guest's own ISO 9660 driver reads the files that dskset
    // unpack writes, by their Rock Ridge names and by their Joliet names, and by their ISO 9660
    // names the files that isoinfo finds there.
    void guestReadsTheCd()
    {
        const Guest guest = makeGuest();
        QVERIFY2(guest.error.isEmpty(), qPrintable(guest.error));
        World w;
        const QString set = w.path(QStringLiteral("set"));
        for (int number = 1; number <= 3; ++number) {
            const QString name = QStringLiteral("XR_S001.%1DK").arg(number);
            QVERIFY(testsupport::writeFile(
                    set + u'/' + name,
                    testsupport::readFile(sourcePath(QStringLiteral("samples/") + name))));
        }
        const QByteArray extra = fatImage({{QStringLiteral("A long name.txt"), "long"},
                                           {QStringLiteral("lower.txt"), "small letters"},
                                           {QStringLiteral("FIX/OS2.1/FIX.CMD"), "fix"},
                                           {QStringLiteral("FIX/README"), "no extension"}},
                                          w.path(QStringLiteral("fat")));
        QVERIFY(!extra.isEmpty());
        QVERIFY(testsupport::writeFile(set + QStringLiteral("/XR_S001.4DK"), extra));
        const QString iso = w.path(QStringLiteral("XR_S001.iso"));
        const QString tree = w.path(QStringLiteral("tree"));
        for (const QStringList &args : {QStringList {QStringLiteral("iso"), iso, set},
                                        QStringList {QStringLiteral("unpack"), tree, set}}) {
            QProcess dskset;
            dskset.start(QStringLiteral(PAKMULE_DSKSET), QStringList {QStringLiteral("/q")} + args);
            QVERIFY(dskset.waitForFinished(60000));
            QVERIFY2(dskset.exitCode() == 0, dskset.readAllStandardError().constData());
        }
        const QString files = guestListing(tree);
        // The ISO 9660 names as the guest's driver shows them without extensions (in small
        // letters, without ";1" and a bare dot), each file's bytes as isoinfo reads them.
        QString why;
        QStringList plain;
        const QStringList paths
                = QString::fromUtf8(runTool(QStringLiteral("isoinfo"),
                                            {QStringLiteral("-i"), iso, QStringLiteral("-f")},
                                            w.root(), why))
                          .split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!paths.isEmpty(), qPrintable(why));
        for (const QString &path : paths) {
            if (!path.endsWith(QStringLiteral(";1")))
                continue;
            const QByteArray bytes = runTool(
                    QStringLiteral("isoinfo"),
                    {QStringLiteral("-i"), iso, QStringLiteral("-x"), path}, w.root(), why);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QString shown = path.chopped(2).toLower().mid(1);
            if (shown.endsWith(u'.'))
                shown.chop(1);
            plain << QString::fromLatin1(
                             QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
                            + u' ' + shown;
        }
        std::sort(plain.begin(), plain.end(), [](const QString &a, const QString &b) {
            return a.section(u' ', 1).toUtf8() < b.section(u' ', 1).toUtf8();
        });
        const QString expected = QStringLiteral("rock ridge\n%1\njoliet\n%1\niso 9660\n%2")
                                         .arg(files, plain.join(u'\n'));

        const QString serial = w.path(QStringLiteral("serial.log"));
        Qemu qemu(
                w.path(QStringLiteral("vm.qmp")),
                {QStringLiteral("-m"), QStringLiteral("256"), QStringLiteral("-kernel"),
                 guest.kernel, QStringLiteral("-initrd"), guest.initrd, QStringLiteral("-append"),
                 QStringLiteral("console=ttyS0 quiet panic=-1"), QStringLiteral("-no-reboot"),
                 QStringLiteral("-serial"), QStringLiteral("file:") + serial,
                 QStringLiteral("-drive"), QStringLiteral("if=none,id=cd0,media=cdrom,readonly=on"),
                 QStringLiteral("-device"), QStringLiteral("ide-cd,drive=cd0,id=cdrom0,bus=ide.1")},
                false);
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        QVERIFY2(waitFor([&] { return lastListing(serial, QStringLiteral("CD")) == u"(no CD)"; },
                         120000),
                 qPrintable(QStringLiteral("the guest did not boot:\n")
                            + QString::fromUtf8(testsupport::readFile(serial).right(2000))));
        const QJsonValue changed
                = qemu.qmp(QStringLiteral("blockdev-change-medium"),
                           {{QStringLiteral("id"), QStringLiteral("cdrom0")},
                            {QStringLiteral("filename"), iso},
                            {QStringLiteral("format"), QStringLiteral("raw")},
                            {QStringLiteral("read-only-mode"), QStringLiteral("read-only")}});
        QVERIFY2(!changed.toObject().contains(QStringLiteral("error")),
                 qPrintable(changed.toObject().value(QStringLiteral("error")).toString()));
        QVERIFY2(waitFor([&] { return lastListing(serial, QStringLiteral("CD")) == expected; },
                         60000),
                 qPrintable(QStringLiteral("the guest reads\n%1\ninstead of\n%2")
                                    .arg(lastListing(serial, QStringLiteral("CD")), expected)));
        qemu.stop();
    }
};

QTEST_GUILESS_MAIN(TestGuest)
#include "tst_guest.moc"
