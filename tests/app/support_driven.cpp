/*
 * Runs the driver program as a child process and talks to it in lines: commands go to its standard
 * input, and answers come back on standard output as "@@ <kind> <json>". Everything read collects
 * in m_pending, takeLine cuts it into answers, and take queues these until a caller asks for their
 * kind. Settings in env and childSetup must be made before start or launch, which pass them on.
 * The free functions build launcher arguments for special conditions such as a full disk, and
 * Scratch lays out a private directory tree with an environment that points into it.
 */
#include "support_driven.h"

#include "tests/support/processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>

#include <csignal>
#include <unistd.h>

namespace driventest {

namespace {

// A bound for a program that hangs, not a measure of speed.
constexpr int HangGuardMs = 60000;

} // namespace

DrivenProgram::DrivenProgram(const QString &workDir)
    : env(QProcessEnvironment::systemEnvironment()), m_workDir(workDir)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Values left in the tester's own environment would otherwise reach the driver; a test that
    // wants them sets them in env afterwards.
    env.remove(QStringLiteral("PAKMULE_DRIVER_ANSWER"));
    env.remove(QStringLiteral("PAKMULE_DRIVER_HOLD"));
}

DrivenProgram::~DrivenProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString DrivenProgram::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/pakmule_driver");
}

// True also when the program ended without a "ready" line, since an early end can be what a test
// expects; m_ready tells the two apart. False means it could not be launched, or still ran without
// an answer when the time was up.
bool DrivenProgram::start()
{
    if (!launch())
        return false;
    QJsonObject o;
    if (!take("ready", &o))
        return m_exit || m_process.state() == QProcess::NotRunning;
    m_ready = true;
    m_readyState = o;
    return true;
}

bool DrivenProgram::launch()
{
    // The program must not inherit a signal ignored (nohup, a background job), as a desktop's
    // processes do not; a handler of this process does not go on into it.
    const int sigs[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction old[3] = {};
    for (int i = 0; i < 3; ++i) {
        sigaction(sigs[i], nullptr, &old[i]);
        if (old[i].sa_handler == SIG_IGN)
            signal(sigs[i], SIG_DFL);
    }
    // Runs on both returns, and only after waitForStarted, so this process gets its own signal
    // settings back once the child has been started.
    const auto restore = qScopeGuard([&] {
        for (int i = 0; i < 3; ++i)
            sigaction(sigs[i], &old[i], nullptr);
    });
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_workDir);
    // The program is killed when the thread that starts it ends, so it never outlives the test.
    QStringList args {QStringLiteral("--parent"), QString::number(getpid())};
    // What stands before "--" is for the launcher; after it comes the program to run.
    args << childSetup << QStringLiteral("--") << program();
    m_process.start(QStringLiteral(PAKMULE_LAUNCH), args);
    if (!m_process.waitForStarted(HangGuardMs))
        return false;
    m_pid = m_process.processId();
    return true;
}

// Takes the first complete answer out of m_pending; a line without its newline yet stays there
// until the rest arrives. For "@@ box {...}" the second space is at index 6, so kind is the three
// characters from index 3, "box"; without a second space the object is empty. Boxes, errors and
// the exit are recorded here, whether or not anyone asks for those lines later.
bool DrivenProgram::takeLine(QByteArray &kind, QJsonObject &obj)
{
    for (;;) {
        const qsizetype nl = m_pending.indexOf('\n');
        if (nl < 0)
            return false;
        const QByteArray line = m_pending.left(nl);
        m_pending.remove(0, nl + 1);
        if (!line.startsWith("@@ "))
            continue; // a child session's text
        const qsizetype sp = line.indexOf(' ', 3);
        kind = line.mid(3, sp < 0 ? -1 : sp - 3);
        obj = sp < 0 ? QJsonObject() : QJsonDocument::fromJson(line.mid(sp + 1)).object();
        if (kind == "box")
            m_boxes.append(obj.value(QStringLiteral("title")).toString() + u'|'
                           + obj.value(QStringLiteral("text")).toString());
        else if (kind == "error")
            m_errors.append(obj.value(QStringLiteral("text")).toString());
        else if (kind == "exit")
            m_exit = true;
        return true;
    }
}

// Returns the oldest queued answer of this kind and removes it. Answers of other kinds stay in
// m_lines in their order, so a later call can still find them.
bool DrivenProgram::take(const QByteArray &kind, QJsonObject *out)
{
    const QDeadlineTimer deadline(HangGuardMs);
    for (;;) {
        QByteArray k;
        QJsonObject o;
        while (takeLine(k, o))
            m_lines.append({k, o});
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].first == kind) {
                if (out)
                    *out = m_lines[i].second;
                m_lines.removeAt(i);
                return true;
            }
        }
        // Checked only after the queue was searched, so an answer read just before the program
        // ended is still found.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // Waits at most a second at a time, so that the state and the deadline are looked at again
        // even when nothing arrives.
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        const QByteArray got = m_process.readAllStandardOutput();
        m_outputBytes += got.size();
        m_pending += got;
        m_stderr += m_process.readAllStandardError();
    }
}

