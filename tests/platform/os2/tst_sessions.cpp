/*
 * Starts real processes as sessions through the OS/2 calls of the host layer and checks start
 * codes, arguments, inherited state, termination elements and stopping. The binary plays two
 * parts: with OS2TEST_HELPER set, main hands over to a helper mode that reports how it was started
 * or becomes a parent of sessions; otherwise the Qt tests run. A typical test writes a small
 * script, starts it through a StartRecord and reads the element that arrives on the queue when the
 * session ends. Folder, PATH and queue are set up afresh by init, while drive map and program
 * folders are host settings that a test must reset itself.
 */
#include "platform/os2/os2host.h"
#include "support_os2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

using os2test::EnvGuard;
using os2test::StartRecord;
using os2test::TermElement;

namespace {

// Upper bound in milliseconds for things that must happen. Checks that nothing arrives use 200 or
// 300 instead, because they always sit out their full time.
constexpr int kWait = 10000;

// Absolute path of the test binary, so starting it needs no PATH search. It needs the
// QCoreApplication made in main, so the helper modes, which return before that, cannot call it.
QByteArray selfPath()
{
    return QFile::encodeName(QCoreApplication::applicationFilePath());
}

// --- Helper modes: the test binary run as a child session or as a parent of sessions. ---

bool writeAll(const char *path, const QByteArray &data)
{
    // Plain stdio keeps this usable in the helper modes, which run without an application object.
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data.constData(), 1, size_t(data.size()), f) == size_t(data.size());
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

// Records what the program received: its arguments, and how it was started.
int reportHelper(const char *file, int argc, char **argv)
{
    // A zero byte ends each argument. No argument can contain one, so blanks, newlines and empty
    // arguments come back unchanged when split0 takes the data apart.
    QByteArray args;
    for (int i = 0; i < argc; ++i)
        args += QByteArray(argv[i]) + '\0';
    // readlink adds no terminator and returns -1 on failure. The length is therefore passed on
    // explicitly below, and a failure gives an empty "stdin=" line.
    char in[4096] = {};
    const ssize_t n = readlink("/proc/self/fd/0", in, sizeof in - 1);
    int deathSignal = 0;
    prctl(PR_GET_PDEATHSIG, &deathSignal);
    const char *mark = std::getenv("OS2TEST_MARK");
    // One "key=value" line per property. The tests search for the whole line including its
    // newline, so that "pdeathsig=0" cannot be found inside a longer value. For PATH only its
    // presence is recorded.
    QByteArray props = "stdin=" + QByteArray(in, n > 0 ? int(n) : 0) + '\n'
            + "pdeathsig=" + QByteArray::number(deathSignal) + '\n'
            + "groupleader=" + QByteArray::number(getpgrp() == getpid()) + '\n'
            + "sessionleader=" + QByteArray::number(getsid(0) == getpid()) + '\n'
            + "mark=" + QByteArray(mark ? mark : "(none)") + '\n'
            + "path=" + QByteArray(std::getenv("PATH") ? "set" : "unset") + '\n';
    return writeAll(file, args) && writeAll((QByteArray(file) + ".props").constData(), props) ? 0
                                                                                              : 1;
}

// Waits for contents, not for existence: the shell creates the file empty on opening the
// redirection and writes the process id afterwards. A missing file has size 0 and simply counts as
// not ready.
bool waitForFile(const QString &path)
{
    // 10000 / 10 gives 1000 rounds of 10 ms, about ten seconds plus the time of the checks.
    for (int i = 0; i < kWait / 10; ++i) {
        if (QFile(path).size() > 0)
            return true;
        DosSleep(10);
    }
    return false;
}

// Starts a sleeping child session and a sleeping independent session from the scripts the
// test put into dir; each writes its process id into a file.
bool startSleepers(const QString &dir, const QByteArray &termQ)
{
    // The script gets the pid file as "$1". It writes its own id and then replaces itself with
    // sleep by exec, so the id in the file stays that of the sleeping process.
    StartRecord rel(QFile::encodeName(dir + "/sleeper"),
                    " " + QFile::encodeName(dir + "/related.pid"), termQ);
    StartRecord ind(QFile::encodeName(dir + "/sleeper"),
                    " " + QFile::encodeName(dir + "/independent.pid"), QByteArray(),
                    SSF_RELATED_INDEPENDENT, SSF_CONTROL_VISIBLE);
    // The order matters: if the child fails to start, the independent session is not started.
    // Success means both scripts have written their ids, so a caller may read the files without
    // waiting.
    return rel.start() == NO_ERROR && ind.start() == NO_ERROR && waitForFile(dir + "/related.pid")
            && waitForFile(dir + "/independent.pid");
}

// Holds its sessions until it is killed.
int parentHelper(const QString &dir)
{
    if (!startSleepers(dir, QByteArray()))
        return 2;
    // Published only after both pid files are filled, so the test that sees "ready" can read them
    // at once.
    os2test::publish(dir + "/ready", "ready");
    for (;;)
        pause();
}

// Ends its child sessions the way the program does at shutdown, and tells what followed.
int stopAllHelper(const QString &dir)
{
    // A queue of its own, since this process is not the one whose init made the test's queue. Only
    // the child session is given its name; the independent sleeper gets none.
    const QByteArray q = os2test::uniqueQueueName("STOPALL");
    HQUEUE hq = 0;
    if (DosCreateQueue(&hq, QUE_FIFO, q.constData()) != NO_ERROR || !startSleepers(dir, q))
        return 2;
    // The steps form a sequence: stop the children, read the element of the one that ended, then
    // try a new child and a new independent session. Moving the later starts before the stop would
    // test nothing about the state after it.
    const APIRET stop = DosStopSession(STOP_SESSION_ALL, 0);
    TermElement e;
    const APIRET read = os2test::readElement(hq, kWait, e);
    StartRecord again(QFile::encodeName(dir + "/quick"), QByteArray(), q);
    const APIRET relatedAfter = again.start();
    StartRecord ind(QFile::encodeName(dir + "/quick"), QByteArray(), QByteArray(),
                    SSF_RELATED_INDEPENDENT, SSF_CONTROL_VISIBLE);
    const APIRET independentAfter = ind.start();
    // The values are only recorded here and judged in stopAllAtShutdown. The exit code says
    // whether they could be gathered and published: 0 for yes, 2 for a failed setup or write.
    const QByteArray result = QString::asprintf("stop=%u read=%u code=%u related=%u independent=%u",
                                                unsigned(stop), unsigned(read), unsigned(e.result),
                                                unsigned(relatedAfter), unsigned(independentAfter))
                                      .toLatin1();
    return os2test::publish(dir + "/result", result) ? 0 : 2;
}

// The mode is "kind:argument", split at the first colon so that the path may hold further ones.
// "report:/tmp/x/args" has its colon at 6, which gives the kind "report" and the argument
// "/tmp/x/args". An unknown kind exits with 3, apart from the 1 and 2 of the helpers.
int runHelper(const QByteArray &mode, int argc, char **argv)
{
    const int colon = mode.indexOf(':');
    const QByteArray kind = mode.left(colon);
    const QByteArray arg = mode.mid(colon + 1);
    if (kind == "report")
        return reportHelper(arg.constData(), argc, argv);
    if (kind == "parent")
        return parentHelper(QFile::decodeName(arg));
    if (kind == "stopall")
        return stopAllHelper(QFile::decodeName(arg));
    return 3;
}

// Undoes the zero-ended format of reportHelper. "a\0b\0" splits into "a", "b" and an empty rest,
// which is dropped. Only one empty entry goes, so "a\0\0" still yields "a" and a real empty
// argument.
QByteArrayList split0(const QByteArray &data)
{
    QByteArrayList l = data.split('\0');
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

} // namespace

// Qt Test calls init and cleanup around each test function and, for those with data, around each
// row. No row therefore finds files or queue elements left by the row before it.
class TestSessions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void resultCodes_data();
    void resultCodes();
    void arguments_data();
    void arguments();
    void startFailures_data();
    void startFailures();
    void currentFolderNeverSearched_data();
    void currentFolderNeverSearched();
    void programOnMappedDrive();
    void programFoldersAfterPath();
    void sessionKinds_data();
    void sessionKinds();
    void environment();
    void stopSpecified_data();
    void stopSpecified();
    void stopErrors();
    void sessionIds();
    void recordChecks_data();
    void recordChecks();
    void childEndsWithParent();
    void stopAllAtShutdown();

private:
    // Starts a session that reports to m_hq and waits for its element. NO_ERROR means that the
    // start and the read both succeeded; any other value comes from whichever failed.
    APIRET runAndWait(StartRecord &rec, TermElement &e, ULONG *session = nullptr);

