/*
 * Tells from /proc whether a process has ended, ends daemons by signal, and hands the sanitizers'
 * variables on to programs that tests start. endProcess() relies on processGone() for its waiting,
 * so a zombie counts as ended there too.
 */
#include "tests/support/processes.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace testsupport {

namespace {

const char *const SanitizerVariables[]
        = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

} // namespace

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state ...": the name may hold blanks and parentheses. A process reaped
    // between the open and the read leaves nothing to read.
    const QByteArray line = stat.readAll();
    const qsizetype paren = line.lastIndexOf(')');
    // In "12 (a) b) S 1" the last parenthesis is at index 8 and the state at index 10, so the line
    // needs at least 11 characters.
    if (paren < 0 || line.size() < paren + 3)
        return true;
    const char state = line[paren + 2];
    return state == 'Z' || state == 'X';
}

void endProcess(qint64 pid, int ms)
{
    // kill() takes 0 and negative numbers for whole groups of processes, the test's own among
    // them.
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    QDeadlineTimer deadline(ms);
    while (!processGone(pid) && !deadline.hasExpired())
        QThread::msleep(20);
    if (!processGone(pid))
        ::kill(pid_t(pid), SIGKILL);
}

QStringList sanitizerOptions()
{
    QStringList options;
    for (const char *name : SanitizerVariables) {
        if (qEnvironmentVariableIsSet(name))
            options.append(QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name));
    }
    return options;
}

void passSanitizerOptions(QProcessEnvironment &env)
{
    for (const char *name : SanitizerVariables) {
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
}

} // namespace testsupport
