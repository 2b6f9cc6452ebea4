// Drives bound to a VirtualBox machine. VirtualBox is not in this platform's package archive:
// a stand-in VBoxManage (vboxmanage_standin.cpp) takes the documented syntax of the commands
// the companions give, refuses any other, keeps the machines a test gives it and answers in
// the shape of VBoxManage's own output.
#include "support_companions.h"
#include "support_machine.h"
#include "tests/support/blockdevice.h"
#include "tests/support/processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace comptest;

namespace {

const QString svdc = QStringLiteral("svdc.exe");
const QString uuid = QStringLiteral("7b6c3f1e-0d4a-4f8e-9c21-5a0e3b2d1c44");

// A machine with a SATA disk, an IDE CD-ROM drive and a floppy controller (named `controller`)
// whose drive at port 0, device 0 holds `floppy` ("emptydrive"; empty: no drive there).
QString machine(const QString &state = QStringLiteral("running"),
                const QString &controller = QStringLiteral("Floppy"),
                const QString &floppy = QStringLiteral("emptydrive"),
                const QString &type = QStringLiteral("I82078"))
{
    QString text = QStringLiteral("vm\tOS2\t%1\t%2\n").arg(uuid, state)
            + QStringLiteral("ctl\tSATA\tIntelAhci\t1\t1\n"
                             "ctl\tIDE\tPIIX4\t2\t2\n")
            + QStringLiteral("ctl\t%1\t%2\t1\t2\n").arg(controller, type)
            + QStringLiteral("slot\tSATA\t0\t0\thdd\t/vms/os2.vdi\n"
                             "slot\tIDE\t1\t0\tdvddrive\temptydrive\n");
    if (!floppy.isEmpty())
        text += QStringLiteral("slot\t%1\t0\t0\tfdd\t%2\n").arg(controller, floppy);
    return text + QStringLiteral("vm\tLinux\t11111111-2222-4333-8444-555555555555\tpoweroff\n");
}

class StandIn
{
public:
    explicit StandIn(World &w, const QString &machines = machine())
        : m_dir(w.path(QStringLiteral("vbox")))
    {
        QDir().mkpath(m_dir);
        m_ok = QFile::link(QStringLiteral(PAKMULE_VBOXMANAGE_STANDIN),
                           m_dir + QStringLiteral("/VBoxManage"))
                && writeFile(m_dir + QStringLiteral("/machines"), machines.toUtf8());
        w.setEnv(QStringLiteral("PATH"),
                 m_dir + u':' + w.environment().value(QStringLiteral("PATH")));
        w.setEnv(QStringLiteral("VBOXMANAGE_STANDIN"), m_dir);
    }
    bool ok() const { return m_ok; }
    QString dir() const { return m_dir; }
    // The command lines given since the last call, one per entry, arguments ended by "|".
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
    // From now on every VBoxManage takes `seconds` to answer.
    bool slow(int seconds) const
    {
        return writeFile(m_dir + QStringLiteral("/slow"), QByteArray::number(seconds));
    }
    qint64 hanging() const
    {
        return testsupport::readAll(m_dir + QStringLiteral("/hanging.pid")).trimmed().toLongLong();
    }
    // A VirtualBox that takes media writable, whatever --mtype says.
    bool ignoreMediumType() const { return writeFile(m_dir + QStringLiteral("/ignore-mtype"), {}); }
    // The machines as the stand-in keeps them now.
    QString machines() const
    {
        return QString::fromUtf8(testsupport::readAll(m_dir + QStringLiteral("/machines")));
    }
    // What the floppy drive of OS2 holds now ("emptydrive", a path), empty for no drive.
    QString floppy(const QString &controller = QStringLiteral("Floppy")) const
    {
        for (const QString &line : machines().split(u'\n')) {
            const QStringList f = line.split(u'\t');
            if (f.size() == 6 && f[0] == QStringLiteral("slot") && f[1] == controller
                && f[2] == u'0' && f[3] == u'0')
                return f[5];
        }
        return {};
    }
    // The type VirtualBox gives the medium of that path ("readonly").
    QString mediumType(const QString &path) const
    {
        for (const QString &line : machines().split(u'\n')) {
            const QStringList f = line.split(u'\t');
            if (f.size() == 4 && f[0] == QStringLiteral("medium") && f[3] == path)
                return f[2];
        }
        return {};
    }

private:
    QString m_dir;
    bool m_ok = false;
};

QString showvminfo(const QString &vm = QStringLiteral("OS2"))
{
    return QStringLiteral("showvminfo|%1|--machinereadable|").arg(vm);
}

QString attachFile(const QString &image, const QString &controller = QStringLiteral("Floppy"),
                   const QString &vm = QStringLiteral("OS2"))
{
    return QStringLiteral("storageattach|%1|--storagectl|%2|--port|0|--device|0|--type|fdd|"
                          "--medium|%3|--mtype|readonly|--forceunmount|")
            .arg(vm, controller, image);
}

QString attachEmpty(const QString &controller = QStringLiteral("Floppy"))
{
    return QStringLiteral("storageattach|OS2|--storagectl|%1|--port|0|--device|0|--type|fdd|"
                          "--medium|emptydrive|--forceunmount|")
            .arg(controller);
}

QString mediumInfo(int number)
{
    return QStringLiteral("showmediuminfo|floppy|5e1f0000-0000-4000-8000-%1|")
            .arg(number, 12, 10, QLatin1Char('0'));
}

Result attach(World &w, const QString &binding)
{
    return comptest::attach(w, QStringLiteral("A:"), binding);
}

Result load(World &w, int number, const QString &switches = QStringLiteral("/y/q"))
{
    return w.run(QStringLiteral("loaddskf.exe"), {sample(number), QStringLiteral("A:"), switches});
}

} // namespace

