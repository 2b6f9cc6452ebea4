// Pakmule's places on this host as its users' environment names them, and what the OS layer
// is told of them at start.
#include "hostenv/hostenv.h"
#include "platform/os2/os2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// In milliseconds. It bounds both the helper's wait for the termination report and the test's wait
// for the helper; running into either makes run() answer "failed".
constexpr int kWait = 10000;

// Sets or (with a null value) unsets an environment variable for the life of the object.
class EnvSet
{
public:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    EnvSet(const char *name, const QByteArray &value) : m_name(name)
    {
        // m_old stays without a value only when the variable was unset. That keeps "unset" apart
        // from "set but empty", and the destructor can restore either.
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        // Null and empty differ here: QByteArray() unsets the variable, QByteArray("") sets it to
        // an empty string.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Also runs when a failed QCOMPARE returns early from a test. Two guards on the same variable
    // must end in reverse order, as locals do, or the older value would be lost.
    ~EnvSet()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + '\n');
    // The script must not be open for writing when it is started: Linux refuses to execute such a
    // file.
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Run as a copy of this binary: configured as Pakmule is at start, it starts the program named
// in HOSTENV_START as a child session and prints how that went.
int startHelper(const char *program)
{
    // Comes before the first Dos call, so that the program search uses the companion folders of
    // this copy. No QCoreApplication exists yet at this point.
    hostenv::configureHost();
    // The process id keeps the queues of different helper runs apart.
    const QByteArray queue = "\\QUEUES\\HOSTENV." + QByteArray::number(getpid());
    HQUEUE hq = 0;
    if (DosCreateQueue(&hq, QUE_FIFO, queue.constData()) != NO_ERROR)
        return 2;
    // PgmName takes a writable pointer, hence a copy, which has to live until DosStartSession
    // returns.
    QByteArray name(program);
    STARTDATA sd {};
    sd.Length = STARTDATA_FULL_LENGTH;
    // The end of a session is reported to TermQ only for a child session.
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.TraceOpt = SSF_TRACEOPT_NONE;
    sd.PgmName = name.data();
    sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char *>(queue.constData()));
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    sd.PgmControl = SSF_CONTROL_INVISIBLE;
    ULONG session = 0;
    PID pid = 0;
    const APIRET rc = DosStartSession(&sd, &session, &pid);
    USHORT code = 0;
    // Entered only when the start succeeded. After a failed start the code stays 0 and the return
    // value is printed at once. The count adds up the 5 ms sleeps, not the time really elapsed.
    for (int waited = 0; rc == NO_ERROR; waited += 5) {
        REQUESTDATA req {};
        ULONG size = 0;
        PVOID data = nullptr;
        BYTE priority = 0;
        if (DosReadQueue(hq, &req, &size, &data, 0, DCWW_NOWAIT, &priority, 0) == NO_ERROR) {
            // The report holds two USHORTs, the session number and then the program's exit code,
            // so a script ending with "exit 5" gives 5. A report shorter than these 4 bytes counts
            // as code 0.
            code = size >= 4 ? static_cast<const USHORT *>(data)[1] : 0;
            // The reader of the queue owns the report's memory, so it is freed here, after the
            // code has been taken out of it.
            DosFreeMem(data);
            break;
        }
        if (waited >= kWait)
            return 2;
        DosSleep(5);
    }
    // run() compares this text exactly; it has no newline at its end.
    std::printf("start=%u code=%u", unsigned(rc), unsigned(code));
    return 0;
}

