// The rooms of machine/: one factory per kind of machine, from the binding's text after
// "KIND:" split at its last '#'.
#pragma once

#include "machine/machine.h"

#include <memory>
#include <string>

namespace vm {

std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device,
                                         Failure &failure);
std::unique_ptr<Machine> makeVboxMachine(const std::string &vm, const std::string &controller,
                                         Failure &failure);

} // namespace vm
