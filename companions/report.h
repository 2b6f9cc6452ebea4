// How the companion programs speak: each line under the program's name, a failure told on
// standard error and turned into the program's exit code by its own table.
#pragma once

#include "disk/failure.h"

#include <string>

namespace companion {

using dsk::Failure;

// The codes that loaddskf.exe and dskset give alike, for what is wrong with an image and for
// writing its files: 0 done, 1 wrong command line, 2 unreadable, 3 not a usable image, 4
// damaged, 6 no space, and 7 for whatever else went wrong; each program's own table adds its
// own kinds.
int imageExitCode(Failure::Kind kind);

class Voice
{
public:
    Voice(const char *name, int (*exitCode)(Failure::Kind)) : m_name(name), m_exitCode(exitCode) { }

    // Progress and results go nowhere while quiet; failures always go out.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }

    // "svdc: <line>" on standard output.
    void say(const std::string &line) const;
    // "svdc: <line>" on standard error; returns the exit code of the kind.
    int complain(Failure::Kind kind, const std::string &line) const;
    int complain(const Failure &failure) const { return complain(failure.kind, failure.why); }
    int exitCode(Failure::Kind kind) const { return m_exitCode(kind); }

private:
    const char *m_name;
    int (*m_exitCode)(Failure::Kind);
    bool m_quiet = false;
};

// What went wrong, and that the drive was not changed: "<said> Drive A: was left as it was."
// after a sentence, "<said>; drive A: was left as it was (<note>)." after a clause.
std::string leftAsItWas(const std::string &said, const std::string &drive,
                        const std::string &note = {});

} // namespace companion
