// pakmule_launch, which starts every test and the programs the tests run set up: a test that
// ends in any way leaves no process and no scratch folder behind, a program started for a test
// dies with it, and each set-up step holds in the program.
#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Launcher = QStringLiteral(PAKMULE_LAUNCH);

QByteArray commandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads lines until one says `last`; false when the process ends or hangs first.
bool readUntil(QProcess &p, const QByteArray &last, QByteArray &out)
{
    while (!out.contains(last + '\n')) {
        if (!p.waitForReadyRead(30000))
            return false;
        out += p.readAllStandardOutput();
    }
    return true;
}

QList<qint64> pids(const QByteArray &out)
{
    QList<qint64> r;
    const QRegularExpression re(QStringLiteral("^pid (\\d+)$"),
                                QRegularExpression::MultilineOption);
    for (const auto &m : re.globalMatch(QString::fromLatin1(out)))
        r.append(m.captured(1).toLongLong());
    return r;
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void leavesNothing_data();
    void leavesNothing();
    void diesWithParent();
    void parentGoneBeforeStart();
    void noPrivileges();
    void setUps_data();
    void setUps();
    void ownNetwork();

private:
    QTemporaryDir m_tmp;
};

void TestLaunch::leavesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("status"); // as a shell reports it: the code, or 128 + the signal
    QTest::newRow("ends") << QStringLiteral("exit") << 3;
    QTest::newRow("crashes") << QStringLiteral("segv") << 128 + SIGSEGV;
    QTest::newRow("is killed") << QStringLiteral("kill") << 128 + SIGKILL;
    QTest::newRow("launcher stopped from outside") << QStringLiteral("wait") << 128 + SIGTERM;
}

// A test that leaves processes of every kind behind (a child, one in a session of its own,
// one whose parent is gone) and a folder in its scratch folder: after the test's end, however
// it ended, all of them are gone and the launcher ends as the test did.
void TestLaunch::leavesNothing()
{
    QFETCH(QString, how);
    QFETCH(int, status);
    const QString scratch = m_tmp.filePath(QStringLiteral("scratch"));
    // What a killed run before this one left.
    QVERIFY(QDir().mkpath(scratch + QStringLiteral("/tst_old-123456")));

    const QString test = QStringList {
            QStringLiteral("echo \"scratch $TMPDIR $(ls -A \"$TMPDIR\" | wc -l)\""),
            QStringLiteral("echo \"launcher $PPID\""),
            QStringLiteral("mkdir \"$TMPDIR/tst_left-000000\""),
            QStringLiteral("sleep 600 >/dev/null & echo \"pid $!\""),
            QStringLiteral("setsid sleep 600 >/dev/null & echo \"pid $!\""),
            QStringLiteral("( sleep 600 >/dev/null & echo \"pid $!\" )"),
            QStringLiteral("echo ready"),
            QStringLiteral("ulimit -c 0"),
            QStringLiteral("case $1 in"),
            QStringLiteral("exit) exit 3 ;;"),
            QStringLiteral("segv) kill -SEGV $$ ;;"),
            QStringLiteral("kill) kill -KILL $$ ;;"),
            QStringLiteral("wait) wait ;;"),
            QStringLiteral("esac"),
    }.join(u'\n');
    // The shell around it says how the launcher ended.
    QProcess p;
    p.setWorkingDirectory(m_tmp.path());
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("\"$@\"; echo \"status $?\""),
             QStringLiteral("sh"), Launcher, QStringLiteral("--scratch"), scratch,
             QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), test,
             QStringLiteral("test"), how});
    QByteArray out;
    QVERIFY2(readUntil(p, "ready", out), out.constData());
    const QList<qint64> left = pids(out);
    QCOMPARE(left.size(), 3);
    QVERIFY2(out.startsWith("scratch " + QFile::encodeName(scratch) + " 0\n"), out.constData());
    if (how == u"wait") {
        const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("launcher (\\d+)")).match(out);
        QVERIFY(m.hasMatch());
        QCOMPARE(::kill(pid_t(m.captured(1).toLongLong()), SIGTERM), 0);
    }
    QVERIFY2(readUntil(p, "status " + QByteArray::number(status), out), out.constData());
    QVERIFY(p.waitForFinished(30000));

    // The launcher waited for them: none of them is even a zombie now.
    for (qint64 pid : left)
        QVERIFY2(::kill(pid_t(pid), 0) != 0 && errno == ESRCH, qPrintable(QString::number(pid)));
    QVERIFY(!QFileInfo::exists(scratch));
}

