/*
 * Gives tests real block devices by running losetup and the faultydisk program, and cleans up
 * after runs that were killed. Constructors report failure through m_error, so a test checks
 * error() before it uses the object. Destructors undo what was set up. A LoopDevice over
 * FaultyDisk::disk() must go before that FaultyDisk, since it holds the file open.
 */
#include "tests/support/blockdevice.h"

#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// True only for a normal exit with code 0 within 30 seconds. Output is trimmed because `out` may
// become a device path, which must not end in a newline.
bool losetup(const QStringList &args, QString &out, QString &err)
{
    QProcess p;
    p.start(QStringLiteral("losetup"), args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
    out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return ok;
}

} // namespace

QString needsRoot()
{
    return ::geteuid() == 0 ? QString()
                            : QStringLiteral("loop devices and mounts need root: run the tests "
                                             "as root");
}

void sweepBlockDevices()
{
    // The kernel lists resolved paths, so a temporary folder reached through a link has to be
    // resolved before prefixes can be compared.
    const QString scratch = QDir(QDir::tempPath()).canonicalPath();
    // A plain /tmp is shared with other programs, whose mounts and loop devices would match the
    // prefix too.
    if (scratch.isEmpty() || scratch == QStringLiteral("/tmp") || !needsRoot().isEmpty())
        return;
    // Mounts first, innermost first, then the loop devices over files below the folder.
    const QList<QByteArray> mounts = readAll(QStringLiteral("/proc/self/mountinfo")).split('\n');
    for (auto it = mounts.crbegin(); it != mounts.crend(); ++it) {
        const QList<QByteArray> f = it->split(' ');
        // The fifth field is the mount point: "36 35 98:0 / /x/mnt rw" gives /x/mnt. The added
        // slash keeps /x2 from matching the scratch folder /x.
        if (f.size() > 4 && QString::fromUtf8(f[4]).startsWith(scratch + u'/'))
            ::umount2(f[4].constData(), MNT_DETACH);
    }
    const QStringList loops
            = QDir(QStringLiteral("/sys/block")).entryList({QStringLiteral("loop*")}, QDir::Dirs);
    for (const QString &loop : loops) {
        const QString backing = QString::fromUtf8(
                readAll(QStringLiteral("/sys/block/%1/loop/backing_file").arg(loop)).trimmed());
        // An unbound loop device has no backing_file, reads as empty and is passed over.
        if (backing.startsWith(scratch + u'/')) {
            QString out, err;
            losetup({QStringLiteral("-d"), QStringLiteral("/dev/") + loop}, out, err);
        }
    }
}

LoopDevice::LoopDevice(const QString &file, bool readOnly)
{
    m_error = needsRoot();
    if (!m_error.isEmpty())
        return;
    QStringList args {QStringLiteral("--find"), QStringLiteral("--show")};
    if (readOnly)
        args << QStringLiteral("--read-only");
    QString out, err;
    // `args << file` appends in place, so the error text below shows the file as well.
    if (!losetup(args << file, out, err)) {
        m_error = QStringLiteral("losetup ") + args.join(u' ') + QStringLiteral(" failed: ") + err;
        return;
    }
    m_path = out;
}

LoopDevice::~LoopDevice()
{
    if (m_path.isEmpty())
        return;
    QString out, err;
    // A program that still has it open lets go within moments.
    QDeadlineTimer deadline(10000);
    // The deadline is looked at after a failed try, so detaching is tried at least once.
    while (!losetup({QStringLiteral("-d"), m_path}, out, err) && !deadline.hasExpired())
        QThread::msleep(50);
}

QByteArray LoopDevice::contents() const
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray all;
    char buffer[65536];
    // An I/O error ends the loop just as the end of the device does, so a bad sector shows as a
    // shorter result.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, n);
    ::close(fd);
    return all;
}

bool LoopDevice::resize()
{
    QString out, err;
    return losetup({QStringLiteral("--set-capacity"), m_path}, out, err);
}

FaultyDisk::FaultyDisk(const QString &dir, qint64 bytes)
{
#ifndef PAKMULE_FAULTYDISK
    Q_UNUSED(dir);
    Q_UNUSED(bytes);
    m_error = QStringLiteral("faultydisk was not built: install libfuse3-dev (bash scripts/deps "
                             "test)");
#else
    m_error = needsRoot();
    if (!m_error.isEmpty())
        return;
    m_mount = dir + QStringLiteral("/mnt");
    m_control = dir + QStringLiteral("/faults");
    QDir().mkpath(m_mount);
    // The control file is there before faultydisk starts, empty, so the disk begins without
    // faults.
    if (!writeFile(m_control, {})) {
        m_error = QStringLiteral("cannot write ") + m_control;
        return;
    }
    const QString log = dir + QStringLiteral("/faultydisk.log");
    QProcess p;
    p.setStandardOutputFile(log);
    p.setStandardErrorFile(log);
    p.setProgram(QStringLiteral(PAKMULE_FAULTYDISK));
    p.setArguments({m_mount, QString::number(bytes), m_control});
    if (!p.startDetached(&m_pid)) {
        m_error = QStringLiteral("faultydisk did not start");
        return;
    }
    QDeadlineTimer deadline(10000);
    // disk() appears once the file system is mounted over the empty folder. The wait stops early
    // if the process has died, and its log then becomes the error text.
    while (!QFileInfo::exists(disk()) && !deadline.hasExpired() && !processGone(m_pid))
        QThread::msleep(20);
    if (!QFileInfo::exists(disk()))
        m_error = QStringLiteral("faultydisk did not mount: ") + QString::fromUtf8(readAll(log));
#endif
}

// The last unmount is for a process that ended without taking its mount away; after a clean end it
// finds nothing to do.
FaultyDisk::~FaultyDisk()
{
    if (m_pid <= 0)
        return;
    // It unmounts when it ends.
    endProcess(m_pid, 10000);
    ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
}

// The rename brings a new inode, which faultydisk takes as a change even if size and time agree.
// All counts start afresh: "read 17 2" set again fails two more reads.
bool FaultyDisk::setFaults(const QString &lines)
{
    // Whole, in one step: faultydisk reads it again whenever it changes.
    const QString fresh = m_control + QStringLiteral(".new");
    return writeFile(fresh, lines.toUtf8())
            && ::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(m_control).constData())
            == 0;
}

// Removing the log makes the next call start from nothing; faultydisk opens it anew for each
// fault. A sector met twice gives two lines.
QStringList FaultyDisk::met()
{
    const QString log = m_control + QStringLiteral(".log");
    const QStringList lines = QString::fromUtf8(readAll(log)).split(u'\n', Qt::SkipEmptyParts);
    QFile::remove(log);
    return lines;
}

} // namespace testsupport
