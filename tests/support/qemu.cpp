/*
 * Starts a QEMU process and speaks QMP to it over a unix socket; beside that, copies the files out
 * of a FAT image with mcopy. The constructor starts QEMU and, unless the options say otherwise,
 * waits until it answers; block(), readBack() and stop() then build on qmp(). qmpExchange() opens,
 * negotiates and closes a connection for each command, so none is held between calls. Failures
 * come back as text: in m_error for the start, as an "error" object from qmp(), in `why` from
 * readBack().
 */
#include "tests/support/qemu.h"

#include "tests/support/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

QMap<QString, QByteArray> filesOnImage(const QString &image, const QString &scratch, bool &ok)
{
    const QString out = scratch + QStringLiteral("/mcopy");
    // Files left by an earlier call would otherwise be taken for files of this image.
    QDir(out).removeRecursively();
    ok = QDir().mkpath(out);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps a user's own mtools settings from changing how the image is read.
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    p.setProcessEnvironment(env);
    // -s copies folders with all they hold, -n overwrites without asking, and :: is the root of
    // the image that -i names.
    p.start(QStandardPaths::findExecutable(QStringLiteral("mcopy")),
            {QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("-i"), image,
             QStringLiteral("::"), out});
    ok = ok && p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
    // What was copied before the failure is still returned, so `ok` has to be looked at before the
    // map.
    if (!ok)
        qWarning("mcopy failed: %s", p.readAllStandardError().constData());
    return filesBelow(out);
}

QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

namespace {

// One QMP connection: greeting, capabilities, one command, answer; events passed by.
QJsonValue qmpExchange(const QString &socket, const QByteArray &command, QString &why)
{
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The closing zero needs room too: of the 108 bytes that Linux gives sun_path, a path may fill
    // 107.
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        why = QStringLiteral("socket path too long: ") + socket;
        return {};
    }
    memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // The text is made before close(), which may set errno itself.
        why = QStringLiteral("cannot connect to ") + socket + QStringLiteral(": ")
                + QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            close(fd);
        return {};
    }
    QByteArray buffer;
    // One limit for the whole exchange, not for each message.
    QDeadlineTimer deadline(20000);
    // Gives the next message that is not an event, or an empty object when time runs out, the
    // connection ends or reading fails. One read may bring several lines or part of one, so what
    // follows the newline stays in `buffer` for the next call.
    auto message = [&]() -> QJsonObject {
        for (;;) {
            const qsizetype nl = buffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray line = buffer.left(nl);
                buffer.remove(0, nl + 1);
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty() && !o.contains(QStringLiteral("event")))
                    return o;
                continue;
            }
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, int(deadline.remainingTime())) <= 0)
                return {};
            char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return {};
            buffer.append(buf, n);
        }
    };
    auto send = [&](const QByteArray &text) {
        // Without MSG_NOSIGNAL a QEMU that has gone would end the test by SIGPIPE. A send that
        // takes only part of the text counts as failed.
        return ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL) == text.size();
    };
    QJsonValue result;
    // QEMU takes other commands only after qmp_capabilities, so the chain keeps the order of the
    // protocol: greeting, negotiation, its answer, then the command.
    if (!message().contains(QStringLiteral("QMP")) || !send("{\"execute\":\"qmp_capabilities\"}\n")
        || !message().contains(QStringLiteral("return")) || !send(command + '\n')) {
        why = QStringLiteral("no QMP greeting or answer on ") + socket;
    } else {
        const QJsonObject answer = message();
        // A command without data answers with an empty object, which is still defined; an
        // undefined result therefore means failure, and the callers go by that.
        if (answer.contains(QStringLiteral("return")))
            result = answer.value(QStringLiteral("return"));
        else
            why = answer.isEmpty() ? QStringLiteral("no answer")
                                   : answer.value(QStringLiteral("error"))
                                             .toObject()
                                             .value(QStringLiteral("desc"))
                                             .toString();
    }
    close(fd);
    return result;
}

} // namespace

