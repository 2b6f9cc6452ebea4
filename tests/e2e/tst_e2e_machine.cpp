// The sample FixPack extracted onto a drive bound to a running QEMU, as a user does it: the
// drive attached once (svdc.exe /attach), then Find, the file typed into the real open dialog,
// and Extract until the list is empty. After each Extract the machine's floppy drive holds
// exactly that diskette, read back through QEMU itself. A stopped QEMU holds an Extract no
// longer than the commands' deadlines, and the status line says meanwhile that it waits for
// the machine; the diskette's service.exe is the machine's to run, and one that cannot run on
// this host says so. The status line is read from the screen.
#include "support_e2e.h"

#include "tests/support/qemu.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>

using namespace e2e;

namespace {

const QString disks
        = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tools/samplegen/disks/");

// A QEMU of the test's own, and drive A: bound to it as a user binds it; null, with `why`
// set, when that fails.
std::unique_ptr<testsupport::Qemu> boundQemu(Desktop &d, QString &why)
{
    auto qemu = std::make_unique<testsupport::Qemu>(d.scratchPath(QStringLiteral("vm.qmp")),
                                                    testsupport::Qemu::cdAndFloppy());
    why = qemu->error();
    if (why.isEmpty())
        why = attachDrive(d, QStringLiteral("qemu:") + qemu->socket());
    if (!why.isEmpty())
        return nullptr;
    return qemu;
}

// A raw 1.44 MB diskette image made by mtools, holding `file` as SERVICE.EXE.
bool diskWithService(const QString &image, const QByteArray &program, const QString &scratch)
{
    const QString service = scratch + QStringLiteral("/SERVICE.EXE");
    if (!testsupport::writeFile(service, program))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    for (const QStringList &args :
         {QStringList {QStringLiteral("mformat"), QStringLiteral("-C"), QStringLiteral("-f"),
                       QStringLiteral("1440"), QStringLiteral("-i"), image, QStringLiteral("::")},
          QStringList {QStringLiteral("mcopy"), QStringLiteral("-i"), image, service,
                       QStringLiteral("::SERVICE.EXE")}}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStandardPaths::findExecutable(args[0]), args.mid(1));
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return false;
    }
    return true;
}

// The first bytes of an OS/2 program: a DOS stub whose header points at an LX header.
QByteArray os2Program()
{
    QByteArray bytes("MZ");
    bytes.append(QByteArray(58, '\0')).append(QByteArray("\x80\0\0\0", 4));
    bytes.append(QByteArray(0x80 - bytes.size(), '\0')).append("LX");
    return bytes.append(QByteArray(510, '\0'));
}

} // namespace

class TestMachineRun : public DesktopTest
{
    Q_OBJECT

public:
    TestMachineRun() : DesktopTest("machine") { }

private slots:
    void wholeSetIntoMachine()
    {
        Desktop &d = *m_desk;
        QString why;
        const std::unique_ptr<testsupport::Qemu> bound = boundQemu(d, why);
        QVERIFY2(bound, qPrintable(why));
        testsupport::Qemu &qemu = *bound;
        const QString image = QFileInfo(d.driveDir()).path() + QStringLiteral("/medium.img");

        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        d.click(d.at(layout::find));
        QVERIFY2(chooseInDialog(d, fixpack + QStringLiteral("/XR_S001.1DK")),
                 "the open dialog did not take the file");
        QVERIFY2(Desktop::waitFor([&] { return counterDigits(d.grabWindow()) == "03"; }),
                 "Find did not list the three images");

        for (int disk = 1; disk <= 3; ++disk) {
            QString shown;
            QVERIFY2(extractOne(d, 3 - disk, shown),
                     qPrintable(QStringLiteral("after Extract %1 the counter shows %2")
                                        .arg(disk)
                                        .arg(shown)));
            QString why;
            const QByteArray held = qemu.readBack(QStringLiteral("fd0"), why);
            QVERIFY2(!held.isEmpty(), qPrintable(why));
            QCOMPARE(held.size(), 1474560);
            QVERIFY(held == testsupport::readFile(image));
            const QString copy = d.scratchPath(QStringLiteral("held.img"));
            QVERIFY(testsupport::writeFile(copy, held));
            bool ok = false;
            QCOMPARE(testsupport::filesOnImage(copy, d.scratchPath(QStringLiteral("mtools")), ok),
                     filesBelow(disks + QString::number(disk)));
            QVERIFY(ok);
            const QJsonObject inserted = qemu.block(QStringLiteral("fd0"))
                                                 .value(QStringLiteral("inserted"))
                                                 .toObject();
            QCOMPARE(inserted.value(QStringLiteral("ro")).toBool(), true);
        }
        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        qemu.stop();
    }

