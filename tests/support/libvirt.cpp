#include "tests/support/libvirt.h"

#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

const QString virtlogdPid = QStringLiteral("/run/virtlogd.pid");
const QString libvirtdPid = QStringLiteral("/run/libvirtd.pid");

// The process a daemon's pid file names, when it runs that daemon.
qint64 running(const QString &pidFile, const QString &name)
{
    // Text that is no number converts to 0, so an empty pid file counts as no daemon.
    const qint64 pid = readAll(pidFile).trimmed().toLongLong();
    if (pid <= 0 || processGone(pid))
        return 0;
    // A pid file can outlive its daemon and the number pass to another process, so the name has to
    // match too. The kernel cuts comm to 15 characters; both daemons' names have 8 and fit.
    const QByteArray comm = readAll(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
    return comm == name.toLatin1() ? pid : 0;
}

// True only for a normal exit with code 0 within `ms`; a program that cannot be started gives
// false as well. `out` and `err` may be null, and are filled on failure too, so that a caller can
// put them into its message.
bool run(const QString &program, const QStringList &args, QString *out, QString *err, int ms)
{
    QProcess p;
    p.start(program, args);
    const bool ended = p.waitForFinished(ms);
    if (!ended) {
        p.kill();
        // Collects the killed child, so that p is not destroyed while it runs, and takes in what
        // it still had written.
        p.waitForFinished(5000);
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError())
                + (ended ? QString() : QStringLiteral("(did not end within %1 ms)").arg(ms));
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool answers()
{
    // The command needs little more than an open connection, so its exit code tells whether a
    // daemon answers.
    return Libvirtd::virsh({QStringLiteral("uri")}, nullptr, nullptr, 10000);
}

// Numbers the generated names within this process: with process id 4711 they are
// pakmule-test-4711-1, then pakmule-test-4711-2.
int g_domains = 0;

// Whether the user `name` may open the device node `node` for reading and writing, by the
// node's owner, group and mode (a device node of the system's carries no ACL for a system
// user), without becoming that user.
bool mayReadAndWrite(const char *name, const char *node)
{
    struct stat st;
    char buffer[16384];
    passwd pw, *found = nullptr;
    // For an unknown user getpwnam_r() returns 0 and leaves `found` null, hence the separate test.
    if (::stat(node, &st) != 0 || getpwnam_r(name, &pw, buffer, sizeof buffer, &found) != 0
        || !found)
        return false;
    // One class of mode bits decides, as in the kernel: the owner's, else the group's, else the
    // others'. With mode 0606 a member of the node's group gets false, although others may read
    // and write.
    if (pw.pw_uid == st.st_uid)
        return (st.st_mode & 0600) == 0600;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // `count` goes in as the room in the vector and comes back as the number of groups, the
    // primary one among them. More than 64 groups give -1, which counts as no access.
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
        return false;
    // The unused entries are zeros and would pass for membership in group 0, so they have to go
    // before the search.
    groups.resize(size_t(count));
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return (st.st_mode & 0060) == 0060;
    return (st.st_mode & 0006) == 0006;
}

} // namespace

Libvirtd::Libvirtd()
{
    // A daemon that answers already is used as it is: m_started stays empty, so the destructor
    // ends no process.
    if (answers())
        return;
    if (::geteuid() != 0) {
        m_error = QStringLiteral("libvirtd does not run for qemu:///system, and only root "
                                 "starts it");
        return;
    }
    // Both programs are looked for before either is started, so a missing package is named while
    // nothing has changed yet.
    for (const QString &daemon :
         {QStringLiteral("/usr/sbin/virtlogd"), QStringLiteral("/usr/sbin/libvirtd")}) {
        if (!QFileInfo(daemon).isExecutable()) {
            m_error = daemon
                    + QStringLiteral(" is missing: install libvirt-daemon-system and "
                                     "libvirt-daemon-driver-qemu (bash scripts/deps test)");
            return;
        }
    }
    QString err;
    if (!running(virtlogdPid, QStringLiteral("virtlogd"))) {
        if (!run(QStringLiteral("/usr/sbin/virtlogd"), {QStringLiteral("-d")}, nullptr, &err,
                 30000)) {
            m_error = QStringLiteral("virtlogd -d failed: ") + err;
            return;
        }
        // The command's success does not promise a readable pid file yet, so it is polled for up
        // to 10 s. The pid found is what the destructor later ends.
        QDeadlineTimer deadline(10000);
        while (!running(virtlogdPid, QStringLiteral("virtlogd")) && !deadline.hasExpired())
            QThread::msleep(20);
        if (const qint64 pid = running(virtlogdPid, QStringLiteral("virtlogd")))
            m_started.append(pid);
    }
    if (!running(libvirtdPid, QStringLiteral("libvirtd"))) {
        // The tests' QEMU runs under TCG. Where root may open /dev/kvm and libvirt's QEMU user
        // may not (a container's device node), libvirtd takes its cached QEMU capabilities for
        // outdated at every start of a domain and probes QEMU anew, about 50 s each time. The
        // daemon started here then sees, in a mount namespace of its own, a /dev/kvm that
        // neither may use (a null device only root may open), and builds no /dev of its own
        // for each QEMU (qemu.conf's namespaces), which a device bound over its /dev/kvm
        // would keep it from.
        QString program = QStringLiteral("/usr/sbin/libvirtd");
        QStringList args {QStringLiteral("-d")};
        const bool kvm = QFileInfo::exists(QStringLiteral("/dev/kvm"));
        const bool qemuMayUseKvm = mayReadAndWrite("libvirt-qemu", "/dev/kvm");
        if (kvm && !qemuMayUseKvm) {
            const QString dir = QDir::tempPath();
            const QString conf = dir + QStringLiteral("/qemu.conf");
            const QString node = dir + QStringLiteral("/no-kvm");
            // The setting is added to the system's own file, so the other settings stay, and the
            // newline before it keeps it on a line of its own when that file ends without one.
            writeFile(conf,
                      readAll(QStringLiteral("/etc/libvirt/qemu.conf")) + "\nnamespaces = [ ]\n");
            // Character device 1, 3 is the null device. The result is not looked at: a node left
            // by an earlier start makes mknod fail but still serves, and with no node at all the
            // mount below fails, which ends up in m_error.
            run(QStringLiteral("mknod"),
                {QStringLiteral("-m"), QStringLiteral("0600"), node, QStringLiteral("c"),
                 QStringLiteral("1"), QStringLiteral("3")},
                nullptr, nullptr, 10000);
            program = QStringLiteral("unshare");
            // Private propagation keeps both bind mounts inside the new namespace, so the rest of
            // the system goes on seeing its own /dev/kvm and qemu.conf. sh takes the first
            // argument after the script as $0, so the node is $0 and the configuration $1. The &&
            // chain keeps libvirtd from starting when a mount fails.
            args = {QStringLiteral("--mount"),
                    QStringLiteral("--propagation"),
                    QStringLiteral("private"),
                    QStringLiteral("--"),
                    QStringLiteral("sh"),
                    QStringLiteral("-c"),
                    QStringLiteral("mount --bind \"$0\" /dev/kvm && mount --bind \"$1\" "
                                   "/etc/libvirt/qemu.conf && exec /usr/sbin/libvirtd -d"),
                    node,
                    conf};
        }
        if (!run(program, args, nullptr, &err, 30000)) {
            m_error = QStringLiteral("libvirtd -d failed: ") + err;
            return;
        }
    }
    // The deadline is looked at between tries only, and one try may itself take 10 s, so this can
    // last somewhat longer than 30 s.
    QDeadlineTimer deadline(30000);
    while (!answers() && !deadline.hasExpired())
        QThread::msleep(50);
    // The destructor walks the list from the front, so prepending puts libvirtd ahead of virtlogd.
    if (const qint64 pid = running(libvirtdPid, QStringLiteral("libvirtd")))
        m_started.prepend(pid);
    QString out;
    // Asked once more because answers() drops virsh's error text, which the message needs. An
    // answer here does not yet show that libvirt has a QEMU to run, so domcapabilities asks for
    // that.
    if (!virsh({QStringLiteral("uri")}, &out, &err, 10000))
        m_error = QStringLiteral("libvirtd does not answer on qemu:///system: ") + err;
    else if (!virsh({QStringLiteral("domcapabilities"), QStringLiteral("--virttype"),
                     QStringLiteral("qemu")},
                    nullptr, &err, 30000))
        m_error = QStringLiteral("libvirt cannot run QEMU (install libvirt-daemon-driver-qemu "
                                 "and qemu-system-x86): ")
                + err;
}

Libvirtd::~Libvirtd()
{
    // The domains of tests that ended without taking theirs away, by their names' process ids.
    QString out;
    // --all lists shut-off domains too, which a DomainSpec with shutOff leaves behind when its
    // test dies.
    virsh({QStringLiteral("list"), QStringLiteral("--all"), QStringLiteral("--name")}, &out);
    static const QRegularExpression own(QStringLiteral("^pakmule-test-(\\d+)-\\d+$"));
    for (const QString &name : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = own.match(name.trimmed());
        // From pakmule-test-4711-2 the pattern captures 4711. Domains of this process and of ended
        // ones are taken away; those of another test process that still runs stay, as do domains
        // with names of another form.
        if (m.hasMatch()
            && (m.captured(1).toLongLong() == QCoreApplication::applicationPid()
                || processGone(m.captured(1).toLongLong()))) {
            // destroy fails for a domain that is shut off, and undefine for a transient one that
            // destroy has already removed. Both results are dropped, so the pair clears either
            // kind.
            virsh({QStringLiteral("destroy"), name.trimmed()});
            virsh({QStringLiteral("undefine"), name.trimmed()});
        }
    }
    // Only what was started here, libvirtd before virtlogd.
    for (const qint64 pid : m_started)
        endProcess(pid, 20000);
}

// -q leaves out virsh's extra messages, so `out` holds little but the answer, and -c names the
// connection on each call, so a default set in the environment does not count.
bool Libvirtd::virsh(const QStringList &args, QString *out, QString *err, int ms)
{
    return run(QStringLiteral("virsh"),
               QStringList {QStringLiteral("-q"), QStringLiteral("-c"), uri()} + args, out, err,
               ms);
}

// Puts the XML together from `spec`, lets virsh define or create the domain from a temporary file,
// and then asks for its uuid. A failure of virsh is reported with the whole XML.
Domain::Domain(const DomainSpec &spec)
{
    // The pattern in ~Libvirtd() has to match this form; when one changes without the other,
    // domains left over are no longer found.
    m_name = spec.name.isEmpty() ? QStringLiteral("pakmule-test-%1-%2")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(++g_domains)
                                 : spec.name;
    QString xml = QStringLiteral("<domain type='qemu'>\n  <name>%1</name>\n").arg(m_name);
    // Without a kernel the domain is created paused or only defined, so little memory does.
    xml += QStringLiteral("  <memory unit='MiB'>%1</memory>\n")
                   .arg(spec.kernel.isEmpty() ? 32 : 256);
    xml += QStringLiteral("  <os>\n    <type arch='x86_64' machine='pc'>hvm</type>\n");
    // panic=-1 makes a panicking guest reboot at once, and on_reboot below turns that reboot into
    // the end of the domain, so it does not hang. Both paths go into one arg() call, so a %2
    // within the first is not taken for a place to fill.
    if (!spec.kernel.isEmpty())
        xml += QStringLiteral("    <kernel>%1</kernel>\n    <initrd>%2</initrd>\n"
                              "    <cmdline>console=ttyS0 quiet panic=-1</cmdline>\n")
                       .arg(spec.kernel.toHtmlEscaped(), spec.initrd.toHtmlEscaped());
    xml += QStringLiteral("  </os>\n  <on_poweroff>destroy</on_poweroff>\n"
                          "  <on_reboot>destroy</on_reboot>\n  <on_crash>destroy</on_crash>\n"
                          "  <devices>\n");
    // An empty drive is one without a source element, for which disk() gives an empty source.
    if (spec.floppy)
        xml += QStringLiteral("    <disk type='file' device='floppy'>\n"
                              "      <driver name='qemu' type='raw'/>\n%1"
                              "      <target dev='fda' bus='fdc'/>\n      <readonly/>\n"
                              "    </disk>\n")
                       .arg(spec.floppySource.isEmpty()
                                    ? QString()
                                    : QStringLiteral("      <source file='%1'/>\n")
                                              .arg(spec.floppySource.toHtmlEscaped()));
    if (spec.cdrom)
        xml += QStringLiteral("    <disk type='file' device='cdrom'>\n"
                              "      <driver name='qemu' type='raw'/>\n"
                              "      <target dev='hdc' bus='ide'/>\n      <readonly/>\n"
                              "    </disk>\n");
    if (!spec.serial.isEmpty())
        xml += QStringLiteral("    <serial type='file'>\n      <source path='%1'/>\n"
                              "      <target port='0'/>\n    </serial>\n")
                       .arg(spec.serial.toHtmlEscaped());
    xml += QStringLiteral("    <memballoon model='none'/>\n  </devices>\n");
    // The plus signs make libvirt take the ids as numbers, user 0 and group 0, and relabel='no'
    // keeps it from changing the owner of the files.
    if (spec.asRoot)
        xml += QStringLiteral("  <seclabel type='static' model='dac' relabel='no'>\n"
                              "    <label>+0:+0</label>\n  </seclabel>\n");
    xml += QStringLiteral("</domain>\n");

    // The folder goes when the constructor returns; by then virsh has read the file, as run()
    // waits for it to end.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("domain.xml"));
    QString err;
    if (!writeFile(file, xml.toUtf8())) {
        m_error = QStringLiteral("cannot write ") + file;
        return;
    }
    // define only stores the domain, while create starts a transient one that is gone once it
    // ends.
    QStringList args {spec.shutOff ? QStringLiteral("define") : QStringLiteral("create"), file};
    if (!spec.shutOff && spec.kernel.isEmpty())
        args << QStringLiteral("--paused");
    if (!Libvirtd::virsh(args, nullptr, &err)) {
        m_error = QStringLiteral("virsh %1 failed: %2\n%3").arg(args.join(u' '), err, xml);
        return;
    }
    // A defined domain outlasts its destroy, so the destructor has to undefine it; a transient one
    // needs no such step.
    m_defined = spec.shutOff;
    QString out;
    if (!Libvirtd::virsh({QStringLiteral("domuuid"), m_name}, &out, &err))
        m_error = QStringLiteral("virsh domuuid failed: ") + err;
    m_uuid = out.trimmed();
}

Domain::~Domain()
{
    if (m_name.isEmpty())
        return;
    // Comes before undefine, because undefining a running domain leaves it running as a transient
    // one. For a domain that has already ended virsh fails here, and nothing depends on that.
    destroy();
    if (m_defined)
        Libvirtd::virsh({QStringLiteral("undefine"), m_name});
}

// Afterwards a transient domain is unknown to libvirt, so xml() gives an empty string and disk() a
// Disk that is not present.
void Domain::destroy()
{
    Libvirtd::virsh({QStringLiteral("destroy"), m_name});
}

QString Domain::xml() const
{
    QString out;
    Libvirtd::virsh({QStringLiteral("dumpxml"), m_name}, &out);
    return out;
}

// Gathers one disk element at a time and decides at its end tag, as the target may stand before or
// after the other elements. No such target, or XML that is empty or breaks off, gives a Disk with
// `present` false.
Domain::Disk Domain::disk(const QString &target) const
{
    QXmlStreamReader r(xml());
    Disk current;
    bool matched = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto name = r.name();
            if (name == u"disk") {
                current = Disk();
                current.present = true;
                current.device = r.attributes().value(QStringLiteral("device")).toString();
                matched = false;
            } else if (current.present && name == u"source") {
                current.source = r.attributes().value(QStringLiteral("file")).toString();
            } else if (current.present && name == u"readonly") {
                current.readOnly = true;
            } else if (current.present && name == u"driver") {
                current.format = r.attributes().value(QStringLiteral("type")).toString();
            } else if (current.present && name == u"target") {
                matched = r.attributes().value(QStringLiteral("dev")) == target;
            }
        } else if (r.isEndElement() && r.name() == u"disk") {
            if (matched)
                return current;
            // Clears `present`, so that the source and target elements of other devices, such as
            // the serial line, are passed over.
            current = Disk();
        }
    }
    return Disk();
}

} // namespace testsupport
