// The binding of a managed drive to a machine, kept in the drive's folder
// (".pakmule-machine"): the machine's text and the drive found in it (Machine::found).
#pragma once

#include "drive/drive.h"
#include "machine/machine.h"

#include <memory>
#include <string>

namespace vm {

// The binding kept in the drive's folder, with the drive found. False (Io) when there is one
// that cannot be read; true with an empty text when the drive is bound to nothing.
bool readBinding(const vfd::Drive &drive, std::string &binding, std::string &found,
                 Failure &failure);
// Keeps the binding (replacing one in one step), or ends it when `binding` is empty.
bool writeBinding(const vfd::Drive &drive, const std::string &binding, const std::string &found,
                  Failure &failure);

// The machine the drive is bound to: true with `machine` null for a drive bound to nothing;
// false (Io) for a binding that cannot be read or names no machine.
bool boundMachine(const vfd::Drive &drive, std::unique_ptr<Machine> &machine, Failure &failure);

// Keeps the drive the machine was found to have beside the binding, when it is not the one kept
// there: a restarted machine may name its floppy drive otherwise.
void keepFound(const vfd::Drive &drive, const Machine &machine);

} // namespace vm
