// A machine that cannot answer never holds a command up: a real QEMU whose socket another
// program holds across four commands in a row, or that is stopped, and stand-ins of a monitor
// that takes a client and says nothing, or says its greeting one byte a second. Each command
// ends within the deadline and a little, with exit code 9 and the drive as it was. A monitor
// that answers in pretty-printed pieces serves every command, over a socket or TCP.
#include "support_companions.h"
#include "support_machine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace comptest;

namespace {

const QString svdc = QStringLiteral("svdc.exe");
const QString loaddskf = QStringLiteral("loaddskf.exe");
// The machine's deadline, and what a command may take beyond it: starting, and telling.
constexpr qint64 kDeadlineMs = 10000;
constexpr qint64 kLittleMs = 1500;

// Another program connected to a QMP socket, as a monitor of the user's own is: it has read
// the greeting and holds the connection.
class Holder
{
public:
    explicit Holder(const QString &path)
    {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()) + 1);
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        pollfd p {m_fd, POLLIN, 0};
        char greeting[4096];
        m_held = poll(&p, 1, 10000) == 1 && read(m_fd, greeting, sizeof greeting) > 0;
    }
    ~Holder() { close(m_fd); }
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// A stand-in monitor (qmp-standin.py) at `address`, until it goes out of scope.
class StandIn
{
public:
    StandIn(const QString &mode, const QString &address)
    {
        m_process.start(
                testsupport::tool(QStringLiteral("python3")),
                {sourcePath(QStringLiteral("tests/companions/qmp-standin.py")), mode, address});
        m_ready = m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000)
                && m_process.readLine().trimmed() == "ready";
    }
    ~StandIn()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }
    QString error() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    bool m_ready = false;
};

// A free TCP port on ::1; 0 where this system has no IPv6 loopback address.
int freeV6Port()
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), length) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin6_port);
    if (fd >= 0)
        close(fd);
    return port;
}

} // namespace

class TestMachineWait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!testsupport::tool(QStringLiteral("python3")).isEmpty(),
                 "python3 is not installed: install the package python3 (bash scripts/deps test)");
    }

    // Four commands in a row against a QEMU that takes no client: its socket's queue fills
    // with the connections that gave up, and the later ones must not wait in connect().
    void busyOrStopped_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("another program holds the socket") << false;
        QTest::newRow("QEMU is stopped") << true;
    }
    void busyOrStopped()
    {
        QFETCH(bool, stopped);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        Qemu qemu(w.path(QStringLiteral("vm.qmp")), Qemu::cdAndFloppy());
        QVERIFY2(qemu.error().isEmpty(), qPrintable(qemu.error()));
        const QString loaded = attachAndLoad(w, qemu);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        Result r;

        std::unique_ptr<Holder> holder;
        if (stopped) {
            QCOMPARE(kill(pid_t(qemu.pid()), SIGSTOP), 0);
        } else {
            holder = std::make_unique<Holder>(qemu.socket());
            QVERIFY(holder->held());
        }
        const auto resume = qScopeGuard([&] {
            if (stopped)
                kill(pid_t(qemu.pid()), SIGCONT);
        });
        const QString home = QFileInfo(medium).path();
        const auto before = snapshot(home);
        const QList<QStringList> commands {
                {svdc, QStringLiteral("/status"), QStringLiteral("A:")},
                {svdc, QStringLiteral("/ef"), QStringLiteral("A:")},
                {svdc, QStringLiteral("/i"), QStringLiteral("A:")},
                {loaddskf, sample(2), QStringLiteral("A:"), QStringLiteral("/y/q")},
        };
        for (const QStringList &command : commands) {
            r = w.run(command[0], command.mid(1));
            const QString what = command.join(u' ') + QStringLiteral(": ") + r.err;
            QVERIFY2(r.code == 9, qPrintable(what));
            QVERIFY2(r.err.contains(QStringLiteral("within 10 s")), qPrintable(what));
            QVERIFY2(r.ms >= kDeadlineMs - 100 && r.ms <= kDeadlineMs + kLittleMs,
                     qPrintable(QStringLiteral("%1 ms, %2").arg(r.ms).arg(what)));
            QCOMPARE(snapshot(home), before);
        }

        // Once the machine is free again, it answers as before.
        holder.reset();
        if (stopped)
            kill(pid_t(qemu.pid()), SIGCONT);
        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("this drive's diskette.")), qPrintable(r.out));
    }

    // Monitors that no QEMU is: one that says nothing, one that says its greeting a byte a
    // second (never an answer within the deadline), one that answers every command in
    // pretty-printed pieces.
    void standIns_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("tcp");
        QTest::newRow("takes a client and says nothing") << "silent" << false;
        QTest::newRow("says its greeting one byte a second") << "trickle" << false;
        QTest::newRow("answers in pretty-printed pieces") << "pretty" << false;
        QTest::newRow("answers in pretty-printed pieces, over TCP on IPv6") << "pretty" << true;
    }
    void standIns()
    {
        QFETCH(QString, mode);
        QFETCH(bool, tcp);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        QString address = w.path(QStringLiteral("standin.qmp"));
        if (tcp) {
            const int port = freeV6Port();
            if (port == 0)
                QSKIP("no IPv6 loopback address here");
            address = QStringLiteral("tcp:[::1]:%1").arg(port);
        }
        StandIn monitor(mode, address);
        QVERIFY2(monitor.ready(), qPrintable(monitor.error()));
        const auto before = snapshot(QFileInfo(medium).path());
        Result r = attach(w, QStringLiteral("A:"), QStringLiteral("qemu:") + address);
        if (mode != "pretty") {
            QCOMPARE(r.code, 9);
            QVERIFY2(r.err.contains(QStringLiteral("The virtual machine does not answer: no "
                                                   "answer from ")
                                    + address + QStringLiteral(" within 10 s")),
                     qPrintable(r.err));
            QVERIFY2(r.ms >= kDeadlineMs - 100 && r.ms <= kDeadlineMs + kLittleMs,
                     qPrintable(QStringLiteral("%1 ms").arg(r.ms)));
            QCOMPARE(snapshot(QFileInfo(medium).path()), before);
            return;
        }
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QList<QStringList> commands {
                {svdc, QStringLiteral("/ef"), QStringLiteral("A:")},
                {svdc, QStringLiteral("/i"), QStringLiteral("A:")},
                {loaddskf, sample(3), QStringLiteral("A:"), QStringLiteral("/y/q")},
                {svdc, QStringLiteral("/status"), QStringLiteral("A:")},
        };
        for (const QStringList &command : commands) {
            r = w.run(command[0], command.mid(1));
            QVERIFY2(r.code == 0, qPrintable(command.join(u' ') + QStringLiteral(": ") + r.err));
        }
        QVERIFY2(r.out.contains(QStringLiteral("The machine answers; its drive fd0 holds ") + image
                                + QStringLiteral(" (read-only)")),
                 qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestMachineWait)
#include "tst_machinewait.moc"
