// A virtual machine whose floppy drive a managed drive is: the drive's diskette goes into the
// machine's drive whenever the drive's medium changes. One small interface, one room per kind
// of machine (qemu.cpp over QMP, vbox.cpp over VBoxManage); a new kind is a new room and a
// line in the table of kinds (machine.cpp), not a branch in the programs.
//
// Every change is made and then checked against what the machine reports. A machine that
// cannot be reached gives NoAnswer; one that answers but does not do as asked gives Refused.
// Either way the failure's reason says what happened, in the machine's own words where it gave
// some, and in what state its drive was left; it ends with a full stop.
#pragma once

#include "disk/failure.h"

#include <functional>
#include <memory>
#include <string>

namespace vm {

using dsk::Failure;

// What the machine's floppy drive holds.
struct MachineDrive
{
    std::string name; // the drive as the machine names it ("fd0", "Floppy-0-0")
    bool inserted = false;
    std::string image; // the file it holds
    std::string mode; // "read-only" or "writable"; empty when the machine does not say
};

class Machine
{
public:
    virtual ~Machine() = default;
    // The binding as it is stored: "qemu:/run/vm.qmp#fd0".
    virtual std::string binding() const = 0;
    // For messages: "QEMU at /run/vm.qmp".
    virtual std::string name() const = 0;
    // Starts reaching the machine and asking for its drive without waiting for the answer, so
    // that the caller's own work goes on meanwhile; the next query (or eject, or insert) reads
    // it.
    virtual void reach() { }
    // Reaches the machine and finds its drive.
    virtual bool query(MachineDrive &drive, Failure &failure) = 0;
    // Leaves the machine's drive empty.
    virtual bool eject(Failure &failure) = 0;
    // Puts the raw image `image` into the machine's drive, read-only. `meanwhile`, when given,
    // runs once whatever the result (while the machine works, where it can).
    virtual bool insert(const std::string &image, Failure &failure,
                        const std::function<void()> &meanwhile = {})
            = 0;
    // Which drive was found, kept beside the binding so that a later run can take that drive
    // again, when the machine still lists it alike, without looking for it anew.
    virtual std::string found() const { return {}; }
    virtual void recall(const std::string &) { }
    // Whether the drive found is not the one recalled.
    virtual bool foundAnew() const { return false; }
};

// The machine that a binding text names: "qemu:SOCKET[#DEVICE]" or "vbox:VM[#CONTROLLER]". A
// relative socket path is taken from the current directory. Null, with a Usage failure, for a
// text that names no machine.
std::unique_ptr<Machine> makeMachine(const std::string &binding, Failure &failure);

// What the machine's drive holds: "its drive fd0 holds /x/medium.img (read-only)".
std::string describe(const MachineDrive &drive);

} // namespace vm
