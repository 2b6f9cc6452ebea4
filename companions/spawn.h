// Running a helper program (VBoxManage, mtools) from an argument vector: never through a shell,
// always from an absolute path.
#pragma once

#include <string>
#include <vector>

namespace vfd {

// The program of that name on PATH, by the OS layer's one rule (os2host::findOnPath); empty
// when there is none.
std::string findOnPath(const std::string &name);

struct RunResult
{
    bool started = false; // false: the program could not be executed; error says why
    int exitCode = -1; // the exit status, or 128 + the signal that ended it
    std::string output; // what it wrote to stdout
    std::string errors; // what it wrote to stderr
    std::string error;
};

// Runs `program` (an absolute path) with args (args[0] is the program's name), this process's
// environment with `setEnv` ("NAME=value") added or replacing, and stdin from /dev/null.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::vector<std::string> &setEnv = {});

} // namespace vfd
