// A VirtualBox machine, through VBoxManage's documented command lines:
//   VBoxManage showvminfo VM --machinereadable
//   VBoxManage storageattach VM --storagectl CONTROLLER --port 0 --device 0 --type fdd
//              --medium FILE --mtype readonly --forceunmount
//   VBoxManage storageattach ... --medium emptydrive --forceunmount
//   VBoxManage showmediuminfo floppy UUID
//   VBoxManage list vms                  (only to name the machines there are, for a mistyped one)
// The floppy controller is the one that showvminfo lists with the type I82078, whatever its
// name, unless the binding names one; its drive is the one at port 0, device 0. An eject is
// "emptydrive", never "none", which would take the drive itself away from a running machine.
// Each change is looked at once before (a look that a run keeps until it changes something)
// and once after.
#include "machine/kinds.h"
#include "machine/process.h"

#include "disk/text.h"

#include <map>

namespace vm {

namespace {

constexpr const char *kFloppyControllerType = "I82078";
constexpr const char *kEmpty = "emptydrive";
constexpr const char *kNoDrive = "none";
// One VBoxManage call answers within a second; the first after a while also starts
// VirtualBox's service (VBoxSVC), which takes a few seconds. The calls of one command (at most
// four) that have not all ended by then are taken as a machine that does not answer.
constexpr std::chrono::milliseconds kVBoxManageWait {20000};

// VBoxManage's machine-readable lines: key="value" (the key quoted where it holds anything but
// letters, digits, '_' and '-'), with '"' and '\' in either written \" and \\; or key=number.
std::map<std::string, std::string> machineReadable(const std::string &text)
{
    std::map<std::string, std::string> info;
    size_t at = 0;
    // A quoted or bare token from `at`, ending at `stop` (outside quotes) or the line's end.
    const auto token = [&](char stop, std::string &out) {
        out.clear();
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '\n'; ++at) {
                if (text[at] == '"') {
                    ++at;
                    return true;
                }
                if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] != '\n')
                    ++at;
                out += text[at];
            }
            return false;
        }
        while (at < text.size() && text[at] != stop && text[at] != '\n')
            out += text[at++];
        return true;
    };
    while (at < text.size()) {
        std::string key, value;
        const bool ok = token('=', key) && at < text.size() && text[at] == '=' && (++at, true)
                && token('\n', value) && (at >= text.size() || text[at] == '\n');
        if (ok && !key.empty())
            info[key] = value;
        at = text.find('\n', at);
        if (at == std::string::npos)
            break;
        ++at;
    }
    return info;
}

// VBoxManage's own words: its error lines without their "VBoxManage: error: " heads, the
// details of the COM call that failed left out.
std::string saidBy(const std::string &errors)
{
    std::string said;
    size_t at = 0;
    while (at < errors.size()) {
        size_t end = errors.find('\n', at);
        if (end == std::string::npos)
            end = errors.size();
        std::string line = errors.substr(at, end - at);
        at = end + 1;
        const std::string head = "VBoxManage: error: ";
        if (line.compare(0, head.size(), head) == 0)
            line.erase(0, head.size());
        if (line.empty() || line.compare(0, 8, "Details:") == 0
            || line.compare(0, 8, "Context:") == 0)
            continue;
        said += (said.empty() ? "" : " ") + line;
    }
    return said.empty() ? "no message" : said;
}

// The machines that "VBoxManage list vms" lists: "\"OS2\" {uuid}" lines, their names.
std::string machineNames(const std::string &listed)
{
    std::string names;
    size_t at = 0;
    while ((at = listed.find('"', at)) != std::string::npos) {
        const size_t end = listed.find("\" {", at + 1);
        const size_t line = listed.find('\n', at);
        if (end == std::string::npos || (line != std::string::npos && end > line))
            break;
        names += (names.empty() ? "" : ", ") + fat::quoted(listed.substr(at + 1, end - at - 1));
        at = line == std::string::npos ? listed.size() : line + 1;
    }
    return names;
}

class VboxMachine : public Machine
{
public:
    VboxMachine(std::string vm, std::string controller)
        : m_vm(std::move(vm)), m_controller(std::move(controller))
    {
        m_patience = Patience(kVBoxManageWait);
    }

    std::string binding() const override
    {
        return "vbox:" + m_vm + (m_controller.empty() ? "" : "#" + m_controller);
    }
    std::string name() const override { return "VirtualBox machine " + m_vm; }
    // The machine's UUID and the controller's drive: the same drive by the machine's name or
    // its UUID, its controller named or found by its type.
    std::string identity() override { return identityText(); }
    // The floppy controller found, kept beside the binding with the identity.
    std::string found() const override { return m_found; }
    void recall(const std::string &, const std::string &identity) override
    {
        m_recalledIdentity = identity;
    }
    // A machine registered anew under its name is another machine.
    bool foundAnew() const override
    {
        return !m_found.empty() && identityText() != m_recalledIdentity;
    }

