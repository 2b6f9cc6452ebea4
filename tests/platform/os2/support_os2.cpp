/*
 * Gives tests a way to run helper programs and scripts, read queue elements with a time limit, set
 * environment variables for a scope and hand data over through files. The waits poll every 5 ms
 * and add up the steps instead of reading a clock, so a limit may be overrun. publish and
 * waitForFile work as a pair: the file gets its final name only when complete, so a reader never
 * sees half of it.
 */
#include "support_os2.h"

#include <QFile>
#include <QList>

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace os2test {

QString writeScript(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir + QLatin1Char('/') + name;
    return testsupport::writeProgram(path, "#!/bin/sh\n" + body + '\n') ? path : QString();
}

// Takes over the data block and frees it, so the caller must not touch it afterwards. Session and
// result are the first two 16-bit words and are read only if at least 4 bytes came.
TermElement takeElement(const REQUESTDATA &request, ULONG size, PVOID data)
{
    TermElement e;
    e.request = request;
    e.size = size;
    if (size >= 4) {
        const USHORT *words = static_cast<const USHORT *>(data);
        e.session = words[0];
        e.result = words[1];
    }
    DosFreeMem(data);
    return e;
}

APIRET readElement(HQUEUE hq, int timeoutMs, TermElement &out)
{
    APIRET rc = ERROR_QUE_EMPTY;
    for (int waited = 0;; waited += 5) {
        REQUESTDATA req {};
        ULONG size = 0;
        PVOID data = nullptr;
        BYTE priority = 0;
        rc = DosReadQueue(hq, &req, &size, &data, 0, DCWW_NOWAIT, &priority, 0);
        if (rc == NO_ERROR) {
            out = takeElement(req, size, data);
            return rc;
        }
        // Only an empty queue is tried again; any other error returns at once. A limit of 0 still
        // reads once.
        if (rc != ERROR_QUE_EMPTY || waited >= timeoutMs)
            return rc;
        DosSleep(5);
    }
}

EnvGuard::EnvGuard(const char *name, const QByteArray &value) : m_name(name)
{
    // A variable that was set but empty is restored as empty, not removed.
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    qputenv(name, value);
}

EnvGuard::~EnvGuard()
{
    if (m_old)
        qputenv(m_name, *m_old);
    else
        qunsetenv(m_name);
}

Helper::~Helper()
{
    kill();
}

bool Helper::start(const QList<QByteArray> &env, const QString &program)
{
    QList<QByteArray> vars = env;
    for (char **e = environ; *e; ++e)
        vars << QByteArray(*e);
    std::vector<char *> envp;
    // The pointers refer to the bytes held in vars, which must stay unchanged until posix_spawn
    // returns.
    for (QByteArray &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    QByteArray path = QFile::encodeName(program.isEmpty() ? QCoreApplication::applicationFilePath()
                                                          : program);
    char *argv[] = {path.data(), nullptr};
    return posix_spawn(&m_pid, path.constData(), nullptr, nullptr, argv, envp.data()) == 0;
}

void Helper::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Collects the killed process so that no zombie remains.
        wait(10000);
    }
}

// After a timeout m_pid is kept, so waiting again is possible; once the process is collected,
// further calls return -1.
int Helper::wait(int timeoutMs)
{
    for (int waited = 0; m_pid > 0; waited += 5) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno != EINTR) {
            m_pid = -1;
            return -1;
        }
        if (waited >= timeoutMs)
            return -1;
        usleep(5000);
    }
    return -1;
}

bool publish(const QString &path, const QByteArray &data)
{
    QFile f(path + ".part");
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    return ::rename(QFile::encodeName(f.fileName()).constData(),
                    QFile::encodeName(path).constData())
            == 0;
}

QByteArray waitForFile(const QString &path, int timeoutMs)
{
    for (int waited = 0;; waited += 5) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
        if (waited >= timeoutMs)
            return {};
        usleep(5000);
    }
}

QByteArray uniqueQueueName(const char *stem)
{
    return QByteArray("\\QUEUES\\") + stem + '.' + QByteArray::number(getpid());
}

} // namespace os2test