    // QEMU stopped (SIGSTOP) under a bound drive: Extract ends after the three commands'
    // deadlines at the most, the status line says meanwhile that the command waits for the
    // machine and after that the machine did not answer; the image stays, and loads once the
    // machine runs again.
    void stoppedMachine()
    {
        Desktop &d = *m_desk;
        QString why;
        const std::unique_ptr<testsupport::Qemu> bound = boundQemu(d, why);
        QVERIFY2(bound, qPrintable(why));
        testsupport::Qemu &qemu = *bound;
        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), fixpack + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        const QString found
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("03"));
        QVERIFY2(found.isEmpty(), qPrintable(found));

        QCOMPARE(kill(pid_t(qemu.pid()), SIGSTOP), 0);
        const auto resume = qScopeGuard([&] { kill(pid_t(qemu.pid()), SIGCONT); });
        QElapsedTimer clock;
        clock.start();
        d.clickApart(d.at(layout::extract));
        const QString waiting = QStringLiteral("Waiting up to 10 s for QEMU at ");
        QVERIFY2(Desktop::waitFor([&] { return statusShows(d.grabWindow(), waiting); }, 5000),
                 "the status line does not say that the command waits for the machine");
        QVERIFY(lampLit(d.grabWindow()));
        QVERIFY(!statusShows(d.grabWindow(), QStringLiteral("Working on:  ")));
        QVERIFY2(Desktop::waitFor([&] { return !lampLit(d.grabWindow()); }, 45000),
                 "the run did not end");
        // Three commands, each within its deadline and a little.
        QVERIFY2(clock.elapsed() <= 3 * 11500, qPrintable(QString::number(clock.elapsed())));
        const QImage window = d.grabWindow();
        QVERIFY2(statusShows(window, QStringLiteral("Not loaded: QEMU at ")),
                 "the status line does not say that the machine did not answer");
        QVERIFY(!statusShows(window, waiting));
        QCOMPARE(counterDigits(window), QStringLiteral("03"));

        kill(pid_t(qemu.pid()), SIGCONT);
        QString shown;
        QVERIFY2(extractOne(d, 2, shown), qPrintable(shown));
        QVERIFY(statusShows(d.grabWindow(), QStringLiteral("Run A:\\SERVICE.EXE in the virtual")));
        QString readBack;
        QCOMPARE(qemu.readBack(QStringLiteral("fd0"), readBack).size(), 1474560);
        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }

    // The first diskette's SERVICE.EXE: on a drive bound to a machine it is the machine's, and
    // the status line says which of its drives to run it from; on a drive of its own an OS/2
    // program cannot run on this host, and the status line and the session log say so; a
    // program this host runs starts, as ever.
    void serviceExe_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("os2");
        QTest::addColumn<QString>("status");
        QTest::newRow("a drive bound to a machine")
                << true << false
                << "Run A:\\SERVICE.EXE in the virtual machine: XR_S001.1DK is in its drive A:";
        QTest::newRow("an OS/2 program on a drive of its own")
                << false << true
                << "Cannot start A:\\service.exe: not a program for this host (OS/2 error 193)";
        QTest::newRow("a program of this host on a drive of its own")
                << false << false << "Working on:  ";
    }
    void serviceExe()
    {
        QFETCH(bool, bound);
        QFETCH(bool, os2);
        QFETCH(QString, status);
        Desktop &d = *m_desk;
        std::unique_ptr<testsupport::Qemu> qemu;
        QString why;
        if (bound)
            QVERIFY2(qemu = boundQemu(d, why), qPrintable(why));
        QString fixpack = d.copySamples();
        if (os2) {
            fixpack = d.scratchPath(QStringLiteral("os2pack"));
            QVERIFY(QDir().mkpath(fixpack));
            QVERIFY(diskWithService(fixpack + QStringLiteral("/XR_S001.1DK"), os2Program(),
                                    d.scratchPath(QString())));
            QVERIFY(QFile::copy(QString::fromUtf8(PAKMULE_SOURCE_DIR)
                                        + QStringLiteral("/samples/XR_S001.2DK"),
                                fixpack + QStringLiteral("/XR_S001.2DK")));
        }
        d.writeSettings(false, QStringLiteral("A:"), fixpack + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        const QString found = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"),
                                      os2 ? QStringLiteral("02") : QStringLiteral("03"));
        QVERIFY2(found.isEmpty(), qPrintable(found));
        QString shown;
        QVERIFY2(extractOne(d, os2 ? 1 : 2, shown), qPrintable(shown));
        QVERIFY2(Desktop::waitFor([&] { return statusShows(d.grabWindow(), status); }, 5000),
                 qPrintable(QStringLiteral("the status line does not say: ") + status));

        // The sample's service.exe runs on this host only from a drive of its own.
        const QString serviceLog = d.dataDir() + QStringLiteral("/pakmule/sample-service.log");
        if (!bound && !os2) {
            QVERIFY2(Desktop::waitFor([&] { return lineCount(serviceLog) == 1; }),
                     "the sample service did not run");
        } else {
            QTest::qWait(1000);
            QCOMPARE(lineCount(serviceLog), 0);
        }
        const QByteArray log = testsupport::readAll(
                d.scratchPath(QStringLiteral("home/.local/state/pakmule/sessions.log")));
        QCOMPARE(log.contains(":-] Cannot start A:\\service.exe: "), os2);
        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }
};

E2E_TEXT_TEST_MAIN(TestMachineRun)
#include "tst_e2e_machine.moc"
