// Faults and hostile input through the real program, run as a child process (pakmule_driver):
// external programs that crash, hang, are missing or misbehave, two copies at once, ending
// while a command runs, hostile image names and a PATH that names the current folder; a user
// who goes on using the window while a run waits for a command (Reset, Find, typing), the
// signals and the session end that end the program, folders at and past the length limit, and
// a load onto a drive that is not there.
#include "platform/classlib/ttypes.h"
#include "support_driven.h"
#include "tests/support/processes.h"
#include "tests/support/standins.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A bound for a program that hangs, not a measure of speed.
constexpr int kHangGuard = 60000;

// The real program through its driver, started with exactly this environment.
class Pakmule : public driventest::DrivenProgram
{
public:
    Pakmule() : DrivenProgram(QString()) { }
    bool start(const QProcessEnvironment &environment, const QString &workDir)
    {
        env = environment;
        setWorkDir(workDir);
        return DrivenProgram::start() && readyLine();
    }
};

// One start of a stand-in program as its log tells it.
using Call = testsupport::StandInRun;
using testsupport::processGone;
using testsupport::readAll;

QStringList items(const QJsonObject &state)
{
    QStringList l;
    for (const QJsonValue &v : state.value(QStringLiteral("items")).toArray())
        l.append(v.toString());
    return l;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void externalPrograms_data();
    void externalPrograms();
    void endWhileACommandHangs_data();
    void endWhileACommandHangs();
    void twoCopiesInOneFolder();
    void endWhileWaitingForTheOtherCopy_data();
    void endWhileWaitingForTheOtherCopy();
    void otherCopyKilledDuringACommand();
    void hostileImageNames_data();
    void hostileImageNames();
    void hostileDriveText_data();
    void hostileDriveText();
    void pathNeverReachesCurrentFolder();
    void resetAndFindDuringACommand_data();
    void resetAndFindDuringACommand();
    void typingDuringACommand_data();
    void typingDuringACommand();
    void sessionsAsStarted();
    void unreadableFolder_data();
    void unreadableFolder();
    void endRequests_data();
    void endRequests();
    void longFolders_data();
    void longFolders();
    void wrongDriveLetter_data();
    void wrongDriveLetter();

private:
    // Stand-ins for svdc.exe and loaddskf.exe that, as start number n, wait while the file
    // "hold-n" exists (at most a minute).
    void writeWaitingFakes();
    void hold(int start) const;
    void release(int start) const;
    // A stand-in that records its start and arguments, runs body, and records its end.
    void writeFake(const QString &dir, const QString &name, const QByteArray &body = {});
    QList<Call> calls() const;
    QProcessEnvironment environment(const QString &bin = {}) const;
    // A second folder of stand-ins whose svdc.exe hangs until killed; it writes its process
    // id into the returned file first.
    QString hangingPrograms(const QString &bin, const QByteArray &body = "exec sleep 600");
    // A folder of images with these names; returns the path of the first.
    QString imageFolder(const QString &name, const QStringList &files);

    std::unique_ptr<driventest::Scratch> m_scratch;
    std::unique_ptr<testsupport::StandIns> m_fakes;
    QString m_root, m_bin, m_work, m_log;
};

void TestFaults::init()
{
    m_scratch = std::make_unique<driventest::Scratch>();
    QVERIFY(m_scratch->setUp());
    m_root = m_scratch->root();
    m_fakes = std::make_unique<testsupport::StandIns>(m_root);
    m_bin = m_scratch->path(QStringLiteral("bin"));
    m_work = m_scratch->path(QStringLiteral("work"));
    m_log = m_scratch->path(QStringLiteral("state/pakmule/sessions.log"));
    m_fakes->clearLog();
    writeFake(m_bin, QStringLiteral("svdc.exe"));
    writeFake(m_bin, QStringLiteral("loaddskf.exe"));
    // Whatever a shell would run from a hostile name is found here first, and recorded.
    for (const char *tool : {"touch", "id", "sh", "rm"})
        writeFake(m_bin, QString::fromLatin1(tool));
}

void TestFaults::cleanup()
{
    m_fakes.reset();
    m_scratch.reset();
}

void TestFaults::writeFake(const QString &dir, const QString &name, const QByteArray &body)
{
    QVERIFY(m_fakes->write(dir + u'/' + name, body));
}

QList<Call> TestFaults::calls() const
{
    return m_fakes->runs();
}

QString TestFaults::hangingPrograms(const QString &bin, const QByteArray &body)
{
    const QString pidFile = m_root + QStringLiteral("/hung.pid");
    QDir().mkpath(bin);
    writeFake(bin, QStringLiteral("svdc.exe"),
              testsupport::StandIns::publishPid(pidFile) + '\n' + body);
    writeFake(bin, QStringLiteral("loaddskf.exe"));
    return pidFile;
}

QProcessEnvironment TestFaults::environment(const QString &bin) const
{
    // Nothing of this machine's: only the stand-ins can be found.
    return m_scratch->environment(bin);
}

QString TestFaults::imageFolder(const QString &name, const QStringList &files)
{
    const QString dir = m_root + u'/' + name;
    QDir().mkpath(dir);
    for (const QString &f : files) {
        // By its bytes: a name may hold some that are no UTF-8.
        if (!testsupport::writeFileNamed(hostBytes(dir + u'/' + f), "image"))
            return {};
    }
    return dir + u'/' + files.first();
}