// The program started with --parent is killed when that parent ends without a word.
void TestLaunch::diesWithParent()
{
    QProcess parent;
    parent.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("\"$0\" --parent $$ -- sleep 600 & echo \"pid $!\"; echo ready; wait"),
             Launcher});
    QByteArray out;
    QVERIFY2(readUntil(parent, "ready", out), out.constData());
    const QList<qint64> started = pids(out);
    QCOMPARE(started.size(), 1);
    const qint64 pid = started.constFirst();
    QTRY_VERIFY_WITH_TIMEOUT(commandLine(pid).startsWith("sleep"), 30000);

    parent.kill();
    QVERIFY(parent.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::processGone(pid), 30000);
}

// A parent that ended before the launcher could tie the program to it: nothing runs.
void TestLaunch::parentGoneBeforeStart()
{
    QProcess p;
    p.start(Launcher,
            {QStringLiteral("--parent"), QString::number(getppid()), QStringLiteral("--"),
             QStringLiteral("echo"), QStringLiteral("ran")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 91);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

void TestLaunch::setUps_data()
{
    // In the rows, DIR stands for an empty folder of the row's own; the script gets it as $1.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("entriesAfter"); // DIR's entries as the test sees them after
    const QString dir = QStringLiteral("DIR");

    QTest::newRow("file size limit")
            << QStringList {QStringLiteral("--file-size-limit"), QStringLiteral("4096")}
            << QStringLiteral("head -c 5000 /dev/zero >\"$1/big\"; echo \"status $?\"; "
                              "wc -c <\"$1/big\"")
            << 0 << QStringLiteral("status 1\n4096\n") << QStringList {QStringLiteral("big")};
    QTest::newRow("read-only folder, one file in it writable")
            << QStringList {QStringLiteral("--private-mounts"), QStringLiteral("--read-only-keep"),
                            dir, dir + QStringLiteral("/keep")}
            << QStringLiteral("echo a >\"$1/new\" 2>/dev/null && echo new; "
                              "echo b >\"$1/keep\" && echo keep; true")
            << 0 << QStringLiteral("keep\n") << QStringList {QStringLiteral("keep")};
    QTest::newRow("small full disk with one file")
            << QStringList {QStringLiteral("--private-mounts"),
                            QStringLiteral("--tmpfs"),
                            dir,
                            QStringLiteral("size=64k"),
                            QStringLiteral("--chdir"),
                            dir,
                            QStringLiteral("--write"),
                            QStringLiteral("a file"),
                            QString::fromLatin1(QByteArray("two\r\nlines\n\0!", 13).toHex()),
                            QStringLiteral("--fill"),
                            QStringLiteral("8192")}
            << QStringLiteral("od -An -c 'a file'; ls -A | tr '\\n' ' '; echo; "
                              "echo $(( $(stat -f -c '%a * %S' .) ))")
            << 0
            << QStringLiteral("   t   w   o  \\r  \\n   l   i   n   e   s  \\n  \\0   !\n"
                              "a file filler \n8192\n")
            << QStringList();
    QTest::newRow("step not possible: nothing runs")
            << QStringList {QStringLiteral("--chdir"), dir + QStringLiteral("/missing")}
            << QStringLiteral("echo ran") << 91 << QString() << QStringList();
}

// Each step holds in the program that the launcher becomes, and nowhere else.
void TestLaunch::setUps()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, script);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QStringList, entriesAfter);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (steps.contains(QStringLiteral("--read-only-keep")))
        QVERIFY(QFile(dir.filePath(QStringLiteral("keep"))).open(QIODevice::WriteOnly));
    for (QString &s : steps)
        s.replace(QStringLiteral("DIR"), dir.path());

    QProcess p;
    p.start(Launcher,
            steps
                    + QStringList {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   script, QStringLiteral("sh"), dir.path()});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    if (code != 91 && p.exitCode() == 91 && steps.contains(QStringLiteral("--private-mounts")))
        QSKIP(qPrintable(QStringLiteral("no mount namespace here: ")
                         + QString::fromLocal8Bit(err)));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == code, err.constData());
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), output);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             entriesAfter);
    if (steps.contains(QStringLiteral("--read-only-keep"))) {
        QFile keep(dir.filePath(QStringLiteral("keep")));
        QVERIFY(keep.open(QIODevice::ReadOnly));
        QCOMPARE(keep.readAll(), QByteArray("b\n"));
    }
}

