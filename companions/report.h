// How the companion programs speak: each line under the program's name, a failure told on
// standard error and turned into the program's exit code by its own table.
#pragma once

#include "disk/failure.h"

#include <chrono>
#include <string>

namespace vm {
class Machine;
}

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
    // "svdc: <line>" on standard error: how far a long step has come, nowhere while quiet.
    void progress(const std::string &line) const;
    // "svdc: <line>" on standard error, also while quiet: what a person should know though
    // nothing failed (what went right only after a retry, a drive of another type).
    void warn(const std::string &line) const;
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

// What a command tells the Pakmule that started it beyond its exit code, in the note file that
// Pakmule named (hostenv::noteFile), as lines "key=value", the file replaced whole each time:
//   waiting=<machine>  within=<seconds>   while a wait for the machine lasts
//   machine=<machine>  drive=<letter>     at the end of a load that a machine took (the letter
//                                         its guest reads the diskette by; empty when not
//                                         known), or that failed for the machine's sake
//   diskette=real                         with them when the machine is a real diskette drive
// Without a note file (a command started by hand) nothing is written; a note that cannot be
// written is left out, as it only tells what the exit code and the messages also say.
class WindowNote
{
public:
    WindowNote();
    // Tells each wait of the machine's as it begins to last and ends.
    void watch(vm::Machine &machine);
    void waiting(const std::string &machine, std::chrono::milliseconds within);
    void waited();
    void machine(const std::string &machine, const std::string &drive = {},
                 bool realDiskette = false);

private:
    void write(const std::string &text);

    std::string m_path;
};

} // namespace companion
