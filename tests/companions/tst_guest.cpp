// A guest that reads the diskette: a minimal Linux made by the test from two packages of the
// archive, fetched by scripts/deps and unpacked, not installed (a kernel, busybox-static), with
// the floppy and FAT drivers in its initramfs. It boots under TCG and prints, on its serial line,
// the files and MD5 sums of whatever diskette it can mount (tests/companions/guest-init.sh). After
// each Extract onto a drive bound to its QEMU, what it prints is the diskette's files.
#include "support_companions.h"
#include "support_machine.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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
    for (QDirIterator it(k, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(QStringLiteral("vmlinuz-")))
            vmlinuz = path;
        for (const char *module : {"floppy", "fat", "vfat", "nls_cp437", "nls_utf8"}) {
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
        || QDir(root + QStringLiteral("/lib")).count() != 7) {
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

// The last listing that the guest printed whole.
QString lastListing(const QString &serial)
{
    QString text = QString::fromUtf8(testsupport::readFile(serial));
    text.remove(u'\r');
    const qsizetype end = text.lastIndexOf(QStringLiteral("\nDISKETTE END"));
    const qsizetype begin
            = end < 0 ? -1 : text.lastIndexOf(QStringLiteral("DISKETTE BEGIN\n"), end);
    return begin < 0 ? QStringLiteral("(nothing printed)") : text.mid(begin + 15, end - begin - 15);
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
};

QTEST_GUILESS_MAIN(TestGuest)
#include "tst_guest.moc"
