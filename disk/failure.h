// How the companions report what went wrong, from the disk up through the drive to the
// machine: one kind, the reason in words for the user, and the errno of the call that failed.
// Each program turns kinds into its documented exit codes in one table of its own.
#pragma once

#include <string>

namespace dsk {

struct Failure
{
    enum class Kind {
        None,
        Usage, // a command line, a setting or a name given that cannot be used
        Unreadable, // an image file that cannot be read
        Malformed, // not a usable diskette image, or its files cannot be copied whole
        Damaged, // an image's data that does not match its checksum or cannot be decompressed
        NoDrive, // no such drive in the drive map, or one that cannot be used
        NotManaged, // a drive that svdc.exe did not set up
        NoMedium, // a managed drive without a medium
        HoldsFiles, // a medium whose files would be replaced without being asked to
        InUse, // a letter or a folder that is taken already
        Conflict, // two diskettes of a set that hold one name with other contents
        NoSpace, // a full disk or quota
        Io, // a file operation that failed otherwise
        NoAnswer, // a machine that is not running, not reachable or does not answer in time
        Refused, // a machine that answers but does not do as asked
    };

    Kind kind = Kind::None;
    std::string why;
    int err = 0; // the errno of the failing call; 0 when no call failed

    bool failed() const { return kind != Kind::None; }
};

// NoSpace for a full disk or quota (ENOSPC, EDQUOT), else Io: decided here only.
Failure::Kind kindOfErrno(int err);

// Fills `failure` and returns false, so that a call can end with `return fail(...)`.
bool fail(Failure &failure, Failure::Kind kind, std::string why, int err = 0);

// A call that failed with `err`: "<what>: <the system's reason>", its kind by kindOfErrno.
bool failCall(Failure &failure, const std::string &what, int err);

} // namespace dsk
