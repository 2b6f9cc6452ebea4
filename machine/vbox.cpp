// A VirtualBox machine, through VBoxManage's documented command lines:
//   VBoxManage showvminfo VM --machinereadable
//   VBoxManage storageattach VM --storagectl CONTROLLER --port 0 --device 0 --type fdd
//              --medium FILE|emptydrive
// The floppy controller is the one that showvminfo lists with the type I82078, unless the
// binding names one.
#include "machine/kinds.h"
#include "machine/process.h"

#include <map>

namespace vm {

namespace {

constexpr const char *kFloppyControllerType = "I82078";
constexpr const char *kEmpty = "emptydrive";
// One VBoxManage call answers within a second; the first after a while also starts
// VirtualBox's service (VBoxSVC), which takes a few seconds. Longer than this, it is taken as
// not answering.
constexpr std::chrono::milliseconds kVBoxManageWait {20000};

std::string unquoted(std::string text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string firstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "no message" : line;
}

class VboxMachine : public Machine
{
public:
    VboxMachine(std::string vm, std::string controller)
        : m_vm(std::move(vm)), m_controller(std::move(controller))
    { }

    std::string binding() const override
    {
        return "vbox:" + m_vm + (m_controller.empty() ? "" : "#" + m_controller);
    }
    std::string name() const override { return "VirtualBox machine " + m_vm; }

    bool query(MachineDrive &drive, Failure &failure) override
    {
        const std::string program = findOnPath("VBoxManage");
        if (program.empty())
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: VBoxManage is not on PATH (is "
                             "VirtualBox installed?).");
        Ran r;
        Failure ran;
        if (!run(program, {"VBoxManage", "showvminfo", m_vm, "--machinereadable"}, kVBoxManageWait,
                 r, ran)
            || r.exitCode != 0)
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: VBoxManage showvminfo " + m_vm
                                     + " failed: " + (ran.failed() ? ran.why : firstLine(r.errors))
                                     + ".");
        std::map<std::string, std::string> info;
        size_t at = 0;
        while (at < r.output.size()) {
            size_t end = r.output.find('\n', at);
            if (end == std::string::npos)
                end = r.output.size();
            const std::string line = r.output.substr(at, end - at);
            at = end + 1;
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                info[unquoted(line.substr(0, eq))] = unquoted(line.substr(eq + 1));
        }
        m_found.clear();
        for (int i = 0; info.count("storagecontrollername" + std::to_string(i)); ++i) {
            const std::string &ctl = info["storagecontrollername" + std::to_string(i)];
            const bool wanted = m_controller.empty()
                    ? info["storagecontrollertype" + std::to_string(i)] == kFloppyControllerType
                    : ctl == m_controller;
            if (wanted) {
                m_found = ctl;
                break;
            }
        }
        if (m_found.empty())
            return dsk::fail(failure, Failure::Kind::Refused,
                             name()
                                     + (m_controller.empty() ? " has no floppy controller"
                                                             : " has no storage controller \""
                                                        + m_controller + "\"")
                                     + ".");
        drive = MachineDrive();
        drive.name = m_found + "-0-0";
        const auto held = info.find(drive.name);
        drive.inserted = held != info.end() && held->second != kEmpty && held->second != "none";
        if (drive.inserted)
            drive.image = held->second;
        return true;
    }

    bool eject(Failure &failure) override { return attach(kEmpty, failure); }
    bool insert(const std::string &image, Failure &failure,
                const std::function<void()> &meanwhile) override
    {
        if (meanwhile)
            meanwhile();
        return attach(image, failure);
    }

private:
    bool attach(const std::string &medium, Failure &failure)
    {
        MachineDrive drive;
        if (!query(drive, failure))
            return false;
        Ran r;
        Failure ran;
        const bool ended
                = run(findOnPath("VBoxManage"),
                      {"VBoxManage", "storageattach", m_vm, "--storagectl", m_found, "--port", "0",
                       "--device", "0", "--type", "fdd", "--medium", medium},
                      kVBoxManageWait, r, ran);
        const bool ejecting = medium == kEmpty;
        if (ran.kind == Failure::Kind::NoAnswer)
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: VBoxManage storageattach " + m_vm
                                     + " failed: " + ran.why + ".");
        if (!ended || r.exitCode != 0)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " did not "
                                     + (ejecting ? "eject its diskette" : "take " + medium) + ": "
                                     + (ended ? firstLine(r.errors) : ran.why) + ".");
        if (!query(drive, failure))
            return false;
        if (ejecting ? drive.inserted : drive.image != medium)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the change, " + name() + " says that " + describe(drive) + ".");
        return true;
    }

    std::string m_vm;
    std::string m_controller;
    std::string m_found; // the floppy controller's name
};

} // namespace

std::unique_ptr<Machine> makeVboxMachine(const std::string &vm, const std::string &controller,
                                         Failure &)
{
    return std::make_unique<VboxMachine>(vm, controller);
}

} // namespace vm