    bool query(MachineDrive &drive, Failure &failure) override
    {
        if (!m_looked && !look(failure))
            return false;
        drive = m_drive;
        return true;
    }

    bool eject(Failure &failure) override
    {
        if (!m_looked && !look(failure))
            return false;
        if (!m_drive.inserted)
            return true;
        if (!changeable(failure) || !attach(kEmpty, failure))
            return false;
        if (m_drive.inserted)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the eject, " + name() + " says that " + describe(m_drive)
                                     + ".");
        return true;
    }

    bool insert(const std::string &image, Failure &failure,
                const std::function<void()> &meanwhile) override
    {
        if (meanwhile)
            meanwhile();
        if ((!m_looked && !look(failure)) || !changeable(failure) || !attach(image, failure))
            return false;
        if (!m_drive.inserted || m_drive.image != image)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the change, " + name() + " says that " + describe(m_drive)
                                     + ", not " + image + ".");
        // The medium's type, which showvminfo does not give: readonly, so that the guest
        // cannot write into the drive's image.
        Ran r;
        if (!vboxManage({"showmediuminfo", "floppy", m_imageUuid.empty() ? image : m_imageUuid}, r,
                        failure))
            return false;
        std::string type;
        for (size_t at = 0; at < r.output.size();) {
            size_t end = r.output.find('\n', at);
            if (end == std::string::npos)
                end = r.output.size();
            const std::string line = r.output.substr(at, end - at);
            at = end + 1;
            if (line.compare(0, 5, "Type:") == 0)
                type = line.substr(line.find_first_not_of(' ', 5));
        }
        if (r.exitCode != 0 || type.compare(0, 8, "readonly") != 0)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " took " + image + " into its drive " + m_drive.name
                                     + ", but not read-only: VBoxManage showmediuminfo says "
                                     + (r.exitCode != 0 ? "\"" + saidBy(r.errors) + "\""
                                                        : "its type is "
                                                        + (type.empty() ? std::string("not given")
                                                                        : "\"" + type + "\""))
                                     + ".");
        if (m_state == "poweroff" || m_state == "aborted")
            tell(name()
                 + " is powered off: the diskette is in its settings, and in its drive "
                   "once it starts.");
        else if (m_state == "paused")
            tell(name()
                 + " is paused: its guest finds the diskette in its drive once it goes "
                   "on.");
        return true;
    }

