// Drives bound to a libvirt domain, the machines of virt-manager and GNOME Boxes: the archive's
// libvirtd on qemu:///system (started by the test when it does not run, and stopped again),
// transient domains of type qemu (TCG) with a floppy disk. After each command of an Extract
// the domain's live XML (read with virsh) names exactly the drive's image, read-only and raw,
// and a booted guest reads exactly that diskette's files; each fault ends with its exit code,
// the drive and the domain as they were.
#include "support_companions.h"
#include "support_machine.h"
#include "tests/support/blockdevice.h"
#include "tests/support/libvirt.h"
#include "tests/support/privileges.h"
#include "tests/support/processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace comptest;
using testsupport::Domain;
using testsupport::DomainSpec;
using testsupport::Libvirtd;

namespace {

const QString svdc = QStringLiteral("svdc.exe");

// A Unix socket listening at `path` that never accepts, as a daemon that does not answer; -1
// when it cannot be made.
int listeningAt(const QByteArray &path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0
        && (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// libvirt's own folder for the images of its domains, which its QEMU user may pass: where a
// drive goes that such a QEMU is to read, wherever the build folder is. Each test's folder
// there is named by its process, so that one a killed run left is known.
class ImagesFolder
{
public:
    ImagesFolder()
    {
        const QString base = QStringLiteral("/var/lib/libvirt/images");
        for (const QString &old :
             QDir(base).entryList({QStringLiteral("pakmule-test-*")}, QDir::Dirs)) {
            const qint64 pid = old.section(u'-', 2, 2).toLongLong();
            if (pid > 0 && testsupport::processGone(pid))
                QDir(base + u'/' + old).removeRecursively();
        }
        m_path = base + QStringLiteral("/pakmule-test-%1").arg(QCoreApplication::applicationPid());
        QDir(m_path).removeRecursively();
        m_ok = QDir().mkpath(m_path) && ::chmod(QFile::encodeName(m_path).constData(), 0755) == 0;
    }
    ~ImagesFolder() { QDir(m_path).removeRecursively(); }
    bool ok() const { return m_ok; }
    QString path(const QString &relative) const { return m_path + u'/' + relative; }

private:
    QString m_path;
    bool m_ok = false;
};

} // namespace

class TestLibvirt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_libvirtd = std::make_unique<Libvirtd>();
        QVERIFY2(m_libvirtd->error().isEmpty(), qPrintable(m_libvirtd->error()));
    }

    void cleanupTestCase() { m_libvirtd.reset(); }

