// A virtual machine whose floppy drive a managed drive is: the drive's diskette goes into the
// machine's drive whenever the drive's medium changes. One small interface, one room per kind
// of machine (qemu.cpp over QMP, libvirt.cpp over libvirt's API, vbox.cpp over VBoxManage,
// device.cpp a real diskette drive); a new kind is a new room and a
// line in the table of kinds (machine.cpp), not a branch in the programs.
//
// Every change is made and then checked against what the machine reports. A machine that
// cannot be reached gives NoAnswer; one that answers but does not do as asked gives Refused.
// Either way the failure's reason says what happened, in the machine's own words where it gave
// some, and in what state its drive was left; it ends with a full stop.
//
// What a room provides, so that the rules the programs keep for every kind hold for it too:
//   - every wait on the machine goes through patience(): one deadline for the program's whole
//     exchange with it, and the word that the program waits, for the window that started it;
//   - an eject or an insert goes only to a drive that the machine has just shown to be a floppy
//     drive, in this exchange, by more than its name;
//   - identity(): the machine's drive as the same text whatever name reached it, so that two
//     drives of the map are never bound to one machine drive (svdc.exe /attach compares them);
//   - holds(): whether the drive holds a file itself, not only a file of that name (/status).
#pragma once

#include "disk/failure.h"
#include "machine/patience.h"

#include <cstdint>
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
    std::string guest; // the letter its guest reads it by ("A:"); empty when not known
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
    // again, when the machine still lists it alike, without looking for it anew; with the
    // identity it had then.
    virtual std::string found() const { return {}; }
    virtual void recall(const std::string &found, const std::string &identity)
    {
        (void)found;
        (void)identity;
    }
    // Whether the drive found is not the one recalled, or was found in another run of the
    // machine.
    virtual bool foundAnew() const { return false; }

    // The machine's drive found by the last query, eject or insert, as one text that is the
    // same by whatever name it was reached (a relative or absolute socket path, an address,
    // the drive's own name or its device's; a libvirt domain by name or UUID, a block device
    // by any of its paths); empty when not known.
    virtual std::string identity() { return {}; }
    // Whether the drive, as the last query found it, holds the file at `path` itself.
    enum class Held { Unknown, Same, Other };
    virtual Held holds(const std::string &path)
    {
        (void)path;
        return Held::Unknown;
    }
    // What a person should know about the drive for diskettes of `bytes` (a drive type the
    // guest may not read them in, and how to start the machine instead); empty when nothing.
    virtual std::string driveWarning(uint64_t bytes)
    {
        (void)bytes;
        return {};
    }
    // A real diskette drive: the diskette in it is the user's, and only a load writes it.
    // Binding it and inserting a blank diskette then only check the drive, and an eject
    // leaves it as it is.
    virtual bool loadsOnly() const { return false; }
    // Where a change that takes a while (a real diskette written and read back) says how far it
    // has come, and what a change found worth telling: progress (on standard error), a result
    // (standard output), or a warning that even a quiet program gives (a sector that needed a
    // retry).
    enum class Told { Progress, Result, Warning };
    using Tell = std::function<void(Told kind, const std::string &line)>;
    void setTell(Tell tell) { m_tell = std::move(tell); }

    Patience &patience() { return m_patience; }

protected:
    void tell(const std::string &line, Told kind = Told::Result) const
    {
        if (m_tell)
            m_tell(kind, line);
    }

    Patience m_patience;

private:
    Tell m_tell;
};

// The machine that a binding text names: "qemu:SOCKET[#DEVICE]", "qemu:tcp:HOST:PORT[#DEVICE]",
// "libvirt:[URI?]DOMAIN[#TARGET]", "vbox:VM[#CONTROLLER]" or "device:PATH". A relative path is
// taken from the current directory.
// Null, with a Usage failure, for a text that names no machine.
std::unique_ptr<Machine> makeMachine(const std::string &binding, Failure &failure);

// What the machine's drive holds: "its drive fd0 holds /x/medium.img (read-only)".
std::string describe(const MachineDrive &drive);

} // namespace vm
