/*
 * Turns an errno into a kind and a readable reason: failCall works both out and hands them to
 * fail, which overwrites the caller's Failure and returns false.
 */
#include "disk/failure.h"

#include <cerrno>
#include <cstring>

namespace dsk {

Failure::Kind kindOfErrno(int err)
{
    return err == ENOSPC || err == EDQUOT ? Failure::Kind::NoSpace : Failure::Kind::Io;
}

bool fail(Failure &failure, Failure::Kind kind, std::string why, int err)
{
    failure.kind = kind;
    failure.why = std::move(why);
    failure.err = err;
    return false;
}

bool failCall(Failure &failure, const std::string &what, int err)
{
    return fail(failure, kindOfErrno(err), what + ": " + std::strerror(err), err);
}

} // namespace dsk