// The abstract unix socket names this process holds.
QByteArray heldNames()
{
    QFile f(QStringLiteral("/proc/net/unix"));
    // The kernel writes an abstract name with a leading @ at the end of its line. An unreadable
    // file gives an empty array, in which the caller's search finds nothing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test calls the private slots one after another in this one process, those with a _data
// partner once for each row. The environment is therefore shared between them, and changes to it
// go through EnvSet.
class TestHostEnv : public QObject
{
    Q_OBJECT

private slots:
    void driveMapFolder_data();
    void driveMapFolder();
    void sessionLogPath_data();
    void sessionLogPath();
    void companionFolders();
    void defaultDriveLetter_data();
    void defaultDriveLetter();
    void configuresTheOsLayer();
};

void TestHostEnv::driveMapFolder_data()
{
    QTest::addColumn<QByteArray>("dosdevices");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("dataFolder");
    QTest::addColumn<QString>("map");
    // PAKMULE_DOSDEVICES is taken as it stands, with nothing appended, and leaves the data folder
    // alone.
    QTest::newRow("own map") << QByteArray("/maps/mine") << QByteArray("/srv/data")
                             << QByteArray("/home/someone") << QStringLiteral("/srv/data/pakmule")
                             << QStringLiteral("/maps/mine");
    // A variable that is set but empty counts as unset: the map falls back to "dosdevices" in the
    // data folder.
    QTest::newRow("data folder") << QByteArray("") << QByteArray("/srv/data")
                                 << QByteArray("/home/someone")
                                 << QStringLiteral("/srv/data/pakmule")
                                 << QStringLiteral("/srv/data/pakmule/dosdevices");
    // A relative XDG_DATA_HOME is ignored rather than resolved against the working directory; HOME
    // decides instead.
    QTest::newRow("relative data folder")
            << QByteArray() << QByteArray("rel/data") << QByteArray("/home/someone")
            << QStringLiteral("/home/someone/.local/share/pakmule")
            << QStringLiteral("/home/someone/.local/share/pakmule/dosdevices");
}

void TestHostEnv::driveMapFolder()
{
    QFETCH(QByteArray, dosdevices);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, home);
    QFETCH(QString, dataFolder);
    QFETCH(QString, map);
    // The guards stand before the calls, and the rows expect different answers in one process, so
    // hostenv has to read the environment anew on each call.
    EnvSet d("PAKMULE_DOSDEVICES", dosdevices);
    EnvSet x("XDG_DATA_HOME", data);
    EnvSet h("HOME", home);
    QCOMPARE(QString::fromStdString(hostenv::dataFolder()), dataFolder);
    QCOMPARE(QString::fromStdString(hostenv::driveMapFolder()), map);
}

void TestHostEnv::sessionLogPath_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("expected");
    QTest::newRow("state folder") << QByteArray("/st") << QByteArray("/h")
                                  << QStringLiteral("/st/pakmule/sessions.log");
    QTest::newRow("no state folder") << QByteArray() << QByteArray("/h")
                                     << QStringLiteral("/h/.local/state/pakmule/sessions.log");
    // Gives the same path as with no state folder at all, because a relative one is ignored.
    QTest::newRow("relative state folder")
            << QByteArray("st") << QByteArray("/h")
            << QStringLiteral("/h/.local/state/pakmule/sessions.log");
}

void TestHostEnv::sessionLogPath()
{
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, home);
    QFETCH(QString, expected);
    EnvSet s("XDG_STATE_HOME", state);
    EnvSet h("HOME", home);
    QCOMPARE(QString::fromStdString(hostenv::sessionLogPath()), expected);
}

void TestHostEnv::companionFolders()
{
    const std::vector<std::string> dirs = hostenv::companionFolders();
    // Checked first, since dirs[0] and dirs[1] are read below.
    QCOMPARE(dirs.size(), size_t(2));
    const QString exeDir = QCoreApplication::applicationDirPath();
    QCOMPARE(QString::fromStdString(dirs[0]), exeDir + "/companions");
    // Both sides are cleaned, so the folder may be given with or without its "..".
    QCOMPARE(QDir::cleanPath(QString::fromStdString(dirs[1])),
             QDir::cleanPath(exeDir + "/../lib/pakmule/companions"));

    // An installed layout of our own: a copy of this binary in app/bin, with companions
    // beside it and in app/lib/pakmule.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString app = tmp.path() + "/app";
    const QString bin = tmp.path() + "/bin";
    QVERIFY(QDir().mkpath(app + "/bin/companions"));
    QVERIFY(QDir().mkpath(app + "/lib/pakmule/companions"));
    QVERIFY(QDir().mkpath(bin));
    // The companion folders follow from where the binary lies, so a copy is run from here and the
    // build's own folder stays untouched.
    const QString copy = app + "/bin/tst_hostenv";
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    // Each script has an exit code of its own, which tells which file was started. For mine.exe, 6
    // means the one on PATH and 1 would mean the companion.
    writeScript(app + "/bin/companions/beside.exe", "exit 5");
    writeScript(app + "/lib/pakmule/companions/installed.exe", "exit 8");
    writeScript(app + "/bin/companions/mine.exe", "exit 1");
    writeScript(bin + "/mine.exe", "exit 6"); // the user's own, on PATH

    const auto run = [&](const QByteArray &program) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes main() in the copy take the helper's way instead of running these tests again.
        env.insert(QStringLiteral("HOSTENV_START"), QString::fromLatin1(program));
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        // Keeps the helper's session log inside the temporary folder, away from the user's own.
        env.insert(QStringLiteral("XDG_STATE_HOME"), tmp.path() + QStringLiteral("/state"));
        p.setProcessEnvironment(env);
        p.start(copy, {});
        if (!p.waitForFinished(kWait) || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() != 0)
            return QByteArray("failed");
        return p.readAllStandardOutput();
    };
    QCOMPARE(run("beside.exe"), QByteArray("start=0 code=5"));
    QCOMPARE(run("installed.exe"), QByteArray("start=0 code=8"));
    QCOMPARE(run("mine.exe"), QByteArray("start=0 code=6"));
    // The 2 is what DosStartSession returned; the code is 0 because no session ran.
    QCOMPARE(run("absent.exe"), QByteArray("start=2 code=0"));
}