    // The whole set, as Pakmule runs it, onto a domain that boots the tests' guest: after
    // each load the guest reads exactly that diskette, and the live XML names the drive's
    // image, read-only and raw; after /ef the floppy disk holds nothing.
    void guestReadsEachDiskette()
    {
        const Guest guest = makeGuest();
        QVERIFY2(guest.error.isEmpty(), qPrintable(guest.error));
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        DomainSpec spec;
        spec.kernel = guest.kernel;
        spec.initrd = guest.initrd;
        spec.serial = w.path(QStringLiteral("serial.log"));
        Domain domain(spec);
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        const QString serial = spec.serial;
        QVERIFY2(waitFor([&] { return lastListing(serial) == QStringLiteral("(no diskette)"); },
                         120000),
                 qPrintable(QStringLiteral("the guest did not boot:\n")
                            + QString::fromUtf8(readFile(serial).right(2000))));

        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("libvirt:") + domain.name());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("Drive A: is now the floppy drive of the libvirt "
                                               "domain %1 at qemu:///system; its drive fda holds "
                                               "%2 (read-only).")
                                        .arg(domain.name(), image)),
                 qPrintable(r.out));
        Domain::Disk fda = domain.disk();
        QCOMPARE(fda.source, image);
        QVERIFY(fda.readOnly);
        QCOMPARE(fda.format, QStringLiteral("raw"));
        QVERIFY2(waitFor([&] { return lastListing(serial).isEmpty(); }, 30000),
                 qPrintable(QString::fromUtf8(readFile(serial).right(2000))));

        for (int number = 1; number <= 3; ++number) {
            r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            fda = domain.disk();
            QVERIFY(fda.present);
            QCOMPARE(fda.source, QString());
            r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QCOMPARE(domain.disk().source, image);
            r = w.run(QStringLiteral("loaddskf.exe"),
                      {sample(number), QStringLiteral("A:"), QStringLiteral("/y/q")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            fda = domain.disk();
            QCOMPARE(fda.source, image);
            QVERIFY(fda.readOnly);
            QCOMPARE(fda.format, QStringLiteral("raw"));
            const QString expected = guestListing(
                    sourcePath(QStringLiteral("tools/samplegen/disks/%1").arg(number)));
            QVERIFY2(waitFor([&] { return lastListing(serial) == expected; }, 30000),
                     qPrintable(QStringLiteral("diskette %1: the guest reads\n%2\ninstead of\n%3")
                                        .arg(number)
                                        .arg(lastListing(serial), expected)));
        }
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("The machine answers; its drive fda holds ") + image
                                + QStringLiteral(" (read-only), this drive's diskette.")),
                 qPrintable(r.out));
    }

    // Every way of naming the domain and the connection reaches the same floppy disk.
    void bindingForms_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("defaultUri");
        QTest::newRow("by name") << "libvirt:%name"
                                 << "";
        QTest::newRow("by UUID") << "libvirt:%uuid"
                                 << "";
        QTest::newRow("the connection named") << "libvirt:qemu:///system?%name"
                                              << "";
        QTest::newRow("the target named") << "libvirt:%name#fda"
                                          << "";
        QTest::newRow("LIBVIRT_DEFAULT_URI") << "libvirt:%name"
                                             << "qemu:///system";
    }

    void bindingForms()
    {
        QFETCH(QString, binding);
        QFETCH(QString, defaultUri);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        Domain domain {DomainSpec()};
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        if (!defaultUri.isEmpty())
            w.setEnv(QStringLiteral("LIBVIRT_DEFAULT_URI"), defaultUri);
        binding.replace(QStringLiteral("%name"), domain.name())
                .replace(QStringLiteral("%uuid"), domain.uuid());
        Result r = attach(w, QStringLiteral("A:"), binding);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(domain.disk().source, image);
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.out.contains(QStringLiteral("It is bound to ") + binding + u'.'),
                 qPrintable(r.out));
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(domain.disk().source, QString());
    }

    // A domain that cannot take the diskette: nothing is bound, the domain keeps what it
    // holds, and the message says why and what the domain has.
    void failures_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<bool>("floppy");
        QTest::addColumn<bool>("shutOff");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such domain")
                << "libvirt:%name-none" << true << false << 9
                << "There is no libvirt domain named %name-none at qemu:///system (its domains: ";
        QTest::newRow("shut off")
                << "libvirt:%name" << true << true << 9
                << "The virtual machine does not answer: the libvirt domain %name at "
                   "qemu:///system is shut off: start it (virsh start %name, or in virt-manager) "
                   "and run the command again.";
        QTest::newRow("no floppy disk")
                << "libvirt:%name" << false << false << 10
                << "the libvirt domain %name at qemu:///system has no floppy disk (its disks: "
                   "hdc (cdrom, ide)).";
        QTest::newRow("a CD-ROM drive named")
                << "libvirt:%name#hdc" << true << false << 10
                << "The disk hdc of the libvirt domain %name at qemu:///system is a cdrom, not a "
                   "floppy disk (its disks: fda (floppy, fdc), hdc (cdrom, ide)); the binding is "
                   "for a floppy drive.";
        QTest::newRow("no such target")
                << "libvirt:%name#fdb" << true << false << 10
                << "has no disk with the target fdb (its disks: fda (floppy, fdc), hdc (cdrom, "
                   "ide)).";
        QTest::newRow("libvirtd not running")
                << "libvirt:qemu:///system?socket=%scratch/libvirt-sock?%name" << true << false << 9
                << "The virtual machine does not answer: libvirt's daemon does not run for "
                   "qemu:///system?socket=%scratch/libvirt-sock (Failed to connect socket to "
                   "'%scratch/libvirt-sock': No such file or directory). Start it";
    }

    void failures()
    {
        QFETCH(QString, binding);
        QFETCH(bool, floppy);
        QFETCH(bool, shutOff);
        QFETCH(int, code);
        QFETCH(QString, message);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        DomainSpec spec;
        spec.floppy = floppy;
        spec.shutOff = shutOff;
        Domain domain(spec);
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        for (QString *text : {&binding, &message})
            text->replace(QStringLiteral("%name"), domain.name())
                    .replace(QStringLiteral("%scratch"), w.root());
        const QString before = domain.xml();
        const auto drives = snapshot(w.path(QStringLiteral("drives")));
        const Result r = attach(w, QStringLiteral("A:"), binding);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was not bound.")), qPrintable(r.err));
        QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), drives);
        QCOMPARE(domain.xml(), before);
    }

    // A daemon that takes the connection and never answers (as a stopped libvirtd does): each
    // command ends at the deadline with exit code 9, the drive as it was.
    void frozenDaemon()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        const QByteArray path = QFile::encodeName(w.path(QStringLiteral("frozen-sock")));
        const int listener = listeningAt(path);
        const auto closeIt = qScopeGuard([&] { ::close(listener); });
        QVERIFY(listener >= 0);
        const QString binding = QStringLiteral("libvirt:qemu:///system?socket=")
                + QString::fromUtf8(path) + QStringLiteral("?os2");
        const auto drives = snapshot(w.path(QStringLiteral("drives")));
        QElapsedTimer clock;
        clock.start();
        const Result r = attach(w, QStringLiteral("A:"), binding);
        const qint64 took = clock.elapsed();
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(QStringLiteral("The virtual machine does not answer: libvirt's "
                                               "daemon at qemu:///system?socket=%1 did not answer "
                                               "within 10 s")
                                        .arg(QString::fromUtf8(path))),
                 qPrintable(r.err));
        QVERIFY2(took >= 9500 && took < 15000, qPrintable(QString::number(took)));
        QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), drives);
    }

    // A domain that goes between two commands of an Extract: what follows fails as the
    // machine's failure, naming it, never as a missing drive.
    void goneDuringARun_data()
    {
        QTest::addColumn<bool>("beforeInsert");
        QTest::addColumn<QString>("left"); // what the loader says of the drive
        QTest::newRow("before the load") << false << "Drive A: was left as it was.";
        // The blank diskette not inserted, the drive holds no medium for the load.
        QTest::newRow("before the insert") << true << "Drive A: holds no medium.";
    }
    void goneDuringARun()
    {
        QFETCH(bool, beforeInsert);
        QFETCH(QString, left);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        Domain domain {DomainSpec()};
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        QVERIFY(attach(w, QStringLiteral("A:"), QStringLiteral("libvirt:") + domain.name()).code
                == 0);
        QCOMPARE(w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")}).code, 0);
        if (beforeInsert)
            domain.destroy();
        QCOMPARE(w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")}).code,
                 beforeInsert ? 9 : 0);
        domain.destroy();
        const auto drives = snapshot(w.path(QStringLiteral("drives")));
        const Result r = w.run(QStringLiteral("loaddskf.exe"),
                               {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, 9);
        QVERIFY2(
                r.err.contains(QStringLiteral("There is no libvirt domain named ") + domain.name()),
                qPrintable(r.err));
        QVERIFY2(r.err.contains(left), qPrintable(r.err));
        QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), drives);
    }

    // A second drive of the map bound to the same floppy disk, however it is named: refused,
    // naming the drive that has it, and the domain keeps that drive's diskette; another
    // domain's floppy disk is bound.
    void twoDrivesOneDomain_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<int>("code");
        QTest::newRow("the same text") << "libvirt:%name" << 10;
        QTest::newRow("by UUID") << "libvirt:%uuid" << 10;
        QTest::newRow("the target named") << "libvirt:%name#fda" << 10;
        QTest::newRow("the connection named") << "libvirt:qemu:///system?%uuid" << 10;
        QTest::newRow("another domain's floppy disk") << "libvirt:%other" << 0;
    }
    void twoDrivesOneDomain()
    {
        QFETCH(QString, binding);
        QFETCH(int, code);
        World w;
        const QString a = w.createDrive(QStringLiteral("A"));
        QVERIFY(!a.isEmpty() && !w.createDrive(QStringLiteral("B")).isEmpty());
        const QString aImage = QFileInfo(a).path() + QStringLiteral("/medium.img");
        Domain domain {DomainSpec()};
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        std::unique_ptr<Domain> other;
        if (binding.contains(QStringLiteral("%other"))) {
            other = std::make_unique<Domain>(DomainSpec());
            QVERIFY2(other->error().isEmpty(), qPrintable(other->error()));
            binding.replace(QStringLiteral("%other"), other->name());
        }
        binding.replace(QStringLiteral("%name"), domain.name())
                .replace(QStringLiteral("%uuid"), domain.uuid());
        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("libvirt:") + domain.name());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(w.run(QStringLiteral("loaddskf.exe"),
                      {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")})
                        .code
                == 0);
        r = attach(w, QStringLiteral("B:"), binding);
        QCOMPARE(r.code, code);
        QCOMPARE(domain.disk().source, aImage);
        if (code == 0)
            return;
        QVERIFY2(r.err.contains(QStringLiteral("The drive fda of the libvirt domain "))
                         && r.err.contains(QStringLiteral(" is the floppy drive of drive A: "
                                                          "already (libvirt:%1), and a machine's "
                                                          "drive serves one drive: end that "
                                                          "binding first (svdc.exe /detach A:). "
                                                          "Drive B: was not bound.")
                                                   .arg(domain.name())),
                 qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(w.path(QStringLiteral("drives/B/.pakmule-machine"))));
    }

    // The domain holds the drive's diskette under its name, and /status tells by the file
    // that its QEMU has open whether it is the one the drive holds now: after a load stopped
    // between its write and the change (killed), the domain still reads the one before.
    void statusByTheFileItself()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        Domain domain {DomainSpec()};
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        QVERIFY(attach(w, QStringLiteral("A:"), QStringLiteral("libvirt:") + domain.name()).code
                == 0);
        QVERIFY(w.run(QStringLiteral("loaddskf.exe"),
                      {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")})
                        .code
                == 0);
        Result r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.out.contains(image + QStringLiteral(" (read-only), this drive's diskette.")),
                 qPrintable(r.out));
        // A newer diskette under the same name, as the loader puts it in place before it
        // gives it to the machine.
        const QString newer = image + QStringLiteral(".newer");
        QVERIFY(writeFile(newer, modelDisk(readFile(sample(2)))));
        QCOMPARE(::rename(QFile::encodeName(newer).constData(),
                          QFile::encodeName(image).constData()),
                 0);
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(image
                                + QStringLiteral(" (read-only), an older diskette of this drive, "
                                                 "not the one the drive holds now")),
                 qPrintable(r.out));
        QCOMPARE(domain.disk().source, image);
    }

    // A drive bound anew to a machine of another kind: the old binding is said to be
    // replaced; a domain that answers lets go of the drive's diskette, while a real diskette,
    // the user's, stays as it is.
    void replacedByAnotherKind_data()
    {
        QTest::addColumn<bool>("fromDomain");
        QTest::addColumn<QString>("message");
        QTest::newRow("a domain by a diskette drive")
                << true << "was replaced; the diskette of drive A: was ejected from its drive fda.";
        QTest::newRow("a diskette drive by a domain")
                << false
                << "was replaced; the diskette in the diskette drive %device (a loop "
                   "device over %file, 1.44 MB) was left as it is.";
    }
    void replacedByAnotherKind()
    {
        QFETCH(bool, fromDomain);
        QFETCH(QString, message);
        const QString root = testsupport::needsRoot();
        if (!root.isEmpty())
            QSKIP(qPrintable(root));
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QString file = w.path(QStringLiteral("floppy.img"));
        QVERIFY(writeFile(file, QByteArray(1474560, '\xF6')));
        testsupport::LoopDevice loop(file);
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        Domain domain {DomainSpec()};
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        const QString toDomain = QStringLiteral("libvirt:") + domain.name();
        const QString toDevice = QStringLiteral("device:") + loop.path();
        QVERIFY(attach(w, QStringLiteral("A:"), fromDomain ? toDomain : toDevice).code == 0);
        QVERIFY(w.run(QStringLiteral("loaddskf.exe"),
                      {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")})
                        .code
                == 0);
        const QByteArray onDevice = loop.contents();
        const Result r = attach(w, QStringLiteral("A:"), fromDomain ? toDevice : toDomain);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        message.replace(QStringLiteral("%device"), loop.path())
                .replace(QStringLiteral("%file"), file);
        QVERIFY2(r.out.contains(QStringLiteral("The binding to ")
                                + (fromDomain ? toDomain : toDevice) + u' ' + message),
                 qPrintable(r.out + r.err));
        if (fromDomain) {
            QCOMPARE(domain.disk().source, QString());
        } else {
            QCOMPARE(domain.disk().source, image);
            QVERIFY(loop.contents() == onDevice);
        }
    }

    // A domain whose QEMU runs as libvirt's own user (libvirt-qemu), as virt-manager's do: a
    // drive folder that user may not pass is refused with what to do, and once the folder
    // lets it pass, as the message says, the domain reads the diskette.
    void imageOutOfReach()
    {
        ImagesFolder images;
        QVERIFY(images.ok());
        World w;
        for (const QString &folder :
             {w.path(QStringLiteral("closed")), images.path(QStringLiteral("closed"))}) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        }
        DomainSpec spec;
        spec.asRoot = false;
        Domain domain(spec);
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        const QString binding = QStringLiteral("libvirt:") + domain.name();

        // In the test's own folder, and in libvirt's, the folder "closed" blocks the way.
        const QString before = domain.xml();
        for (const QString &drive :
             {w.path(QStringLiteral("closed/a")), images.path(QStringLiteral("closed/b"))}) {
            const QString letter
                    = drive.endsWith(u'a') ? QStringLiteral("A:") : QStringLiteral("B:");
            QCOMPARE(w.run(svdc, {QStringLiteral("/create"), letter, drive}).code, 0);
            const Result r = attach(w, letter, binding);
            QCOMPARE(r.code, 10);
            const QString closed = QFileInfo(drive).path();
            QVERIFY2(r.err.contains(QStringLiteral("The QEMU of the libvirt domain %1 at "
                                                   "qemu:///system runs as the user libvirt-qemu (")
                                            .arg(domain.name())),
                     qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("which could not open ") + drive
                                    + QStringLiteral("/medium.img: it may not pass the folder")),
                     qPrintable(r.err));
            QVERIFY2(
                    r.err.contains(closed + QStringLiteral(" (owner root, group root, mode 0700)")),
                    qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("setfacl -m u:libvirt-qemu:x")),
                     qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("Drive %1 was not bound.").arg(letter)),
                     qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(drive + QStringLiteral("/.pakmule-machine")));
        }
        QCOMPARE(domain.xml(), before);

        // The command the message gives, for the folder in libvirt's: then it is bound.
        const Result refused = attach(w, QStringLiteral("B:"), binding);
        const QRegularExpressionMatch fix
                = QRegularExpression(QStringLiteral("setfacl -m u:libvirt-qemu:x ([^ ]+) "))
                          .match(refused.err);
        QVERIFY2(fix.hasMatch(), qPrintable(refused.err));
        QCOMPARE(fix.captured(1), images.path(QStringLiteral("closed")));
        QProcess setfacl;
        setfacl.start(QStringLiteral("setfacl"),
                      {QStringLiteral("-m"), QStringLiteral("u:libvirt-qemu:x"), fix.captured(1)});
        QVERIFY2(setfacl.waitForFinished(30000) && setfacl.exitCode() == 0,
                 "setfacl failed (the package acl)");
        const Result r = attach(w, QStringLiteral("B:"), binding);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(domain.disk().source, images.path(QStringLiteral("closed/b/medium.img")));
        QVERIFY(w.run(QStringLiteral("loaddskf.exe"),
                      {sample(2), QStringLiteral("B:"), QStringLiteral("/y/q")})
                        .code
                == 0);
        QCOMPARE(domain.disk().source, images.path(QStringLiteral("closed/b/medium.img")));
    }

    // A user whom libvirt's socket does not let in (here this one without its privileges, the
    // socket in a folder of another user's that only that user may pass, as a socket of the
    // group libvirt is to a user outside it): the message says so and how to get the right.
    void noRightToTheConnection()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        ImagesFolder images;
        QVERIFY(images.ok());
        const QString closed = images.path(QStringLiteral("others-only"));
        QVERIFY(QDir().mkpath(closed));
        const int listener
                = listeningAt(QFile::encodeName(closed + QStringLiteral("/libvirt-sock")));
        const auto closeIt = qScopeGuard([&] { ::close(listener); });
        QVERIFY(listener >= 0);
        const QByteArray folder = QFile::encodeName(closed);
        QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(folder.constData(), 0700), 0);
        Domain domain {DomainSpec()};
        QVERIFY2(domain.error().isEmpty(), qPrintable(domain.error()));
        const QString uri = QStringLiteral("qemu:///system?socket=") + closed
                + QStringLiteral("/libvirt-sock");
        RunOptions withoutPrivileges;
        withoutPrivileges.wrapper = testsupport::withoutPrivileges();
        const Result r = attach(w, QStringLiteral("A:"),
                                QStringLiteral("libvirt:") + uri + u'?' + domain.name(),
                                withoutPrivileges);
        if (r.code == testsupport::LaunchNotPossible)
            QSKIP("no user namespace here");
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(QStringLiteral("The virtual machine cannot be reached: libvirt "
                                               "refuses %1 to this user (Failed to connect "
                                               "socket to '%2/libvirt-sock': Permission "
                                               "denied). Join the group libvirt (sudo adduser "
                                               "$USER libvirt, then log in again)")
                                        .arg(uri, closed)),
                 qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(QFileInfo(medium).path() + QStringLiteral("/.pakmule-machine")));
    }

private:
    std::unique_ptr<Libvirtd> m_libvirtd;
};

QTEST_GUILESS_MAIN(TestLibvirt)
#include "tst_libvirt.moc"
