/*
 * Supplies what the tests need to check a diskette from a machine's side. Drives are attached and
 * loaded through World::run, and modelDisk expands an image independently to give the disk a drive
 * should hold. makeGuest assembles a small Linux from two packages and reuses it until its inputs
 * change. Once that guest has run, lastListing cuts its report out of the serial log in the same
 * shape that guestListing computes from a folder, so the two can be compared as strings, with
 * waitFor to poll until they agree.
 */
#include "support_machine.h"

#include "support_companions.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace comptest {

QString sample(int number)
{
    // The number is part of the extension: sample(2) is samples/XR_S001.2DK.
    return sourcePath(QStringLiteral("samples/XR_S001.%1DK").arg(number));
}

Result attach(const World &w, const QString &drive, const QString &binding,
              const RunOptions &options)
{
    return w.run(QStringLiteral("svdc.exe"), {QStringLiteral("/attach"), drive, binding}, options);
}

// The load runs only after a successful attach, and r then holds the later result, so the message
// comes from the step that failed.
QString attachAndLoad(const World &w, const Qemu &qemu)
{
    Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + qemu.socket());
    if (r.code == 0)
        r = w.run(QStringLiteral("loaddskf.exe"),
                  {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")});
    return r.code == 0 ? QString() : QStringLiteral("exit code %1: %2").arg(r.code).arg(r.err);
}

QByteArray modelDisk(const QByteArray &image)
{
    // Anything too short for the header or without the 0xAA mark counts as a raw disk and is
    // returned unchanged.
    if (image.size() < 0x28 || uchar(image[0]) != 0xAA)
        return image;
    const int form = uchar(image[1]);
    const int bps = word(image, 0x04);
    // The first factor is widened so that the whole product is computed in qsizetype. 512 * 80 * 2
    // * 18 gives 1474560 bytes.
    const qsizetype total
            = qsizetype(bps) * word(image, 0x18) * word(image, 0x1A) * word(image, 0x1C);
    // Form 0x58 has no offset field and its data is always at 0x200; the other forms name the
    // place in their header.
    const int dataOffset = form == 0x58 ? 0x200 : word(image, 0x26);
    const qsizetype stored = qsizetype(word(image, 0x22)) * bps;
    QByteArray data;
    if (form == 0x5A) {
        const ModelResult model = modelDecompress(image.mid(dataOffset), stored);
        if (!model.ok)
            return {};
        data = model.data;
    } else {
        data = image.mid(dataOffset, stored);
    }
    // mid() returns less than asked for when the image is cut short, which shows here. The second
    // test keeps the padding below from being negative. The header's checksum is not compared.
    if (data.size() != stored || stored > total)
        return {};
    return data + QByteArray(total - stored, '\0');
}

// why is written only on failure, so one string can be passed through several calls and ends up
// holding the last failure.
QByteArray runTool(const QString &name, const QStringList &args, const QString &dir, QString &why,
                   const QByteArray &input)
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
    // Closing the channel gives the tool an end of input; one that reads to the end, as cpio does
    // with its list of names, would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(240000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = name + u' ' + args.join(u' ') + QStringLiteral(" failed: ")
                + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    // The bytes are unchanged, but an empty output comes back as an empty array that is not null,
    // while a failure returns a null one.
    return p.readAllStandardOutput().append('\0').chopped(1);
}

