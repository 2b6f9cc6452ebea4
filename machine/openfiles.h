// Whether a machine holds a file itself, not only a file of that name: a newer diskette takes
// the name of the one before, and a machine that did not take it still reads the old one.
#pragma once

#include "machine/machine.h"

#include <string>

namespace vm {

// By the files the process `pid` has open (/proc/PID/fd, where this user may look): the one
// named `held` (or "`held` (deleted)") is the file at `path` (Same), or another one (Other);
// Unknown when the process cannot be looked into or has no file of that name open.
Machine::Held heldOpen(long pid, const std::string &held, const std::string &path);

// The process whose command line holds `option` followed by `value` ("-uuid", a domain's UUID:
// the QEMU that libvirt started for that domain); 0 when there is none.
long processWith(const std::string &option, const std::string &value);

} // namespace vm