void TestFaults::externalPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("starts"); // starts that reached a stand-in
    QTest::addColumn<bool>("completed"); // the entry left the list
    QTest::addColumn<QString>("status"); // when not completed; "@" stands for the image
    QTest::addColumn<QString>("logEnd"); // the end of the faulty program's log block

    const QString sig = QString::number(SIGSEGV);
    QTest::newRow("svdc.exe crashes") << u"svdc.exe"_s << u"crash"_s << 3 << true << QString()
                                      << u"killed by signal "_s + sig + " (SEGV)";
    QTest::newRow("loaddskf.exe crashes")
            << u"loaddskf.exe"_s << u"crash"_s << 3 << false
            << u"Not loaded (loaddskf.exe killed by signal "_s + sig + "): @"
            << u"killed by signal "_s + sig + " (SEGV)";
    QTest::newRow("svdc.exe missing") << u"svdc.exe"_s << u"missing"_s << 0 << false
                                      << u"Cannot start svdc.exe"_s << u"not started: error 2"_s;
    QTest::newRow("loaddskf.exe missing")
            << u"loaddskf.exe"_s << u"missing"_s << 2 << false << u"Cannot start loaddskf.exe"_s
            << u"not started: error 2"_s;
    QTest::newRow("svdc.exe not executable")
            << u"svdc.exe"_s << u"not executable"_s << 0 << false << u"Cannot start svdc.exe"_s
            << u"not started: error 5"_s;
    QTest::newRow("loaddskf.exe not executable")
            << u"loaddskf.exe"_s << u"not executable"_s << 2 << false
            << u"Cannot start loaddskf.exe"_s << u"not started: error 5"_s;
    QTest::newRow("svdc.exe closes its streams")
            << u"svdc.exe"_s << u"closes streams"_s << 3 << true << QString() << u"exit code 0"_s;
    QTest::newRow("loaddskf.exe prints megabytes")
            << u"loaddskf.exe"_s << u"megabytes"_s << 3 << true << QString() << u"exit code 0"_s;
    QTest::newRow("svdc.exe reads its input")
            << u"svdc.exe"_s << u"cat >/dev/null"_s << 3 << true << QString() << u"exit code 0"_s;
    QTest::newRow("svdc.exe fails")
            << u"svdc.exe"_s << u"exit 4"_s << 3 << true << QString() << u"exit code 4"_s;
    QTest::newRow("loaddskf.exe fails")
            << u"loaddskf.exe"_s << u"exit 6"_s << 3 << false
            << u"Not loaded: not enough space on the drive (loaddskf.exe exit code 6): @"_s
            << u"exit code 6"_s;
}

void TestFaults::externalPrograms()
{
    QFETCH(QString, program);
    QFETCH(QString, fault);
    QFETCH(int, starts);
    QFETCH(bool, completed);
    QFETCH(QString, status);
    QFETCH(QString, logEnd);

    const QString path = m_bin + u'/' + program;
    if (fault == QLatin1String("crash")) {
        writeFake(m_bin, program, "ulimit -c 0; kill -SEGV $$");
    } else if (fault == QLatin1String("missing")) {
        QVERIFY(QFile::remove(path));
    } else if (fault == QLatin1String("not executable")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    } else if (fault == QLatin1String("closes streams")) {
        writeFake(m_bin, program, "exec <&- >&- 2>&-");
    } else if (fault == QLatin1String("megabytes")) {
        writeFake(m_bin, program, "head -c 20000000 /dev/zero | tr '\\0' x; echo; echo err >&2");
    } else {
        writeFake(m_bin, program, fault.toLatin1());
    }

    const QString first = imageFolder(QStringLiteral("images"),
                                      {QStringLiteral("XR_1.1DK"), QStringLiteral("XR_2.2DK")});
    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + first));
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    const QJsonObject s = p.state();
    QVERIFY(!s.isEmpty());

    const QList<Call> got = calls();
    QCOMPARE(got.size(), starts);
    const QStringList expected {first, QFileInfo(first).path() + QStringLiteral("/XR_2.2DK")};
    QCOMPARE(items(s), completed ? expected.mid(1) : expected);
    QCOMPARE(s.value(QStringLiteral("count")).toString(),
             completed ? QStringLiteral("01") : QStringLiteral("02"));
    QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("extract")).toBool(), true);
    QCOMPARE(s.value(QStringLiteral("status")).toString(),
             completed ? QStringLiteral("Working on:  ") + first
                       : status.replace(QStringLiteral("@"), first));
    QVERIFY(p.boxes().isEmpty());

    // What happened is in the session log, and the program's output is there, not on the
    // program's own output.
    const QByteArray log = readAll(m_log);
    QVERIFY2(log.contains("] " + logEnd.toUtf8()), log.right(300).constData());
    QVERIFY(QFileInfo(m_log).size() < 2 * 1024 * 1024);
    QVERIFY(p.outputBytes() < 64 * 1024);

    // The next "Extract" goes on from there once the program is mended: a failed image is
    // tried again.
    writeFake(m_bin, program);
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    QCOMPARE(items(p.state()), completed ? QStringList() : expected.mid(1));
    const QList<Call> retried = calls().mid(starts);
    QCOMPARE(retried.size(), 3);
    QCOMPARE(retried[2].args.value(0), completed ? expected[1] : expected[0]);
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QVERIFY(!p.crashed());
    QCOMPARE(p.exitCode(), 0);
}

void TestFaults::endWhileACommandHangs_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("Exit, program ends on request")
            << u"click BTN_Exit"_s << QByteArray("exec sleep 600");
    QTest::newRow("close, program ends on request") << u"close"_s << QByteArray("exec sleep 600");
    QTest::newRow("Exit, program ignores the request")
            << u"click BTN_Exit"_s << QByteArray("trap '' TERM; while :; do sleep 0.1; done");
    QTest::newRow("close, program ignores the request")
            << u"close"_s << QByteArray("trap '' TERM; while :; do sleep 0.1; done");
    QTest::newRow("Exit, program stopped") << u"click BTN_Exit"_s << QByteArray("kill -STOP $$");
}