// The guest's kernel and initramfs, made once and kept in the build folder.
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
    // Exactly one package of each kind is required: with two there would be no telling which to
    // use.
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
    // The stamp holds the init script and the package paths, so a package under a new file name
    // causes a rebuild too. It is kept as the cache's "init" file.
    const QByteArray madeFrom = init + "\n# from " + QFile::encodeName(debs.join(u' ')) + '\n';
    if (QFileInfo::exists(g.kernel)
        && testsupport::readFile(cache + QStringLiteral("/init")) == madeFrom)
        return g;
    QDir().mkpath(cache);
    // The work folder removes itself on every return, so a failed attempt leaves no half-unpacked
    // packages behind.
    QTemporaryDir work(cache + QStringLiteral("/make-XXXXXX"));
    QString why;
    const QString k = work.filePath(QStringLiteral("k"));
    const QString b = work.filePath(QStringLiteral("b"));
    // The results of both unpackings are not looked at here. A failure shows below as a missing
    // busybox, kernel or module, and why still carries the message.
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
        // Only plain .ko files match. QFile::copy does not overwrite, so a second module of the
        // same name turns ok false.
        for (const char *module : modules) {
            if (name == QLatin1String(module) + QStringLiteral(".ko"))
                ok = ok && QFile::copy(path, root + QStringLiteral("/lib/") + name);
        }
    }
    // cpio reads the names from its input, one a line. They are relative to root, where it is run,
    // so the archive unpacks at the guest's top folder.
    QByteArray names;
    for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        names += QFile::encodeName(QDir(root).relativeFilePath(it.next())) + '\n';
    // The busybox just unpacked does the packing, so no cpio has to be installed. newc is the
    // format the kernel accepts for an initramfs.
    const QByteArray cpio = runTool(b + QStringLiteral("/bin/busybox"),
                                    {QStringLiteral("cpio"), QStringLiteral("-o"),
                                     QStringLiteral("-H"), QStringLiteral("newc")},
                                    root, why, names);
    // QDir::count() includes "." and "..", so the 12 modules must give 14 entries; a missing
    // module is caught here and not when the guest boots.
    if (!ok || vmlinuz.isEmpty() || cpio.isEmpty()
        || QDir(root + QStringLiteral("/lib")).count() != uint(modules.size()) + 2) {
        g.error = QStringLiteral("the guest could not be made from ") + debs.join(u' ')
                + QStringLiteral(": ") + why;
        return g;
    }
    // The old kernel must go first because QFile::copy does not overwrite. The stamp is written
    // last, so an interrupted build leaves either no kernel or an outdated stamp and is made
    // again.
    QFile::remove(g.kernel);
    ok = testsupport::writeFile(g.initrd, cpio) && QFile::copy(vmlinuz, g.kernel)
            && testsupport::writeFile(cache + QStringLiteral("/init"), madeFrom);
    if (!ok)
        g.error = QStringLiteral("cannot keep the guest in ") + cache;
    return g;
}

// What the guest prints for a folder of files: MD5 and path, in the order of the paths (the
// map's, which for these ASCII names is the guest's byte order).
QString guestListing(const QString &folder)
{
    const QMap<QString, QByteArray> files = filesBelow(folder);
    QStringList lines;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Folders have no checksum line, so an empty folder does not appear in the listing.
        if (it.value() == "<dir>")
            continue;
        lines << QString::fromLatin1(
                         QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex())
                        + u' ' + it.key();
    }
    return lines.join(u'\n');
}

// The last listing of the diskette (or of the CD) that the guest printed whole.
QString lastListing(const QString &serial, const QString &what)
{
    QString text = QString::fromUtf8(testsupport::readFile(serial));
    // Lines from the serial port may end in CR LF, while guestListing joins its lines with a bare
    // newline.
    text.remove(u'\r');
    const QString head = what + QStringLiteral(" BEGIN\n");
    // The search starts from the last END and goes back to its BEGIN, so a listing still being
    // printed is ignored in favour of the whole one before it. The newline before END is left out,
    // as guestListing ends without one.
    const qsizetype end = text.lastIndexOf(u'\n' + what + QStringLiteral(" END"));
    const qsizetype begin = end < 0 ? -1 : text.lastIndexOf(head, end);
    return begin < 0 ? QStringLiteral("(nothing printed)")
                     : text.mid(begin + head.size(), end - begin - head.size());
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so it is tried at least once even with ms at 0.
    // The time it takes itself can carry the wait past ms.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace comptest
