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
};

const Kind kKinds[] = {
        {"qemu", "qemu:SOCKET[#DEVICE] (QEMU's QMP socket, the floppy drive's id)",
         makeQemuMachine},
        {"vbox", "vbox:VM[#CONTROLLER] (a VirtualBox machine, its floppy controller)",
         makeVboxMachine},
};

} // namespace

std::unique_ptr<Machine> makeMachine(const std::string &binding, Failure &failure)
{
    const size_t colon = binding.find(':');
    const std::string kind = colon == std::string::npos ? std::string() : binding.substr(0, colon);
    std::string target = colon == std::string::npos ? std::string() : binding.substr(colon + 1);
    std::string part;
    const size_t hash = target.rfind('#');
    if (hash != std::string::npos) {
        part = target.substr(hash + 1);
        target.resize(hash);
    }
    const bool clean
            = binding.find('\n') == std::string::npos && binding.find('\0') == std::string::npos;
    if (!target.empty() && clean && (hash == std::string::npos || !part.empty())) {
        for (const Kind &k : kKinds) {
            if (kind == k.prefix)
                return k.make(target, part, failure);
        }
    }
    std::string forms;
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
