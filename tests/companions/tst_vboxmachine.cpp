// Drives bound to a VirtualBox machine. VirtualBox is not in this platform's package archive:
// a stand-in VBoxManage answers exactly the documented command lines that the companions give
// (showvminfo VM --machinereadable; storageattach VM --storagectl CONTROLLER --port 0
// --device 0 --type fdd --medium FILE|emptydrive) for one machine "OS2", keeps what its floppy
// drive holds, and refuses any other command line.
#include "support_companions.h"
#include "tests/support/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace comptest;

namespace {

const QString svdc = QStringLiteral("svdc.exe");

QString showvminfo(const QString &vm = QStringLiteral("OS2"))
{
    return QStringLiteral("showvminfo|%1|--machinereadable|").arg(vm);
}

QString storageattach(const QString &medium)
{
    return QStringLiteral("storageattach|OS2|--storagectl|Floppy|--port|0|--device|0|--type|fdd|"
                          "--medium|%1|")
            .arg(medium);
}

class StandIn
{
public:
    explicit StandIn(World &w) : m_dir(w.path(QStringLiteral("vbox")))
    {
        m_ok = writeFile(m_dir + QStringLiteral("/VBoxManage"),
                         testsupport::readFile(sourcePath(
                                 QStringLiteral("tests/companions/vboxmanage-standin.sh"))))
                && QFile::setPermissions(m_dir + QStringLiteral("/VBoxManage"),
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        w.setEnv(QStringLiteral("PATH"),
                 m_dir + u':' + w.environment().value(QStringLiteral("PATH")));
    }
    bool ok() const { return m_ok; }
    // The command lines given since the last call, one per line, arguments ended by "|".
    QStringList calls()
    {
        QFile log(m_dir + QStringLiteral("/calls.log"));
        const QStringList lines = log.open(QIODevice::ReadOnly)
                ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                : QStringList();
        log.remove();
        return lines;
    }
    // From now on every VBoxManage hangs; the process id of the last one.
    bool hang() const { return writeFile(m_dir + QStringLiteral("/hang"), {}); }
    qint64 hanging() const
    {
        return testsupport::readAll(m_dir + QStringLiteral("/hanging.pid")).trimmed().toLongLong();
    }
    QString floppy() const
    {
        QFile f(m_dir + QStringLiteral("/floppy"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QString m_dir;
    bool m_ok = false;
};

} // namespace

class TestVboxMachine : public QObject
{
    Q_OBJECT

private slots:
    // Attach, then the three commands of an Extract: each change one storageattach with the
    // drive's image or emptydrive, looked at through showvminfo before and after.
    void extractsIntoMachine()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        StandIn vbox(w);
        QVERIFY(vbox.ok());

        Result r = w.run(
                svdc,
                {QStringLiteral("/attach"), QStringLiteral("A:"), QStringLiteral("vbox:OS2")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.calls(),
                 (QStringList {showvminfo(), storageattach(image), showvminfo(), showvminfo()}));
        QCOMPARE(vbox.floppy(), image);

        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.calls(),
                 (QStringList {showvminfo(), storageattach(QStringLiteral("emptydrive")),
                               showvminfo()}));
        QCOMPARE(vbox.floppy(), QStringLiteral("emptydrive"));

        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.calls(),
                 (QStringList {showvminfo(), showvminfo(), storageattach(image), showvminfo()}));

        r = w.run(QStringLiteral("loaddskf.exe"),
                  {sourcePath(QStringLiteral("samples/XR_S001.1DK")), QStringLiteral("A:"),
                   QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.calls(),
                 (QStringList {showvminfo(), showvminfo(), storageattach(image), showvminfo()}));
        QCOMPARE(vbox.floppy(), image);

        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("its drive Floppy-0-0 holds ") + image),
                 qPrintable(r.out));
    }

    // A machine VirtualBox does not have, a controller it does not have, no VBoxManage at all:
    // nothing is bound, and the message says why.
    void refused_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing VM")
                << "vbox:OS3" << true << 9 << "Could not find a registered machine named 'OS3'";
        QTest::newRow("missing controller")
                << "vbox:OS2#IDE" << true << 10 << "has no storage controller \"IDE\"";
        QTest::newRow("no VBoxManage") << "vbox:OS2" << false << 9 << "VBoxManage is not on PATH";
    }

    void refused()
    {
        QFETCH(QString, binding);
        QFETCH(bool, installed);
        QFETCH(int, code);
        QFETCH(QString, message);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w);
        QVERIFY(vbox.ok());
        if (!installed)
            w.setEnv(QStringLiteral("PATH"), w.path(QStringLiteral("nothing")));
        const auto before = snapshot(w.path(QStringLiteral("drives")));
        const Result r = w.run(svdc, {QStringLiteral("/attach"), QStringLiteral("A:"), binding});
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), before);
        for (const QString &call : vbox.calls())
            QVERIFY2(call.startsWith(QStringLiteral("showvminfo|")), qPrintable(call));
    }

    // A VBoxManage that never ends is given up on after 20 s: the machine does not answer,
    // the drive is left as it was, and no VBoxManage is left running.
    void vboxManageHangs()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w);
        QVERIFY(vbox.ok());
        Result r = w.run(
                svdc,
                {QStringLiteral("/attach"), QStringLiteral("A:"), QStringLiteral("vbox:OS2")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(vbox.hang());
        const auto before = snapshot(w.path(QStringLiteral("drives")));
        r = w.run(QStringLiteral("loaddskf.exe"),
                  {sourcePath(QStringLiteral("samples/XR_S001.1DK")), QStringLiteral("A:"),
                   QStringLiteral("/y/q")});
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(QStringLiteral("The virtual machine does not answer: VBoxManage "
                                               "showvminfo OS2 failed: it did not end within 20 s."
                                               " Drive A: was left as it was.")),
                 qPrintable(r.err));
        QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), before);
        QVERIFY(vbox.hanging() > 0);
        QVERIFY(testsupport::processGone(vbox.hanging()));
    }
};

QTEST_GUILESS_MAIN(TestVboxMachine)
#include "tst_vboxmachine.moc"