void TestFaults::endWhileACommandHangs()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, body);
    const QString pidFile = hangingPrograms(m_bin, body);
    const QString first = imageFolder(QStringLiteral("images"), {QStringLiteral("XR_1.1DK")});

    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + first));
    p.post(QStringLiteral("click BTN_Extract"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kHangGuard);
    const qint64 pid = readAll(pidFile).trimmed().toLongLong();
    QVERIFY(pid > 0);

    // The window answers while the command hangs, and shows the run at work.
    const QJsonObject s = p.state();
    QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), true);
    QCOMPARE(s.value(QStringLiteral("extract")).toBool(), false);
    QCOMPARE(items(s), QStringList {first});
    QVERIFY(!processGone(pid));

    p.post(how);
    QVERIFY(p.waitForEnd());
    QVERIFY(!p.crashed());
    QCOMPARE(p.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kHangGuard);
    // No further command started, and the settings were saved.
    const QList<Call> got = calls();
    QCOMPARE(got.size(), 1);
    QVERIFY(!got[0].ended());
    QByteArray ini = readAll(m_work + QStringLiteral("/Pakmule.ini"));
    const QByteArray lastPath = "LastPath=" + QFile::encodeName(QFileInfo(first).path()) + '/';
    QVERIFY2(ini.replace('\r', "").split('\n').contains(lastPath), ini.constData());
}

void TestFaults::twoCopiesInOneFolder()
{
    // Each command takes a moment, so the two runs overlap.
    for (const char *name : {"svdc.exe", "loaddskf.exe"})
        writeFake(m_bin, QString::fromLatin1(name), "sleep 0.2");
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK", "A_2.2DK"});
    const QString b = imageFolder(QStringLiteral("b"), {"B_1.1DK", "B_2.2DK"});

    Pakmule first, second;
    QVERIFY(first.start(environment(), m_work));
    QVERIFY(second.start(environment(), m_work));
    QVERIFY(first.send(QStringLiteral("find ") + a));
    QVERIFY(second.send(QStringLiteral("find ") + b));
    first.post(QStringLiteral("click BTN_Extract"));
    second.post(QStringLiteral("click BTN_Extract"));
    QVERIFY(first.take("done"));
    QVERIFY(second.take("done"));

    const QJsonObject sa = first.state();
    const QJsonObject sb = second.state();
    QCOMPARE(items(sa), QStringList {QFileInfo(a).path() + QStringLiteral("/A_2.2DK")});
    QCOMPARE(items(sb), QStringList {QFileInfo(b).path() + QStringLiteral("/B_2.2DK")});
    for (const QJsonObject &s : {sa, sb}) {
        QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("01"));
        QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), false);
        QCOMPARE(s.value(QStringLiteral("extract")).toBool(), true);
    }

    // Six commands, each ended before the next began, each copy's three in its order.
    const QList<Call> got = calls();
    QCOMPARE(got.size(), 6);
    const QByteArray record = readAll(m_fakes->logFile());
    QStringList order;
    for (const QByteArray &line : record.split('\n')) {
        if (line.startsWith("start ") || line.startsWith("end "))
            order.append(QString::fromUtf8(line.left(line.indexOf(' '))));
    }
    QCOMPARE(order.join(u' '),
             QStringLiteral("start end start end start end start end start "
                            "end start end"));
    QStringList images;
    for (const Call &c : got) {
        if (c.name == QLatin1String("loaddskf.exe"))
            images.append(c.args.value(0));
    }
    QCOMPARE(images.size(), 2);
    QVERIFY(images.contains(a) && images.contains(b));
    for (Pakmule *p : {&first, &second}) {
        QVERIFY(p->send(QStringLiteral("click BTN_Exit")));
        QVERIFY(p->waitForEnd());
        QCOMPARE(p->exitCode(), 0);
    }
}

void TestFaults::endWhileWaitingForTheOtherCopy_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit") << u"click BTN_Exit"_s;
    QTest::newRow("close") << u"close"_s;
}

void TestFaults::endWhileWaitingForTheOtherCopy()
{
    // The first copy holds the queue name in a command that hangs; the second waits its turn
    // and is ended meanwhile.
    QFETCH(QString, how);
    const QString hanging = m_root + QStringLiteral("/hanging");
    const QString pidFile = hangingPrograms(hanging);
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK"});
    const QString b = imageFolder(QStringLiteral("b"), {"B_1.1DK"});

    Pakmule first, second;
    QVERIFY(first.start(environment(hanging), m_work));
    QVERIFY(second.start(environment(), m_work));
    QVERIFY(first.send(QStringLiteral("find ") + a));
    QVERIFY(second.send(QStringLiteral("find ") + b));
    first.post(QStringLiteral("click BTN_Extract"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kHangGuard);
    second.post(QStringLiteral("click BTN_Extract"));
    const QJsonObject waiting = second.state();
    QCOMPARE(waiting.value(QStringLiteral("lamp")).toBool(), true);
    QCOMPARE(waiting.value(QStringLiteral("extract")).toBool(), false);

    second.post(how);
    QVERIFY(second.waitForEnd());
    QVERIFY(!second.crashed());
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(calls().size(), 1); // the second copy started nothing

    const qint64 pid = readAll(pidFile).trimmed().toLongLong();
    QVERIFY(pid > 0 && !processGone(pid));
    QVERIFY(first.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(first.waitForEnd());
    QCOMPARE(first.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kHangGuard);
    QCOMPARE(calls().size(), 1);
}

void TestFaults::otherCopyKilledDuringACommand()
{
    // A copy that dies in the middle of a command takes its child session with it and frees
    // the queue name; the copy waiting for it goes on.
    const QString hanging = m_root + QStringLiteral("/hanging");
    const QString pidFile = hangingPrograms(hanging);
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK"});
    const QString b = imageFolder(QStringLiteral("b"), {"B_1.1DK", "B_2.2DK"});

    auto first = std::make_unique<Pakmule>();
    Pakmule second;
    // Started in a folder of its own, as in another desktop session.
    const QString elsewhere = m_root + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(first->start(environment(hanging), elsewhere));
    QVERIFY(second.start(environment(), m_work));
    QVERIFY(first->send(QStringLiteral("find ") + a));
    QVERIFY(second.send(QStringLiteral("find ") + b));
    first->post(QStringLiteral("click BTN_Extract"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kHangGuard);
    const qint64 pid = readAll(pidFile).trimmed().toLongLong();
    second.post(QStringLiteral("click BTN_Extract"));
    QCOMPARE(second.state().value(QStringLiteral("lamp")).toBool(), true);
    // The waiting one names the other, so that a person can find it.
    const QString waiting
            = QStringLiteral("Waiting for another Pakmule (process %1, started in "
                             "%2) to finish its command: %3/B_1.1DK")
                      .arg(first->pid())
                      .arg(QFileInfo(elsewhere).canonicalFilePath(), QFileInfo(b).path());
    QTRY_COMPARE_WITH_TIMEOUT(second.state().value(QStringLiteral("status")).toString(), waiting,
                              kHangGuard);

    first.reset(); // killed
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kHangGuard);
    QVERIFY(second.take("done"));
    const QJsonObject s = second.state();
    QCOMPARE(items(s), QStringList {QFileInfo(b).path() + QStringLiteral("/B_2.2DK")});
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("01"));
    QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), false);
    const QList<Call> got = calls();
    QCOMPARE(got.size(), 4);
    QCOMPARE(got.last().args.value(0), b);
    QVERIFY(second.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(second.waitForEnd());
    QCOMPARE(second.exitCode(), 0);
}

