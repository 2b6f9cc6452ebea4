#include "platform/os2/os2host.h"
#include "platform/os2/sessions_p.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Related (child) sessions run in a process group of their own and die with this process
// (parent-death signal; DosStopSession at shutdown). Independent sessions get a session of
// their own and live on.

namespace {

// Offsets of the record's fields as the published 32-bit layout has them; Length tells which
// of them the caller filled in.
constexpr USHORT kThroughTermQ = 24;
constexpr USHORT kThroughEnvironment = 28;
constexpr USHORT kThroughInheritOpt = 30;
constexpr USHORT kThroughPgmControl = 42;
constexpr USHORT kThroughObjectBuffLen = 60;

APIRET checkRecord(const STARTDATA *psd)
{
    if (!psd || psd->Length < kThroughTermQ || psd->Length > kThroughObjectBuffLen)
        return ERROR_INVALID_PARAMETER;
    const STARTDATA &sd = *psd;
    if (sd.Related != SSF_RELATED_INDEPENDENT && sd.Related != SSF_RELATED_CHILD)
        return ERROR_SMG_INVALID_RELATED_OPT;
    if (sd.FgBg != SSF_FGBG_FORE && sd.FgBg != SSF_FGBG_BACK)
        return ERROR_INVALID_PARAMETER;
    if (sd.TraceOpt != SSF_TRACEOPT_NONE)
        return ERROR_NOT_SUPPORTED;
    const USHORT inherit
            = sd.Length >= kThroughInheritOpt ? sd.InheritOpt : USHORT(SSF_INHERTOPT_SHELL);
    if (inherit != SSF_INHERTOPT_SHELL && inherit != SSF_INHERTOPT_PARENT)
        return ERROR_INVALID_PARAMETER;
    // A record without a program asks for a command shell; nothing here runs a shell.
    if (!sd.PgmName || !*sd.PgmName)
        return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

void noteObject(const STARTDATA &sd, const std::string &name)
{
    // The record's object buffer receives the name of what kept the session from starting.
    if (sd.Length < kThroughObjectBuffLen || !sd.ObjectBuffer || sd.ObjectBuffLen == 0)
        return;
    const size_t n = std::min<size_t>(name.size(), sd.ObjectBuffLen - 1);
    std::memcpy(sd.ObjectBuffer, name.data(), n);
    sd.ObjectBuffer[n] = '\0';
}

// A program that was not found still gets its block in the log, so that the log tells why a
// command did nothing.
void logNotFound(const os2internal::SessionStart &start, APIRET rc)
{
    os2internal::LogBlock log
            = os2internal::beginLogBlock(start.logPath, os2internal::sessionTag(0), start.args);
    const int err = rc == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    os2internal::endLogBlock(log, os2internal::notStartedText(rc, err));
}

} // namespace

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    if (pidSession)
        *pidSession = 0;
    if (ppid)
        *ppid = 0;
    if (APIRET rc = checkRecord(psd))
        return rc;
    const STARTDATA &sd = *psd;

    os2internal::SessionStart start;
    start.related = sd.Related == SSF_RELATED_CHILD;
    start.invisible = sd.Length >= kThroughPgmControl && (sd.PgmControl & SSF_CONTROL_INVISIBLE);
    // Only invisible sessions log: a visible one shows its output where this program's goes,
    // and an independent one may outlive the program and with it the log's bounds.
    if (start.invisible)
        start.logPath = os2host::sessionLogPath();

    const std::string name(sd.PgmName);
    start.args.push_back(name);
    if (sd.PgmInputs) {
        for (std::string &a :
             os2host::splitCommandLine(reinterpret_cast<const char *>(sd.PgmInputs)))
            start.args.push_back(std::move(a));
    }
    if (APIRET rc = os2internal::findProgram(name, start.path)) {
        noteObject(sd, name);
        if (start.invisible)
            logNotFound(start, rc);
        return rc;
    }
    const BYTE *block = sd.Length >= kThroughEnvironment ? sd.Environment : nullptr;
    if (APIRET rc = os2internal::sessionEnvironment(block, start.env))
        return rc;
    if (sd.TermQ) {
        if (APIRET rc = os2internal::normaliseQueueName(reinterpret_cast<const char *>(sd.TermQ),
                                                        start.termQName))
            return rc;
        start.termQ = os2internal::findOpenQueue(start.termQName);
        start.termQBound = !start.termQ.expired();
    }

    ULONG id = 0;
    pid_t pid = 0;
    if (APIRET rc = os2internal::startSession(start, id, pid)) {
        noteObject(sd, start.path);
        return rc;
    }
    if (pidSession)
        *pidSession = id;
    if (ppid)
        *ppid = PID(pid);
    return NO_ERROR;
}

APIRET DosStopSession(ULONG scope, ULONG idSession)
{
    if (scope != STOP_SESSION_SPECIFIED && scope != STOP_SESSION_ALL)
        return ERROR_INVALID_PARAMETER;
    if (scope == STOP_SESSION_SPECIFIED && idSession == 0)
        return ERROR_SMG_INVALID_SESSION_ID;
    if (!os2internal::stopSessions(scope == STOP_SESSION_ALL, idSession))
        return ERROR_SMG_SESSION_NOT_FOUND;
    return NO_ERROR;
}
