// Drives bound to a real diskette drive (device:PATH), with loop devices as the drive: a load
// writes the diskette onto the device, flushes it and reads every sector back; binding it, /ef
// and /i only check it. A device of another size, mounted, held by another program or
// write-protected is refused before anything is written; bad sectors, real I/O errors and
// wrong bytes from a FUSE file under the loop device (faultydisk), are tried again, named by
// cylinder, head and sector, and a diskette that does not verify is exit code 7.
#include "support_companions.h"
#include "support_machine.h"
#include "tests/support/blockdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace comptest;
using testsupport::FaultyDisk;
using testsupport::LoopDevice;

namespace {

// Named in one place because nearly every test runs it, with /ef, /i or /status. The loads go
// through loaddskf.exe in load() instead.
const QString svdc = QStringLiteral("svdc.exe");
// The bytes of a 1.44 MB diskette: 80 cylinders x 2 heads x 18 sectors = 2,880 sectors of 512
// bytes, so 1,474,560. The messages the tests expect spell out the same numbers, so the constant
// and those texts must change together.
constexpr qint64 k144 = 1474560;

// The sample diskette as raw sectors, decoded by the test's own reader.
QByteArray rawSample(int number)
{
    // What a device must hold after a load. It is worked out from the sample here and never taken
    // from what the programs under test wrote, so a decoding error of theirs can't hide in the
    // comparison.
    return modelDisk(readFile(sample(number)));
}

// The files a sample diskette must show, read from the folder in the source tree that bears its
// number. loadsOntoTheDrive compares them with what is read off the device, which checks the files
// as well as the raw sectors.
QMap<QString, QByteArray> sampleFiles(int number)
{
    return filesBelow(sourcePath(QStringLiteral("tools/samplegen/disks/%1").arg(number)));
}

// A file of `bytes` bytes of a pattern that no diskette image holds.
QString patterned(World &w, const QString &name, qint64 bytes)
{
    // Each 512-byte sector is filled with one byte value, 0xF6 XOR its sector number, cut to 8
    // bits: sector 0 holds 0xF6, sector 1 holds 0xF7, and sector 256 is back at 0xF6. With `bytes`
    // 0 the file is empty, which refused() uses for a drive without a diskette.
    const QString path = w.path(name);
    QByteArray data(bytes, '\0');
    for (qint64 i = 0; i < bytes; ++i)
        data[i] = char(0xF6 ^ (i >> 9));
    // A failed write comes back as an empty path, since a helper that returns a value can't use
    // QVERIFY itself.
    return writeFile(path, data) ? path : QString();
}

// Binds drive A: only. The tests that bind B: call the three-argument comptest::attach directly,
// and the qualified name here picks that one too.
Result attach(World &w, const QString &device)
{
    return comptest::attach(w, QStringLiteral("A:"), QStringLiteral("device:") + device);
}

// Loads onto drive A: whatever it is bound to, so a test must have attached its device first.
// Switches go in as a single argument: "/y/q" is the quiet form, in which a clean load prints
// nothing at all.
Result load(World &w, int number, const QString &switches = QStringLiteral("/y"))
{
    return w.run(QStringLiteral("loaddskf.exe"), {sample(number), QStringLiteral("A:"), switches});
}

// True only for a program that started, ended by itself within 60 seconds and returned 0. A
// missing program, a crash and a timeout all give false, without telling them apart.
bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Every test builds its own World, backing files and loop devices, so none depends on what another
// left behind. The exit codes expected throughout are 10 for a device that is refused, 9 for one
// that is gone or stops answering, 7 for a diskette that does not verify, and 0 for success.
class TestDiskDrive : public QObject
{
    Q_OBJECT

private slots:
    // When this fails, Qt Test runs none of the test functions, so without root there is one clear
    // message instead of a failure from each loop device.
    void initTestCase()
    {
        const QString root = testsupport::needsRoot();
        QVERIFY2(root.isEmpty(), qPrintable(root));
        // Reached only as root, because QVERIFY2 returns from the function when it fails.
        testsupport::sweepBlockDevices();
    }