void TestFaults::hostileImageNames_data()
{
    QTest::addColumn<QString>("name");
    // The arguments loaddskf.exe receives after the image path is split; "@" is the folder.
    // None for a name that the split would change: Find does not list it.
    QTest::addColumn<QStringList>("args");
    const QStringList tail {QStringLiteral("E:"), QStringLiteral("/y/q")};
    QTest::newRow("blanks") << u"two  blanks.1DK"_s << QStringList {"@/two", "blanks.1DK"} + tail;
    QTest::newRow("quotes") << u"a\"b c\".1DK"_s << QStringList();
    QTest::newRow("one quote") << u"it\"s.1DK"_s << QStringList();
    QTest::newRow("command substitution")
            << u"$(touch x).1DK"_s << QStringList {"@/$(touch", "x).1DK"} + tail;
    QTest::newRow("backquotes") << u"`id`.1DK"_s << QStringList {"@/`id`.1DK"} + tail;
    QTest::newRow("backquoted command")
            << u"`touch x`.1DK"_s << QStringList {"@/`touch", "x`.1DK"} + tail;
    QTest::newRow("semicolon") << u"a;touch x;.1DK"_s << QStringList {"@/a;touch", "x;.1DK"} + tail;
    QTest::newRow("pipe") << u"a|touch x.1DK"_s << QStringList {"@/a|touch", "x.1DK"} + tail;
    QTest::newRow("star") << u"*.1DK"_s << QStringList {"@/*.1DK"} + tail;
    QTest::newRow("redirection") << u">x.1DK"_s << QStringList {"@/>x.1DK"} + tail;
    QTest::newRow("newline") << u"new\ntouch x.1DK"_s
                             << QStringList {"@/new\ntouch", "x.1DK"} + tail;
    QTest::newRow("backslash quote") << u"a\\\" b.1DK"_s << QStringList();
    // A byte that is no UTF-8 (Latin-1's é) reaches the loader as it is.
    const QString e = QChar(0xDCE9);
    QTest::newRow("other code page")
            << u"XR"_s + e + u" 1.1DK"_s << QStringList {u"@/XR"_s + e, "1.1DK"} + tail;
    QTest::newRow("non-ASCII") << u"Ünïcødé ß.1DK"_s << QStringList {"@/Ünïcødé", "ß.1DK"} + tail;
    // The longest path that Find lists, 246 characters: the parameter text holds all of it,
    // the drive and the switches, 255 characters.
    QTest::newRow("246 characters") << u"<fill>.1DK"_s << QStringList {"@/<fill>.1DK"} + tail;
}

void TestFaults::hostileImageNames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    const QString fill(246 - (m_root.size() + 8) - 4, u'L');
    name.replace(QStringLiteral("<fill>"), fill);
    args.replaceInStrings(QStringLiteral("<fill>"), fill);
    const QString first = imageFolder(QStringLiteral("images"), {name});
    QCOMPARE(hostEntry(first), THostEntry::File);
    const QString dir = QFileInfo(first).path();

    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    // The dialog's choice names the folder; a line of the driver cannot hold a line break.
    QVERIFY(p.send(QStringLiteral("find ") + dir + QStringLiteral("/chosen")));
    if (args.isEmpty()) {
        // Not offered, and said so before any run.
        const QJsonObject s = p.state();
        QCOMPARE(items(s), QStringList());
        QCOMPARE(s.value(QStringLiteral("status")).toString(),
                 QStringLiteral("Not listed: the loader's command line cannot carry its name (a "
                                "double quote): ")
                         + dir + u'/' + name);
        QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
        QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
        QVERIFY(p.waitForEnd());
        QCOMPARE(calls().size(), 0);
        return;
    }
    const QString entry = items(p.state()).value(0);
    QCOMPARE(entry, dir + u'/' + name);
    QVERIFY(entry.size() <= 246);
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    const QJsonObject s = p.state();
    QCOMPARE(items(s), QStringList());
    const QString status = s.value(QStringLiteral("status")).toString();
    if (entry.size() <= 255 - 13)
        QCOMPARE(status, QStringLiteral("Working on:  ") + entry);
    else
        QVERIFY2(status.startsWith(QStringLiteral("Working on:  ") + m_root.left(20))
                         && status.endsWith(u'/' + name) && status.size() == 255,
                 qPrintable(status));
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);

    const QList<Call> got = calls();
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].name, QStringLiteral("svdc.exe"));
    QCOMPARE(got[0].args, (QStringList {QStringLiteral("/ef"), QStringLiteral("E:")}));
    QCOMPARE(got[1].name, QStringLiteral("svdc.exe"));
    QCOMPARE(got[1].args, (QStringList {QStringLiteral("/i"), QStringLiteral("E:")}));
    QCOMPARE(got[2].name, QStringLiteral("loaddskf.exe"));
    args.replaceInStrings(QStringLiteral("@"), dir);
    QList<QByteArray> bytes;
    for (const QString &arg : args)
        bytes.append(hostBytes(arg));
    QCOMPARE(got[2].argBytes, bytes);
    for (const QString &where : {m_root, m_work, m_bin, dir, QDir::currentPath()})
        QVERIFY2(!QFile::exists(where + QStringLiteral("/x")), qPrintable(where));
}

