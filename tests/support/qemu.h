// Diskettes as a virtual machine sees them: a real QEMU from the package archive with a floppy
// drive, talked to over its QMP socket and read back through QEMU itself, and a raw FAT image
// read by mtools.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// The files of a raw FAT image as mtools reads them (relative path -> contents). Sets ok to
// false when mtools fails.
QMap<QString, QByteArray> filesOnImage(const QString &image, const QString &scratch, bool &ok);

// How a test's QEMU is started.
struct QemuOptions
{
    // Paused, unless a guest is to run.
    bool paused = true;
    // Waits until it answers on its socket; not for a QEMU that first waits for a client on
    // another monitor of its own (server=on without wait=off).
    bool waitUntilReady = true;
    // A program and its arguments that QEMU is started through ("unshare", "--mount", ...),
    // which must become QEMU itself (exec, not a child).
    QStringList wrapper;
};

// A QEMU of the test's own under TCG, with its QMP socket at `socket` and the drives and other
// arguments that `args` gives (-drive and -device, more monitors, a guest's -kernel ...);
// paused, unless a guest is to run, as then its floppy drive is all that is used. Each QMP
// exchange is a connection of its own, so the companions can connect between them (QEMU serves
// one QMP client at a time).
class Qemu
{
public:
    // The usual machine: a CD-ROM drive first, then the floppy drive "fd0" (device "fdd0").
    static QStringList cdAndFloppy();

    Qemu(const QString &socket, const QStringList &args, bool paused = true);
    Qemu(const QString &socket, const QStringList &args, const QemuOptions &options);
    ~Qemu();
    Qemu(const Qemu &) = delete;
    Qemu &operator=(const Qemu &) = delete;

    // Empty when it runs and answers; else why not (QEMU missing names its package).
    QString error() const { return m_error; }
    QString socket() const { return m_socket; }
    // Its process id, for a signal (SIGSTOP) or a look into its namespace; 0 when not running.
    qint64 pid() const;
    // Whether it answers within `ms` (after a start that did not wait for it).
    bool waitUntilReady(int ms);

    // One command: its "return" value, or an object {"error": desc} for a refusal or failure.
    QJsonValue qmp(const QString &execute, const QJsonObject &arguments = {});
    // The query-block entry of a drive ("fd0").
    QJsonObject block(const QString &device);
    // What the guest sees in that drive, read through QEMU itself: an NBD export of the drive
    // copied out by qemu-img. Empty, with why set, when the drive holds nothing.
    QByteArray readBack(const QString &device, QString &why);
    // Quits QEMU and waits for it; it removes its socket.
    void stop();
    // Ends QEMU at once, as a crash does: its socket stays, with nothing listening.
    void kill();

private:
    QString m_socket;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};

// The program of that name on PATH; empty when missing.
QString tool(const QString &name);

} // namespace testsupport
