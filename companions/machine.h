// A virtual machine whose floppy drive a managed drive is: the drive's diskette goes into the
// machine's drive whenever the drive's medium changes. One small interface, one implementation
// per kind of machine (QEMU over its QMP socket, VirtualBox over VBoxManage).
//
// Every change is made and then checked against what the machine reports. A machine that
// cannot be reached gives NoAnswer; one that answers but does not do as asked gives Refused.
// Either way `why` says what happened, in the machine's own words where it gave some, and in
// what state its drive was left.
#pragma once

#include "companions/vfd.h"

#include <functional>
#include <memory>
#include <string>

namespace vfd {

enum class MachineResult {
    Done,
    NoAnswer, // not running, not reachable, or no answer in time
    Refused, // no such drive, a change it refused, or a drive not as asked after the change
};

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
    // For messages: "the QEMU at /run/vm.qmp".
    virtual std::string name() const = 0;
    // Starts reaching the machine and asking for its drive without waiting for the answer, so
    // that the caller's own work goes on meanwhile; the next query (or eject, or insert) reads
    // it.
    virtual void reach() { }
    // Reaches the machine and finds its drive.
    virtual MachineResult query(MachineDrive &drive, std::string &why) = 0;
    // Leaves the machine's drive empty.
    virtual MachineResult eject(std::string &why) = 0;
    // Puts the raw image `image` into the machine's drive, read-only. `meanwhile`, when given,
    // runs once whatever the result (while the machine works, where it can).
    virtual MachineResult insert(const std::string &image, std::string &why,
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
// relative socket path is taken from the current directory. Null, with why set, for a text that
// names no machine.
std::unique_ptr<Machine> makeMachine(const std::string &binding, std::string &why);

// The binding kept in the drive's folder, with the drive found (see Machine::found). False, with
// why set, when there is one that cannot be read; true with an empty text when the drive is
// bound to nothing.
bool readBinding(const Drive &drive, std::string &binding, std::string &found, std::string &why);
// Keeps the binding (replacing one in one step), or ends it when `binding` is empty.
bool writeBinding(const Drive &drive, const std::string &binding, const std::string &found,
                  std::string &why);

// The machine the drive is bound to, or null: unbound (why empty) or a binding that cannot be
// used (why set).
std::unique_ptr<Machine> boundMachine(const Drive &drive, std::string &why);

// Keeps the drive the machine was found to have beside the binding, when it is not the one kept
// there: a restarted machine may name its floppy drive otherwise.
void keepFound(const Drive &drive, const Machine &machine);

// What the machine's drive holds: "its drive fd0 holds /x/medium.img (read-only)".
std::string describe(const MachineDrive &drive);

// The kinds of machine.
std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device);
std::unique_ptr<Machine> makeVboxMachine(const std::string &vm, const std::string &controller);

} // namespace vfd