// The letter offered by default, for the drive maps a machine may have: letters upper case are
// drives present.
void TestHostEnv::defaultDriveLetter_data()
{
    QTest::addColumn<QString>("present");
    QTest::addColumn<QChar>("offered");
    // The rows fit one rule: the last letter of the first unbroken run of drives, or A when there
    // is none. "ABCE" gives C because D is missing, and "CD" gives D.
    QTest::newRow("no drive") << "" << QChar(u'A');
    QTest::newRow("A: alone") << "A" << QChar(u'A');
    QTest::newRow("A: to C:") << "ABC" << QChar(u'C');
    QTest::newRow("A: to C:, then E:") << "ABCE" << QChar(u'C');
    QTest::newRow("without A:, C: and D:") << "CD" << QChar(u'D');
    QTest::newRow("Z: alone") << "Z" << QChar(u'Z');
    QTest::newRow("all 26") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ" << QChar(u'Z');
    QTest::newRow("all but A:") << "BCDEFGHIJKLMNOPQRSTUVWXYZ" << QChar(u'Z');
}

void TestHostEnv::defaultDriveLetter()
{
    QFETCH(QString, present);
    QFETCH(QChar, offered);
    ULONG map = 0;
    for (const QChar c : present)
        map |= 1u << (c.unicode() - u'A');
    QCOMPARE(QChar(hostenv::defaultDriveLetter(map)), offered);
}

void TestHostEnv::configuresTheOsLayer()
{
    EnvSet d("PAKMULE_DOSDEVICES", "/maps/mine");
    EnvSet s("XDG_STATE_HOME", "/st");
    // The configuration belongs to the whole process; this copy is put back further down.
    const os2host::HostConfig before = os2host::hostConfig();
    hostenv::configureHost();
    const os2host::HostConfig c = os2host::hostConfig();
    QCOMPARE(c.driveMapDir, std::string("/maps/mine"));
    QCOMPARE(c.sessionLogPath, std::string("/st/pakmule/sessions.log"));
    QCOMPARE(c.programDirs, hostenv::companionFolders());
    QCOMPARE(c.programName, std::string("Pakmule"));

    // A queue's name is held under Pakmule's own name, so every Pakmule of this user, also an
    // older one, takes it from the others.
    const QByteArray queue = "HOSTENV." + QByteArray::number(getpid());
    HQUEUE hq = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, ("\\QUEUES\\" + queue).constData()), NO_ERROR);
    // Read while the queue is still open, since closing it gives up the name.
    const QByteArray held = heldNames();
    DosCloseQueue(hq);
    os2host::setHostConfig(before);
    const QByteArray lock = "@pakmule-queue-" + QByteArray::number(getuid()) + "-n:" + queue;
    // The newline ends the match at the end of the name, so that process 123 is not taken for
    // 1234.
    QVERIFY2(held.contains(lock + '\n'), lock.constData());
}

int main(int argc, char **argv)
{
    // Decided before anything of Qt Test is set up, so the helper prints nothing but its own line.
    if (const char *program = std::getenv("HOSTENV_START"))
        return startHelper(program);
    // companionFolders() asks for applicationDirPath(), which needs this object.
    QCoreApplication app(argc, argv);
    TestHostEnv test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostenv.moc"