    // Holds every script and report of a test. cleanup deletes it last, after the current folder
    // and PATH no longer point into it.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // First folder on PATH during a test, so a script written here is found by its bare name.
    QString m_bin;
    std::unique_ptr<EnvGuard> m_path;
    QByteArray m_qname;
    HQUEUE m_hq = 0;
    // The folder the process was in before the test, as several tests move into the temporary one.
    QString m_cwd;
};

void TestSessions::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_bin = m_tmp->path() + "/bin";
    QVERIFY(QDir().mkpath(m_bin));
    // The system folders stay on PATH because the scripts call programs such as sleep.
    m_path = std::make_unique<EnvGuard>("PATH", QFile::encodeName(m_bin) + ":/usr/bin:/bin");
    m_qname = os2test::uniqueQueueName("SESSIONS");
    // Every call gets a fresh unique name, so a session that outlives its test cannot post into
    // the queue of a later one.
    QCOMPARE(DosCreateQueue(&m_hq, QUE_FIFO | QUE_CONVERT_ADDRESS, m_qname.constData()), NO_ERROR);
    m_cwd = QDir::currentPath();
}

void TestSessions::cleanup()
{
    // Runs after a failed test as well, so tests change the current folder without undoing it.
    // This comes before the temporary folder is deleted, or the process would be left in a folder
    // that no longer exists.
    QDir::setCurrent(m_cwd);
    DosCloseQueue(m_hq);
    m_path.reset();
    m_tmp.reset();
}

