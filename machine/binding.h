// The binding of a managed drive to a machine, kept in the drive's folder
// (".pakmule-machine"): the machine's text, the drive found in it (Machine::found) and that
// drive's identity when it was last reached (Machine::identity).
#pragma once

#include "drive/drive.h"
#include "machine/machine.h"

#include <memory>
#include <string>

namespace vm {

struct Binding
{
    std::string machine; // "qemu:/run/vm.qmp#fd0"; empty: bound to nothing
    std::string found;
    std::string identity;
};

// The binding kept in the drive's folder. False (Io) when there is one that cannot be read;
// true with an empty machine when the drive is bound to nothing.
bool readBinding(const vfd::Drive &drive, Binding &binding, Failure &failure);
// Keeps the binding (replacing one in one step), or ends it when its machine is empty.
bool writeBinding(const vfd::Drive &drive, const Binding &binding, Failure &failure);

// The machine the drive is bound to: true with `machine` null for a drive bound to nothing;
// false (Io) for a binding that cannot be read or names no machine. `kept`, when given, gets
// the binding as read.
bool boundMachine(const vfd::Drive &drive, std::unique_ptr<Machine> &machine, Failure &failure,
                  Binding *kept = nullptr);

// Keeps the drive the machine was found to have, and its identity, beside the binding when the
// drive is not the one `kept` holds (a restarted machine may name its floppy drive otherwise),
// the machine found it anew (in another process), or `kept` has no identity.
void keepFound(const vfd::Drive &drive, Machine &machine, const Binding &kept);

} // namespace vm
