// The pieces of the sessions area: DosStartSession gathers and checks a start (sessions.cpp),
// finds the program (programs.cpp) and reads the environment block (envblock.cpp); the session
// table starts it, watches for its end and reports that end (sessiontable.cpp), starting the
// process itself through spawn.cpp.
#pragma once

#include "platform/os2/os2_p.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace os2internal {

// A start as DosStartSession checked it.
struct SessionStart
{
    std::string path; // the program, resolved to a host path
    std::vector<std::string> args; // args[0] is the name as the caller gave it
    std::vector<std::string> env;
    bool related = false;
    bool invisible = false;
    std::string logPath; // the log of an invisible session; empty: none
    std::string termQName; // normalised; empty: the end is not reported
    // The queue open under termQName at the start; when none was, the one open at the end.
    std::weak_ptr<Queue> termQ;
    bool termQBound = false;
};

// Starts the session on the session thread and enters it into the table, whose watch reports
// its end into the termination queue. NO_ERROR with the session's id and process id, or the
// code that kept it from starting (also written into the log of an invisible session).
APIRET startSession(SessionStart &start, ULONG &id, pid_t &pid);

// Ends every related session and refuses new ones from then on (all), or ends the related
// session id. Waits a while for their ends; false when id names no related session.
bool stopSessions(bool all, ULONG id);

// Finds the program a session runs: a drive path through the drive map, an absolute path as
// is, a bare name on PATH and then in the host's program folders. The current directory is
// never searched.
APIRET findProgram(const std::string &name, std::string &path);

// The environment of a session: the entries of a block "NAME=value\0...\0\0" (entries without
// '=' are dropped), or this process's own when block is null.
APIRET sessionEnvironment(const BYTE *block, std::vector<std::string> &env);

// What a new process gets besides its program, arguments and environment.
struct ProcessPlan
{
    const char *path;
    char *const *argv;
    char *const *envp;
    bool related; // dies with this process, in a process group of its own
    bool invisible; // no terminal input; output to outputFd, or nowhere when that is -1
    int outputFd;
};

// Starts the process and returns once it has executed the program or given up: its process id,
// or -1 with err set to why it could not be made or could not execute the program.
pid_t spawnProcess(const ProcessPlan &plan, int &err);

} // namespace os2internal