class TestVboxMachine : public QObject
{
    Q_OBJECT

private slots:
    // Attach, then the three commands of an Extract: each change one storageattach, looked at
    // once before and once after, and each diskette read-only.
    void extractsIntoMachine()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        StandIn vbox(w);
        QVERIFY(vbox.ok());

        Result r = attach(w, QStringLiteral("vbox:OS2"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The machine is looked at first, before anything changes.
        QCOMPARE(vbox.calls(),
                 (QStringList {showvminfo(), attachFile(image), showvminfo(), mediumInfo(1)}));
        QCOMPARE(vbox.floppy(), image);
        QCOMPARE(vbox.mediumType(image), QStringLiteral("readonly"));

        QElapsedTimer clock;
        clock.start();
        QStringList extract;
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.floppy(), QStringLiteral("emptydrive"));
        extract += vbox.calls();
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        extract += vbox.calls();
        r = load(w, 1);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        extract += vbox.calls();
        const qint64 took = clock.elapsed();
        QCOMPARE(extract,
                 (QStringList {showvminfo(), attachEmpty(), showvminfo(), showvminfo(),
                               attachFile(image), showvminfo(), mediumInfo(1), showvminfo(),
                               attachFile(image), showvminfo(), mediumInfo(1)}));
        qInfo("One Extract: %lld VBoxManage calls (6 showvminfo, 3 storageattach, 2 "
              "showmediuminfo), %lld ms with the stand-in",
              qint64(extract.size()), took);
        QCOMPARE(vbox.floppy(), image);
        QCOMPARE(vbox.mediumType(image), QStringLiteral("readonly"));

        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // VirtualBox's own process is not looked into: the diskette is the drive's by its name.
        QVERIFY2(r.out.contains(QStringLiteral("its drive Floppy-0-0 holds ") + image
                                + QStringLiteral(", by its name this drive's diskette (whether "
                                                 "it is the very file cannot be seen from "
                                                 "here).")),
                 qPrintable(r.out));

        // An eject of an empty drive changes nothing.
        QVERIFY(w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")}).code == 0);
        vbox.calls();
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.calls(), QStringList {showvminfo()});
    }

