// What the OS/2 calls need of this host beyond the calls themselves: where drive letters point,
// how a command line becomes an argument vector, and thread identity.
#pragma once

#include "platform/os2/os2.h"

#include <string>
#include <string_view>
#include <vector>

namespace os2host {

// The folder that holds one symbolic link per drive letter ("e:" -> a directory), like Wine's
// dosdevices. PAKMULE_DOSDEVICES overrides the default; tests point it at a folder of their own.
std::string driveMapDir();

// Resolves "E:\dir\file" (or "E:/dir/file", "E:") through the drive map, matching each name
// without regard to letter case. Returns NO_ERROR and the host path, or an OS/2 error code.
// A name that exists with exactly the given case wins over other spellings. Errors: no entry
// for the letter ERROR_INVALID_DRIVE; an entry that leads to no directory (dangling, a loop,
// a file) ERROR_NOT_READY, as a drive without a medium; a missing last name
// ERROR_FILE_NOT_FOUND (hostPath is then set to the path as given, so it can be created);
// a missing or non-directory name before it ERROR_PATH_NOT_FOUND.
APIRET resolveDrivePath(std::string_view os2Path, std::string &hostPath);

// Folders searched for a bare program name after PATH, so a user's own programs win: the
// "companions" folder beside this executable and ../lib/pakmule/companions from it.
std::vector<std::string> companionDirs();

// The log that receives the output of invisible sessions:
// $XDG_STATE_HOME/pakmule/sessions.log, or ~/.local/state/pakmule/sessions.log; read at every
// call. Empty when no home folder is known.
std::string sessionLogPath();

// Splits a parameter text into arguments the way the C runtime splits a command line: blanks
// and tabs separate, double quotes group, backslashes escape quotes only before a quote.
std::vector<std::string> splitCommandLine(std::string_view inputs);

// The id of the calling thread, as DosSetPriority(PRTYS_THREAD, ...) takes it.
ULONG currentThreadId();

// Maps an errno value to the OS/2 result code that means the same.
APIRET fromErrno(int err);

} // namespace os2host
