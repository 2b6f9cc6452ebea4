/*
 * Turns a binding text into a machine object by way of a table. The text before the first ':'
 * picks a row, the rest is split into a target and an optional part, and the row's maker receives
 * both. Texts that fit no row and texts with an empty target share one Usage failure, whose
 * message is built from the same table, so a new row extends parsing and message together.
 */
#include "machine/machine.h"

#include "disk/text.h"
#include "machine/kinds.h"

namespace vm {

namespace {

struct Kind
{
    const char *prefix;
    const char *form; // how a binding names it, for the message that lists them
    std::unique_ptr<Machine> (*make)(const std::string &target, const std::string &part,
                                     Failure &failure);
    // Whether the text after the last '#' is the part; null: always.
    bool (*isPart)(const std::string &target, const std::string &part);
};

// A '#' is part of a device's path: the binding has no part after it.
bool wholePath(const std::string &, const std::string &)
{
    return false;
}

const Kind kKinds[] = {
        {"qemu",
         "qemu:SOCKET[#DEVICE] or qemu:tcp:HOST:PORT[#DEVICE] (QEMU's QMP socket or address, "
         "the floppy drive's id)",
         makeQemuMachine, qemuHashPart},
        {"libvirt",
         "libvirt:[URI?]DOMAIN[#TARGET] (a libvirt domain, such as virt-manager's, by name or "
         "UUID, its floppy disk's target)",
         makeLibvirtMachine, nullptr},
        {"vbox", "vbox:VM[#CONTROLLER] (a VirtualBox machine, its floppy controller)",
         makeVboxMachine, nullptr},
        {"device", "device:PATH (a real diskette drive, such as /dev/fd0)", makeDeviceMachine,
         wholePath},
};

} // namespace

std::unique_ptr<Machine> makeMachine(const std::string &binding, Failure &failure)
{
    // Only the first colon splits: "qemu:tcp:HOST:PORT" gives "qemu" and "tcp:HOST:PORT". Without
    // a colon the kind stays empty and matches no prefix.
    const size_t colon = binding.find(':');
    const std::string kind = colon == std::string::npos ? std::string() : binding.substr(0, colon);
    const std::string whole
            = colon == std::string::npos ? std::string() : binding.substr(colon + 1);
    // A newline or NUL anywhere rules out every row, so such a text ends in the failure below.
    const bool clean
            = binding.find('\n') == std::string::npos && binding.find('\0') == std::string::npos;
    for (const Kind &k : kKinds) {
        if (kind != k.prefix || !clean)
            continue;
        std::string target = whole;
        std::string part;
        const size_t hash = whole.rfind('#');
        // "vbox:VM#C" becomes target "VM" and part "C"; "device:/dev/a#b" keeps its '#' because
        // wholePath refuses the split.
        if (hash != std::string::npos
            && (!k.isPart || k.isPart(whole.substr(0, hash), whole.substr(hash + 1)))) {
            part = whole.substr(hash + 1);
            target.resize(hash);
            // A written but empty part, as in "vbox:VM#", is an error, not the same as leaving it
            // out.
            if (part.empty())
                break;
        }
        if (target.empty())
            break;
        return k.make(target, part, failure);
    }
    std::string forms;
    // Four rows join as "a, b, c or d".
    for (size_t i = 0; i < std::size(kKinds); ++i)
        forms += std::string(i == 0                              ? ""
                                     : i + 1 < std::size(kKinds) ? ", "
                                                                 : " or ")
                + kKinds[i].form;
    dsk::fail(failure, Failure::Kind::Usage,
              fat::quoted(binding) + " names no virtual machine: give " + forms + ".");
    return nullptr;
}

std::string describe(const MachineDrive &drive)
{
    if (!drive.inserted)
        return "its drive " + drive.name + " is empty";
    return "its drive " + drive.name + " holds " + drive.image
            + (drive.mode.empty() ? "" : " (" + drive.mode + ")");
}

} // namespace vm