void TestFaults::hostileDriveText_data()
{
    // The field takes two characters.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QStringList>("driveArgs"); // what follows "/ef" and "/i"
    QTest::addColumn<QStringList>("loadArgs"); // what follows the image path
    QTest::newRow("command substitution")
            << u"$("_s << QStringList {"$("} << QStringList {"$(", "/y/q"};
    QTest::newRow("backquote") << u"`t"_s << QStringList {"`t"} << QStringList {"`t", "/y/q"};
    QTest::newRow("semicolon") << u";x"_s << QStringList {";x"} << QStringList {";x", "/y/q"};
    QTest::newRow("opening quote") << u"\"E"_s << QStringList {"E"} << QStringList {"E /y/q"};
    QTest::newRow("a blank") << u" "_s << QStringList {} << QStringList {"/y/q"};
}

void TestFaults::hostileDriveText()
{
    // The drive text is only tested for emptiness; it reaches the programs as text, and the
    // service program built from it is looked for on no drive.
    QFETCH(QString, drive);
    QFETCH(QStringList, driveArgs);
    QFETCH(QStringList, loadArgs);
    const QString first = imageFolder(QStringLiteral("images"), {QStringLiteral("XR_1.1DK")});
    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + first));
    QVERIFY(p.send(QStringLiteral("drive ") + drive));
    QCOMPARE(p.state().value(QStringLiteral("drive")).toString(), drive);
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    QCOMPARE(items(p.state()), QStringList());
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.boxes().isEmpty());
    const QList<Call> got = calls();
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].args, QStringList {QStringLiteral("/ef")} + driveArgs);
    QCOMPARE(got[1].args, QStringList {QStringLiteral("/i")} + driveArgs);
    QCOMPARE(got[2].args, QStringList {first} + loadArgs);
    for (const QString &where : {m_root, m_work, m_bin, QDir::currentPath()})
        QVERIFY2(!QFile::exists(where + QStringLiteral("/x")), qPrintable(where));
}

void TestFaults::pathNeverReachesCurrentFolder()
{
    // Programs of the same names where an empty element, ".", a relative folder, or the
    // image folder as the current one would lead; each leaves a marker if it runs.
    const QString first = imageFolder(QStringLiteral("images"), {QStringLiteral("XR_1.1DK")});
    const QString images = QFileInfo(first).path();
    const QString marker = m_root + QStringLiteral("/ran-from-the-wrong-place");
    QVERIFY(QDir(m_work).mkpath(QStringLiteral("rel")));
    for (const QString &dir : {m_work, m_work + QStringLiteral("/rel"), images}) {
        for (const char *name : {"svdc.exe", "loaddskf.exe"})
            writeFake(dir, QString::fromLatin1(name), "touch '" + QFile::encodeName(marker) + "'");
    }
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PATH"), QStringLiteral("::.:rel:./:%1:").arg(m_bin));

    Pakmule p;
    QVERIFY(p.start(env, m_work));
    QVERIFY(p.send(QStringLiteral("find ") + first));
    const QStringList before = items(p.state()); // the image and the two programs
    QCOMPARE(before.size(), 3);
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    QCOMPARE(items(p.state()), before.mid(1));
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(calls().size(), 3);
}

void TestFaults::writeWaitingFakes()
{
    const QByteArray wait = testsupport::StandIns::waitWhileHeld(60);
    writeFake(m_bin, QStringLiteral("svdc.exe"), wait);
    writeFake(m_bin, QStringLiteral("loaddskf.exe"), wait);
}

void TestFaults::hold(int start) const
{
    m_fakes->hold(QString::number(start));
}

void TestFaults::release(int start) const
{
    m_fakes->release(QString::number(start));
}

void TestFaults::resetAndFindDuringACommand_data()
{
    QTest::addColumn<int>("command"); // the one under way when Reset comes
    // Find's dialog open from before the command ends until after the run has ended.
    QTest::addColumn<bool>("dialogOpen");
    for (int command = 1; command <= 3; ++command) {
        QTest::addRow("during command %d, Find after", command) << command << false;
        QTest::addRow("during command %d, Find's dialog open", command) << command << true;
    }
}

