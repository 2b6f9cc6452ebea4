// libvirt as a user's desktop runs it, for the tests and the benchmark of drives bound to a
// libvirt domain: the packages' own daemons (virtlogd, libvirtd) on qemu:///system, and
// transient domains of type qemu (TCG) with a floppy disk, looked at through virsh.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// libvirt's daemons for as long as this lives: started (virtlogd -d, libvirtd -d; root only)
// when qemu:///system does not answer, and then stopped again at the end. Daemons that ran
// before are left alone, so only one libvirtd ever runs.
class Libvirtd
{
public:
    Libvirtd();
    ~Libvirtd();
    Libvirtd(const Libvirtd &) = delete;
    Libvirtd &operator=(const Libvirtd &) = delete;

    // Empty when qemu:///system answers; else why not (a missing package named).
    QString error() const { return m_error; }
    bool startedHere() const { return !m_started.isEmpty(); }

    static QString uri() { return QStringLiteral("qemu:///system"); }
    // virsh -c qemu:///system ARGS: true when it ended with 0; its output and errors.
    static bool virsh(const QStringList &args, QString *out = nullptr, QString *err = nullptr,
                      int ms = 60000);

private:
    QString m_error;
    QList<qint64> m_started; // the daemons started here
};

struct DomainSpec
{
    QString name; // made unique when empty
    bool floppy = true;
    QString floppySource; // empty: an empty drive
    bool cdrom = true; // a CD-ROM drive hdc besides
    // A guest to boot (its kernel and initramfs, and a file for its serial line); without
    // one the domain starts paused.
    QString kernel, initrd, serial;
    // QEMU as root (a static DAC label), so that it reads a test's files wherever the build
    // folder is; else as libvirt gives it (the user libvirt-qemu, files handed over to it).
    bool asRoot = true;
    // Defined but not started (a domain that is shut off).
    bool shutOff = false;
};

// A domain of the test's own, destroyed (and undefined) when this goes.
class Domain
{
public:
    explicit Domain(const DomainSpec &spec);
    ~Domain();
    Domain(const Domain &) = delete;
    Domain &operator=(const Domain &) = delete;

    QString error() const { return m_error; }
    QString name() const { return m_name; }
    QString uuid() const { return m_uuid; }
    // The domain's live XML, as virsh dumpxml gives it.
    QString xml() const;

    // A disk of the live XML, by its target.
    struct Disk
    {
        bool present = false;
        QString device; // "floppy"
        QString source; // the file it holds; empty for none
        bool readOnly = false;
        QString format; // the driver's type
    };
    Disk disk(const QString &target = QStringLiteral("fda")) const;

    // Ends it now (virsh destroy), as when it is switched off or crashes.
    void destroy();

private:
    QString m_name;
    QString m_uuid;
    QString m_error;
    bool m_defined = false;
};

} // namespace testsupport