APIRET TestSessions::runAndWait(StartRecord &rec, TermElement &e, ULONG *session)
{
    ULONG id = 0;
    const APIRET rc = rec.start(&id);
    if (session)
        *session = id;
    // After a failed start no element will come, so waiting would only cost the full kWait. The
    // element of the caller keeps its initial values.
    if (rc)
        return rc;
    return os2test::readElement(m_hq, kWait, e);
}

void TestSessions::resultCodes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::newRow("success") << QByteArray("exit 0") << 0;
    QTest::newRow("failure") << QByteArray("exit 3") << 3;
    QTest::newRow("largest") << QByteArray("exit 255") << 255;
    // The shell reports a crash by SEGV as 139; the element keeps the two apart.
    QTest::newRow("the shell's code of a crash") << QByteArray("exit 139") << 139;
    // The shell signals itself, so the session's own process dies by the signal instead of exiting
    // with a code. The ulimit keeps the crash from leaving a core file.
    QTest::newRow("crash") << QByteArray("ulimit -c 0; kill -SEGV $$")
                           << SESSION_SIGNALLED + SIGSEGV;
    QTest::newRow("killed") << QByteArray("kill -KILL $$") << SESSION_SIGNALLED + SIGKILL;
}

void TestSessions::resultCodes()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    // The same file name is used for each row; only the body changes.
    os2test::writeScript(m_bin, "svdc.exe", body);
    StartRecord rec("svdc.exe", " /ef E:", m_qname);
    ULONG id = 0;
    PID pid = 0;
    QCOMPARE(rec.start(&id, &pid), NO_ERROR);
    QVERIFY(id >= 1 && id <= 0xFFFF);
    QVERIFY(pid > 0);

    // Reads the queue directly, unlike the other tests, to check the raw element: four bytes, made
    // of two 16-bit words with the session id first and the result code second.
    REQUESTDATA req {};
    ULONG size = 0;
    PVOID data = nullptr;
    // Starts at 0xFF so that the 0 expected below must have been written by the call.
    BYTE priority = 0xFF;
    // The element is there once the session has ended; it blocks until then.
    QCOMPARE(DosReadQueue(m_hq, &req, &size, &data, 0, DCWW_WAIT, &priority, 0), NO_ERROR);
    QCOMPARE(size, ULONG(4));
    const USHORT *words = static_cast<const USHORT *>(data);
    QCOMPARE(ULONG(words[0]), id);
    QCOMPARE(int(words[1]), code);
    QCOMPARE(req.pid, PID(getpid()));
    QCOMPARE(req.ulData, ULONG(0));
    QCOMPARE(priority, BYTE(0));
    // The element's memory belongs to the reader once it is read, so it is freed here.
    QCOMPARE(DosFreeMem(data), NO_ERROR);
    QVERIFY(os2test::processGone(pid));

    // Exactly one element per session.
    TermElement more;
    QCOMPARE(os2test::readElement(m_hq, 200, more), ERROR_QUE_EMPTY);
}

void TestSessions::arguments_data()
{
    QTest::addColumn<QByteArray>("inputs");
    QTest::addColumn<QByteArrayList>("expected");
    // The inputs are one string, and the host splits it into arguments at blanks. The leading
    // blank of the other rows yields no empty argument, and double quotes group text and are
    // dropped.
    QTest::newRow("null") << QByteArray() << QByteArrayList {};
    QTest::newRow("extract") << QByteArray(" /ef E:") << QByteArrayList {"/ef", "E:"};
    QTest::newRow("load") << QByteArray(" D:/fix/IMAGE.1DK E: /y/q")
                          << QByteArrayList {"D:/fix/IMAGE.1DK", "E:", "/y/q"};
    // If a shell ever saw this text, it would run the touch commands. The row also covers a
    // newline and a non-ASCII letter inside one quoted argument.
    QTest::newRow("shell text stays text")
            << QByteArray(" \"/x/$(touch pwned);*`touch pwned2`\nname é.1DK\" E: /y/q")
            << QByteArrayList {"/x/$(touch pwned);*`touch pwned2`\nname é.1DK", "E:", "/y/q"};
    QTest::newRow("redirection is text")
            << QByteArray(" >pwned <x |y &") << QByteArrayList {">pwned", "<x", "|y", "&"};
}

