// Drives bound to a real QEMU (under TCG, from the package archive): after each command of an
// Extract, the machine's floppy drive holds exactly the drive's diskette, read back through
// QEMU itself; a machine that is not running, a drive id it does not have and an image that
// another QEMU holds each fail with their own exit code and say so, the drive left as it was.
// Every way people start QEMU's monitor reaches the floppy drive; no change ever goes to a
// drive that is not a floppy drive; one machine drive serves one drive of the map; /status
// tells the diskette by its file.
#include "support_companions.h"
#include "support_machine.h"
#include "tests/support/privileges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <QJsonDocument>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace comptest;

namespace {

const QString svdc = QStringLiteral("svdc.exe");
const QString loaddskf = QStringLiteral("loaddskf.exe");

// What the drive of that name (or of that device) holds: its file, empty when it holds none.
QString inserted(Qemu &qemu, const QString &drive)
{
    // Each entry of query-block carries the drive's name in "device" and the name of its guest
    // device in "qdev". Matching either lets callers pass "fd0" as well as "flp", the latter for a
    // floppy that was started without a named -drive. An empty drive has no "inserted" object, and
    // the chain of lookups then ends in an empty string.
    for (const QJsonValue &b : qemu.qmp(QStringLiteral("query-block")).toArray()) {
        const QJsonObject o = b.toObject();
        if (o.value(QStringLiteral("device")).toString() == drive
            || o.value(QStringLiteral("qdev")).toString() == drive)
            return o.value(QStringLiteral("inserted"))
                    .toObject()
                    .value(QStringLiteral("file"))
                    .toString();
    }
    // A name the machine does not know gives this text, which can equal neither an image path nor
    // the empty string. A test that expects an empty drive therefore fails on a mistyped name
    // instead of passing.
    return QStringLiteral("<no drive ") + drive + u'>';
}

// A TCP port on the loopback address that nothing listens on just now; 0 when there is no such
// address here.
int freePort(bool v6)
{
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The structure is zeroed, so the port stays 0 in both branches. Binding to port 0 makes the
    // kernel choose an unused one.
    sockaddr_storage a {};
    socklen_t length = 0;
    if (v6) {
        auto *in = reinterpret_cast<sockaddr_in6 *>(&a);
        in->sin6_family = AF_INET6;
        in->sin6_addr = in6addr_loopback;
        length = sizeof *in;
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&a);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    int port = 0;
    // After the bind, getsockname reads back the port the kernel chose. The address family decides
    // which view of the storage holds it, and ntohs turns it into host order. If the socket, the
    // bind or the query fails, port keeps its 0.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), length) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    // Closing the socket releases the port, so that the QEMU started next can listen on it. The
    // number is free at this moment but not reserved.
    if (fd >= 0)
        close(fd);
    return port;
}

// Gives the inode number of a file, or 0 when it cannot be looked at. Two calls around a command
// tell whether the path leads to a new file or to the old one rewritten in place, which comparing
// contents cannot show.
ino_t inode(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
}

// A QMP monitor without out-of-band mode, which a QEMU here always offers on a socket: a
// stand-in on a thread of its own, serving one client after the other, with one floppy drive.
// It answers as such a monitor does: qmp_capabilities asking for "oob" is refused, as is every
// other command before capabilities are negotiated.
class PlainMonitor
{
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. When bind or listen fails no thread is started, and isValid() reports
    // just that. The thread begins in the constructor's body, when the members declared after
    // m_thread are initialised too.
    explicit PlainMonitor(const QString &path) : m_path(path)
    {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The extra byte copies the terminating null that QByteArray keeps behind its data.
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()) + 1);
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || listen(m_listener, 4) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~PlainMonitor()
    {
        // The flag is set before the shutdown, so that the loop in serve() ends whichever it meets
        // first. The shutdown wakes a thread that is blocked in accept(), which then returns an
        // error. The descriptor is closed after the join, so the thread does not use a number that
        // has been given to something else.
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    bool isValid() const { return m_thread.joinable(); }
    // Called from the test's thread while the server thread may be changing the name, hence the
    // lock and the copy returned by value.
    QString inserted() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_inserted;
    }
    // Counts the negotiations that succeeded without asking for "oob"; a refused attempt is not
    // counted. The counter is atomic, so no lock is needed to read it.
    int plainNegotiations() const { return m_plain; }

private:
    // Runs on the monitor's own thread. It takes one client, serves it until that client closes
    // its end, and then accepts the next, so a second client waits in the listen queue meanwhile.
    void serve()
    {
        while (!m_stop) {
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            // A QMP server speaks first. The empty capabilities list in the greeting is where a
            // monitor with out-of-band mode would name "oob".
            reply(fd, R"({"QMP": {"version": {}, "capabilities": []}})");
            // Negotiation belongs to one connection, so each new client starts without it, while
            // m_inserted lives on from one client to the next like the medium of a running
            // machine.
            bool negotiated = false;
            QByteArray buffer;
            char chunk[4096];
            ssize_t n;
            // One read may bring half a command or several at once. Bytes are collected in the
            // buffer and cut at each newline, and an unfinished tail waits for the next read.
            // Commands sent in one go behind qmp_capabilities are thus answered one by one, in
            // order.
            while ((n = read(fd, chunk, sizeof chunk)) > 0) {
                buffer.append(chunk, n);
                int nl;
                while ((nl = buffer.indexOf('\n')) >= 0) {
                    const QJsonObject c = QJsonDocument::fromJson(buffer.left(nl)).object();
                    buffer.remove(0, nl + 1);
                    answer(fd, c, negotiated);
                }
            }
            close(fd);
        }
    }
    // Builds one reply for one command. The negotiated flag is passed by reference because a
    // successful qmp_capabilities must count for the later commands of the same connection.
    void answer(int fd, const QJsonObject &c, bool &negotiated)
    {
        const QString execute = c.value(QStringLiteral("execute")).toString();
        const QJsonObject args = c.value(QStringLiteral("arguments")).toObject();
        QJsonObject out;
        // Puts an "error" member into the reply in place of "return", which is how a QMP client
        // tells refusal from success.
        const auto refuse = [&](const char *desc) {
            out.insert(QStringLiteral("error"),
                       QJsonObject {{QStringLiteral("class"), QStringLiteral("GenericError")},
                                    {QStringLiteral("desc"), QLatin1String(desc)}});
        };
        // Held for the whole answer, since m_inserted is read by query-block and written by eject
        // and blockdev-change-medium while the test may ask for it through inserted().
        std::lock_guard<std::mutex> guard(m_mutex);
        if (execute == QStringLiteral("qmp_capabilities")) {
            // A request that enables any capability is refused and leaves negotiated false.
            // Commands already sent behind it then fail in the next branch, so the client has to
            // negotiate plainly and send them again.
            if (args.contains(QStringLiteral("enable"))) {
                refuse("This monitor does not support Out-Of-Band (OOB)");
            } else {
                negotiated = true;
                ++m_plain;
                out.insert(QStringLiteral("return"), QJsonObject());
            }
        } else if (!negotiated) {
            refuse("Expecting capabilities negotiation with 'qmp_capabilities'");
        } else if (execute == QStringLiteral("query-block")) {
            // The drive goes by the same names, fd0 and fdd0, as the floppy drive of the QEMUs in
            // the other tests. Its "inserted" member is left out while it is empty, since the
            // absence of that member is what marks an empty drive.
            QJsonObject drive {{QStringLiteral("device"), QStringLiteral("fd0")},
                               {QStringLiteral("qdev"), QStringLiteral("fdd0")},
                               {QStringLiteral("removable"), true}};
            if (!m_inserted.isEmpty())
                drive.insert(QStringLiteral("inserted"),
                             QJsonObject {{QStringLiteral("file"), m_inserted},
                                          {QStringLiteral("ro"), true},
                                          {QStringLiteral("drv"), QStringLiteral("raw")}});
            out.insert(QStringLiteral("return"), QJsonArray {drive});
        } else if (execute == QStringLiteral("qom-get")) {
            // Whatever property is asked for, the answer is the type name "floppy", so a client
            // that checks the kind of device before a change is let through.
            out.insert(QStringLiteral("return"), QStringLiteral("floppy"));
        } else if (execute == QStringLiteral("eject")) {
            m_inserted.clear();
            out.insert(QStringLiteral("return"), QJsonObject());
        } else if (execute == QStringLiteral("blockdev-change-medium")) {
            // The name is taken over without opening the file, so a change of medium cannot fail
            // here as it can on a real QEMU.
            m_inserted = args.value(QStringLiteral("filename")).toString();
            out.insert(QStringLiteral("return"), QJsonObject());
        } else {
            refuse("The command is not found");
        }
        // The id goes back unchanged, with errors too, so that a client which sends several
        // commands at once can match each reply to its command.
        if (c.contains(QStringLiteral("id")))
            out.insert(QStringLiteral("id"), c.value(QStringLiteral("id")));
        reply(fd, QJsonDocument(out).toJson(QJsonDocument::Compact));
    }
    static void reply(int fd, const QByteArray &line)
    {
        // Each message is one compact JSON text ended by a line break, which is what separates
        // messages on the wire. The result of the write is dropped on purpose: a client that has
        // gone shows up in the reading loop of serve().
        const QByteArray text = line + "\r\n";
        (void)!write(fd, text.constData(), size_t(text.size()));
    }