// Root becomes nobody, without root's groups, so that file modes hold for the program; anyone
// else stays as they are.
// File modes hold for the program, also for root: what no one may read or write it cannot, and
// what only its user may enter (a folder of mode 0700, as /root is) it still enters.
void TestLaunch::noPrivileges()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString own = dir.filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(own));
    QVERIFY(testsupport::writeProgram(own + QStringLiteral("/run"), "#!/bin/sh\necho ran\n"));
    QVERIFY(QFile(own + QStringLiteral("/read")).open(QIODevice::WriteOnly));
    QVERIFY(QFile(own + QStringLiteral("/closed")).open(QIODevice::WriteOnly));
    QVERIFY(QDir().mkpath(own + QStringLiteral("/shut")));
    QCOMPARE(::chmod(QFile::encodeName(own + QStringLiteral("/closed")).constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(own + QStringLiteral("/shut")).constData(), 0555), 0);
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    const auto reopen = qScopeGuard(
            [&] { ::chmod(QFile::encodeName(own + QStringLiteral("/shut")).constData(), 0755); });
    QProcess p;
    p.setWorkingDirectory(own);
    p.start(Launcher,
            {QStringLiteral("--no-privileges"), QStringLiteral("--"), QStringLiteral("sh"),
             QStringLiteral("-c"),
             QStringLiteral("./run; cat read && echo read; cat closed 2>/dev/null || echo "
                            "closed; touch shut/new 2>/dev/null || echo shut")});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QCOMPARE(p.readAllStandardOutput(), QByteArray("ran\nread\nclosed\nshut\n"));
    QVERIFY(!QFile::exists(own + QStringLiteral("/shut/new")));
}

// A network namespace of its own wherever the system lets this user make one, so that the
// program's queue names are not the test's.
void TestLaunch::ownNetwork()
{
    const bool possible = QProcess::execute(QStringLiteral("unshare"),
                                            {QStringLiteral("--net"), QStringLiteral("true")})
                    == 0
            || QProcess::execute(
                       QStringLiteral("unshare"),
                       {QStringLiteral("--user"), QStringLiteral("--net"), QStringLiteral("true")})
                    == 0;
    QProcess p;
    p.start(Launcher,
            {QStringLiteral("--own-net"), QStringLiteral("--"), QStringLiteral("readlink"),
             QStringLiteral("/proc/self/ns/net")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString theirs = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    char link[64] = {};
    QVERIFY(::readlink("/proc/self/ns/net", link, sizeof link - 1) > 0);
    const QString ours = QString::fromLatin1(link);
    QVERIFY2(theirs.startsWith(QStringLiteral("net:[")), qPrintable(theirs));
    if (!possible)
        QCOMPARE(theirs, ours);
    else
        QVERIFY2(theirs != ours, qPrintable(theirs));
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
