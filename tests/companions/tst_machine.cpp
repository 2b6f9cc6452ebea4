// Drives bound to a real QEMU (under TCG, from the package archive): after each command of an
// Extract, the machine's floppy drive holds exactly the drive's diskette, read back through
// QEMU itself; a machine that is not running, a drive id it does not have and an image that
// another QEMU holds each fail with their own exit code and say so, the drive left as it was.
#include "support_companions.h"
#include "support_machine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <QJsonDocument>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace comptest;

namespace {

const QString svdc = QStringLiteral("svdc.exe");
const QString loaddskf = QStringLiteral("loaddskf.exe");

QString sample(int number)
{
    return sourcePath(QStringLiteral("samples/XR_S001.%1DK").arg(number));
}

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
    explicit PlainMonitor(const QString &path) : m_path(path)
    {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()) + 1);
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || listen(m_listener, 4) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~PlainMonitor()
    {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    bool isValid() const { return m_thread.joinable(); }
    QString inserted() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_inserted;
    }
    int plainNegotiations() const { return m_plain; }

private:
    void serve()
    {
        while (!m_stop) {
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            reply(fd, R"({"QMP": {"version": {}, "capabilities": []}})");
            bool negotiated = false;
            QByteArray buffer;
            char chunk[4096];
            ssize_t n;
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
    void answer(int fd, const QJsonObject &c, bool &negotiated)
    {
        const QString execute = c.value(QStringLiteral("execute")).toString();
        const QJsonObject args = c.value(QStringLiteral("arguments")).toObject();
        QJsonObject out;
        const auto refuse = [&](const char *desc) {
            out.insert(QStringLiteral("error"),
                       QJsonObject {{QStringLiteral("class"), QStringLiteral("GenericError")},
                                    {QStringLiteral("desc"), QLatin1String(desc)}});
        };
        std::lock_guard<std::mutex> guard(m_mutex);
        if (execute == QStringLiteral("qmp_capabilities")) {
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
            out.insert(QStringLiteral("return"), QStringLiteral("floppy"));
        } else if (execute == QStringLiteral("eject")) {
            m_inserted.clear();
            out.insert(QStringLiteral("return"), QJsonObject());
        } else if (execute == QStringLiteral("blockdev-change-medium")) {
            m_inserted = args.value(QStringLiteral("filename")).toString();
            out.insert(QStringLiteral("return"), QJsonObject());
        } else {
            refuse("The command is not found");
        }
        if (c.contains(QStringLiteral("id")))
            out.insert(QStringLiteral("id"), c.value(QStringLiteral("id")));
        reply(fd, QJsonDocument(out).toJson(QJsonDocument::Compact));
    }
    static void reply(int fd, const QByteArray &line)
    {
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
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));

        Result r = w.run(svdc,
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + qemu.socket()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(!qemu.block(QStringLiteral("cd0")).contains(QStringLiteral("inserted")));
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("The machine answers; its drive fd0 holds ") + image
                                + QStringLiteral(" (read-only), this drive's diskette")),
                 qPrintable(r.out));

        QString why;
        for (int number = 1; number <= 3; ++number) {
            r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(qemu.block(QStringLiteral("fd0")).value(QStringLiteral("removable")).toBool());
            QVERIFY(!qemu.block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
            QVERIFY(!QFileInfo::exists(image));

            r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            const QByteArray blank = qemu.readBack(QStringLiteral("fd0"), why);
            QVERIFY2(!blank.isEmpty(), qPrintable(why));
            QCOMPARE(blank.size(), 1474560);
            QVERIFY(blank == testsupport::readFile(image));
            QCOMPARE(blank.mid(54, 8), QByteArray("FAT12   "));

            const ino_t blankFile = inode(image);
            r = w.run(loaddskf, {sample(number), QStringLiteral("A:"), QStringLiteral("/y/q")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(inode(image) != blankFile); // a new file, whatever lock the old one had
            const QByteArray disk = qemu.readBack(QStringLiteral("fd0"), why);
            QVERIFY2(!disk.isEmpty(), qPrintable(why));
            QVERIFY2(disk == modelDisk(testsupport::readFile(sample(number))),
                     qPrintable(QStringLiteral("diskette %1").arg(number)));
            const QJsonObject inserted = qemu.block(QStringLiteral("fd0"))
                                                 .value(QStringLiteral("inserted"))
                                                 .toObject();
            QCOMPARE(inserted.value(QStringLiteral("file")).toString(), image);
            QCOMPARE(inserted.value(QStringLiteral("ro")).toBool(), true);
            QCOMPARE(inserted.value(QStringLiteral("drv")).toString(), QStringLiteral("raw"));
        }

        // Detached, the drive goes on alone and the machine keeps what it holds.
        r = w.run(svdc, {QStringLiteral("/detach"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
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
        const QByteArray latin = QFile::encodeName(w.path(QStringLiteral("drives"))) + "/\xE4";
        QVERIFY(rename(home.constData(), latin.constData()) == 0);
        // Named back, so that the scratch folder, read as text, can be removed.
        struct Back
        {
            QByteArray from, to;
            ~Back() { rename(from.constData(), to.constData()); }
        } back {latin, home};
        const QByteArray entry = QFile::encodeName(w.mapDir() + QStringLiteral("/a:"));
        QVERIFY(unlink(entry.constData()) == 0);
        QVERIFY(symlink((latin + "/medium").constData(), entry.constData()) == 0);
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));

        Result r = w.run(svdc,
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + qemu.socket()});
        QCOMPARE(r.code, 10);
        QVERIFY2(r.err.contains(QStringLiteral("its path is no UTF-8 text, which QMP cannot carry; "
                                               "its drive was left as it was. Drive A: was not "
                                               "bound.")),
                 qPrintable(r.err));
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
        Result r = w.run(svdc,
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + socket});
        QVERIFY2(r.code == 0, qPrintable(r.err));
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
        QVERIFY(!qemu->block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
    }

    // svdc /ef sends its eject to the drive found before at once: after a restart in which
    // another device took the floppy's id, that device's eject is told (exit 10, the drive left
    // as it was), the floppy drive found anew is kept, and the next /ef goes to it.
    void ejectAfterRestartWithOtherNames()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QString socket = w.path(QStringLiteral("vm.qmp"));
        auto qemu = std::make_unique<Qemu>(socket, Qemu::cdAndFloppy());
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        Result r = w.run(svdc,
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + socket});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        qemu->stop();
        const QString disc = w.path(QStringLiteral("disc.iso"));
        QVERIFY(QFile::copy(image, disc));
        // The CD-ROM drive, holding a disc, now has the floppy's old device id.
        qemu = std::make_unique<Qemu>(
                socket,
                QStringList {
                        QStringLiteral("-drive"),
                        QStringLiteral("if=none,id=cd0,media=cdrom,format=raw,readonly=on,file=")
                                + disc,
                        QStringLiteral("-device"), QStringLiteral("ide-cd,drive=cd0,id=fdd0"),
                        QStringLiteral("-drive"), QStringLiteral("if=none,id=fdA"),
                        QStringLiteral("-device"), QStringLiteral("floppy,drive=fdA,id=fddA")});
        QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        QVERIFY(qemu->block(QStringLiteral("cd0")).contains(QStringLiteral("inserted")));
        QVERIFY(qemu->qmp(QStringLiteral("blockdev-change-medium"),
                          {{QStringLiteral("id"), QStringLiteral("fddA")},
                           {QStringLiteral("filename"), image},
                           {QStringLiteral("format"), QStringLiteral("raw")},
                           {QStringLiteral("read-only-mode"), QStringLiteral("read-only")}})
                        .toObject()
                        .isEmpty());

        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QCOMPARE(r.code, 10);
        QVERIFY2(r.err.contains(QStringLiteral("The device \"fdd0\" of QEMU at ") + socket
                                + QStringLiteral(" is no longer the drive found before but took "
                                                 "the eject sent to it and ejected what it held; "
                                                 "its drive fdA holds ")
                                + image
                                + QStringLiteral(" (read-only). Drive A: was left as it was.")),
                 qPrintable(r.err));
        QVERIFY(!qemu->block(QStringLiteral("cd0")).contains(QStringLiteral("inserted")));
        QVERIFY(QFileInfo::exists(image));

        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(!qemu->block(QStringLiteral("fdA")).contains(QStringLiteral("inserted")));
        QVERIFY(!QFileInfo::exists(image));
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(qemu->block(QStringLiteral("fdA"))
                         .value(QStringLiteral("inserted"))
                         .toObject()
                         .value(QStringLiteral("file"))
                         .toString(),
                 image);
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
        Result r = w.run(svdc,
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + w.path(QStringLiteral("plain.qmp"))});
        QVERIFY2(r.code == 0, qPrintable(r.err));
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
        QCOMPARE(monitor.plainNegotiations(), 5);
    }

    // What stops a bound drive, each before the drive changes: exit code 9 for a machine that
    // does not answer, 10 for one that refuses, and a message that says which.
    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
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
        Result r = w.run(svdc,
                         {QStringLiteral("/attach"), QStringLiteral("A:"),
                          QStringLiteral("qemu:") + socket + QStringLiteral("#fd0")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = w.run(loaddskf, {sample(1), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        if (situation == "stopped") {
            qemu->kill();
            QVERIFY(QFileInfo::exists(socket));
        } else {
            qemu->stop();
            QVERIFY(!QFileInfo::exists(socket));
        }
        if (situation == "otherid") {
            // The machine started again, its floppy drive under another id.
            QStringList drives = Qemu::cdAndFloppy();
            drives.replaceInStrings(QStringLiteral("id=fd0"), QStringLiteral("id=fdA"));
            drives.replaceInStrings(QStringLiteral("drive=fd0"), QStringLiteral("drive=fdA"));
            qemu = std::make_unique<Qemu>(socket, drives);
            QVERIFY2(qemu->error().isEmpty(), qPrintable(qemu->error()));
        }

        const auto before = snapshot(w.root());
        const QList<QStringList> commands {
                {QStringLiteral("/ef"), QStringLiteral("A:")},
                {QStringLiteral("/i"), QStringLiteral("A:")},
                {QStringLiteral("/status"), QStringLiteral("A:")},
        };
        for (const QStringList &args : commands) {
            r = w.run(svdc, args);
            QVERIFY2(r.code == code, qPrintable(args.join(u' ') + u' ' + r.err));
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        }
        r = w.run(loaddskf, {sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was left as it was.")), qPrintable(r.err));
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
    }

    void attachRefused()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, messages);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QStringList drives
                = situation == "nofloppy" ? Qemu::cdAndFloppy().mid(0, 4) : Qemu::cdAndFloppy();
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), drives);
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        std::unique_ptr<Qemu> holder;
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
        const QString binding = QStringLiteral("qemu:") + qemu.socket()
                + (situation == "wrongid" ? QStringLiteral("#fd9") : QString());
        const auto before = snapshot(w.root());
        const Result r = w.run(svdc, {QStringLiteral("/attach"), QStringLiteral("A:"), binding});
        QCOMPARE(r.code, 10);
        for (const QString &m : messages)
            QVERIFY2(r.err.contains(m), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was not bound.")), qPrintable(r.err));
        QCOMPARE(snapshot(w.root()), before);
        if (situation == "locked")
            QVERIFY(!qemu.block(QStringLiteral("fd0")).contains(QStringLiteral("inserted")));
    }
};

QTEST_GUILESS_MAIN(TestMachine)
#include "tst_machine.moc"