void DrivenProgram::post(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
}

// Unlike post, returns only when the program has answered "done", or false when it ended or the
// time ran out first.
bool DrivenProgram::send(const QString &line)
{
    if (m_process.state() != QProcess::Running)
        return false;
    post(line);
    return take("done");
}

// An empty object stands both for a program that is not running and for one that gave no answer.
QJsonObject DrivenProgram::state()
{
    if (m_process.state() != QProcess::Running)
        return {};
    m_process.write("state\n");
    QJsonObject o;
    return take("state", &o) ? o : QJsonObject();
}

bool DrivenProgram::waitForExitLine()
{
    // m_exit is set as soon as the line is parsed, even while take was looking for another kind,
    // so the answer may already be known.
    return m_exit || take("exit");
}

bool DrivenProgram::waitForEnd()
{
    const bool exitLine = take("exit");
    return m_process.waitForFinished(HangGuardMs) && exitLine;
}

bool DrivenProgram::finish()
{
    if (m_process.state() != QProcess::NotRunning) {
        // The end of its input is the only request to end that the program gets here; it is not
        // killed if it stays.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(HangGuardMs))
            return false;
    }
    const QByteArray got = m_process.readAllStandardOutput();
    m_outputBytes += got.size();
    m_pending += got;
    m_stderr += m_process.readAllStandardError();
    QByteArray k;
    QJsonObject o;
    // Parsed only for what takeLine records (boxes, errors, exit); these lines are not queued, so
    // take will not find them afterwards.
    while (takeLine(k, o)) { }
    return true;
}

int DrivenProgram::exitCode() const
{
    return m_process.exitCode();
}

bool DrivenProgram::crashed() const
{
    return m_process.exitStatus() == QProcess::CrashExit;
}

QStringList readOnly(const QString &workDir, const QString &path, const QString &keepWritable)
{
    QStringList steps {QStringLiteral("--private-mounts")};
    if (keepWritable.isEmpty())
        steps << QStringLiteral("--read-only") << path;
    else
        steps << QStringLiteral("--read-only-keep") << path << keepWritable;
    // The working directory was entered before the mount covered it.
    return steps << QStringLiteral("--chdir") << workDir;
}

// The content travels as hex because a program argument cannot hold a zero byte: "A\n" becomes
// "410a".
QStringList fullDisk(const QString &dir, const QString &name, const QByteArray &content,
                     qint64 freeBytes)
{
    return {QStringLiteral("--private-mounts"),
            QStringLiteral("--tmpfs"),
            dir,
            QStringLiteral("size=64k,mode=0755"),
            QStringLiteral("--chdir"),
            dir,
            QStringLiteral("--write"),
            name,
            QString::fromLatin1(content.toHex()),
            QStringLiteral("--fill"),
            QString::number(freeBytes)};
}

QStringList ownQueueNames()
{
    return {QStringLiteral("--own-net")};
}

QStringList fileSizeLimit(qint64 bytes)
{
    return {QStringLiteral("--file-size-limit"), QString::number(bytes)};
}

bool Scratch::setUp()
{
    if (!m_dir.isValid())
        return false;
    QDir root(m_dir.path());
    for (const char *d :
         {"bin", "work", "drive", "map", "home", "config", "state", "data", "run"}) {
        if (!root.mkpath(QString::fromLatin1(d)))
            return false;
    }
    // XDG_RUNTIME_DIR points here, and that directory has to be accessible to its owner alone.
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The target is relative to the link's own directory, so map/e: leads to the drive directory
    // beside map. A second setUp returns false, as the link then exists.
    return QFile::link(QStringLiteral("../drive"), root.filePath(QStringLiteral("map/e:")));
}

// Starts from an empty environment, not the system's, so the tester's own settings and folders
// stay out; only what is put here and what passSanitizerOptions adds reaches the program. An empty
// bin selects the scratch bin directory as the whole PATH.
QProcessEnvironment Scratch::environment(const QString &bin) const
{
    QProcessEnvironment env;
    const auto put = [&](const char *name, const QString &value) {
        env.insert(QString::fromLatin1(name), value);
    };
    put("PATH", bin.isEmpty() ? path(QStringLiteral("bin")) : bin);
    put("HOME", path(QStringLiteral("home")));
    put("XDG_CONFIG_HOME", path(QStringLiteral("config")));
    put("XDG_STATE_HOME", path(QStringLiteral("state")));
    put("XDG_DATA_HOME", path(QStringLiteral("data")));
    put("XDG_RUNTIME_DIR", path(QStringLiteral("run")));
    put("PAKMULE_DOSDEVICES", path(QStringLiteral("map")));
    put("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    testsupport::passSanitizerOptions(env);
    return env;
}

// Hidden and System bring in dot files and broken links too, so a leftover of either kind shows
// up; sorting by name gives a fixed order to compare with.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace driventest
