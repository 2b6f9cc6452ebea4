// Small helpers for the OS layer's tests: child programs, bounded queue reads, environment.
#pragma once

#include "platform/os2/os2.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/startrecord.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace os2test {

// Writes an executable "#!/bin/sh" script named name into dir and returns its path.
QString writeScript(const QString &dir, const QString &name, const QByteArray &body);

struct TermElement
{
    REQUESTDATA request {};
    ULONG size = 0;
    USHORT session = 0;
    USHORT result = 0;
};

// An element as DosReadQueue gave it, its data freed.
TermElement takeElement(const REQUESTDATA &request, ULONG size, PVOID data);

// Reads the first element, giving up after timeoutMs; the element's data is freed here.
// Returns the last read result (NO_ERROR, or ERROR_QUE_EMPTY when nothing came in time).
APIRET readElement(HQUEUE hq, int timeoutMs, TermElement &out);

// Sets an environment variable for the life of the object.
class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value);
    ~EnvGuard();

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// From the tests' shared support.
using testsupport::processGone;
using testsupport::StartRecord;

// This test binary run again as a helper process, chosen by environment variables that its
// main() checks before the test starts. (Started with posix_spawn rather than QProcess, whose
// vfork-style start confuses the thread sanitizer.) Killed when the object goes.
class Helper
{
public:
    ~Helper();
    bool start(const QList<QByteArray> &env, const QString &program = {});
    void kill();
    // Waits until the helper has ended; its exit code, or -1 on a timeout or a signal.
    int wait(int timeoutMs);

private:
    pid_t m_pid = -1;
};

// Writes data to path so that a reader sees all of it or nothing.
bool publish(const QString &path, const QByteArray &data);

// Waits for a file published by another process; its content, or a null array on timeout.
QByteArray waitForFile(const QString &path, int timeoutMs);

// A queue name no other test run uses at the same time.
QByteArray uniqueQueueName(const char *stem);

} // namespace os2test

using testsupport::readAll;