void TestSessions::arguments()
{
    QFETCH(QByteArray, inputs);
    QFETCH(QByteArrayList, expected);
    // A redirection or touch carried out by mistake would use a relative name, so its file would
    // appear here, where the last two checks look for it.
    QVERIFY(QDir::setCurrent(m_tmp->path()));
    const QString out = m_tmp->path() + "/args";
    StartRecord rec(selfPath(), inputs, m_qname);
    rec.setEnvironment({"OS2TEST_HELPER=report:" + QFile::encodeName(out)});
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    QCOMPARE(int(e.result), 0);
    QByteArrayList got = split0(readAll(out));
    QVERIFY(!got.isEmpty());
    // The program's own path comes first, as argv[0], and is removed so that only the inputs are
    // compared with the expected list.
    QCOMPARE(got.takeFirst(), selfPath());
    QCOMPARE(got, expected);
    QVERIFY(!QFile::exists(m_tmp->path() + "/pwned"));
    QVERIFY(!QFile::exists(m_tmp->path() + "/pwned2"));
}

void TestSessions::startFailures_data()
{
    QTest::addColumn<QByteArray>("program"); // "@" stands for the temporary folder
    QTest::addColumn<uint>("rc");
    QTest::newRow("not on PATH") << QByteArray("nosuch.exe") << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("on PATH, not executable")
            << QByteArray("plain.exe") << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("absolute, not executable")
            << QByteArray("@/bin/plain.exe") << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("absolute, missing")
            << QByteArray("@/bin/gone.exe") << uint(ERROR_FILE_NOT_FOUND);
    // Here a plain file stands where a folder is needed, which is a path error, whereas a missing
    // last part is a file error.
    QTest::newRow("file as folder")
            << QByteArray("@/bin/plain.exe/x") << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a folder") << QByteArray("@/bin") << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("not a program") << QByteArray("garbage.exe") << uint(ERROR_BAD_EXE_FORMAT);
    QTest::newRow("interpreter missing") << QByteArray("orphan.exe") << uint(ERROR_FILE_NOT_FOUND);
    // bin/svdc.exe does exist below the current folder and is executable. The start must still be
    // refused, because a program is named either by bare name or by full path.
    QTest::newRow("relative path") << QByteArray("bin/svdc.exe") << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("relative OS/2 path")
            << QByteArray("bin\\svdc.exe") << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("unmapped drive") << QByteArray("Q:\\service.exe") << uint(ERROR_INVALID_DRIVE);
}

