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
APIRET resolveDrivePath(std::string_view os2Path, std::string &hostPath);

// Splits a parameter text into arguments the way the C runtime splits a command line: blanks
// and tabs separate, double quotes group, backslashes escape quotes only before a quote.
std::vector<std::string> splitCommandLine(std::string_view inputs);

// The id of the calling thread, as DosSetPriority(PRTYS_THREAD, ...) takes it.
ULONG currentThreadId();

// Maps an errno value to the OS/2 result code that means the same.
APIRET fromErrno(int err);

} // namespace os2host