    // Bound to a drive of a 1.44 MB diskette: attach, /ef and /i leave what is on it; each
    // load writes exactly the diskette, which mtools then reads from the device, and says how
    // it went.
    void loadsOntoTheDrive()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString file = patterned(w, QStringLiteral("floppy.img"), k144);
        LoopDevice loop(file);
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        // Read before the binding, so the comparison after /ef and /i covers the attach as well.
        // The pattern also makes sure that a load can't pass by finding the right bytes already
        // there.
        const QByteArray users = loop.contents();
        QCOMPARE(users.size(), k144);

        Result r = attach(w, loop.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The message names the device twice, so %1 stands in it twice. Both paths go through one
        // arg() call, which fills them in a single pass: a path that itself held a %2 would not be
        // expanded again.
        QVERIFY2(r.out.contains(
                         QStringLiteral("Drive A: is now the floppy drive of the diskette "
                                        "drive %1 (a loop device over %2, 1.44 MB); its drive %1 "
                                        "holds a 1.44 MB diskette (1,474,560 bytes).")
                                 .arg(loop.path(), file)),
                 qPrintable(r.out));
        for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")}) {
            r = w.run(svdc, {command, QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY2(r.out.contains(QStringLiteral(" was left as it is; only a load writes it.")),
                     qPrintable(r.out));
        }
        QVERIFY(loop.contents() == users);

        // The three samples go onto the same device one after another without a reset, so each
        // load must also replace everything the one before it left.
        for (int number = 1; number <= 3; ++number) {
            r = load(w, number);
            QVERIFY2(r.code == 0, qPrintable(r.err));
            const QByteArray disk = loop.contents();
            QVERIFY(disk == rawSample(number));
            // The drive's folder keeps the diskette as medium.img too, and after a load that image
            // and the device must be the same byte for byte.
            QVERIFY(disk == readFile(QFileInfo(medium).path() + QStringLiteral("/medium.img")));
            bool ok = false;
            // Read from the loop device itself and not from its backing file, so this takes the
            // same way another program would take to the diskette.
            QCOMPARE(filesOnImage(loop.path(), w.root(), ok), sampleFiles(number));
            QVERIFY(ok);
            // The progress lines are expected on the error stream, while the verdict checked below
            // is expected on standard output. A change that moves one of them to the other stream
            // fails here even if the words stay the same.
            QVERIFY2(r.err.contains(
                             QStringLiteral("loaddskf: Writing the diskette onto the "
                                            "diskette drive %1 (a loop device over %2, 1.44 MB): "
                                            "80 cylinders, 2 heads, 18 sectors "
                                            "per track")
                                     .arg(loop.path(), file)),
                     qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("loaddskf: Reading every sector of ")),
                     qPrintable(r.err));
            QVERIFY2(r.out.contains(QStringLiteral("loaddskf: Verified: all 2,880 sectors of the "
                                                   "diskette in the diskette drive ")
                                    + loop.path()),
                     qPrintable(r.out));
            // Only the start of the phrase is compared, because the time that follows differs from
            // run to run.
            QVERIFY2(r.out.contains(QStringLiteral("read back as written (writing took ")),
                     qPrintable(r.out));
            QVERIFY2(r.out.contains(QStringLiteral("The diskette is in the diskette drive ")),
                     qPrintable(r.out));
            // As Pakmule runs it: nothing but what goes wrong.
            for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")})
                QCOMPARE(w.run(svdc, {command, QStringLiteral("A:")}).code, 0);
            r = load(w, number, QStringLiteral("/y/q"));
            QVERIFY2(r.code == 0, qPrintable(r.err));
            // Both streams must be empty. A quiet load that needed a retry does speak, as
            // badSectors() checks, so silence here also means that no sector had to be tried
            // again.
            QCOMPARE(r.out, QString());
            QCOMPARE(r.err, QString());
            QVERIFY(loop.contents() == rawSample(number));
        }
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("It is bound to device:") + loop.path()),
                 qPrintable(r.out));
        // What is on a real diskette is not read: the status says so, and nothing more.
        QVERIFY2(r.out.contains(QStringLiteral("holds a 1.44 MB diskette (1,474,560 bytes); what "
                                               "is on it is not read here (each load writes "
                                               "this drive's diskette onto it and reads it "
                                               "back).")),
                 qPrintable(r.out));
    }

    // A second drive of the map bound to the same device, by whatever path: refused, naming
    // the drive that has it; another device is bound.
    void twoDrivesOneDevice_data()
    {
        // `how` chooses the path by which drive B: is given a device. Code 10 is the refusal; the
        // last row, with 0, shows that a second drive as such is no reason to refuse.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::newRow("the same path") << "same" << 10;
        QTest::newRow("a link to it") << "link" << 10;
        QTest::newRow("another node of the same device") << "node" << 10;
        QTest::newRow("another device") << "other" << 0;
    }
    void twoDrivesOneDevice()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        QVERIFY(!w.createDrive(QStringLiteral("B")).isEmpty());
        LoopDevice loop(patterned(w, QStringLiteral("floppy.img"), k144));
        LoopDevice other(patterned(w, QStringLiteral("other.img"), k144));
        QVERIFY2(loop.error().isEmpty() && other.error().isEmpty(),
                 qPrintable(loop.error() + other.error()));
        Result r = attach(w, loop.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The row "same" has no branch below and keeps this path.
        QString device = loop.path();
        if (how == "link") {
            device = w.path(QStringLiteral("by-id-usb-floppy"));
            QVERIFY(QFile::link(loop.path(), device));
        } else if (how == "node") {
            // A second node with the same device number: another name and another inode, and no
            // link that could be resolved to the first path. Only a comparison of the device
            // numbers (st_rdev) can tell that both are one device.
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(loop.path()).constData(), &st), 0);
            device = w.path(QStringLiteral("fd0"));
            QCOMPARE(::mknod(QFile::encodeName(device).constData(), S_IFBLK | 0600, st.st_rdev), 0);
            // On a file system mounted nodev, mknod succeeds but opening the node fails with
            // EACCES. The binding would then fail for that reason and not for the one under test,
            // so the row is skipped.
            const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno == EACCES)
                QSKIP("the scratch folder's file system opens no device nodes (nodev)");
            ::close(fd);
        } else if (how == "other") {
            device = other.path();
        }
        const QByteArray before = loop.contents();
        r = comptest::attach(w, QStringLiteral("B:"), QStringLiteral("device:") + device);
        QCOMPARE(r.code, code);
        QVERIFY(loop.contents() == before);
        // The other device is bound; what follows concerns the refusal alone.
        if (code == 0)
            return;
        // The refusal must name the device as the user gave it, here perhaps the link or the
        // second node, and also the path under which drive A: holds it. These differ in two of the
        // three refused rows, so the two placeholders are filled from different variables.
        QVERIFY2(r.err.contains(QStringLiteral("The drive %1 of the diskette drive %1 (a loop "
                                               "device over ")
                                        .arg(device))
                         && r.err.contains(QStringLiteral(" is the floppy drive of drive A: "
                                                          "already (device:%1)")
                                                   .arg(loop.path()))
                         && r.err.contains(QStringLiteral("Drive B: was not bound.")),
                 qPrintable(r.err));
        // A refused attach must leave no binding behind, and this file in the drive's folder is
        // where one would show.
        QVERIFY(!QFileInfo::exists(w.path(QStringLiteral("drives/B/.pakmule-machine"))));
    }

    // The device gone between the commands of an Extract (a USB drive pulled out, and with it
    // its /dev/disk/by-id link): the insert and the load that follow fail as the drive's
    // failures, naming it, never as a missing drive.
    void driveGoneBetweenCommands()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        // Held by a pointer so that the device can be taken away in the middle of the test, before
        // the World goes.
        auto loop = std::make_unique<LoopDevice>(patterned(w, QStringLiteral("floppy.img"), k144));
        QVERIFY2(loop->error().isEmpty(), qPrintable(loop->error()));
        const QString device = w.path(QStringLiteral("usb-floppy"));
        // The drive is bound by this link and not by the loop device's own path, so the message
        // checked at the end must name the link, the only name the user gave.
        QVERIFY(QFile::link(loop->path(), device));
        QVERIFY2(attach(w, device).code == 0, "attach");
        QCOMPARE(load(w, 1).code, 0);
        QCOMPARE(w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")}).code, 0);
        // The link goes first and then the device, so neither the name in the binding nor the
        // device behind it is left when /i runs.
        QVERIFY(QFile::remove(device));
        loop.reset();
        // Expected to be 9, not the 10 of a refused device: nothing is wrong with the choice of
        // drive, it just isn't there.
        Result r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QCOMPARE(r.code, 9);
        // The load must fail on its own account although the /i before it failed already. Its
        // message says that drive A: holds no medium, since the last /ef succeeded and the /i
        // after it did not.
        r = load(w, 2, QStringLiteral("/y/q"));
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(QStringLiteral("The diskette drive %1 is not there (No such file "
                                               "or directory): is it plugged in, and named as it "
                                               "is now? Drive A: holds no medium.")
                                        .arg(device)),
                 qPrintable(r.err));
    }

    // A drive bound to another device: the old binding is said to be replaced, and the
    // diskette in the old device, the user's, stays as it is.
    void bindingReplaced()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        const QString file = patterned(w, QStringLiteral("floppy.img"), k144);
        LoopDevice first(file);
        LoopDevice second(patterned(w, QStringLiteral("other.img"), k144));
        QVERIFY2(first.error().isEmpty() && second.error().isEmpty(),
                 qPrintable(first.error() + second.error()));
        QVERIFY2(attach(w, first.path()).code == 0, "attach");
        // Puts a known diskette on the first device. At the end it must still hold sample 1, not
        // the pattern it started with and not anything written while the binding moved.
        QCOMPARE(load(w, 1).code, 0);
        const Result r = attach(w, second.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("The binding to device:%1 was replaced; the "
                                               "diskette in the diskette drive %1 (a loop device "
                                               "over %2, 1.44 MB) was left as it is.")
                                        .arg(first.path(), file)),
                 qPrintable(r.out));
        QVERIFY(first.contents() == rawSample(1));
    }

    // What is refused before anything is written, at /attach or, for a diskette that is no
    // image's size, at the load: the device keeps its bytes, nothing is bound where /attach
    // refused, and the message names the device and says what to do.
    void refused_data()
    {
        // `how` says in what state the device is set up and `bytes` how large it is. `atLoad`
        // marks the row where /attach and the checks must succeed and only the load refuses. In
        // `message`, %device, %mount and %image stand for paths that are not known until the row
        // runs.
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("atLoad");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // 737,280 bytes are 80 x 2 x 9 sectors of 512, a real diskette size, so the binding is
        // accepted. That the image doesn't fit shows only when there is an image to write, which
        // is why this row alone is refused at the load.
        QTest::newRow("a 720 KB diskette, an image for 1.44 MB")
                << "plain" << qint64(737280) << true << 10
                << "is a 720 KB diskette (737,280 bytes), but the image %image is for a 1.44 MB "
                   "diskette (1,474,560 bytes): put in a diskette of the image's size. Nothing "
                   "was written to it.";
        // 1,048,576 bytes are 2,048 sectors, between the 720 KB and the 1.2 MB diskette. This row
        // checks the whole message with its list of sizes; the 100 MiB rows check only its
        // beginning.
        QTest::newRow("1 MiB") << "plain" << qint64(1048576) << false << 10
                               << "holds 1,048,576 bytes, which is no diskette's size (those are "
                                  "160 KB, 180 KB, 320 KB, 360 KB, 720 KB, 1.2 MB, 1.44 MB, 2.88 "
                                  "MB; a 1.44 MB diskette holds 1,474,560 bytes); nothing was "
                                  "written to it.";
        QTest::newRow("100 MiB, a USB stick's") << "plain" << qint64(104857600) << false << 10
                                                << "holds 104,857,600 bytes, which is no "
                                                   "diskette's size";
        QTest::newRow("no diskette") << "plain" << qint64(0) << false << 10
                                     << "holds no diskette: put one in; nothing was written to it.";
        QTest::newRow("write-protected")
                << "read-only" << k144 << false << 10
                << "holds a write-protected diskette (or is read-only): slide the diskette's tab "
                   "to close the hole, or put in another; nothing was written to it.";
        QTest::newRow("mounted") << "mounted" << k144 << false << 10
                                 << "is mounted at %mount: unmount it first (umount %mount); "
                                    "nothing was written to it.";
        // A mounted disk of another size (a USB stick, the system's own disk) is no diskette
        // drive: the size is said, never advice to unmount it.
        QTest::newRow("mounted, 100 MiB") << "mounted" << qint64(104857600) << false << 10
                                          << "holds 104,857,600 bytes, which is no diskette's "
                                             "size";
        QTest::newRow("held by another program")
                << "held" << k144 << false << 10
                << "is in use: another program holds it (a mount, a partition or disk tool, a "
                   "second load); end that first; nothing was written to it.";
        QTest::newRow("no block device")
                << "file" << k144 << false << 10
                << "%device is no block device: give the diskette drive's device, such as "
                   "/dev/fd0 or /dev/disk/by-id/usb-... for a USB floppy drive.";
        // The one row with code 9: a device that does not exist is a missing drive, not a wrong
        // one.
        QTest::newRow("not there") << "missing" << k144 << false << 9
                                   << "The diskette drive %device is not there (No such file or "
                                      "directory): is it plugged in, and named as it is now?";
    }

    void refused()
    {
        QFETCH(QString, how);
        QFETCH(qint64, bytes);
        QFETCH(bool, atLoad);
        QFETCH(int, code);
        QFETCH(QString, message);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        const QString file = patterned(w, QStringLiteral("floppy.img"), bytes);
        QVERIFY(!file.isEmpty());
        const QString mount = w.path(QStringLiteral("mnt"));
        // The file system is made in the backing file before the loop device is set up over it.
        // mkfs.ext2 needs -F here because the file is no block device.
        if (how == QStringLiteral("mounted"))
            QVERIFY(runTool(QStringLiteral("mkfs.ext2"),
                            {QStringLiteral("-q"), QStringLiteral("-F"), file}));
        // Stays empty for the rows "missing" and "file", which have no loop device; the uses of
        // `loop` further down test for that.
        std::unique_ptr<LoopDevice> loop;
        QString device = file;
        if (how == QStringLiteral("missing")) {
            device = w.path(QStringLiteral("nothing"));
        } else if (how != QStringLiteral("file")) {
            loop = std::make_unique<LoopDevice>(file, how == QStringLiteral("read-only"));
            QVERIFY2(loop->error().isEmpty(), qPrintable(loop->error()));
            device = loop->path();
        }
        int held = -1;
        // Set up before the mount and the open, so a QVERIFY that fails after them still releases
        // both. Locals are destroyed in reverse order: the handle is closed and the mount detached
        // first, then the loop device goes, then the World with the backing file. For rows that
        // mounted nothing, umount2 just fails and its result is ignored.
        auto release = qScopeGuard([&] {
            if (held >= 0)
                ::close(held);
            ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
        });
        if (how == QStringLiteral("mounted")) {
            QDir().mkpath(mount);
            QVERIFY(runTool(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("ext2"), device, mount}));
        }
        if (how == QStringLiteral("held")) {
            // On Linux, O_EXCL without O_CREAT claims a block device for one holder, as a mount or
            // a partition tool does. It is opened read-only, so holding it changes no bytes.
            held = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
            QVERIFY(held >= 0);
        }
        // Taken after the mount, because mounting ext2 can itself write to the superblock, and
        // that must not count as a write by the program.
        const QByteArray before = loop ? loop->contents() : QByteArray();
        message.replace(QStringLiteral("%mount"), mount)
                .replace(QStringLiteral("%device"), device)
                .replace(QStringLiteral("%image"), w.path(QStringLiteral("drives/A/medium.img")));

        Result r = attach(w, device);
        // Here the binding and the checks have to pass, and `r` is then replaced by the load's
        // result, so the comparisons of code and message below serve both kinds of row.
        if (atLoad) {
            QVERIFY2(r.code == 0, qPrintable(r.err));
            for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")})
                QCOMPARE(w.run(svdc, {command, QStringLiteral("A:")}).code, 0);
            r = load(w, 1);
            QVERIFY2(r.err.contains(QStringLiteral("put in another diskette and run the load "
                                                   "again.")),
                     qPrintable(r.err));
        } else {
            QVERIFY2(r.err.contains(QStringLiteral("Drive A: was not bound.")), qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(w.path(QStringLiteral("drives/A/.pakmule-machine"))));
        }
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // For a size that is no diskette's, the advice to unmount must be absent. The row this
        // matters for is the mounted one of 100 MiB: its size has to be judged before its mount.
        if (bytes != k144 && bytes != 737280)
            QVERIFY2(!r.err.contains(QStringLiteral("umount")), qPrintable(r.err));
        if (how != QStringLiteral("missing") && how != QStringLiteral("file"))
            QVERIFY2(r.err.contains(QStringLiteral("the diskette drive ") + device),
                     qPrintable(r.err));
        if (loop)
            QVERIFY(loop->contents() == before);
    }

    // A drive whose diskette changes size after /attach (another diskette put in) is checked
    // again at the load, whatever the binding says.
    void checkedAgainAtEachLoad()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        const QString file = patterned(w, QStringLiteral("floppy.img"), k144);
        LoopDevice loop(file);
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        QVERIFY2(attach(w, loop.path()).code == 0, "attach");
        // The backing file is cut from 1,474,560 to 1,048,576 bytes first; the loop device keeps
        // its old size until it is told to take the new one.
        QVERIFY(QFile::resize(file, 1048576) && loop.resize());
        const QByteArray before = loop.contents();
        // Makes sure the device really shows the new size, so that the refusal below can come from
        // nothing else.
        QCOMPARE(before.size(), 1048576);
        const Result r = load(w, 1);
        QCOMPARE(r.code, 10);
        QVERIFY2(r.err.contains(QStringLiteral("holds 1,048,576 bytes, which is no diskette's "
                                               "size")),
                 qPrintable(r.err));
        QVERIFY(loop.contents() == before);
    }

    // Bad sectors, as a worn diskette has them: each is tried again up to 3 times; the loader
    // names each by cylinder, head and sector, says whether a retry mended it, and ends in
    // one verdict. One that no retry mends is exit code 7, and another diskette (here: the
    // faults gone) loads at the next try.
    void badSectors_data()
    {
        // A fault is a kind, a sector counted from 0 and, for read, write and flip, how often it
        // strikes, with 0 for always. The lines name the sector as a diskette does: 2000 is 55 x
        // 36 + 20, so cylinder 55, and 20 is 18 + 2, so head 1 and, counted from 1, sector 3.
        QTest::addColumn<QString>("faults");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("met"); // a fault, and how often it was met
        // The paths are filled in by badSectors(), since no device exists yet while the rows are
        // built.
        const QString verified = QStringLiteral(
                "Verified: all 2,880 sectors of the diskette in the diskette drive %1 (a loop "
                "device over %2, 1.44 MB) read back as written, 1 of them after a retry");
        // The fault strikes twice and yet the first retry mends it: the first meeting is not
        // counted as a try of the sector. The same count gives 5 for "flip 30 0", which is one
        // meeting and then 4 tries, the first and 3 retries.
        QTest::newRow("a read that fails twice")
                << "read 20 2" << 0
                << QStringList {"Cylinder 0, head 1, sector 3: the read-back failed (Input/output "
                                "error); the 1st retry mended it"}
                << verified << "read 20=2";
        QTest::newRow("a write that fails twice")
                << "write 40 2" << 0
                << QStringList {"Cylinder 1, head 0, sector 5: the write failed (Input/output "
                                "error); the 1st retry mended it"}
                << verified << "write 40=2";
        QTest::newRow("wrong bytes twice")
                << "flip 30 2" << 0
                << QStringList {"Cylinder 0, head 1, sector 13: it read back other bytes than "
                                "were written; the 1st retry mended it"}
                << verified << "flip 30=2";
        QTest::newRow("wrong bytes always")
                << "flip 30 0" << 7
                << QStringList {"Cylinder 0, head 1, sector 13: it read back other bytes than "
                                "were written; 3 retries did not mend it"}
                << "Not verified: 1 of 2,880 sectors of the diskette in the diskette drive %1 (a "
                   "loop device over %2, 1.44 MB) did not take the diskette, each tried 4 times"
                << "flip 30=5";
        QTest::newRow("a boot sector that takes no write")
                << "write 0 0" << 7
                << QStringList {"Cylinder 0, head 0, sector 1: the write failed (Input/output "
                                "error); 3 retries did not mend it"}
                << "Not verified: 1 of 2,880 sectors"
                << "write 0=8";
        // A drive that hangs in the read-back: given up once a step has taken 10 s.
        QTest::newRow("a drive that stops answering")
                << "stall 1000 13" << 9 << QStringList()
                << "does not answer: it did not end a step (verifying cylinder 20 of 80) within "
                   "10 s; the diskette in it is not verified and may be half written."
                << "stall 1000=1";
        // Two faults in one load, one per line. Sector 2000 fails three times, the first meeting,
        // the first try and the 1st retry, so the 2nd retry mends it. The verdict then counts
        // sector 19 alone as bad.
        QTest::newRow("two bad, one mended")
                << "read 19 0\nflip 2000 3" << 7
                << QStringList {"Cylinder 0, head 1, sector 2: the read-back failed "
                                "(Input/output error); 3 retries did not mend it",
                                "Cylinder 55, head 1, sector 3: it read back other bytes than "
                                "were written; the 2nd retry mended it"}
                << "Not verified: 1 of 2,880 sectors"
                << "read 19=5";
    }

    void badSectors()
    {
        QFETCH(QString, faults);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        QFETCH(QString, verdict);
        QFETCH(QString, met);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        // Declared before the loop device over it, so that the loop device is destroyed first,
        // while its file is still there.
        FaultyDisk diskette(w.path(QStringLiteral("faulty")), k144);
        QVERIFY2(diskette.error().isEmpty(), qPrintable(diskette.error()));
        LoopDevice loop(diskette.disk());
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        QVERIFY2(attach(w, loop.path()).code == 0, "attach");
        for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")})
            QCOMPARE(w.run(svdc, {command, QStringLiteral("A:")}).code, 0);
        // Set only after the attach, /ef and /i, which have to succeed on a good diskette; what
        // the load reports is then due to the faults alone.
        QVERIFY(diskette.setFaults(faults));
        // The result is dropped on purpose: the counts compared further down are to be those of
        // the load.
        diskette.met();
        // Quiet, as Pakmule runs it: what went wrong, or right only after a retry, is told.
        QElapsedTimer clock;
        clock.start();
        Result r = load(w, 1, QStringLiteral("/y/q"));
        QCOMPARE(r.code, code);
        // A failure that came sooner would have had some other cause than the 10-second limit.
        if (code == 9)
            QVERIFY2(clock.elapsed() >= 10000, qPrintable(QString::number(clock.elapsed())));
        for (const QString &line : lines)
            QVERIFY2(r.err.contains(QStringLiteral("loaddskf: ") + line), qPrintable(r.err));
        // Only the verdicts that name the device have placeholders; arg() on a text without any
        // would print a warning.
        if (verdict.contains(QStringLiteral("%1")))
            verdict = verdict.arg(loop.path(), diskette.disk());
        // Looked for on the error stream even when the load succeeds: under /q, a diskette that
        // verified only after a retry is still worth telling.
        QVERIFY2(r.err.contains(verdict), qPrintable(r.err));
        // The writing time belongs to a verdict, good or bad. A drive that stopped answering gets
        // none, so the phrase must be missing there.
        QVERIFY2(r.err.contains(QStringLiteral("(writing took ")) == (code != 9),
                 qPrintable(r.err));
        const QStringList counted = diskette.met();
        // `met` is split at the equals sign: "flip 30=5" asks for exactly five entries "flip 30".
        // Whole entries are compared, so "read 2" would not match "read 20". Where a row sets two
        // faults, only the one named in `met` is counted.
        QCOMPARE(counted.count(met.section(u'=', 0, 0)), met.section(u'=', 1).toInt());
        if (code == 0) {
            QVERIFY(loop.contents() == rawSample(1));
            return;
        }
        // Reached with codes 7 and 9. Although the device did not take it, drive A: still holds
        // the sample, so the user has only to change the diskette and repeat the load.
        QVERIFY2(r.err.contains(QStringLiteral(" Drive A: holds the diskette \"%1\"; put in "
                                               "another diskette and run the load again.")
                                        .arg(sample(1))),
                 qPrintable(r.err));
        // The same binding and the same device go on being used, so this also shows that a failed
        // load leaves nothing behind that would block the next one.
        QVERIFY(diskette.setFaults({}));
        for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")})
            QCOMPARE(w.run(svdc, {command, QStringLiteral("A:")}).code, 0);
        r = load(w, 1, QStringLiteral("/y/q"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(loop.contents() == rawSample(1));
    }
};

// The guiless form sets up a QCoreApplication, so the test needs no display. The .moc file has to
// be included because the class with Q_OBJECT is defined in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestDiskDrive)
#include "tst_diskdrive.moc"
