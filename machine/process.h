// Running a helper program (VBoxManage, mtools) from an argument vector: never through a shell,
// always from an absolute path, and never waited for past its deadline.
#pragma once

#include "disk/failure.h"
#include "machine/patience.h"

#include <chrono>
#include <string>
#include <vector>

namespace vm {

using dsk::Failure;

// The program of that name on PATH, by the OS layer's one rule (os2host::findOnPath); empty
// when there is none.
std::string findOnPath(const std::string &name);

struct Ran
{
    int exitCode = -1; // the exit status, or 128 + the signal that ended it
    std::string output; // what it wrote to stdout
    std::string errors; // what it wrote to stderr
};

// Runs `program` (an absolute path) with args (args[0] is the program's name), this process's
// environment with `setEnv` ("NAME=value") added or replacing, and stdin from /dev/null, and
// waits for it up to `timeout`. False when it could not be started (Io, the reason the
// system's) or has not ended by then (NoAnswer: it is killed; "it did not end within 20 s").
// A program that has ended counts as ended even while a child of its own holds its output open.
bool run(const std::string &program, const std::vector<std::string> &args,
         std::chrono::milliseconds timeout, Ran &ran, Failure &failure,
         const std::vector<std::string> &setEnv = {});
// The same within what is left of `patience`, the deadline of a whole exchange that runs
// several programs ("it did not end within the 20 s" then names the whole wait).
bool run(const std::string &program, const std::vector<std::string> &args, Patience &patience,
         Ran &ran, Failure &failure, const std::vector<std::string> &setEnv = {});

} // namespace vm