    // The floppy controller is found by its type, whatever it is called and wherever it is
    // listed, and named to VBoxManage exactly as listed (quotes and backslashes in its name
    // come escaped from showvminfo); the machine may be named by its UUID.
    void controllers_data()
    {
        QTest::addColumn<QString>("controller");
        QTest::addColumn<QString>("binding");
        QTest::newRow("Floppy") << "Floppy"
                                << "vbox:OS2";
        QTest::newRow("Floppy Controller") << "Floppy Controller"
                                           << "vbox:OS2";
        QTest::newRow("a name of the user's") << "My \"A:\" \\ drive"
                                              << "vbox:OS2";
        QTest::newRow("named in the binding") << "Floppy Controller"
                                              << "vbox:OS2#Floppy Controller";
        QTest::newRow("machine by UUID") << "Floppy" << QStringLiteral("vbox:") + uuid;
    }

    void controllers()
    {
        QFETCH(QString, controller);
        QFETCH(QString, binding);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        StandIn vbox(w, machine(QStringLiteral("running"), controller));
        QVERIFY(vbox.ok());
        const QString vm = binding.section(u':', 1).section(u'#', 0, 0);
        Result r = attach(w, binding);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.calls(),
                 (QStringList {showvminfo(vm), attachFile(image, controller, vm), showvminfo(vm),
                               mediumInfo(1)}));
        QCOMPARE(vbox.floppy(controller), image);
        r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.floppy(controller), QStringLiteral("emptydrive"));
    }

    // What keeps a machine from taking the diskette: nothing is bound, the drive and the
    // machine stay as they were, and the message says why in VBoxManage's words where it
    // gave some.
    void refused_data()
    {
        QTest::addColumn<QString>("machines");
        QTest::addColumn<QString>("binding");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("mistyped machine")
                << machine() << "vbox:OS3" << 9
                << "There is no VirtualBox machine named \"OS3\": VBoxManage says \"Could not "
                   "find a registered machine named 'OS3'\" (its machines: \"OS2\", \"Linux\"; "
                   "VBoxManage list vms lists them).";
        QTest::newRow("missing controller")
                << machine() << "vbox:OS2#USB" << 10
                << "VirtualBox machine OS2 has no storage controller \"USB\" (its controllers: "
                   "\"SATA\" (IntelAhci), \"IDE\" (PIIX4), \"Floppy\" (I82078)).";
        QTest::newRow("a controller that is no floppy controller")
                << machine() << "vbox:OS2#IDE" << 10
                << "The storage controller \"IDE\" of VirtualBox machine OS2 is no floppy "
                   "controller but of the type PIIX4";
        QTest::newRow("no floppy controller")
                << machine(QStringLiteral("running"), QStringLiteral("SCSI"), QString(),
                           QStringLiteral("LsiLogic"))
                << "vbox:OS2" << 10 << "VirtualBox machine OS2 has no floppy controller";
        QTest::newRow("no drive at the floppy controller")
                << machine(QStringLiteral("running"), QStringLiteral("Floppy"), QString())
                << "vbox:OS2" << 10
                << "VirtualBox machine OS2 has no floppy drive at its controller \"Floppy\" "
                   "(port 0, device 0)";
        QTest::newRow("saved") << machine(QStringLiteral("saved")) << "vbox:OS2" << 10
                               << "VirtualBox machine OS2 is saved (its state \"saved\")";
        QTest::newRow("starting")
                << machine(QStringLiteral("starting")) << "vbox:OS2" << 9
                << "The virtual machine does not answer: VirtualBox machine OS2 is \"starting\"; "
                   "wait until it runs or is powered off.";
        QTest::newRow("no VBoxManage")
                << QString() << "vbox:OS2" << 9 << "VBoxManage is not on PATH";
    }

    void refused()
    {
        QFETCH(QString, machines);
        QFETCH(QString, binding);
        QFETCH(int, code);
        QFETCH(QString, message);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w, machines);
        QVERIFY(vbox.ok());
        if (machines.isEmpty())
            w.setEnv(QStringLiteral("PATH"), w.path(QStringLiteral("nothing")));
        const auto before = snapshot(w.path(QStringLiteral("drives")));
        const Result r = attach(w, binding);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("does not answer")) || code == 9,
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Drive A: was not bound.")), qPrintable(r.err));
        QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), before);
        QCOMPARE(vbox.machines(), machines);
        for (const QString &call : vbox.calls())
            QVERIFY2(!call.startsWith(QStringLiteral("storageattach|")), qPrintable(call));
    }

    // A machine that is paused or powered off takes the diskette too, and the loader says what
    // that means for it; a running one needs no word.
    void states_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("said");
        QTest::newRow("running") << "running"
                                 << "";
        QTest::newRow("paused") << "paused"
                                << "VirtualBox machine OS2 is paused: its guest finds the "
                                   "diskette in its drive once it goes on.";
        QTest::newRow("powered off")
                << "poweroff"
                << "VirtualBox machine OS2 is powered off: the diskette is in its settings, and "
                   "in its drive once it starts.";
        QTest::newRow("aborted") << "aborted"
                                 << "VirtualBox machine OS2 is powered off: the diskette is in its "
                                    "settings";
    }

    void states()
    {
        QFETCH(QString, state);
        QFETCH(QString, said);
        World w;
        const QString medium = w.createDrive(QStringLiteral("A"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        StandIn vbox(w, machine(state));
        QVERIFY(vbox.ok());
        QVERIFY(attach(w, QStringLiteral("vbox:OS2")).code == 0);
        for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")})
            QCOMPARE(w.run(svdc, {command, QStringLiteral("A:")}).code, 0);
        const Result r = load(w, 2, QStringLiteral("/y"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(vbox.floppy(), image);
        if (said.isEmpty())
            QVERIFY2(!r.out.contains(QStringLiteral("VirtualBox machine OS2 is")),
                     qPrintable(r.out));
        else
            QVERIFY2(r.out.contains(said), qPrintable(r.out));
    }

    // A VirtualBox that took the diskette writable: the check after the change sees it.
    void notReadOnly()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w);
        QVERIFY(vbox.ok() && vbox.ignoreMediumType());
        const Result r = attach(w, QStringLiteral("vbox:OS2"));
        QCOMPARE(r.code, 10);
        QVERIFY2(r.err.contains(QStringLiteral("but not read-only: VBoxManage showmediuminfo says "
                                               "its type is \"normal\".")),
                 qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(w.path(QStringLiteral("drives/A/.pakmule-machine"))));
    }

    // A second drive of the map bound to the same floppy drive, by the machine's name or UUID,
    // its controller named or not: refused, naming the drive that has it; another machine's
    // floppy drive is bound.
    void twoDrivesOneMachine_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<int>("code");
        QTest::newRow("the same text") << "vbox:OS2" << 10;
        QTest::newRow("by UUID") << "vbox:" + uuid << 10;
        QTest::newRow("the controller named") << "vbox:OS2#Floppy" << 10;
        QTest::newRow("another machine's floppy drive") << "vbox:OS2b" << 0;
    }
    void twoDrivesOneMachine()
    {
        QFETCH(QString, binding);
        QFETCH(int, code);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        QVERIFY(!w.createDrive(QStringLiteral("B")).isEmpty());
        // A second machine with a floppy controller of its own.
        StandIn vbox(w,
                     machine()
                             + QStringLiteral("vm\tOS2b\t0000aaaa-0d4a-4f8e-9c21-5a0e3b2d1c44\t"
                                              "running\n"
                                              "ctl\tFloppy\tI82078\t1\t2\n"
                                              "slot\tFloppy\t0\t0\tfdd\temptydrive\n"));
        QVERIFY(vbox.ok());
        Result r = attach(w, QStringLiteral("vbox:OS2"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(load(w, 1).code == 0, "load");
        const QString image = vbox.floppy();
        r = comptest::attach(w, QStringLiteral("B:"), binding);
        QCOMPARE(r.code, code);
        QCOMPARE(vbox.floppy(), image);
        if (code == 0)
            return;
        QVERIFY2(r.err.contains(QStringLiteral("The drive Floppy-0-0 of VirtualBox machine "))
                         && r.err.contains(QStringLiteral(" is the floppy drive of drive A: "
                                                          "already (vbox:OS2)"))
                         && r.err.contains(QStringLiteral("Drive B: was not bound.")),
                 qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(w.path(QStringLiteral("drives/B/.pakmule-machine"))));
    }

    // The machine gone between the commands of an Extract (unregistered): the insert and the
    // load that follow fail as the machine's failures, naming it, never as a missing drive.
    void goneBetweenCommands()
    {
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w);
        QVERIFY(vbox.ok());
        QVERIFY2(attach(w, QStringLiteral("vbox:OS2")).code == 0, "attach");
        QVERIFY2(load(w, 1).code == 0, "load");
        QCOMPARE(w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("A:")}).code, 0);
        QVERIFY(writeFile(
                vbox.dir() + QStringLiteral("/machines"),
                QByteArray("vm\tLinux\t11111111-2222-4333-8444-555555555555\tpoweroff\n")));
        Result r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("A:")});
        QCOMPARE(r.code, 9);
        r = load(w, 2);
        QCOMPARE(r.code, 9);
        QVERIFY2(r.err.contains(QStringLiteral("There is no VirtualBox machine named \"OS2\": "))
                         && r.err.contains(QStringLiteral("Drive A: holds no medium.")),
                 qPrintable(r.err));
    }

    // A drive bound anew to a machine of another kind (here a real diskette drive): the old
    // binding is said to be replaced, and the VirtualBox machine lets go of the drive's
    // diskette.
    void replacedByAnotherKind()
    {
        const QString root = testsupport::needsRoot();
        if (!root.isEmpty())
            QSKIP(qPrintable(root));
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w);
        QVERIFY(vbox.ok());
        const QString file = w.path(QStringLiteral("floppy.img"));
        QVERIFY(writeFile(file, QByteArray(1474560, '\0')));
        testsupport::LoopDevice loop(file);
        QVERIFY2(loop.error().isEmpty(), qPrintable(loop.error()));
        QVERIFY2(attach(w, QStringLiteral("vbox:OS2")).code == 0, "attach");
        QVERIFY2(load(w, 1).code == 0, "load");
        const Result r = attach(w, QStringLiteral("device:") + loop.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("The binding to vbox:OS2 was replaced; the diskette "
                                               "of drive A: was ejected from its drive "
                                               "Floppy-0-0.")),
                 qPrintable(r.out + r.err));
        QCOMPARE(vbox.floppy(), QStringLiteral("emptydrive"));
    }

    // The VBoxManage calls of one command are given up on once they have taken 20 s together:
    // one that never ends, or calls each too slow for all of them to end in time. The machine
    // then does not answer, and no VBoxManage is left running.
    void vboxManageHangs_data()
    {
        QTest::addColumn<int>("slow"); // the seconds each call takes; 0: every call hangs
        QTest::addColumn<QString>("message");
        QTest::newRow("a call that never ends")
                << 0
                << "The virtual machine does not answer: VBoxManage showvminfo OS2 failed: it did "
                   "not end within 20 s (the wait of the whole command for VirtualBox). Drive A: "
                   "was left as it was.";
        // The look, the change and the look after it: the third call passes the 20 s.
        QTest::newRow("calls of 8 s each")
                << 8
                << "The virtual machine does not answer: VBoxManage showvminfo OS2 failed: it did "
                   "not end within 20 s (the wait of the whole command for VirtualBox). Drive A: "
                   "holds the diskette ";
    }
    void vboxManageHangs()
    {
        QFETCH(int, slow);
        QFETCH(QString, message);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("A")).isEmpty());
        StandIn vbox(w);
        QVERIFY(vbox.ok());
        Result r = attach(w, QStringLiteral("vbox:OS2"));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(slow > 0 ? vbox.slow(slow) : vbox.hang());
        const auto before = snapshot(w.path(QStringLiteral("drives")));
        QElapsedTimer clock;
        clock.start();
        r = load(w, 1);
        const qint64 took = clock.elapsed();
        QCOMPARE(r.code, 9);
        QVERIFY2(took >= 19500 && took < 25000, qPrintable(QString::number(took)));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (slow == 0) {
            QCOMPARE(snapshot(w.path(QStringLiteral("drives"))), before);
            QVERIFY(vbox.hanging() > 0);
            QVERIFY(testsupport::processGone(vbox.hanging()));
        }
    }

    // The stand-in holds the companions to VBoxManage's documented syntax: what it does not
    // document is a syntax error (exit code 2), however close, and either form of an option
    // is taken.
    void standInKeepsToTheSyntax_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        const QStringList attach {QStringLiteral("storageattach"), QStringLiteral("OS2"),
                                  QStringLiteral("--storagectl"), QStringLiteral("Floppy")};
        QTest::newRow("emptydrive")
                << attach + QStringList {"--port",   "0",          "--device",
                                         "0",        "--type",     "fdd",
                                         "--medium", "emptydrive", "--forceunmount"}
                << 0;
        QTest::newRow("the = form") << attach
                        + QStringList {"--port=0", "--device=0", "--type=fdd",
                                       "--medium=emptydrive"}
                                    << 0;
        QTest::newRow("type floppy")
                << attach + QStringList {"--port", "0",      "--device", "0",
                                         "--type", "floppy", "--medium", "emptydrive"}
                << 2;
        QTest::newRow("port no number")
                << attach + QStringList {"--port", "a", "--device", "0", "--medium", "emptydrive"}
                << 2;
        QTest::newRow("mtype ro") << attach + QStringList {"--port",  "0",        "--device",
                                                           "0",       "--medium", "emptydrive",
                                                           "--mtype", "ro"}
                                  << 2;
        QTest::newRow("unknown option")
                << attach + QStringList {"--port",   "0",          "--device",  "0",
                                         "--medium", "emptydrive", "--readonly"}
                << 2;
        QTest::newRow("forceunmount with a value")
                << attach + QStringList {"--port",   "0",          "--device",         "0",
                                         "--medium", "emptydrive", "--forceunmount=on"}
                << 2;
        QTest::newRow("no device on a two-device controller")
                << attach + QStringList {"--port", "0", "--medium", "emptydrive"} << 2;
        QTest::newRow("no controller")
                << QStringList {"storageattach", "OS2", "--port", "0", "--medium", "emptydrive"}
                << 2;
        QTest::newRow("showvminfo") << QStringList {"showvminfo", "OS2", "--machinereadable"} << 0;
        QTest::newRow("showvminfo machine-readable")
                << QStringList {"showvminfo", "OS2", "--machine-readable"} << 2;
        QTest::newRow("showvminfo without a machine")
                << QStringList {"showvminfo", "--machinereadable"} << 2;
    }

    void standInKeepsToTheSyntax()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        World w;
        StandIn vbox(w);
        QVERIFY(vbox.ok());
        QProcess p;
        p.setProcessEnvironment(w.environment());
        p.start(vbox.dir() + QStringLiteral("/VBoxManage"), args);
        QVERIFY(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == code, qPrintable(err));
        if (code != 0)
            QVERIFY2(err.startsWith(QStringLiteral("VBoxManage: error: ")), qPrintable(err));
    }

    // What showvminfo prints has VBoxManage's shape: quoted slot keys, escaped values, the
    // keys the companions do not read among those they do.
    void standInOutput()
    {
        World w;
        StandIn vbox(w, machine(QStringLiteral("running"), QStringLiteral("My \"A:\" \\ drive")));
        QVERIFY(vbox.ok());
        QProcess p;
        p.setProcessEnvironment(w.environment());
        p.start(vbox.dir() + QStringLiteral("/VBoxManage"),
                {QStringLiteral("showvminfo"), QStringLiteral("OS2"),
                 QStringLiteral("--machinereadable")});
        QVERIFY(p.waitForFinished(10000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        for (const QString &line :
             {QStringLiteral("VMState=\"running\""),
              QStringLiteral("storagecontrollername2=\"My \\\"A:\\\" \\\\ drive\""),
              QStringLiteral("storagecontrollertype2=\"I82078\""),
              QStringLiteral("\"My \\\"A:\\\" \\\\ drive-0-0\"=\"emptydrive\""),
              QStringLiteral("\"My \\\"A:\\\" \\\\ drive-0-1\"=\"none\""),
              QStringLiteral("\"SATA-0-0\"=\"/vms/os2.vdi\""),
              QStringLiteral("\"IDE-IsEjected\"=\"off\""), QStringLiteral("memory=64")})
            QVERIFY2(out.split(u'\n').contains(line),
                     qPrintable(line + QStringLiteral(" in\n") + out));
    }
};

QTEST_GUILESS_MAIN(TestVboxMachine)
#include "tst_vboxmachine.moc"
