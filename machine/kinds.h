// The rooms of machine/: one factory per kind of machine, from the binding's text after
// "KIND:" and the part after its last '#', where the kind takes that part as its own (see
// qemuHashPart; a device's path is always whole); otherwise the whole text.
#pragma once

#include "machine/machine.h"

#include <memory>
#include <string>

namespace vm {

std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device,
                                         Failure &failure);
// libvirt's default connection, or the URI before a '?': "qemu:///system?os2".
std::unique_ptr<Machine> makeLibvirtMachine(const std::string &domain, const std::string &target,
                                            Failure &failure);
// The part is always empty: a '#' belongs to the path.
std::unique_ptr<Machine> makeDeviceMachine(const std::string &path, const std::string &part,
                                           Failure &failure);
std::unique_ptr<Machine> makeVboxMachine(const std::string &vm, const std::string &controller,
                                         Failure &failure);

// Whether "TARGET#PART" names TARGET and its drive PART for QEMU: PART is a well-formed device
// id (a letter, then letters, digits, '-', '.' and '_') and the whole text is not a file, so a
// socket path that holds a '#' stays whole.
bool qemuHashPart(const std::string &target, const std::string &part);

} // namespace vm