// if=none leaves a drive unattached until a -device names it. The drive's id, fd0, is the name to
// give block() and readBack().
QStringList Qemu::cdAndFloppy()
{
    return {QStringLiteral("-drive"),  QStringLiteral("if=none,id=cd0,media=cdrom"),
            QStringLiteral("-device"), QStringLiteral("ide-cd,drive=cd0,id=cdrom"),
            QStringLiteral("-drive"),  QStringLiteral("if=none,id=fd0"),
            QStringLiteral("-device"), QStringLiteral("floppy,drive=fd0,id=fdd0")};
}

Qemu::Qemu(const QString &socket, const QStringList &args, bool paused)
    : Qemu(socket, args, QemuOptions {paused, true, {}})
{ }

Qemu::Qemu(const QString &socket, const QStringList &args, const QemuOptions &options)
    : m_socket(socket)
{
    const QString program = tool(QStringLiteral("qemu-system-x86_64"));
    // Only readBack() uses qemu-img, but it is asked for here so that a missing package shows
    // before a test is half done. Returning here leaves m_process null, which pid(), stop() and
    // kill() allow for; waitUntilReady() needs a process.
    if (program.isEmpty() || tool(QStringLiteral("qemu-img")).isEmpty()) {
        m_error = program.isEmpty()
                ? QStringLiteral("qemu-system-x86_64 is not installed: install the package "
                                 "qemu-system-x86 (bash scripts/deps test)")
                : QStringLiteral("qemu-img is not installed: install the package qemu-utils "
                                 "(bash scripts/deps test)");
        return;
    }
    // The socket file of a killed QEMU stays behind, and waitUntilReady() would take it for the
    // new one's.
    QFile::remove(socket);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -nodefaults leaves out the devices QEMU would add by itself, so the drives are those in
    // `args`, and wait=off lets it run on without a QMP client.
    QStringList argv {QStringLiteral("-machine"),
                      QStringLiteral("pc,accel=tcg"),
                      QStringLiteral("-nodefaults"),
                      QStringLiteral("-display"),
                      QStringLiteral("none"),
                      QStringLiteral("-qmp"),
                      QStringLiteral("unix:") + socket + QStringLiteral(",server=on,wait=off")};
    if (options.paused)
        argv.append(QStringLiteral("-S"));
    argv += args;
    // A wrapper of unshare and --mount gives the command unshare --mount, QEMU's path, then its
    // arguments. As the wrapper becomes QEMU, the process id stays valid for pid() and kill().
    if (options.wrapper.isEmpty())
        m_process->start(program, argv);
    else
        m_process->start(options.wrapper[0], options.wrapper.mid(1) + QStringList(program) + argv);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("QEMU did not start: ") + m_process->errorString();
        return;
    }
    if (options.waitUntilReady && !waitUntilReady(20000) && m_error.isEmpty())
        m_error = QStringLiteral("QEMU does not answer");
}

// Waits for the socket file first and then for an answer to query-status. `ms` bounds the first
// wait; the exchange has its own limit of 20 s.
bool Qemu::waitUntilReady(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(m_socket) && !deadline.hasExpired()
           && m_process->state() == QProcess::Running)
        QThread::msleep(10);
    QString why;
    if (!QFileInfo::exists(m_socket)) {
        // Also reads what QEMU has printed, so that the message can say why there is no socket.
        m_process->waitForFinished(1000);
        m_error = QStringLiteral("QEMU made no QMP socket: ")
                + QString::fromLocal8Bit(m_process->readAll());
        return false;
    }
    if (qmpExchange(m_socket, "{\"execute\":\"query-status\"}", why).isUndefined()) {
        m_error = QStringLiteral("QEMU does not answer: ") + why;
        return false;
    }
    // Drops the error of an earlier try, so that a later success counts.
    m_error.clear();
    return true;
}