void TestSessions::startFailures()
{
    QFETCH(QByteArray, program);
    QFETCH(uint, rc);
    QVERIFY(QDir::setCurrent(m_tmp->path()));
    os2test::writeScript(m_bin, "svdc.exe", "exit 0");
    {
        // Left without execute permission; the closing brace closes the file before anything tries
        // to start it.
        QFile plain(m_bin + "/plain.exe");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\nexit 0\n");
    }
    {
        QFile garbage(m_bin + "/garbage.exe");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // Executable, but neither a binary format nor a "#!" script, so the failure must come from
        // the contents.
        garbage.write(QByteArray(64, '\x01'));
        garbage.close();
        QVERIFY(garbage.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }
    QFile::remove(os2test::writeScript(m_bin, "orphan.exe", QByteArray()));
    {
        QFile orphan(m_bin + "/orphan.exe");
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.write("#!/nonexistent/interpreter\n");
        orphan.close();
        QVERIFY(orphan.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }
    // A folder that is never created, so no drive is mapped, whatever the machine running the test
    // has set up. The guard puts the setting back even when a check returns early.
    os2host::setDriveMapDir((m_tmp->path() + "/nomap").toStdString());
    auto noMap = qScopeGuard([] { os2host::setDriveMapDir({}); });

    program.replace('@', QFile::encodeName(m_tmp->path()));
    StartRecord rec(program, " /ef E:", m_qname);
    // Non-zero start values show that a failed start sets both results to 0 and does not just
    // leave them alone.
    ULONG id = 77;
    PID pid = 77;
    QCOMPARE(uint(rec.start(&id, &pid)), rc);
    QCOMPARE(id, ULONG(0));
    QCOMPARE(pid, PID(0));
    QVERIFY(rec.object[0] != '\0'); // names what could not be started
    TermElement e;
    // A program that never ran must not report an end either.
    QCOMPARE(os2test::readElement(m_hq, 300, e), ERROR_QUE_EMPTY);
}

void TestSessions::currentFolderNeverSearched_data()
{
    QTest::addColumn<QByteArray>("path");
    // In the usual Unix search an empty PATH element means the current folder, at the start, the
    // end or between two colons. Each form gets its row, as do relative folders.
    QTest::newRow("empty PATH") << QByteArray("");
    QTest::newRow("empty element first") << QByteArray(":/usr/bin:/bin");
    QTest::newRow("empty element last") << QByteArray("/usr/bin:/bin:");
    QTest::newRow("empty element inside") << QByteArray("/usr/bin::/bin");
    QTest::newRow("dot") << QByteArray(".:/usr/bin");
    QTest::newRow("dot slash") << QByteArray("./");
    QTest::newRow("relative folder") << QByteArray("rel:/usr/bin");
}

void TestSessions::currentFolderNeverSearched()
{
    QFETCH(QByteArray, path);
    QVERIFY(QDir::setCurrent(m_tmp->path()));
    QVERIFY(QDir().mkpath("rel"));
    // Both places hold a working program, so a search that looked in either would start it and
    // return NO_ERROR instead of the expected error.
    os2test::writeScript(m_tmp->path(), "cwdprog.exe", "exit 0");
    os2test::writeScript(m_tmp->path() + "/rel", "cwdprog.exe", "exit 0");
    // Replaces the PATH from init for this test; m_bin is not on it, nor is the program there.
    EnvGuard p("PATH", path);
    StartRecord rec("cwdprog.exe", QByteArray(), m_qname);
    QCOMPARE(rec.start(), ERROR_FILE_NOT_FOUND);
    TermElement e;
    QCOMPARE(os2test::readElement(m_hq, 200, e), ERROR_QUE_EMPTY);
}

void TestSessions::programOnMappedDrive()
{
    QVERIFY(QDir().mkpath(m_tmp->path() + "/disk/Tools"));
    QVERIFY(QDir().mkpath(m_tmp->path() + "/map"));
    // A drive is a link named by its letter and a colon in the map folder. "E:\TOOLS\service.EXE"
    // thus leads to disk/Tools/Service.exe, with the letter, the folder and the file all matched
    // regardless of case.
    QVERIFY(QFile::link(m_tmp->path() + "/disk", m_tmp->path() + "/map/e:"));
    os2test::writeScript(m_tmp->path() + "/disk/Tools", "Service.exe", "exit 7");
    os2host::setDriveMapDir((m_tmp->path() + "/map").toStdString());
    auto noMap = qScopeGuard([] { os2host::setDriveMapDir({}); });
    StartRecord rec("E:\\TOOLS\\service.EXE", QByteArray(), m_qname);
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    // Code 7 proves that this very script ran.
    QCOMPARE(int(e.result), 7);
}

void TestSessions::programFoldersAfterPath()
{
    // The host's program folders, as a program names them: one beside it, one installed.
    const QString beside = m_tmp->path() + "/bin/companions";
    const QString installed = m_tmp->path() + "/lib/prog/companions";
    QVERIFY(QDir().mkpath(beside));
    QVERIFY(QDir().mkpath(installed));
    // Process-wide, so the guard below must empty it again or later tests would find programs in
    // these folders.
    os2host::setProgramDirs({beside.toStdString(), installed.toStdString()});
    auto reset = qScopeGuard([] { os2host::setProgramDirs({}); });
    // Each script exits with a different code, which tells which file was run. mine.exe exists
    // twice: 6 means PATH was searched first, 1 would mean the program folder won.
    os2test::writeScript(beside, "beside.exe", "exit 5");
    os2test::writeScript(installed, "installed.exe", "exit 8");
    os2test::writeScript(beside, "mine.exe", "exit 1");
    os2test::writeScript(m_bin, "mine.exe", "exit 6"); // the user's own, on PATH

    // Both numbers go into one string so that a mismatch shows them together. When the start
    // fails, no element is read and the code stays 0, as for absent.exe with its 2 for a file not
    // found.
    const auto run = [&](const QByteArray &program) {
        StartRecord rec(program, QByteArray(), m_qname);
        TermElement e;
        const APIRET rc = runAndWait(rec, e);
        return QString::asprintf("start=%u code=%u", unsigned(rc), unsigned(e.result));
    };
    QCOMPARE(run("beside.exe"), QStringLiteral("start=0 code=5"));
    QCOMPARE(run("installed.exe"), QStringLiteral("start=0 code=8"));
    QCOMPARE(run("mine.exe"), QStringLiteral("start=0 code=6"));
    QCOMPARE(run("absent.exe"), QStringLiteral("start=2 code=0"));
}

void TestSessions::sessionKinds_data()
{
    QTest::addColumn<int>("related");
    QTest::addColumn<int>("control");
    QTest::addColumn<bool>("nullInput");
    QTest::addColumn<int>("deathSignal");
    QTest::addColumn<bool>("ownSession");
    // A child is killed with its parent by the death signal, while an independent session has none
    // and leads a session of its own. Only the hidden child, which has no use for a keyboard,
    // reads from /dev/null.
    QTest::newRow("hidden child") << int(SSF_RELATED_CHILD) << int(SSF_CONTROL_INVISIBLE) << true
                                  << int(SIGKILL) << false;
    QTest::newRow("visible child")
            << int(SSF_RELATED_CHILD) << int(SSF_CONTROL_VISIBLE) << false << int(SIGKILL) << false;
    QTest::newRow("independent") << int(SSF_RELATED_INDEPENDENT) << int(SSF_CONTROL_VISIBLE)
                                 << false << 0 << true;
}

void TestSessions::sessionKinds()
{
    QFETCH(int, related);
    QFETCH(int, control);
    QFETCH(bool, nullInput);
    QFETCH(int, deathSignal);
    QFETCH(bool, ownSession);

    // Give this process an input of its own, so an inherited one can be told from /dev/null.
    const QString input = m_tmp->path() + "/input";
    QFile(input).open(QIODevice::WriteOnly);
    const int saved = dup(0);
    const int fd = open(QFile::encodeName(input).constData(), O_RDONLY);
    QVERIFY(saved >= 0 && fd >= 0);
    // The session inherits descriptor 0, so this process has to swap its own for the time of the
    // test. The saved copy is put back by the guard below.
    dup2(fd, 0);
    close(fd);
    auto restore = qScopeGuard([&] {
        dup2(saved, 0);
        close(saved);
    });

    const QString out = m_tmp->path() + "/report";
    StartRecord rec(selfPath(), QByteArray(), m_qname, USHORT(related), USHORT(control));
    rec.setEnvironment({"OS2TEST_HELPER=report:" + QFile::encodeName(out)});
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    const QByteArray props = readAll(out + ".props");
    QVERIFY2(
            props.contains("stdin=" + QByteArray(nullInput ? "/dev/null" : QFile::encodeName(input))
                           + '\n'),
            props.constData());
    QVERIFY2(props.contains("pdeathsig=" + QByteArray::number(deathSignal) + '\n'),
             props.constData());
    // Expected of every kind, child or independent: a group of its own lets signals reach a
    // session without hitting this process.
    QVERIFY2(props.contains("groupleader=1\n"), props.constData());
    QVERIFY2(props.contains("sessionleader=" + QByteArray::number(ownSession) + '\n'),
             props.constData());
}

void TestSessions::environment()
{
    const QString out = m_tmp->path() + "/report";
    {
        // Null environment, parent's inherited, as the commands are started.
        EnvGuard helper("OS2TEST_HELPER", "report:" + QFile::encodeName(out));
        EnvGuard mark("OS2TEST_MARK", "inherited value");
        StartRecord rec(selfPath(), QByteArray(), m_qname);
        TermElement e;
        QCOMPARE(runAndWait(rec, e), NO_ERROR);
    }
    QByteArray props = readAll(out + ".props");
    QVERIFY2(props.contains("mark=inherited value\n"), props.constData());
    QVERIFY(props.contains("path=set\n"));

    StartRecord rec(selfPath(), QByteArray(), m_qname);
    // A given environment replaces the inherited one entirely, which is why PATH is unset in the
    // report. The entry without an equal sign must not make the start fail.
    rec.setEnvironment({"OS2TEST_HELPER=report:" + QFile::encodeName(out), "OS2TEST_MARK=given",
                        "NOEQUALSIGN"});
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    props = readAll(out + ".props");
    QVERIFY2(props.contains("mark=given\n"), props.constData());
    QVERIFY(props.contains("path=unset\n"));
}

void TestSessions::stopSpecified_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    // exec puts sleep in the shell's place under the same process id, so SIGTERM reaches it
    // directly and ends it by default.
    QTest::newRow("ends on request") << QByteArray("exec sleep 60") << SESSION_SIGNALLED + SIGTERM;
    // An ignored SIGTERM makes the host go on to SIGKILL, which no process can ignore. The time it
    // allows before that has to fit into kWait.
    QTest::newRow("ignores the request")
            << QByteArray("trap '' TERM; while :; do sleep 1; done") << SESSION_SIGNALLED + SIGKILL;
}

void TestSessions::stopSpecified()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    const QString ready = m_tmp->path() + "/ready";
    os2test::writeScript(m_bin, "long.exe", "echo $$ > \"$1\"\n" + body);
    StartRecord rec("long.exe", " " + QFile::encodeName(ready), m_qname);
    ULONG id = 0;
    PID pid = 0;
    QCOMPARE(rec.start(&id, &pid), NO_ERROR);
    QVERIFY(waitForFile(ready)); // the trap is set before the pid is written
    QCOMPARE(DosStopSession(STOP_SESSION_SPECIFIED, id), NO_ERROR);
    TermElement e;
    QCOMPARE(os2test::readElement(m_hq, kWait, e), NO_ERROR);
    QCOMPARE(ULONG(e.session), id);
    QCOMPARE(int(e.result), code);
    // The element arrives only when the process has really ended, not when the stop was requested.
    QVERIFY(os2test::processGone(pid));
    // The session is over, so it cannot be stopped again.
    QCOMPARE(DosStopSession(STOP_SESSION_SPECIFIED, id), ERROR_SMG_SESSION_NOT_FOUND);
}