private:
    std::string identityText() const
    {
        return m_uuid.empty() || m_found.empty() ? std::string()
                                                 : "vbox:" + m_uuid + "#" + m_found + "-0-0";
    }

    // Runs VBoxManage within what is left of the command's deadline. False (NoAnswer) when
    // there is none, or it could not be started or did not end in time; a VBoxManage that ended
    // gives true, whatever its exit code.
    bool vboxManage(const std::vector<std::string> &args, Ran &r, Failure &failure)
    {
        if (m_program.empty())
            m_program = findOnPath("VBoxManage");
        if (m_program.empty())
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: VBoxManage is not on PATH (is "
                             "VirtualBox installed?).");
        std::vector<std::string> argv {"VBoxManage"};
        argv.insert(argv.end(), args.begin(), args.end());
        Failure ran;
        if (!run(m_program, argv, m_patience, r, ran))
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: VBoxManage " + args[0] + " "
                                     + m_vm + " failed: " + ran.why
                                     + (ran.kind == Failure::Kind::NoAnswer
                                                ? " (the wait of the whole command for "
                                                  "VirtualBox)"
                                                : "")
                                     + ".");
        return true;
    }

    // showvminfo: the machine's state, its floppy controller and what the drive there holds.
    bool look(Failure &failure)
    {
        m_looked = false;
        Ran r;
        if (!vboxManage({"showvminfo", m_vm, "--machinereadable"}, r, failure))
            return false;
        if (r.exitCode != 0) {
            const std::string said = saidBy(r.errors);
            if (r.errors.find("Could not find a registered machine") == std::string::npos)
                return dsk::fail(failure, Failure::Kind::NoAnswer,
                                 "The virtual machine does not answer: VBoxManage showvminfo "
                                         + m_vm + " failed: \"" + said + "\".");
            // Which machines there are, so that the right name can be given.
            Ran listed;
            Failure ignored;
            const std::string names
                    = vboxManage({"list", "vms"}, listed, ignored) && listed.exitCode == 0
                    ? machineNames(listed.output)
                    : std::string();
            return dsk::fail(
                    failure, Failure::Kind::NoAnswer,
                    "There is no VirtualBox machine named " + fat::quoted(m_vm)
                            + ": VBoxManage says \"" + said + "\" ("
                            + (names.empty() ? "it lists no machine" : "its machines: " + names)
                            + "; VBoxManage list vms lists them).");
        }
        std::map<std::string, std::string> info = machineReadable(r.output);
        m_uuid = info["UUID"];
        m_state = info["VMState"];
        m_found.clear();
        std::string type;
        std::string controllers;
        for (int i = 0; info.count("storagecontrollername" + std::to_string(i)); ++i) {
            const std::string &ctl = info["storagecontrollername" + std::to_string(i)];
            const std::string &ctlType = info["storagecontrollertype" + std::to_string(i)];
            controllers
                    += (controllers.empty() ? "" : ", ") + fat::quoted(ctl) + " (" + ctlType + ")";
            const bool wanted
                    = m_controller.empty() ? ctlType == kFloppyControllerType : ctl == m_controller;
            if (wanted && m_found.empty()) {
                m_found = ctl;
                type = ctlType;
            }
        }
        const std::string has
                = " (its controllers: " + (controllers.empty() ? "none" : controllers) + ")";
        if (m_found.empty())
            return dsk::fail(failure, Failure::Kind::Refused,
                             name()
                                     + (m_controller.empty() ? " has no floppy controller"
                                                             : " has no storage controller "
                                                        + fat::quoted(m_controller))
                                     + has + ".");
        if (type != kFloppyControllerType)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "The storage controller " + fat::quoted(m_found) + " of " + name()
                                     + " is no floppy controller but of the type " + type + has
                                     + "; the binding is for a floppy drive.");
        m_drive = MachineDrive();
        m_drive.name = m_found + "-0-0";
        const auto held = info.find(m_drive.name);
        if (held == info.end() || held->second == kNoDrive)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " has no floppy drive at its controller "
                                     + fat::quoted(m_found)
                                     + " (port 0, device 0): add one in its storage settings, "
                                       "or with VBoxManage storageattach "
                                     + m_vm + " --storagectl " + fat::quoted(m_found)
                                     + " --port 0 --device 0 --type fdd --medium emptydrive.");
        m_drive.inserted = held->second != kEmpty;
        if (m_drive.inserted)
            m_drive.image = held->second;
        m_imageUuid = info[m_found + "-ImageUUID-0-0"];
        m_looked = true;
        return true;
    }

    // Whether the machine's drive can be changed in the state it is in. A running or paused
    // machine changes it at once, a powered-off one in its settings; a saved one keeps its
    // devices as they were saved.
    bool changeable(Failure &failure) const
    {
        if (m_state == "running" || m_state == "paused" || m_state == "poweroff"
            || m_state == "aborted")
            return true;
        if (m_state == "saved" || m_state == "aborted-saved")
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " is saved (its state \"" + m_state
                                     + "\"): VirtualBox keeps a saved machine's drives as they "
                                       "were; start it, or discard its saved state, and run the "
                                       "command again. Its drive was left as it was.");
        return dsk::fail(
                failure, Failure::Kind::NoAnswer,
                "The virtual machine does not answer: " + name() + " is "
                        + (m_state.empty() ? "in no state VBoxManage names" : "\"" + m_state + "\"")
                        + "; wait until it runs or is powered off.");
    }

    // One change, then the look after it.
    bool attach(const std::string &medium, Failure &failure)
    {
        const bool ejecting = medium == kEmpty;
        std::vector<std::string> args {"storageattach", m_vm,  "--storagectl", m_found,
                                       "--port",        "0",   "--device",     "0",
                                       "--type",        "fdd", "--medium",     medium};
        if (!ejecting)
            args.insert(args.end(), {"--mtype", "readonly"});
        // Where the guest holds the drive (a running machine), the change is made all the same,
        // as a person's own eject would be.
        args.push_back("--forceunmount");
        Ran r;
        if (!vboxManage(args, r, failure))
            return false;
        m_looked = false;
        if (r.exitCode != 0)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " did not "
                                     + (ejecting ? "eject its diskette" : "take " + medium) + ": "
                                     + saidBy(r.errors) + ".");
        return look(failure);
    }

    std::string m_vm;
    std::string m_controller;
    std::string m_program; // VBoxManage, once found
    // The last look, until a change: the machine's UUID and state, its floppy controller's
    // name, what its drive holds and the UUID of that medium.
    bool m_looked = false;
    std::string m_uuid;
    std::string m_state;
    std::string m_found;
    MachineDrive m_drive;
    std::string m_imageUuid;
    std::string m_recalledIdentity; // kept with the binding
};

} // namespace

std::unique_ptr<Machine> makeVboxMachine(const std::string &vm, const std::string &controller,
                                         Failure &)
{
    return std::make_unique<VboxMachine>(vm, controller);
}

} // namespace vm