void TestFaults::resetAndFindDuringACommand()
{
    // The command under way runs to its end with the old image and drive; nothing else of
    // the old run happens, and the new set stays as Find made it until Extract is pressed.
    QFETCH(int, command);
    QFETCH(bool, dialogOpen);
    writeWaitingFakes();
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK", "A_2.2DK"});
    const QString b = imageFolder(QStringLiteral("b"), {"B_1.1DK", "B_2.2DK", "B_3.3DK"});
    const QString bDir = QFileInfo(b).path();
    const QStringList newSet {b, bDir + QStringLiteral("/B_2.2DK"),
                              bDir + QStringLiteral("/B_3.3DK")};
    hold(command);

    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + a));
    p.post(QStringLiteral("click BTN_Extract"));
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), command, kHangGuard);

    QVERIFY(p.send(QStringLiteral("click BTN_Reset")));
    QJsonObject s = p.state();
    QCOMPARE(items(s), QStringList());
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("00"));
    QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), true); // its command still runs
    QCOMPARE(s.value(QStringLiteral("find")).toBool(), true);
    QCOMPARE(s.value(QStringLiteral("extract")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("status")).toString(), QStringLiteral("Cancelling: ") + a);

    if (dialogOpen) {
        QVERIFY(p.send(QStringLiteral("dialog hold")));
        p.post(QStringLiteral("find ") + b);
        QVERIFY(p.take("dialog"));
        release(command);
        // The run ends while the dialog is open.
        QTRY_VERIFY_WITH_TIMEOUT(!p.state().value(QStringLiteral("lamp")).toBool(true), kHangGuard);
        s = p.state();
        QCOMPARE(items(s), QStringList());
        QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("00"));
        QCOMPARE(s.value(QStringLiteral("find")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("extract")).toBool(), false);
        QCOMPARE(s.value(QStringLiteral("status")).toString(), QStringLiteral("Cancelled: ") + a);
        p.post(QStringLiteral("dialog answer"));
        for (int i = 0; i < 3; ++i) // the answer, Find, and the click on Extract
            QVERIFY(p.take("done"));
    } else {
        QVERIFY(p.send(QStringLiteral("find ") + b));
        s = p.state();
        QCOMPARE(items(s), newSet);
        QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("03"));
        QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("find")).toBool(), false);
        // A click would do nothing yet.
        QCOMPARE(s.value(QStringLiteral("extract")).toBool(), false);
        release(command);
        QVERIFY(p.take("done")); // the click on Extract returns: the run has ended
    }

    s = p.state();
    QCOMPARE(items(s), newSet);
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("03"));
    QCOMPARE(s.value(QStringLiteral("lamp")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("find")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("extract")).toBool(), true);
    QCOMPARE(s.value(QStringLiteral("status")).toString(), QStringLiteral("Cancelled: ") + a);

    const QList<QStringList> oldRun {{"/ef", "E:"}, {"/i", "E:"}, {a, "E:", "/y/q"}};
    QList<Call> got = calls();
    QCOMPARE(got.size(), command);
    for (int i = 0; i < command; ++i)
        QCOMPARE(got[i].args, oldRun[i]);
    QVERIFY(got.last().ended());

    // Extract now takes the first image of the new set.
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    s = p.state();
    QCOMPARE(items(s), newSet.mid(1));
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("02"));
    QCOMPARE(s.value(QStringLiteral("status")).toString(), QStringLiteral("Working on:  ") + b);
    got = calls().mid(command);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].args, (QStringList {"/ef", "E:"}));
    QCOMPARE(got[1].args, (QStringList {"/i", "E:"}));
    QCOMPARE(got[2].args, (QStringList {b, "E:", "/y/q"}));
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.boxes().isEmpty());
}

void TestFaults::typingDuringACommand_data()
{
    QTest::addColumn<int>("command");
    for (int command = 1; command <= 3; ++command)
        QTest::addRow("during command %d", command) << command;
}

void TestFaults::typingDuringACommand()
{
    // The run keeps to the drive it started with: every command, and the service program it
    // starts from that drive. The field keeps what was typed, for the next run.
    QFETCH(int, command);
    writeWaitingFakes();
    writeFake(m_root + QStringLiteral("/drive"), QStringLiteral("service.exe"));
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK", "A_2.2DK"});
    hold(command);

    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + a));
    QVERIFY(p.send(QStringLiteral("drive E:")));
    p.post(QStringLiteral("click BTN_Extract"));
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), command, kHangGuard);
    QVERIFY(p.send(QStringLiteral("drive F:")));
    QCOMPARE(p.state().value(QStringLiteral("drive")).toString(), QStringLiteral("F:"));
    release(command);
    QVERIFY(p.take("done"));

    const QJsonObject s = p.state();
    QCOMPARE(s.value(QStringLiteral("drive")).toString(), QStringLiteral("F:"));
    QCOMPARE(items(s), QStringList {QFileInfo(a).path() + QStringLiteral("/A_2.2DK")});
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("01"));
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 4, kHangGuard);
    const QList<Call> got = calls();
    QCOMPARE(got[0].args, (QStringList {"/ef", "E:"}));
    QCOMPARE(got[1].args, (QStringList {"/i", "E:"}));
    QCOMPARE(got[2].args, (QStringList {a, "E:", "/y/q"}));
    QCOMPARE(got[3].name, QStringLiteral("service.exe"));

    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    const QList<Call> next = calls().mid(4);
    QCOMPARE(next.size(), 3); // no service.exe on F:
    QCOMPARE(next[0].args, (QStringList {"/ef", "F:"}));
    QCOMPARE(next[2].args.value(1), QStringLiteral("F:"));
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
}

void TestFaults::sessionsAsStarted()
{
    // Through the real sessions: the commands are hidden (their output goes into the session
    // log, not to the program's own) and end before the run goes on; service.exe is visible
    // (its output goes where the program's own goes, not into the log), gets no parameters,
    // and is independent: it outlives the program's Exit. A child session would be ended then.
    writeFake(m_bin, QStringLiteral("svdc.exe"), "echo command-output-line");
    writeFake(m_root + QStringLiteral("/drive"), QStringLiteral("service.exe"),
              "echo service-output-line >&2; sleep 2");
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK", "A_2.2DK"});

    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + a));
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 4, kHangGuard);
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
    const qint64 ended = QDateTime::currentMSecsSinceEpoch() * 1000000;

    QList<Call> got = calls();
    QCOMPARE(got[3].name, QStringLiteral("service.exe"));
    QCOMPARE(got[3].args, QStringList());
    QVERIFY2(!got[3].ended(), "service.exe ended before the program did");
    // It runs on after the program, and ends by itself.
    QTRY_VERIFY_WITH_TIMEOUT(calls()[3].ended(), kHangGuard);
    QVERIFY(calls()[3].endNs > ended);
    for (int i = 0; i < 3; ++i)
        QVERIFY(got[i].ended() && (i == 0 || got[i].startNs >= got[i - 1].endNs));

    const QByteArray log = readAll(m_log);
    QCOMPARE(log.count("command-output-line"), 2);
    QVERIFY(!log.contains("service-output-line"));
    QVERIFY(!log.contains("service.exe"));
    QVERIFY(p.standardError().contains("service-output-line"));
    QVERIFY(!p.standardError().contains("command-output-line"));
}

void TestFaults::unreadableFolder_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("why");
    QTest::newRow("gone") << u"gone"_s << u"it does not exist"_s;
    QTest::newRow("a file, not a folder") << u"file"_s << u"it does not exist"_s;
    QTest::newRow("no read permission") << u"unreadable"_s << u"no permission to read it"_s;
}