void TestSessions::stopErrors()
{
    // Three separate errors: 0 is no session id at all, 4242 lies in the valid range but names no
    // session, and 7 is not a known scope.
    QCOMPARE(DosStopSession(STOP_SESSION_SPECIFIED, 0), ERROR_SMG_INVALID_SESSION_ID);
    QCOMPARE(DosStopSession(STOP_SESSION_SPECIFIED, 4242), ERROR_SMG_SESSION_NOT_FOUND);
    QCOMPARE(DosStopSession(7, 1), ERROR_INVALID_PARAMETER);

    // An independent session is not this program's to stop.
    const QString ready = m_tmp->path() + "/ready";
    os2test::writeScript(m_bin, "long.exe", "echo $$ > \"$1\"\nexec sleep 60");
    StartRecord rec("long.exe", " " + QFile::encodeName(ready), m_qname, SSF_RELATED_INDEPENDENT,
                    SSF_CONTROL_VISIBLE);
    ULONG id = 0;
    PID pid = 0;
    QCOMPARE(rec.start(&id, &pid), NO_ERROR);
    QVERIFY(waitForFile(ready));
    // The id is genuine, as start has just returned it, yet the call treats it as unknown. The
    // next check makes sure that the process was not touched despite the error.
    QCOMPARE(DosStopSession(STOP_SESSION_SPECIFIED, id), ERROR_SMG_SESSION_NOT_FOUND);
    QVERIFY(!os2test::processGone(pid));
    // Ends what the host would not. The element read afterwards shows that an independent session
    // still reports to the queue it was given.
    kill(pid_t(pid), SIGKILL);
    TermElement e;
    QCOMPARE(os2test::readElement(m_hq, kWait, e), NO_ERROR);
    QCOMPARE(int(e.result), SESSION_SIGNALLED + SIGKILL);
}

