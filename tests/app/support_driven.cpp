#include "support_driven.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace driventest {

namespace {

// A bound for a program that hangs, not a measure of speed.
constexpr int HangGuardMs = 60000;

bool put(const char *file, const std::string &text)
{
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

// Root may mount in a namespace of its own; others first need a user namespace in which they
// are root. Runs in the forked child: no Qt, only system calls.
void privateMounts(uid_t uid, gid_t gid)
{
    const bool inNamespace = uid == 0
            ? unshare(CLONE_NEWNS) == 0
            : (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && put("/proc/self/setgroups", "deny")
               && put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
               && put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"));
    if (!inNamespace || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        _exit(NoNamespace);
}

} // namespace

DrivenProgram::DrivenProgram(const QString &workDir)
    : env(QProcessEnvironment::systemEnvironment()), m_workDir(workDir)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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

bool DrivenProgram::start()
{
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_workDir);
    if (childSetup)
        m_process.setChildProcessModifier(childSetup);
    m_process.start(program(), {});
    if (!m_process.waitForStarted(HangGuardMs))
        return false;
    m_pid = m_process.processId();
    QJsonObject o;
    if (!take("ready", &o))
        return m_exit || m_process.state() == QProcess::NotRunning;
    m_ready = true;
    m_readyState = o;
    return true;
}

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
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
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

bool DrivenProgram::send(const QString &line)
{
    if (m_process.state() != QProcess::Running)
        return false;
    post(line);
    return take("done");
}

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

std::function<void()> readOnly(const QString &workDir, const QString &path,
                               const QString &keepWritable)
{
    const QByteArray w = QFile::encodeName(workDir);
    const QByteArray p = QFile::encodeName(path);
    const QByteArray k = QFile::encodeName(keepWritable);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return [w, p, k, uid, gid] {
        privateMounts(uid, gid);
        // Kept open through the original, writable mount.
        const int keep = k.isEmpty() ? -1 : open(k.constData(), O_PATH | O_CLOEXEC);
        if (mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) != 0
            || mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)
                    != 0)
            _exit(NoNamespace);
        if (!k.isEmpty()) {
            const std::string source = "/proc/self/fd/" + std::to_string(keep);
            if (keep < 0 || mount(source.c_str(), k.constData(), nullptr, MS_BIND, nullptr) != 0)
                _exit(NoNamespace);
        }
        // The working directory was entered before the mount covered it.
        if (chdir(w.constData()) != 0)
            _exit(NoNamespace);
    };
}

std::function<void()> fullDisk(const QString &dir, const QString &name, const QByteArray &content,
                               qint64 freeBytes)
{
    const QByteArray d = QFile::encodeName(dir);
    const QByteArray n = QFile::encodeName(name);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return [d, n, content, freeBytes, uid, gid] {
        privateMounts(uid, gid);
        if (mount("tmpfs", d.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0
            || chdir(d.constData()) != 0)
            _exit(NoNamespace);
        const int fd = open(n.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, content.constData(), size_t(content.size())) != content.size())
            _exit(NoNamespace);
        close(fd);
        const int filler = open("filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        static char block[4096];
        off_t size = 0;
        for (ssize_t w; (w = write(filler, block, sizeof block)) > 0;)
            size += w;
        if (filler < 0 || size < freeBytes || ftruncate(filler, size - freeBytes) != 0)
            _exit(NoNamespace);
        close(filler);
    };
}

std::function<void()> ownQueueNames()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return [uid, gid] {
        // Without a namespace the program still runs; it only waits its turn for the name.
        if (uid == 0) {
            unshare(CLONE_NEWNET);
        } else if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1");
        }
    };
}

std::function<void()> fileSizeLimit(qint64 bytes)
{
    return [bytes] {
        // The failing write reports the error instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(bytes);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(NoNamespace);
    };
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot read " + QFile::encodeName(path) + '>';
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace driventest
