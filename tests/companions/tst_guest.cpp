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

namespace {

struct Guest
{
    QString kernel;
    QString initrd;
    QString error;
};

// Runs a program; its standard output, or an empty text with why set.
QByteArray runTool(const QString &name, const QStringList &args, const QString &dir, QString &why,
                   const QByteArray &input = {})
{
    const QString path = testsupport::tool(name);
    if (path.isEmpty()) {
        why = name + QStringLiteral(" is missing");
        return {};
    }
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(path, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(240000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = name + u' ' + args.join(u' ') + QStringLiteral(" failed: ")
                + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput().append('\0').chopped(1);
}

// The guest's kernel and initramfs, made once from the packages that scripts/deps fetched and
// kept in the build folder; the test reaches no network.
Guest makeGuest()
{
    Guest g;
    const QString cache = QStringLiteral(PAKMULE_GUEST_CACHE);
    g.kernel = cache + QStringLiteral("/vmlinuz");
    g.initrd = cache + QStringLiteral("/initrd.cpio");
    const QDir packages(QStringLiteral(PAKMULE_GUEST_PACKAGES));
    const QStringList kernels
            = packages.entryList({QStringLiteral("linux-image-*.deb")}, QDir::Files, QDir::Name);
    const QStringList busyboxes
            = packages.entryList({QStringLiteral("busybox-static_*.deb")}, QDir::Files, QDir::Name);
    if (kernels.size() != 1 || busyboxes.size() != 1) {
        g.error = QStringLiteral("the guest's packages (a linux-image and busybox-static) are not "
                                 "in ")
                + packages.path() + QStringLiteral(": bash scripts/deps test fetches them");
        return g;
    }
    const QStringList debs {packages.filePath(kernels.first()),
                            packages.filePath(busyboxes.first())};
    // Made again when the init script or a package changes.
    const QByteArray init
            = testsupport::readFile(sourcePath(QStringLiteral("tests/companions/guest-init.sh")));
    const QByteArray madeFrom = init + "\n# from " + QFile::encodeName(debs.join(u' ')) + '\n';
    if (QFileInfo::exists(g.kernel)
        && testsupport::readFile(cache + QStringLiteral("/init")) == madeFrom)
        return g;
    QDir().mkpath(cache);
    QTemporaryDir work(cache + QStringLiteral("/make-XXXXXX"));
    QString why;
    const QString k = work.filePath(QStringLiteral("k"));
    const QString b = work.filePath(QStringLiteral("b"));
    runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), debs[0], k}, work.path(), why);
    runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), debs[1], b}, work.path(), why);
    const QString root = work.filePath(QStringLiteral("root"));
    for (const char *dir : {"bin", "lib", "proc", "sys", "dev", "mnt"})
        QDir().mkpath(root + u'/' + QLatin1String(dir));
    bool ok = QFile::copy(b + QStringLiteral("/bin/busybox"), root + QStringLiteral("/bin/busybox"))
            && testsupport::writeFile(root + QStringLiteral("/init"), init)
            && QFile::setPermissions(root + QStringLiteral("/init"),
                                     QFile::ReadOwner | QFile::ExeOwner);
    QString vmlinuz;
    const QList<const char *> modules {"floppy",   "fat",         "vfat",     "nls_cp437",
                                       "nls_utf8", "scsi_common", "scsi_mod", "libata",
                                       "ata_piix", "cdrom",       "sr_mod",   "isofs"};
    for (QDirIterator it(k, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(QStringLiteral("vmlinuz-")))
            vmlinuz = path;
        for (const char *module : modules) {
            if (name == QLatin1String(module) + QStringLiteral(".ko"))
                ok = ok && QFile::copy(path, root + QStringLiteral("/lib/") + name);
        }
    }
    QByteArray names;
    for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        names += QFile::encodeName(QDir(root).relativeFilePath(it.next())) + '\n';
    const QByteArray cpio = runTool(b + QStringLiteral("/bin/busybox"),
                                    {QStringLiteral("cpio"), QStringLiteral("-o"),
                                     QStringLiteral("-H"), QStringLiteral("newc")},
                                    root, why, names);
    if (!ok || vmlinuz.isEmpty() || cpio.isEmpty()
        || QDir(root + QStringLiteral("/lib")).count() != uint(modules.size()) + 2) {
        g.error = QStringLiteral("the guest could not be made from ") + debs.join(u' ')
                + QStringLiteral(": ") + why;
        return g;
    }
    QFile::remove(g.kernel);
    ok = testsupport::writeFile(g.initrd, cpio) && QFile::copy(vmlinuz, g.kernel)
            && testsupport::writeFile(cache + QStringLiteral("/init"), madeFrom);
    if (!ok)
        g.error = QStringLiteral("cannot keep the guest in ") + cache;
    return g;
}

// What the guest prints for a folder of files: MD5 and path, in the order of the paths (the
// map's, which for these ASCII names is the guest's byte order).
QString listing(const QString &folder)
{
    const QMap<QString, QByteArray> files = filesBelow(folder);
    QStringList lines;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.value() == "<dir>")
            continue;
        lines << QString::fromLatin1(
                         QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex())
                        + u' ' + it.key();
    }
    return lines.join(u'\n');
}

// The last listing of the diskette (or of the CD) that the guest printed whole.
QString lastListing(const QString &serial, const QString &what = QStringLiteral("DISKETTE"))
{
    QString text = QString::fromUtf8(testsupport::readFile(serial));
    text.remove(u'\r');
    const QString head = what + QStringLiteral(" BEGIN\n");
    const qsizetype end = text.lastIndexOf(u'\n' + what + QStringLiteral(" END"));
    const qsizetype begin = end < 0 ? -1 : text.lastIndexOf(head, end);
    return begin < 0 ? QStringLiteral("(nothing printed)")
                     : text.mid(begin + head.size(), end - begin - head.size());
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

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
            const QString expected
                    = listing(sourcePath(QStringLiteral("tools/samplegen/disks/%1").arg(number)));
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
        const QString files = listing(tree);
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