void TestSessions::sessionIds()
{
    os2test::writeScript(m_bin, "a.exe", "exit 1");
    // Polls for the go file, so the first session stays alive for as long as the test wants.
    os2test::writeScript(m_bin, "wait.exe", "while [ ! -e \"$1\" ]; do sleep 0.02; done; exit 2");
    const QString go = m_tmp->path() + "/go";
    StartRecord first("wait.exe", " " + QFile::encodeName(go), m_qname);
    StartRecord second("a.exe", QByteArray(), m_qname);
    ULONG id1 = 0, id2 = 0;
    QCOMPARE(first.start(&id1), NO_ERROR);
    QCOMPARE(second.start(&id2), NO_ERROR);
    QVERIFY(id1 != id2);
    QVERIFY(id1 >= 1 && id1 <= 0xFFFF && id2 >= 1 && id2 <= 0xFFFF);
    TermElement e;
    // The second session ends first, so its element comes first: the queue follows the order of
    // ending, not of starting. The session id is what ties an element to its start.
    QCOMPARE(os2test::readElement(m_hq, kWait, e), NO_ERROR);
    QCOMPARE(ULONG(e.session), id2);
    QCOMPARE(int(e.result), 1);
    // An empty file is enough, since the script only tests whether it exists.
    QFile(go).open(QIODevice::WriteOnly);
    QCOMPARE(os2test::readElement(m_hq, kWait, e), NO_ERROR);
    QCOMPARE(ULONG(e.session), id1);
    QCOMPARE(int(e.result), 2);
}

void TestSessions::recordChecks_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    QTest::addColumn<uint>("rc");
    // recordChecks switches on these values as plain numbers, Length being 0 and Queue 6, so a
    // change of order must be made in both places.
    enum { Length, Related, FgBg, TraceOpt, Inherit, Name, Queue };
    QTest::newRow("length too short") << int(Length) << 23 << uint(ERROR_INVALID_PARAMETER);
    QTest::newRow("length too long") << int(Length) << 61 << uint(ERROR_INVALID_PARAMETER);
    QTest::newRow("related option") << int(Related) << 2 << uint(ERROR_SMG_INVALID_RELATED_OPT);
    QTest::newRow("foreground option") << int(FgBg) << 5 << uint(ERROR_INVALID_PARAMETER);
    QTest::newRow("tracing") << int(TraceOpt) << 1 << uint(ERROR_NOT_SUPPORTED);
    QTest::newRow("inherit option") << int(Inherit) << 2 << uint(ERROR_INVALID_PARAMETER);
    // Value is not used by this row and the next; their cases put a fixed bad pointer or name into
    // the record.
    QTest::newRow("no program") << int(Name) << 0 << uint(ERROR_INVALID_PARAMETER);
    QTest::newRow("bad queue name") << int(Queue) << 0 << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("short record ignores later fields") << int(Length) << 24 << uint(NO_ERROR);
}