qint64 Qemu::pid() const
{
    return m_process && m_process->state() == QProcess::Running ? m_process->processId() : 0;
}

Qemu::~Qemu()
{
    stop();
}

QJsonValue Qemu::qmp(const QString &execute, const QJsonObject &arguments)
{
    QJsonObject command {{QStringLiteral("execute"), execute}};
    if (!arguments.isEmpty())
        command.insert(QStringLiteral("arguments"), arguments);
    QString why;
    const QJsonValue result
            = qmpExchange(m_socket, QJsonDocument(command).toJson(QJsonDocument::Compact), why);
    if (result.isUndefined())
        return QJsonObject {{QStringLiteral("error"), why}};
    return result;
}

QJsonObject Qemu::block(const QString &device)
{
    // A failed query gives an object, not an array, so it ends as an empty list and looks like a
    // missing drive.
    const QJsonArray blocks = qmp(QStringLiteral("query-block")).toArray();
    for (const QJsonValue &b : blocks) {
        if (b.toObject().value(QStringLiteral("device")).toString() == device)
            return b.toObject();
    }
    return {};
}

QByteArray Qemu::readBack(const QString &device, QString &why)
{
    const QString dir = QFileInfo(m_socket).path();
    // Both files lie beside the QMP socket, so two machines with sockets in one folder must not be
    // read back at the same time.
    const QString nbd = dir + QStringLiteral("/nbd.sock");
    const QString out = dir + QStringLiteral("/readback.img");
    QFile::remove(out);
    QJsonValue r = qmp(QStringLiteral("nbd-server-start"),
                       {{QStringLiteral("addr"),
                         QJsonObject {{QStringLiteral("type"), QStringLiteral("unix")},
                                      {QStringLiteral("data"),
                                       QJsonObject {{QStringLiteral("path"), nbd}}}}}});
    if (r.toObject().contains(QStringLiteral("error"))) {
        why = r.toObject().value(QStringLiteral("error")).toString();
        return {};
    }
    QByteArray bytes;
    r = qmp(QStringLiteral("nbd-server-add"), {{QStringLiteral("device"), device}});
    if (r.toObject().contains(QStringLiteral("error"))) {
        why = r.toObject().value(QStringLiteral("error")).toString();
    } else {
        QProcess img;
        img.setProcessChannelMode(QProcess::MergedChannels);
        // The export bears the drive's name, hence `device` both in the address and in
        // nbd-server-remove. Naming raw on both sides keeps qemu-img from guessing a format, so
        // the bytes come out as the drive holds them.
        img.start(tool(QStringLiteral("qemu-img")),
                  {QStringLiteral("convert"), QStringLiteral("-f"), QStringLiteral("raw"),
                   QStringLiteral("-O"), QStringLiteral("raw"),
                   QStringLiteral("nbd+unix:///") + device + QStringLiteral("?socket=") + nbd,
                   out});
        if (!img.waitForFinished(60000) || img.exitCode() != 0)
            why = QStringLiteral("qemu-img: ") + QString::fromLocal8Bit(img.readAll());
        else
            bytes = testsupport::readFile(out);
        qmp(QStringLiteral("nbd-server-remove"), {{QStringLiteral("name"), device}});
    }
    // Runs after a failed export or copy too; a server left running would make the next call's
    // nbd-server-start fail.
    qmp(QStringLiteral("nbd-server-stop"));
    return bytes;
}

void Qemu::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // The reply is not looked at, as QEMU may close the connection while it quits. One halted by
    // SIGSTOP uses up the exchange's 20 s and then the 10 s below before it is killed.
    qmp(QStringLiteral("quit"));
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void Qemu::kill()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    // Collects the ended process, so that pid() gives 0 and stop() has nothing left to do
    // afterwards.
    m_process->waitForFinished(5000);
}

} // namespace testsupport