    QString m_path;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    mutable std::mutex m_mutex;
    QString m_inserted;
    std::atomic<int> m_plain {0};
};

} // namespace

// Each test makes a World of its own and its own monitors, so no test relies on what another left
// behind. Where a test has a twin ending in _data, QtTest runs it once for each row of that twin.
// Two exit codes recur: 9 when the machine cannot be reached or does not answer, and 10 when it
// answers but the request is refused.
class TestMachine : public QObject
{
    Q_OBJECT

private slots:
    // The three commands of each Extract of the sample set, on a drive bound to a QEMU whose
    // first removable drive is a CD-ROM: the floppy drive is found by itself.
    void extractsIntoMachine()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        // The image lies beside the drive's medium under a fixed name. The tests compare this path
        // with what the machine reports as its inserted file.
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));

        // The binding has no "#id" part, so the attach itself must tell the floppy drive from the
        // CD-ROM drive, and the next check sees that the CD-ROM drive got nothing.
        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + qemu.socket());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(!qemu.block(QStringLiteral("cd0")).contains(QStringLiteral("inserted")));
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("The machine answers; its drive fd0 holds ") + image
                                + QStringLiteral(" (read-only), this drive's diskette")),
                 qPrintable(r.out));

        QString why;
        // Each pass ejects, inserts a blank diskette and loads a sample over it. The second and
        // third passes therefore eject a loaded diskette, where the first ejects the one that came
        // with the drive.
        for (int number = 1; number <= 3; ++number) {
            r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(qemu.block(QStringLiteral("fd0")).value(QStringLiteral("removable")).toBool());
            // An eject shows on both sides: the machine's drive has no "inserted" entry, and the
            // image file is gone from the drive's folder.
            QVERIFY(!qemu.block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
            QVERIFY(!QFileInfo::exists(image));

            r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            const QByteArray blank = qemu.readBack(QStringLiteral("fd0"), why);
            QVERIFY2(!blank.isEmpty(), qPrintable(why));
            // 1474560 bytes are a 1.44 MB diskette: 80 tracks on 2 sides with 18 sectors of 512
            // bytes each. The bytes come back through QEMU, so equality with the file shows that
            // the machine reads this very diskette.
            QCOMPARE(blank.size(), 1474560);
            QVERIFY(blank == testsupport::readFile(image));
            // In a FAT12 boot sector the eight bytes from offset 54 name the file system, padded
            // with spaces. Finding them shows that the inserted blank is formatted, not just of
            // the right size.
            QCOMPARE(blank.mid(54, 8), QByteArray("FAT12   "));

            // Taken between the insert and the load, because the load puts its file under the same
            // path and only the inode can then show that it is another one.
            const ino_t blankFile = inode(image);
            r = w.run(loaddskf, {sample(number), QStringLiteral("A:"), QStringLiteral("/y/q")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(inode(image) != blankFile); // a new file, whatever lock the old one had
            const QByteArray disk = qemu.readBack(QStringLiteral("fd0"), why);
            QVERIFY2(!disk.isEmpty(), qPrintable(why));
            // The expected bytes are computed from the sample file by modelDisk, not read from the
            // drive's image, so a load that went wrong in the image and the machine alike would
            // still be noticed.
            QVERIFY2(disk == modelDisk(testsupport::readFile(sample(number))),
                     qPrintable(QStringLiteral("diskette %1").arg(number)));
            const QJsonObject inserted = qemu.block(QStringLiteral("fd0"))
                                                 .value(QStringLiteral("inserted"))
                                                 .toObject();
            QCOMPARE(inserted.value(QStringLiteral("file")).toString(), image);
            // The machine must have the image read-only and as raw. Raw keeps QEMU from probing
            // the contents for a format, and the diskette's own bytes decide nothing.
            QCOMPARE(inserted.value(QStringLiteral("ro")).toBool(), true);
            QCOMPARE(inserted.value(QStringLiteral("drv")).toString(), QStringLiteral("raw"));
        }

        // Detached, the drive goes on alone and the machine keeps what it holds.
        r = w.run(svdc, {QStringLiteral("/detach"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The drive has just been emptied, yet the machine still reports a medium, which shows
        // that the eject did not reach it once the binding was gone.
        QVERIFY(qemu.block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.out.contains(QStringLiteral("bound to no virtual machine")), qPrintable(r.out));
    }

    // A drive whose folder is named in bytes that are no UTF-8 cannot name its image to QEMU,
    // whose commands are JSON text: that is said at once, nothing is bound, and the machine's
    // drive keeps what it held.
    void imagePathNoUtf8()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        // Its folder renamed, and its letter led there.
        const QByteArray home = QFile::encodeName(QFileInfo(medium).path());
        // The byte E4 opens a three-byte sequence in UTF-8. Here it ends the name with nothing
        // behind it, so the path cannot be decoded. It is appended to the encoded bytes, not to a
        // QString, so that it reaches the file system as it is.
        const QByteArray latin = QFile::encodeName(w.path(QStringLiteral("drives"))) + "/\xE4";
        QVERIFY(rename(home.constData(), latin.constData()) == 0);
        // Named back, so that the scratch folder, read as text, can be removed.
        struct Back
        {
            QByteArray from, to;
            // This object is declared after the World and so is destroyed before it, also when a
            // failed QVERIFY leaves the test early. The old name is back by the time the scratch
            // folder is cleared away.
            ~Back() { rename(from.constData(), to.constData()); }
        } back {latin, home};
        const QByteArray entry = QFile::encodeName(w.mapDir() + QStringLiteral("/a:"));
        // The map's entry for the letter is a symbolic link. It still points to the folder's
        // former name, and symlink() does not replace an existing entry, so the old one is removed
        // first.
        QVERIFY(unlink(entry.constData()) == 0);
        QVERIFY(symlink((latin + "/medium").constData(), entry.constData()) == 0);
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));

        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + qemu.socket());
        QCOMPARE(r.code, 10);
        QVERIFY2(r.err.contains(QStringLiteral("its path is no UTF-8 text, which QMP cannot carry; "
                                               "its drive was left as it was. Drive A: was not "
                                               "bound.")),
                 qPrintable(r.err));
        // The machine's drive was empty before the attach and must be so after it. Together with
        // the status below, this shows that the refusal changed neither side.
        QVERIFY(!qemu.block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.out.contains(QStringLiteral("bound to no virtual machine")), qPrintable(r.out));
    }

    // A drive bound without a device id follows the machine's floppy drive when the machine is
    // started again with its drives named otherwise.
    void followsRestartedMachine()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QString socket = w.path(QStringLiteral("vm.qmp"));
        auto qemu = std::make_unique<Qemu>(socket, Qemu::cdAndFloppy());
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + socket);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The first machine has to end before the assignment below. make_unique starts the new
        // QEMU on the same socket path before the unique_ptr destroys the old object.
        qemu->stop();
        // Now the CD-ROM drive has the floppy's old names, and the floppy drive new ones.
        qemu = std::make_unique<Qemu>(
                socket,
                QStringList {QStringLiteral("-drive"), QStringLiteral("if=none,id=fdA"),
                             QStringLiteral("-device"), QStringLiteral("floppy,drive=fdA,id=fddA"),
                             QStringLiteral("-drive"), QStringLiteral("if=none,id=fd0,media=cdrom"),
                             QStringLiteral("-device"),
                             QStringLiteral("ide-cd,drive=fd0,id=cdrom")});
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(qemu->block(QStringLiteral("fdA"))
                         .value(QStringLiteral("inserted"))
                         .toObject()
                         .value(QStringLiteral("file"))
                         .toString(),
                 image);
        // The name fd0 now belongs to the CD-ROM drive. A load that trusted the name remembered
        // from the attach would have put the diskette there.
        QVERIFY(!qemu->block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
        // The binding names the drive as this run of the machine has it.
        const QByteArray kept
                = readFile(QFileInfo(medium).path() + QStringLiteral("/.pakmule-machine"));
        QVERIFY2(kept.contains("found=fdA fddA")
                         && kept.contains(" pid:" + QByteArray::number(qemu->pid()) + ':'),
                 kept.constData());
    }

    // A restart gives the floppy drive's old names to a CD-ROM drive that holds a disc: the
    // next eject goes to the floppy drive, found anew, and never to the CD, which stays in. A
    // drive that the binding names itself, now a CD-ROM drive, takes no change at all.
    void cdTakesTheFloppysNames_data()
    {
        // An empty "bound" leaves the search to the attach, so the command may look for the floppy
        // drive again and must succeed. With "#fd0" the user has named the drive, and no other may
        // take its place: the expected code is 10.
        QTest::addColumn<QString>("bound");
        QTest::addColumn<QString>("cdDrive");
        QTest::addColumn<QString>("cdDevice");
        QTest::addColumn<int>("code");
        QTest::newRow("the floppy's device id") << ""
                                                << "cd0"
                                                << "fdd0" << 0;
        QTest::newRow("its drive id and device id") << ""
                                                    << "fd0"
                                                    << "fdd0" << 0;
        QTest::newRow("the drive id the binding names") << "#fd0"
                                                        << "fd0"
                                                        << "fdd0" << 10;
    }
    void cdTakesTheFloppysNames()
    {
        QFETCH(QString, bound);
        QFETCH(QString, cdDrive);
        QFETCH(QString, cdDevice);
        QFETCH(int, code);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QString socket = w.path(QStringLiteral("vm.qmp"));
        auto qemu = std::make_unique<Qemu>(socket, Qemu::cdAndFloppy());
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + socket + bound);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        qemu->stop();
        // A copy under another name gives the CD-ROM drive a medium of its own. The path reported
        // by the machine then tells the disc from the diskette, though their bytes are equal.
        const QString disc = w.path(QStringLiteral("disc.iso"));
        QVERIFY(QFile::copy(image, disc));
        qemu = std::make_unique<Qemu>(
                socket,
                QStringList {
                        QStringLiteral("-drive"),
                        QStringLiteral("if=none,id=%1,media=cdrom,format=raw,readonly=on,file=")
                                        .arg(cdDrive)
                                + disc,
                        QStringLiteral("-device"),
                        QStringLiteral("ide-cd,drive=%1,id=%2").arg(cdDrive, cdDevice),
                        QStringLiteral("-drive"), QStringLiteral("if=none,id=fdA"),
                        QStringLiteral("-device"), QStringLiteral("floppy,drive=fdA,id=fddA")});
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        // The restarted machine has an empty floppy drive, so the test puts the drive's own
        // diskette back into it. Without this the eject below would have nothing to take out, and
        // the check for an empty fdA would prove nothing. QMP answers a successful change with an
        // empty object.
        QVERIFY(qemu->qmp(QStringLiteral("blockdev-change-medium"),
                          {{QStringLiteral("id"), QStringLiteral("fddA")},
                           {QStringLiteral("filename"), image},
                           {QStringLiteral("format"), QStringLiteral("raw")},
                           {QStringLiteral("read-only-mode"), QStringLiteral("read-only")}})
                        .toObject()
                        .isEmpty());

        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == code, qPrintable(r.err));
        // Checked before the two outcomes part, since the disc must stay in whether the eject
        // succeeds or is refused.
        QCOMPARE(inserted(*qemu, cdDrive), disc);
        if (code != 0) {
            QVERIFY2(r.err.contains(QStringLiteral("The drive \"fd0\" of QEMU at ") + socket
                                    + QStringLiteral(" is no floppy drive (its device is ide-cd)")),
                     qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("Drive A: was left as it was.")),
                     qPrintable(r.err));
            // A refused eject must leave both sides alone: the image is still in the drive's
            // folder and the machine's floppy drive still holds it.
            QVERIFY(QFileInfo::exists(image));
            QCOMPARE(inserted(*qemu, QStringLiteral("fdA")), image);
            return;
        }
        QVERIFY(!QFileInfo::exists(image));
        QCOMPARE(inserted(*qemu, QStringLiteral("fdA")), QString());
        // The floppy drive found anew is kept: the next commands go to it.
        QVERIFY(readFile(QFileInfo(medium).path() + QStringLiteral("/.pakmule-machine"))
                        .contains("found=fdA fddA"));
        // These commands use the drive that the eject found. The disc is looked at once more at
        // the end, in case an insert or a load went to the CD-ROM drive instead.
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(inserted(*qemu, QStringLiteral("fdA")), image);
        QCOMPARE(inserted(*qemu, cdDrive), disc);
    }

    // The ways people start QEMU, each a row of QEMU's own command line: the drive is bound,
    // loaded, looked at and emptied through the monitor the row gives. %S stands for that
    // monitor's socket, %P for a free TCP port, %I for a diskette image of the machine's own.
    void startForms_data()
    {
        QTest::addColumn<QStringList>("qemu");
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("floppy"); // the drive, by its name or its device
        QTest::addColumn<QString>("socket"); // the file name of %S
        QTest::addColumn<bool>("warns"); // of a 2.88 MB drive
        // The socket name comes last because it has a default, so the order of the arguments
        // differs from that of the columns; the stream inside puts "socket" before "warns" again.
        const auto row = [](const char *name, const QString &qemu, const char *binding,
                            const char *floppy, bool warns, const char *socket = "vm.qmp") {
            // The command line is cut at every space and empty parts are kept. An argument cannot
            // contain a space, and two spaces in a row would hand QEMU an empty argument. That is
            // why the floppy text, which ends in a space, is trimmed in the rows that append qmp,
            // which begins with one.
            QTest::newRow(name) << qemu.split(u' ') << binding << floppy << socket << warns;
        };
        const QString qmp = QStringLiteral(" -qmp unix:%S,server=on,wait=off");
        const QString floppy = QStringLiteral(
                "-drive if=none,id=fd0 -device floppy,drive=fd0,id=fdd0,drive-type=144 ");
        const QString chardev = QStringLiteral("-chardev socket,id=m0,path=%S,server=on,wait=off ");
        row("README's form", "-drive if=floppy,id=fd0 -global isa-fdc.fallback=144" + qmp,
            "qemu:%S", "fd0", false);
        row("-fda", "-fda %I" + qmp, "qemu:%S", "floppy0", false);
        // Two rows expect the warning, this one and "-device floppy without a drive". Both neither
        // set a 1.44 MB type, by drive-type=144 or by isa-fdc.fallback=144, nor start with a
        // 1474560-byte image from which QEMU could pick it.
        row("-drive if=floppy without an id, a 2.88 MB drive", "-drive if=floppy" + qmp, "qemu:%S",
            "floppy0", true);
        // No -drive gives this floppy a name of its own, so the test looks it up by its device id,
        // flp, which inserted() finds in "qdev".
        row("-blockdev and -device floppy",
            "-blockdev driver=file,node-name=f0,filename=%I,read-only=on "
            "-device floppy,drive=f0,id=flp,drive-type=144"
                    + qmp,
            "qemu:%S", "flp", false);
        row("-device floppy without a drive", "-device floppy,id=flp" + qmp, "qemu:%S#flp", "flp",
            true);
        row("-chardev socket and -mon mode=control",
            floppy + chardev + "-mon chardev=m0,mode=control", "qemu:%S", "fd0", false);
        row("-mon pretty=on", floppy + chardev + "-mon chardev=m0,mode=control,pretty=on",
            "qemu:%S#fdd0", "fd0", false);
        row("-qmp-pretty", floppy + "-qmp-pretty unix:%S,server=on,wait=off", "qemu:%S", "fd0",
            false);
        row("server=on, waiting for its first client", floppy + "-qmp unix:%S,server=on", "qemu:%S",
            "fd0", false);
        row("a relative socket path", floppy.trimmed() + qmp, "qemu:vm.qmp", "fd0", false);
        row("QEMU's own form, unix:PATH", floppy.trimmed() + qmp, "qemu:unix:%S", "fd0", false);
        row("a socket path with #", floppy.trimmed() + qmp, "qemu:%S", "fd0", false, "vm#1.qmp");
        // The binding can be read in two ways: as the socket "vm#fd0", or as the socket "vm" with
        // the drive fd0. The socket that exists is the first. The next row adds a real device id
        // behind such a path, so that the text ends in "vm#fd0#fdd0".
        row("a socket path with # that could be an id", floppy.trimmed() + qmp, "qemu:%S", "fd0",
            false, "vm#fd0");
        row("a socket path with #, and a device", floppy.trimmed() + qmp, "qemu:%S#fdd0", "fd0",
            false, "vm#fd0");
        row("QMP over TCP, IPv4", floppy + "-qmp tcp:127.0.0.1:%P,server=on,wait=off",
            "qemu:tcp:127.0.0.1:%P", "fd0", false);
        row("QMP over TCP, localhost", floppy + "-qmp tcp:localhost:%P,server=on,wait=off",
            "qemu:tcp:localhost:%P#fd0", "fd0", false);
    }
    void startForms()
    {
        QFETCH(QStringList, qemu);
        QFETCH(QString, binding);
        QFETCH(QString, floppy);
        QFETCH(QString, socket);
        QFETCH(bool, warns);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        // The row's monitor gets a folder of its own, and the attach is run from there, which is
        // what makes the relative binding "qemu:vm.qmp" lead to it. The later commands run
        // elsewhere and rely on the path that was kept.
        const QString folder = w.path(QStringLiteral("vm"));
        QVERIFY(QDir().mkpath(folder));
        const QString own = folder + u'/' + socket;
        const QString disk = w.path(QStringLiteral("own.img"));
        QVERIFY(writeFile(disk, QByteArray(1474560, '\0')));
        const int port = freePort(false);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%S"), own)
                    .replace(QStringLiteral("%P"), QString::number(port))
                    .replace(QStringLiteral("%I"), disk);
        };
        for (QString &arg : qemu)
            arg = fill(arg);
        binding = fill(binding);
        // QStringList::contains compares whole arguments, so this is true just for the row whose
        // argument ends at "server=on". Rows with ",wait=off" behind it do not match.
        const bool waits
                = qemu.contains(QStringLiteral("unix:") + own + QStringLiteral(",server=on"));
        // The test's own monitor beside the row's, to look at the machine.
        testsupport::QemuOptions options;
        // A QEMU that waits for the first client of a monitor does not get as far as answering on
        // another. Waiting for the test's own monitor here would hang until the attach connects,
        // so this row skips the wait and catches up after the attach.
        options.waitUntilReady = !waits;
        Qemu machine(w.path(QStringLiteral("test.qmp")), qemu, options);
        QVERIFY2(waits || machine.error().isEmpty(), qPrintable(machine.error()));
        // The socket file may appear a little after QEMU has been started, above all in the row
        // that skips the wait. A TCP monitor leaves no file to look for.
        if (!qemu.join(u' ').contains(QStringLiteral("tcp:")))
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(own), 20000);

        Result r = attach(w, QStringLiteral("A:"), binding, RunOptions {folder, {}});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The attach was the first client, so the waiting machine can now go on starting. For the
        // other rows the machine was ready before.
        QVERIFY(machine.waitUntilReady(20000));
        QCOMPARE(r.err.contains(QStringLiteral("is of the 2.88 MB type")), warns);
        QCOMPARE(inserted(machine, floppy), image);
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(inserted(machine, floppy), image);
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Kept as an absolute path, whatever folder the commands run in.
        QString kept = binding;
        if (!kept.startsWith(QStringLiteral("qemu:tcp:"))) {
            const QString named = binding.contains(own) ? own : socket;
            kept = QStringLiteral("qemu:") + own
                    + binding.mid(binding.lastIndexOf(named) + named.size());
        }
        QVERIFY2(r.out.contains(QStringLiteral("It is bound to ") + kept + QStringLiteral(".")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("(read-only), this drive's diskette.")),
                 qPrintable(r.out));
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(inserted(machine, floppy), QString());
    }

    // One machine drive is the floppy drive of one drive of the map: a second drive bound to it,
    // by whatever name, is refused and changes nothing, so that neither drive's Extract takes
    // the other's diskette out of the machine.
    void twoDrivesOneMachine_data()
    {
        // %S is the socket of the machine that drive A: is bound to, %P its TCP port and %O the
        // socket of a second machine. The last row is the counter-check: the names of its drives
        // are the same, but the machine is another, so the binding must succeed.
        QTest::addColumn<QString>("binding");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<int>("code");
        QTest::newRow("the same text") << "qemu:%S" << false << 10;
        QTest::newRow("a relative socket path") << "qemu:vm.qmp" << true << 10;
        QTest::newRow("the drive's id") << "qemu:%S#fd0" << false << 10;
        QTest::newRow("its device's id") << "qemu:%S#fdd0" << false << 10;
        QTest::newRow("its TCP address") << "qemu:tcp:127.0.0.1:%P" << false << 10;
        QTest::newRow("another machine's drive") << "qemu:%O" << false << 0;
    }
    void twoDrivesOneMachine()
    {
        QFETCH(QString, binding);
        QFETCH(bool, relative);
        QFETCH(int, code);
        World w;
        const QString a = w.createDrive(QStringLiteral("A"));
        const QString b = w.createDrive(QStringLiteral("B"));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const QString aImage = QFileInfo(a).path() + QStringLiteral("/medium.img");
        const QString bImage = QFileInfo(b).path() + QStringLiteral("/medium.img");
        const int port = freePort(false);
        const QString socket = w.path(QStringLiteral("vm.qmp"));
        // This machine has two QMP monitors, one on the socket and one over TCP. That lets a row
        // reach the same floppy drive by an address that shares no text with the first binding.
        Qemu qemu(socket,
                  Qemu::cdAndFloppy()
                          + QStringList {
                                  QStringLiteral("-qmp"),
                                  QStringLiteral("tcp:127.0.0.1:%1,server=on,wait=off").arg(port)});
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        const QString otherSocket = w.path(QStringLiteral("other.qmp"));
        Qemu other(otherSocket, Qemu::cdAndFloppy());
        QVERIFY2(other.error().isEmpty(), qPrintable(other.error()));
        binding.replace(QStringLiteral("%S"), socket)
                .replace(QStringLiteral("%P"), QString::number(port))
                .replace(QStringLiteral("%O"), otherSocket);

        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + socket);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(loaddskf, {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Taken just before the second attach, so that any file written into B's folder by a
        // refused binding would show in the comparison below.
        const auto before = snapshot(QFileInfo(b).path());
        r = attach(w, QStringLiteral("B:"), binding,
                   RunOptions {relative ? w.root() : QString(), {}});
        QVERIFY2(r.code == code, qPrintable(r.err));
        // Holds for each row: binding B:, whether refused or granted to the other machine, must
        // not take A's diskette out.
        QCOMPARE(inserted(qemu, QStringLiteral("fd0")), aImage);
        if (code == 0) {
            QCOMPARE(inserted(other, QStringLiteral("fd0")), bImage);
            return;
        }
        // The refusal must name the drive that holds the machine drive already, the binding it
        // has, and the command that would free it, so the message is checked in its three parts.
        QVERIFY2(r.err.contains(QStringLiteral("The drive fd0 of QEMU at "))
                         && r.err.contains(QStringLiteral(" is the floppy drive of drive A: "
                                                          "already (qemu:")
                                           + socket + QStringLiteral(")"))
                         && r.err.contains(QStringLiteral("(svdc.exe /detach A:). Drive B: was "
                                                          "not bound.")),
                 qPrintable(r.err));
        QCOMPARE(snapshot(QFileInfo(b).path()), before);
        // A's eject still empties A's diskette only.
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("B:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(inserted(qemu, QStringLiteral("fd0")), aImage);
    }

    // A drive bound anew to another machine: the old binding is said to be replaced, and the
    // old machine lets go of this drive's diskette where it answers; a diskette that the user
    // put into it since stays.
    void bindingReplaced_data()
    {
        // The message is what must follow "The binding to qemu:" and the first socket's path. The
        // last row leaves it empty because there the test checks instead that no replacement is
        // reported at all.
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("message");
        QTest::newRow("the old machine answers")
                << "answers"
                << "was replaced; the diskette of drive A: was ejected from its drive fd0.";
        QTest::newRow("the old machine holds another diskette")
                << "other"
                << "was replaced; its drive fd0 holds ";
        QTest::newRow("the old machine has ended")
                << "ended"
                << "was replaced; that machine may still hold a diskette of this drive: The "
                   "virtual machine does not answer: nothing listens on ";
        // Reached anew by its TCP address: the same machine drive, which keeps the diskette.
        QTest::newRow("the same machine drive by another name") << "same"
                                                                << "";
    }
    void bindingReplaced()
    {
        QFETCH(QString, old);
        QFETCH(QString, message);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QString first = w.path(QStringLiteral("first.qmp"));
        const QString second = w.path(QStringLiteral("second.qmp"));
        const int port = freePort(false);
        // The first machine also listens on TCP, which the row "same" uses to bind the drive again
        // to the very same floppy drive under another address.
        Qemu one(first,
                 Qemu::cdAndFloppy()
                         + QStringList {
                                 QStringLiteral("-qmp"),
                                 QStringLiteral("tcp:127.0.0.1:%1,server=on,wait=off").arg(port)});
        Qemu two(second, Qemu::cdAndFloppy());
        QVERIFY2(one.error().isEmpty() && two.error().isEmpty(),
                 qPrintable(one.error() + two.error()));
        const QString loaded = attachAndLoad(w, one);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        Result r;
        const QString own = w.path(QStringLiteral("own.img"));
        // Stands for a user who changes the diskette behind the drive's back: the machine now
        // holds own.img, which the old binding has no claim to and must not eject.
        if (old == "other") {
            QVERIFY(writeFile(own, QByteArray(1474560, '\0')));
            QVERIFY(one.qmp(QStringLiteral("blockdev-change-medium"),
                            {{QStringLiteral("id"), QStringLiteral("fdd0")},
                             {QStringLiteral("filename"), own},
                             {QStringLiteral("format"), QStringLiteral("raw")}})
                            .toObject()
                            .isEmpty());
        }
        // The machine is killed, not stopped. Its socket file stays behind, so the expected
        // message says that nothing listens there, not that nothing is there.
        if (old == "ended")
            one.kill();

        if (old == "same") {
            r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:tcp:127.0.0.1:%1").arg(port));
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY2(!(r.out + r.err).contains(QStringLiteral("was replaced")),
                     qPrintable(r.out + r.err));
            // Were this taken for a change of machine, letting go of the old binding would eject
            // the diskette that the new one had just put in.
            QCOMPARE(inserted(one, QStringLiteral("fd0")), image);
            return;
        }
        r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + second);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2((r.out + r.err)
                         .contains(QStringLiteral("The binding to qemu:") + first + u' ' + message),
                 qPrintable(r.out + r.err));
        // The new machine must have the diskette whatever became of the old one, even when that
        // one could not be asked to let go.
        QCOMPARE(inserted(two, QStringLiteral("fd0")), image);
        if (old == "answers")
            QCOMPARE(inserted(one, QStringLiteral("fd0")), QString());
        if (old == "other")
            QCOMPARE(inserted(one, QStringLiteral("fd0")), own);
    }

    // After a load whose diskette the machine did not take (here: a QEMU in a mount namespace
    // of its own, which no longer sees the drive's folder), the machine still holds the
    // diskette before, under the same name: /status tells it by the file itself.
    void statusAfterRefusedInsert()
    {
        if (geteuid() != 0)
            QSKIP("a mount namespace for QEMU needs root");
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString home = QFileInfo(medium).path();
        const QString image = home + QStringLiteral("/medium.img");
        testsupport::QemuOptions options;
        // Private propagation keeps mounts made inside QEMU's namespace from showing outside it.
        // The test can then hide the folder from QEMU while the commands go on seeing it.
        options.wrapper = {testsupport::tool(QStringLiteral("unshare")), QStringLiteral("--mount"),
                           QStringLiteral("--propagation"), QStringLiteral("private")};
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy(), options);
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        const QString loaded = attachAndLoad(w, qemu);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        Result r;
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.out.contains(QStringLiteral("(read-only), this drive's diskette.")),
                 qPrintable(r.out));

        QProcess hide;
        // Enters QEMU's mount namespace and mounts an empty tmpfs over the drive's folder. QEMU
        // can no longer open the image by its path, but the file it already has open stays
        // readable.
        hide.start(testsupport::tool(QStringLiteral("nsenter")),
                   {QStringLiteral("--target"), QString::number(qemu.pid()),
                    QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("mount"),
                    QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("none"), home});
        QVERIFY(hide.waitForFinished(10000));
        QVERIFY2(hide.exitCode() == 0, hide.readAllStandardError().constData());
        // The drive writes its new diskette as usual, and then the machine cannot open it. The
        // code is 10, not 9, because QEMU did answer.
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, 10);
        QVERIFY2(r.err.contains(QStringLiteral("did not take the diskette ") + image),
                 qPrintable(r.err));
        QCOMPARE(inserted(qemu, QStringLiteral("fd0")), image);
        QString why;
        // The path reported is the same for the old diskette and the new one. The contents settle
        // it: the machine still reads sample 1, while the drive now holds sample 2.
        QCOMPARE(qemu.readBack(QStringLiteral("fd0"), why),
                 modelDisk(testsupport::readFile(sample(1))));

        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("its drive fd0 holds ") + image
                                + QStringLiteral(" (read-only), an older diskette of this drive, "
                                                 "not the one the drive holds now")),
                 qPrintable(r.out));
    }

    // QEMU ends between the commands of an Extract: the insert and the load that follow fail as
    // the machine's failures, naming it, never as a missing drive (the drive holds no medium
    // because the machine could not take one).
    void machineEndsBetweenCommands()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        const QString loaded = attachAndLoad(w, qemu);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        Result r;
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The machine ends while the drive is empty. Neither the insert nor the load can then
        // bring the diskette to it, and both must report this with code 9.
        qemu.kill();
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QCOMPARE(r.code, 9);
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(QStringLiteral("The virtual machine does not answer: nothing "
                                               "listens on ")
                                + qemu.socket()
                                + QStringLiteral(" (QEMU has ended). Drive A: holds no medium.")),
                 qPrintable(r.err));
    }

    // A socket that cannot be QEMU's QMP socket, or that this user may not use: each says what
    // it is, and nothing is bound.
    void unreachable_data()
    {
        // In the messages %S stands for the path of the socket and %U for the name of its owner.
        // Both are known only when the test runs.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("a regular file")
                << "file"
                << "The virtual machine cannot be reached: %S is no socket but a regular file";
        QTest::newRow("a folder")
                << "folder"
                << "The virtual machine cannot be reached: %S is no socket but a folder";
        QTest::newRow("QEMU's human monitor")
                << "monitor"
                << "The virtual machine cannot be reached: %S is QEMU's human monitor (-monitor), "
                   "not its QMP socket, and Pakmule speaks QMP: start QEMU with -qmp unix:PATH";
        QTest::newRow("no right to the socket")
                << "denied"
                << "The virtual machine cannot be reached: no right to use the socket %S (it "
                   "belongs to %U, mode 0000)";
    }
    void unreachable()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        QString path = w.path(QStringLiteral("vm.qmp"));
        std::unique_ptr<Qemu> qemu;
        RunOptions options;
        if (what == "file") {
            QVERIFY(writeFile(path, "not a socket"));
        } else if (what == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
            // A monitor beside the test's own: a human one, or a QMP socket of its own.
            const QString other = w.path(QStringLiteral("other.sock"));
            // The test's own QMP socket stays at vm.qmp, so error() can tell whether the machine
            // came up. The path under test becomes the second monitor, which is the human one or,
            // for "denied", one whose mode is then taken away.
            qemu = std::make_unique<Qemu>(
                    path,
                    Qemu::cdAndFloppy()
                            + QStringList {what == "monitor" ? QStringLiteral("-monitor")
                                                             : QStringLiteral("-qmp"),
                                           QStringLiteral("unix:") + other
                                                   + QStringLiteral(",server=on,wait=off")});
            QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
            path = other;
        }
        if (what == "denied") {
            // On Linux, connecting to a Unix socket needs write permission on its file. Mode 0
            // takes that from the owner too, though not from the superuser.
            QVERIFY(chmod(QFile::encodeName(path).constData(), 0) == 0);
            // The superuser may use any socket: it runs without that right, and the socket's
            // owner is then named as the system shows it to such a program.
            QString owner = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
            if (geteuid() == 0) {
                options.wrapper = testsupport::withoutPrivileges();
                QProcess stat;
                // Asks for the owner's name with the same wrapper that the attach will use, since
                // a user namespace can show another name than the one seen out here. The exit code
                // LaunchNotPossible means that the wrapper could not be set up, and the case is
                // skipped, not failed.
                stat.start(options.wrapper[0],
                           options.wrapper.mid(1)
                                   + QStringList {QStringLiteral("stat"), QStringLiteral("-c"),
                                                  QStringLiteral("%U"), path});
                QVERIFY(stat.waitForFinished(30000));
                if (stat.exitCode() == testsupport::LaunchNotPossible)
                    QSKIP("no user namespace here to drop the superuser's rights in");
                QCOMPARE(stat.exitCode(), 0);
                owner = QString::fromLocal8Bit(stat.readAllStandardOutput()).trimmed();
            }
            message.replace(QStringLiteral("%U"), owner);
        }
        message.replace(QStringLiteral("%S"), path);
        // The folder's state is compared after the attach, so an unreachable socket must leave no
        // trace of a binding in it.
        const auto before = snapshot(QFileInfo(medium).path());
        const Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + path, options);
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was not bound.")), qPrintable(r.err));
        QCOMPARE(snapshot(QFileInfo(medium).path()), before);
    }

    // A monitor that has no out-of-band mode gets the plain negotiation and the commands sent
    // behind the first one again: every command of an Extract does as on a QEMU.
    void withoutOutOfBand()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        PlainMonitor monitor(w.path(QStringLiteral("plain.qmp")));
        QVERIFY(monitor.isValid());
        Result r = attach(w, QStringLiteral("A:"),
                          QStringLiteral("qemu:") + w.path(QStringLiteral("plain.qmp")));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The attach alone already hands the diskette over. The same path is expected after the
        // insert and after the load.
        QCOMPARE(monitor.inserted(), image);
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(monitor.inserted().isEmpty());
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(monitor.inserted(), image);
        r = w.run(loaddskf, {sample(3), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(monitor.inserted(), image);
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.out.contains(QStringLiteral("this drive's diskette")), qPrintable(r.out));
        // Five commands ran: the attach, /ef, /i, the load and /status. Each is a connection of
        // its own that must negotiate plainly once. A higher count would mean needless
        // negotiation, a lower one a command that did not reach the monitor.
        QCOMPARE(monitor.plainNegotiations(), 5);
    }

    // What stops a bound drive, each before the drive changes: exit code 9 for a machine that
    // does not answer, 10 for one that refuses, and a message that says which.
    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The first two rows differ in the socket file alone: left behind by a killed machine, or
        // removed by one that was stopped. The third has a running machine that answers, hence 10
        // in place of 9.
        QTest::newRow("machine not running")
                << "stopped" << 9 << "The virtual machine does not answer: nothing listens on";
        QTest::newRow("machine gone, socket removed")
                << "gone" << 9 << "The virtual machine does not answer: nothing is at";
        QTest::newRow("drive id the machine does not have")
                << "otherid" << 10
                << "has no drive with the id \"fd0\" (its removable drives: "
                   "cd0, fdA)";
    }

    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(int, code);
        QFETCH(QString, message);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString socket = w.path(QStringLiteral("vm.qmp"));
        std::unique_ptr<Qemu> qemu = std::make_unique<Qemu>(socket, Qemu::cdAndFloppy());
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        // The drive is named with "#fd0". A binding without an id would look for the floppy drive
        // anew after the restart and find fdA, and the row "otherid" would then not fail.
        Result r = attach(w, QStringLiteral("A:"),
                          QStringLiteral("qemu:") + socket + QStringLiteral("#fd0"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(loaddskf, {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        if (situation == "stopped") {
            qemu->kill();
            // Confirms the ground on which this row stands: kill() leaves the socket file in
            // place, whereas stop() in the other branch must have removed it.
            QVERIFY(QFileInfo::exists(socket));
        } else {
            qemu->stop();
            QVERIFY(!QFileInfo::exists(socket));
        }
        if (situation == "otherid") {
            // The machine started again, its floppy drive under another id.
            QStringList drives = Qemu::cdAndFloppy();
            // Renames the drive and the device's reference to it together, since QEMU would not
            // start with a device that points to an unknown drive. The device's own id "fdd0" does
            // not contain the text "fd0" behind "id=", so it stays as it is.
            drives.replaceInStrings(QStringLiteral("id=fd0"), QStringLiteral("id=fdA"));
            drives.replaceInStrings(QStringLiteral("drive=fd0"), QStringLiteral("drive=fdA"));
            qemu = std::make_unique<Qemu>(socket, drives);
            QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        }

        // Covers the whole scratch folder, and is taken after the machine was stopped or started
        // again, so that a difference later can come only from the commands under test.
        const auto before = snapshot(w.root());
        const QList<QStringList> commands {
                {QStringLiteral("/ef"), QStringLiteral("A:")},
                {QStringLiteral("/i"), QStringLiteral("A:")},
                {QStringLiteral("/status"), QStringLiteral("A:")},
        };
        // The commands run one after the other on the same drive. Each one starts from the loaded
        // diskette, because the failure before it must have changed nothing.
        for (const QStringList &args : commands) {
            r = w.run(svdc, args);
            QVERIFY2(r.code == code, qPrintable(args.join(u' ') + u' ' + r.err));
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        }
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was left as it was.")), qPrintable(r.err));
        // The names are compared first, so that a file added or removed is reported as such before
        // the contents are compared.
        QCOMPARE(snapshot(w.root()).keys(), before.keys());
        QCOMPARE(snapshot(w.root()), before);

        // Once detached, the drive works alone again.
        QCOMPARE(w.run(svdc, {QStringLiteral("/detach"), QStringLiteral("A:")}).code, 0);
        QCOMPARE(w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")}).code,
                 0);
    }

    // A drive id that the machine does not have, and a floppy drive whose image another QEMU
    // holds open for writing: /attach says what QEMU said and binds nothing.
    void attachRefused_data()
    {
        QTest::addColumn<QString>("situation");
        // Each text must occur in the error output, in any order. The surrounding words, such as
        // the socket's path, differ from run to run and are left out.
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("wrong device id")
                << "wrongid" << QStringList {QStringLiteral("has no drive with the id \"fd9\"")};
        QTest::newRow("image locked by another QEMU")
                << "locked"
                << QStringList {QStringLiteral("did not take the diskette"),
                                QStringLiteral("Failed to get shared \"write\" lock"),
                                QStringLiteral("its drive was left empty")};
        QTest::newRow("no floppy drive")
                << "nofloppy" << QStringList {QStringLiteral("has no floppy drive")};
        QTest::newRow("a CD-ROM drive named")
                << "cd"
                << QStringList {QStringLiteral("The drive \"cd0\" of QEMU at "),
                                QStringLiteral("is no floppy drive (its device is ide-cd)")};
    }

    void attachRefused()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, messages);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        // The first four arguments are the -drive and -device pair of the CD-ROM drive. Without
        // the rest, the machine has a removable drive but no floppy.
        const QStringList drives
                = situation == "nofloppy" ? Qemu::cdAndFloppy().mid(0, 4) : Qemu::cdAndFloppy();
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), drives);
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        std::unique_ptr<Qemu> holder;
        // The holder opens the image without read-only, which takes QEMU's write lock on the file.
        // The bound machine cannot then open it, not even for reading alone.
        if (situation == "locked") {
            // The user's second machine has the drive's image as its writable floppy.
            holder = std::make_unique<Qemu>(
                    w.path(QStringLiteral("other.qmp")),
                    QStringList {QStringLiteral("-drive"),
                                 QStringLiteral("if=floppy,format=raw,file=") + image});
            QVERIFY2(holder->error().isEmpty(), qPrintable(holder->error()));
            // The bound machine held a diskette before.
            const QString old = w.path(QStringLiteral("old.img"));
            QVERIFY(writeFile(old, QByteArray(1474560, '\0')));
            QVERIFY(qemu.qmp(QStringLiteral("blockdev-change-medium"),
                             {{QStringLiteral("id"), QStringLiteral("fdd0")},
                              {QStringLiteral("filename"), old},
                              {QStringLiteral("format"), QStringLiteral("raw")}})
                            .toObject()
                            .isEmpty());
        }
        // With no "#id" the attach searches by itself, as it must for "nofloppy" and "locked". The
        // other two rows name a drive: fd9, which does not exist, and cd0, which does but is a
        // CD-ROM drive.
        const QString binding = QStringLiteral("qemu:") + qemu.socket()
                + (situation == "wrongid"      ? QStringLiteral("#fd9")
                           : situation == "cd" ? QStringLiteral("#cd0")
                                               : QString());
        // Taken after the second machine has started and old.img is written, so that these do not
        // count as changes made by the attach.
        const auto before = snapshot(w.root());
        const Result r = attach(w, QStringLiteral("A:"), binding);
        QCOMPARE(r.code, 10);
        for (const QString &m : messages)
            QVERIFY2(r.err.contains(m), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was not bound.")), qPrintable(r.err));
        QCOMPARE(snapshot(w.root()), before);
        // The machine held old.img before the attach. That its drive is now empty matches the
        // message "its drive was left empty": the old diskette was out before the new one was
        // refused.
        if (situation == "locked")
            QVERIFY(!qemu.block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
    }
};

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestMachine)
#include "tst_machine.moc"