void TestSessions::recordChecks()
{
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(uint, rc);
    os2test::writeScript(m_bin, "ok.exe", "exit 0");
    StartRecord rec("ok.exe", QByteArray(), m_qname);
    rec.sd.InheritOpt = 9; // beyond a short record's end: never looked at
    if (field != 4)
        rec.sd.InheritOpt = SSF_INHERTOPT_PARENT;
    // One field of an otherwise valid record is spoiled per row, so the code returned can be
    // traced to that field.
    switch (field) {
    case 0:
        rec.sd.Length = USHORT(value);
        rec.sd.InheritOpt = 9;
        break;
    case 1:
        rec.sd.Related = USHORT(value);
        break;
    case 2:
        rec.sd.FgBg = USHORT(value);
        break;
    case 3:
        rec.sd.TraceOpt = USHORT(value);
        break;
    case 4:
        rec.sd.InheritOpt = USHORT(value);
        break;
    case 5:
        rec.sd.PgmName = nullptr;
        break;
    case 6:
        // An OS/2 queue name has to begin with \QUEUES\, which this one lacks.
        rec.sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char *>("PMULQ"));
        break;
    }
    QCOMPARE(uint(rec.start()), rc);
    TermElement e;
    // A refused start gets a short wait that must find nothing; an accepted one gets the full wait
    // for its element.
    QCOMPARE(os2test::readElement(m_hq, rc ? 200 : kWait, e), rc ? ERROR_QUE_EMPTY : NO_ERROR);
    QCOMPARE(DosStartSession(nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

void TestSessions::childEndsWithParent()
{
    const QString dir = m_tmp->path();
    os2test::writeScript(dir, "sleeper", "echo $$ > \"$1\"\nexec sleep 60");
    // The parent has to be a separate process, because the test kills it.
    os2test::Helper parent;
    QVERIFY(parent.start({"OS2TEST_HELPER=parent:" + QFile::encodeName(dir)}));
    QCOMPARE(os2test::waitForFile(dir + "/ready", kWait), QByteArray("ready"));
    const PID related = readAll(dir + "/related.pid").trimmed().toUInt();
    const PID independent = readAll(dir + "/independent.pid").trimmed().toUInt();
    QVERIFY(related > 0 && independent > 0);
    // Set only after both ids are known to be non-zero, and before the checks that may return
    // early, so the sleeper does not outlive a failed test.
    auto killIndependent = qScopeGuard([&] { kill(pid_t(independent), SIGKILL); });

    parent.kill(); // no chance to clean up: the host must end the child session
    // The sleeper is not a child of this process, so its end can only be polled for, not waited
    // on.
    QTRY_VERIFY_WITH_TIMEOUT(os2test::processGone(related), kWait);
    QVERIFY(!os2test::processGone(independent));
}

void TestSessions::stopAllAtShutdown()
{
    const QString dir = m_tmp->path();
    os2test::writeScript(dir, "sleeper", "echo $$ > \"$1\"\nexec sleep 60");
    os2test::writeScript(dir, "quick", "exit 0");
    os2test::Helper parent;
    // Runs in a helper process because stopping all sessions also bars later child starts there,
    // which would break every other test if done here.
    QVERIFY(parent.start({"OS2TEST_HELPER=stopall:" + QFile::encodeName(dir)}));
    // Twice kWait, as the helper has several waits of its own, each of up to kWait.
    const int exitCode = parent.wait(kWait * 2);
    const PID independent = readAll(dir + "/independent.pid").trimmed().toUInt();
    auto killIndependent = qScopeGuard([&] {
        // The id is 0 when the file is missing or unreadable, and kill with 0 would send SIGKILL
        // to the test's own process group.
        if (independent)
            kill(pid_t(independent), SIGKILL);
    });
    QCOMPARE(exitCode, 0);
    // The child session ended on SIGTERM and reported it; no child starts afterwards, an
    // independent session still does.
    QCOMPARE(readAll(dir + "/result"),
             "stop=0 read=0 code=" + QByteArray::number(SESSION_SIGNALLED + SIGTERM)
                     + " related=5 independent=0");
    const PID related = readAll(dir + "/related.pid").trimmed().toUInt();
    QVERIFY(related > 0 && independent > 0);
    QVERIFY(os2test::processGone(related));
    QVERIFY(!os2test::processGone(independent));
}

// The helper modes depend on this early exit: a started copy must act as the session under test
// and not run the whole suite again. The variable is also passed on to scripts started without an
// environment of their own, which ignore it.
int main(int argc, char **argv)
{
    // Run as a child session or a parent of sessions before anything of the test starts.
    if (const char *helper = std::getenv("OS2TEST_HELPER"))
        return runHelper(helper, argc, argv);
    QCoreApplication app(argc, argv);
    TestSessions test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessions.moc"