void TestFaults::unreadableFolder()
{
    // A folder that cannot be searched lists nothing, says why, and leaves the window reset
    // with no LastPath, so Find can be pressed again at once.
    QFETCH(QString, what);
    QFETCH(QString, why);
    const QString dir = m_root + QStringLiteral("/fixes");
    if (what == QLatin1String("file")) {
        QVERIFY(driventest::writeFile(dir, "not a folder"));
    } else if (what == QLatin1String("unreadable")) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(driventest::writeFile(dir + QStringLiteral("/XR_1.1DK"), "image"));
        QVERIFY(QFile::setPermissions(dir, QFile::WriteOwner | QFile::ExeOwner));
    }

    Pakmule p;
    if (what == QLatin1String("unreadable")) {
        // As a user who owns none of the files: root would read the folder all the same.
        p.childSetup = QStringList {QStringLiteral("--no-privileges")};
        QVERIFY(QFile::setPermissions(m_work, QFileDevice::Permissions(0x7777)));
    }
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + dir + QStringLiteral("/XR_1.1DK")));
    const QJsonObject s = p.state();
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(items(s), QStringList());
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("00"));
    QCOMPARE(s.value(QStringLiteral("find")).toBool(), true);
    QCOMPARE(s.value(QStringLiteral("extract")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("lastPath")).toString(), QString());
    QCOMPARE(s.value(QStringLiteral("status")).toString(),
             QStringLiteral("Cannot read the folder (%1): %2").arg(why, dir));
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
}

void TestFaults::endRequests_data()
{
    QTest::addColumn<QString>("how"); // a signal's name, or "quit" for the session's end
    QTest::addColumn<bool>("midRun");
    for (const char *how : {"TERM", "INT", "HUP", "quit"}) {
        for (const bool midRun : {false, true}) {
            QTest::addRow("%s%s", how, midRun ? ", while a command hangs" : ", idle")
                    << QString::fromLatin1(how) << midRun;
        }
    }
}

void TestFaults::endRequests()
{
    // Each ends the program as Exit does: the settings of this run are saved, the hanging
    // child session is ended, no further command starts, exit code 0.
    QFETCH(QString, how);
    QFETCH(bool, midRun);
    const QString pidFile = hangingPrograms(m_bin);
    const QString a = imageFolder(QStringLiteral("a"), {"A_1.1DK"});

    // The program gets no signal ignored from the test (see DrivenProgram::launch).
    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + a));
    QVERIFY(p.send(QStringLiteral("drive G:")));
    qint64 child = 0;
    if (midRun) {
        p.post(QStringLiteral("click BTN_Extract"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kHangGuard);
        child = readAll(pidFile).trimmed().toLongLong();
        QVERIFY(child > 0 && !processGone(child));
    }

    if (how == QLatin1String("quit")) {
        p.post(how);
    } else {
        const int sig = how == QLatin1String("TERM") ? SIGTERM
                : how == QLatin1String("INT")        ? SIGINT
                                                     : SIGHUP;
        QCOMPARE(::kill(pid_t(p.pid()), sig), 0);
    }
    QVERIFY(p.waitForEnd());
    QVERIFY(!p.crashed());
    QCOMPARE(p.exitCode(), 0);
    if (midRun) {
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), kHangGuard);
        QCOMPARE(calls().size(), 1);
        QVERIFY(!calls()[0].ended());
    } else {
        QCOMPARE(calls().size(), 0);
    }
    const QList<QByteArray> ini
            = readAll(m_work + QStringLiteral("/Pakmule.ini")).replace('\r', "").split('\n');
    QVERIFY(ini.contains("VDrive=G:"));
    QVERIFY(ini.contains("LastPath=" + QFile::encodeName(QFileInfo(a).path()) + '/'));
}

void TestFaults::longFolders_data()
{
    QTest::addColumn<int>("length"); // of the folder's path, without the closing "/"
    QTest::addColumn<QString>("letter"); // what the path is made of
    QTest::addColumn<QString>("refused"); // the status text's beginning; empty: listed
    // With its file "A", the entry is the folder and two characters.
    QTest::newRow("140 characters, none ASCII") << 140 << u"Ü"_s << QString();
    QTest::newRow("244 characters") << 244 << u"L"_s << QString();
    QTest::newRow("244 characters, none ASCII") << 244 << u"€"_s << QString();
    QTest::newRow("245 characters: the entry too long")
            << 245 << u"L"_s
            << u"File path too long, folder not listed (247 characters, at most 246): "_s;
    QTest::newRow("245 characters, none ASCII: the entry too long")
            << 245 << u"Ü"_s
            << u"File path too long, folder not listed (247 characters, at most 246): "_s;
    QTest::newRow("246 characters")
            << 246 << u"L"_s << u"Folder path too long (246 characters, at most 245): "_s;
    QTest::newRow("300 characters")
            << 300 << u"L"_s << u"Folder path too long (300 characters, at most 245): "_s;
    QTest::newRow("300 characters, none ASCII")
            << 300 << u"Ü"_s << u"Folder path too long (300 characters, at most 245): "_s;
}

