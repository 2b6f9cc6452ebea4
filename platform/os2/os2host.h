// What the OS/2 calls need of this host beyond the calls themselves: where drive letters point,
// how a command line becomes an argument vector, where programs are found, and thread identity.
// What the program tells this layer about itself is in hostconfig.h.
#pragma once

#include "platform/os2/hostconfig.h"
#include "platform/os2/os2.h"

#include <string>
#include <string_view>
#include <vector>

namespace os2host {

// Resolves "E:\dir\file" (or "E:/dir/file", "E:") through the drive map, matching each name
// without regard to letter case. Returns NO_ERROR and the host path, or an OS/2 error code.
// A name that exists with exactly the given case wins over other spellings. Errors: no entry
// for the letter ERROR_INVALID_DRIVE; an entry that leads to no directory (dangling, a loop,
// a file) ERROR_NOT_READY, as a drive without a medium; a missing last name
// ERROR_FILE_NOT_FOUND (hostPath is then set to the path as given, so it can be created);
// a missing or non-directory name before it ERROR_PATH_NOT_FOUND.
APIRET resolveDrivePath(std::string_view os2Path, std::string &hostPath);

// The drive map's entry for a drive letter, given in either case: "x:" is looked up before
// "X:", and the first that exists as an entry (a dangling link too) is the letter's. Empty when
// neither exists, the letter is none, or there is no drive map. Whatever reads or changes the
// map finds a letter's entry here, so all agree on what a letter names.
std::string driveMapEntry(char letter);

// Where a new entry for the letter goes: "x:", the name that is looked up first. Empty when
// the letter is none or there is no drive map.
std::string newDriveMapEntry(char letter);

// Looks a bare program name up on PATH (the system's default path when PATH is unset), then in
// the folders `after`: the first entry of that name that is no directory and that this process
// may execute. Empty, "." and relative PATH elements are skipped: they depend on the current
// directory. NO_ERROR and its path; ERROR_ACCESS_DENIED when only entries that may not be
// executed were found; ERROR_FILE_NOT_FOUND.
APIRET findOnPath(const std::string &name, std::string &path,
                  const std::vector<std::string> &after = {});

// Splits a parameter text into arguments the way the C runtime splits a command line: blanks
// and tabs separate, double quotes group, backslashes escape quotes only before a quote.
std::vector<std::string> splitCommandLine(std::string_view inputs);

// A name with blanks reaches a program as several arguments, and a run of blanks or tabs in it
// as one gap. The paths on disk that such pieces can have come from: the pieces joined with a
// gap of one or more blanks or tabs between each two, matched folder by folder against the
// names there; regular files only. Stops at two.
std::vector<std::string> pathsWithGaps(const std::vector<std::string> &pieces);

// The process that holds a queue's name (DosCreateQueue gave ERROR_QUE_DUPLICATE) and the
// folder it works in, so that a person can find it: the name is this user's, held by one of
// this user's processes. False when none is found (it has let go meanwhile); the folder is
// empty when it cannot be read.
struct QueueHolder
{
    int pid = 0;
    std::string folder;
};
bool queueNameHolder(PCSZ name, QueueHolder &holder);

// The id of the calling thread, as DosSetPriority(PRTYS_THREAD, ...) takes it.
ULONG currentThreadId();

// Maps an errno value to the OS/2 result code that means the same.
APIRET fromErrno(int err);

// What this host has for an entry of a directory search beyond what FILEFINDBUF3 can hold: the
// whole size, the last change by the host's clock, and whether the name is a symbolic link.
struct FindDetails
{
    unsigned long long size = 0;
    // Seconds since 1970-01-01 UTC, negative before; of the link itself when its target cannot
    // be examined.
    long long modified = 0;
    bool link = false;
    // Why a link's target cannot be examined (ENOENT: it leads nowhere, ELOOP: a loop); 0 when
    // it can.
    int linkError = 0;
};

// The details of the entry that the last DosFindFirst or DosFindNext of the search returned;
// ERROR_INVALID_HANDLE when no search of that handle is open.
APIRET findDetails(HDIR hdir, FindDetails &details);

} // namespace os2host