void TestFaults::longFolders()
{
    // No entry, no command and no stored LastPath ever holds a cut path: up to the limits the
    // folder is listed and its images reach the loader whole, however many bytes their
    // characters take; past them the window says why nothing was listed and keeps no LastPath.
    QFETCH(int, length);
    QFETCH(QString, letter);
    QFETCH(QString, refused);
    // Parts of at most 60 characters below the test's folder (ASCII), up to the length.
    QString dir = m_root;
    while (dir.size() < length) {
        const int part = std::min<int>(60, int(length - dir.size() - 1));
        if (part < 1) {
            dir += u'x';
            break;
        }
        dir += u'/' + QString(part, letter.at(0));
    }
    QCOMPARE(dir.size(), length);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(driventest::writeFile(dir + QStringLiteral("/A"), "image"));
    const QString image = dir + QStringLiteral("/A");

    Pakmule p;
    QVERIFY(p.start(environment(), m_work));
    QVERIFY(p.send(QStringLiteral("find ") + image));
    QJsonObject s = p.state();
    const QByteArray iniLine = "LastPath=" + QFile::encodeName(dir) + "/\r\n";
    if (!refused.isEmpty()) {
        QCOMPARE(items(s), QStringList());
        QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("00"));
        QCOMPARE(s.value(QStringLiteral("find")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("extract")).toBool(), false);
        QCOMPARE(s.value(QStringLiteral("lastPath")).toString(), QString());
        const QString status = s.value(QStringLiteral("status")).toString();
        // The status line keeps the reason and the path's last name.
        QVERIFY2(status.startsWith(refused) && status.size() <= 255
                         && status.endsWith(
                                 u'/'
                                 + QFileInfo(status.endsWith(u"/A"_s) ? image : dir).fileName()),
                 qPrintable(status));
        QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
        QVERIFY(p.waitForEnd());
        QCOMPARE(calls().size(), 0);
        QVERIFY(!readAll(m_work + QStringLiteral("/Pakmule.ini")).contains(iniLine));
        return;
    }
    QCOMPARE(items(s), QStringList {image});
    QCOMPARE(s.value(QStringLiteral("count")).toString(), QStringLiteral("01"));
    QCOMPARE(s.value(QStringLiteral("lastPath")).toString(), dir + u'/');
    QVERIFY(p.send(QStringLiteral("click BTN_Extract")));
    s = p.state();
    QCOMPARE(items(s), QStringList());
    const QString status = s.value(QStringLiteral("status")).toString();
    QVERIFY2(status.startsWith(QStringLiteral("Working on:  ") + m_root.left(10))
                     && status.endsWith(u"/A"_s) && status.size() <= 255,
             qPrintable(status));
    const QList<Call> got = calls();
    QCOMPARE(got.size(), 3);
    // The parameter text holds the whole path, the drive and the switches.
    QCOMPARE(got[2].args, (QStringList {image, u"E:"_s, u"/y/q"_s}));
    QVERIFY(p.send(QStringLiteral("click BTN_Exit")));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
    // The settings file keeps the folder whole, on a line of at most 255 characters.
    const QByteArray ini = readAll(m_work + QStringLiteral("/Pakmule.ini"));
    QVERIFY2(ini.contains(iniLine), ini.constData());
    QVERIFY(QString::fromUtf8(iniLine).size() - 2 <= 255);
}

void TestFaults::wrongDriveLetter_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<int>("code"); // loaddskf.exe's exit code for it
    QTest::addColumn<QString>("reason");
    QTest::newRow("a letter not in the drive map") << u"Q:"_s << 5 << u"no virtual drive Q:"_s;
    // The companions take a letter alone for the drive of that letter.
    QTest::newRow("a letter alone, not in the drive map")
            << u"A"_s << 5 << u"no virtual drive A:"_s;
    QTest::newRow("a text that names no drive") << u"E;"_s << 1 << u"wrong command line"_s;
}

void TestFaults::wrongDriveLetter()
{
    // Through the real companions: a load that fails keeps the image, the count and a status
    // line that says why; once the letter is right, Extract loads that same image.
    QFETCH(QString, drive);
    QFETCH(int, code);
    QFETCH(QString, reason);
    const QString companions
            = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../app/companions"_s);
    QVERIFY2(QFileInfo(companions + u"/loaddskf.exe"_s).isExecutable(),
             "build the targets svdc and loaddskf first");
    const QString samples = QFINDTESTDATA("../../samples");
    const QString source = QFINDTESTDATA("../../tools/samplegen/disks");
    QVERIFY(!samples.isEmpty() && !source.isEmpty());
    const QString images = m_root + u"/images"_s;
    QVERIFY(QDir().mkpath(images));
    QStringList set;
    for (const char *name : {"XR_S001.1DK", "XR_S001.2DK", "XR_S001.3DK"}) {
        set.append(images + u'/' + QLatin1String(name));
        QVERIFY(QFile::copy(samples + u'/' + QLatin1String(name), set.last()));
    }
    QProcessEnvironment env = environment(companions + u":/usr/bin:/bin"_s);
    // A managed drive E: of its own, in place of the test's plain folder.
    QVERIFY(QFile::remove(m_root + u"/map/e:"_s));
    QProcess create;
    create.setProcessEnvironment(env);
    create.start(companions + u"/svdc.exe"_s, {u"/create"_s, u"E:"_s, m_root + u"/floppy"_s});
    QVERIFY(create.waitForFinished(kHangGuard));
    QCOMPARE(create.exitCode(), 0);
    const QString medium = m_root + u"/floppy/medium"_s;

    Pakmule p;
    QVERIFY(p.start(env, m_work));
    QVERIFY(p.send(u"find "_s + set[0]));
    QVERIFY(p.send(u"drive "_s + drive));
    QVERIFY(p.send(u"click BTN_Extract"_s));
    QJsonObject s = p.state();
    QCOMPARE(items(s), set);
    QCOMPARE(s.value(u"count"_s).toString(), u"03"_s);
    QCOMPARE(s.value(u"lamp"_s).toBool(), false);
    QCOMPARE(s.value(u"extract"_s).toBool(), true);
    QCOMPARE(s.value(u"status"_s).toString(),
             u"Not loaded: %1 (loaddskf.exe exit code %2): %3"_s.arg(reason).arg(code).arg(set[0]));
    QCOMPARE(driventest::entries(medium), QStringList());

    QVERIFY(p.send(u"drive E:"_s));
    QVERIFY(p.send(u"click BTN_Extract"_s));
    s = p.state();
    QCOMPARE(items(s), set.mid(1));
    QCOMPARE(s.value(u"count"_s).toString(), u"02"_s);
    QCOMPARE(s.value(u"status"_s).toString(), u"Working on:  "_s + set[0]);
    QCOMPARE(driventest::entries(medium), driventest::entries(source + u"/1"_s));
    for (const QString &name : driventest::entries(source + u"/1"_s))
        QCOMPARE(readAll(medium + u'/' + name), readAll(source + u"/1/"_s + name));
    QVERIFY(p.send(u"click BTN_Exit"_s));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.boxes().isEmpty());
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
