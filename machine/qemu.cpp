// A QEMU, through its QMP socket (-qmp unix:SOCKET,server=on,wait=off, or -qmp tcp:...): one
// connection per program run. Commands that go together are sent together and their answers
// read after; with out-of-band mode on, QEMU reads such a run at once instead of one command
// per wake-up (the commands themselves still run in order).
//
// A change goes only to a drive that this connection has just seen as a floppy drive: listed by
// query-block under the names found, and a device of the type "floppy" (qom-get). No QMP
// command runs only if another says so, so a change never goes out with the look that confirms
// its drive: an eject costs that one round trip more.
#include "machine/qemu.h"

#include "drive/files.h"
#include "machine/kinds.h"
#include "machine/openfiles.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

namespace {

using qemu::Block;
using qmp::Json;

// A drive named in a command: by its device's id or path, or by its own name.
struct Target
{
    std::string key; // "id" or "device"
    std::string value;

    Json with(Json more) const
    {
        Json arguments {{key, value}};
        for (const auto &[name, value] : more.items())
            arguments[name] = value;
        return arguments;
    }
};

// What a guest device is, asked by its id or path: the questions, and their answers.
struct Device
{
    std::string qdev;
    std::string typeId, unitId, sizeId;
    std::string type; // "floppy", "ide-cd"; empty when not known
    int unit = -1;
    std::string driveType; // "144", "288", "120"; empty when not known
};

bool readFileText(const std::string &path, std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    text.assign(buf, n);
    return true;
}

// A process as "pid:<pid>:<start time>", so that a process id used again later is another
// process; empty when /proc does not tell.
std::string processText(long pid)
{
    std::string stat;
    if (pid <= 0 || !readFileText("/proc/" + std::to_string(pid) + "/stat", stat))
        return {};
    // The fields after the program's name, which may hold blanks and parentheses itself.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    size_t field = 2;
    size_t i = close + 1;
    std::string start;
    while (i < stat.size() && field < 22) {
        while (i < stat.size() && stat[i] == ' ')
            ++i;
        ++field;
        const size_t end = stat.find(' ', i);
        if (field == 22)
            start = stat.substr(i, end - i);
        i = end == std::string::npos ? stat.size() : end;
    }
    return start.empty() ? std::string() : "pid:" + std::to_string(pid) + ":" + start;
}

// The process that a thread belongs to; 0 when /proc does not tell.
long processOfThread(long thread)
{
    std::string status;
    if (thread <= 0 || !readFileText("/proc/" + std::to_string(thread) + "/status", status))
        return 0;
    const size_t at = status.find("\nTgid:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

class QemuMachine : public Machine
{
public:
    QemuMachine(qmp::Endpoint endpoint, std::string device)
        : m_client(std::move(endpoint), m_patience), m_device(std::move(device))
    { }

    std::string binding() const override
    {
        return "qemu:" + m_client.endpoint().text() + (m_device.empty() ? "" : "#" + m_device);
    }
    std::string name() const override { return "QEMU at " + m_client.endpoint().text(); }

    // The drive's block device name and its guest device, as query-block gives them, and its
    // unit (the guest's drive letter) where it is known.
    std::string found() const override
    {
        if (!m_known)
            return {};
        return m_drive + ' ' + m_qdev + (m_unit >= 0 ? ' ' + std::to_string(m_unit) : "");
    }
    // Also in another process than before (a restarted machine), where the system tells.
    bool foundAnew() const override
    {
        const std::string now = processText(m_client.peer());
        return m_known
                && (m_drive != m_recalledDrive || m_qdev != m_recalledQdev
                    || (!now.empty() && now != m_recalledProcess));
    }
    void recall(const std::string &found, const std::string &identity) override
    {
        const size_t blank = found.find(' ');
        const size_t third = blank == std::string::npos ? blank : found.find(' ', blank + 1);
        if (blank == std::string::npos
            || (third != std::string::npos
                && (found.size() != third + 2
                    || (found[third + 1] != '0' && found[third + 1] != '1'))))
            return;
        m_recalledDrive = found.substr(0, blank);
        m_recalledQdev = found.substr(blank + 1, third - blank - 1);
        m_recalledUnit = third == std::string::npos ? -1 : found[third + 1] - '0';
        // "qemu <process> <drive>|<device>": the process, where it was the drive found.
        const size_t first = identity.find(' ');
        const size_t second = identity.find(' ', first + 1);
        if (identity.compare(0, 5, "qemu ") == 0 && second != std::string::npos
            && identity.substr(second + 1) == m_recalledDrive + "|" + m_recalledQdev
            && identity.compare(first + 1, 4, "pid:") == 0)
            m_recalledProcess = identity.substr(first + 1, second - first - 1);
    }

    void reach() override
    {
        if (m_reached)
            return;
        m_reached = true;
        m_asked = Device();
        if (!m_client.open(m_reachFailure)) {
            m_reachSent = false;
            return;
        }
        // The process in which the drive was found to be a floppy drive: there it still is
        // one, as a floppy drive cannot be unplugged and its id then given to another device.
        m_trusted = !m_known && !m_recalledProcess.empty()
                && processText(m_client.peer()) == m_recalledProcess;
        // Else the drive is asked about with the list, where its device is known beforehand.
        const std::string qdev = m_known  ? m_qdev
                : m_trusted               ? std::string()
                : !m_recalledQdev.empty() ? m_recalledQdev
                                          : m_device;
        m_reachSent = m_client.send("query-block", nullptr, m_blocksId, m_reachFailure)
                && (qdev.empty() || ask(qdev, m_asked, m_reachFailure));
    }

    bool query(MachineDrive &drive, Failure &failure) override { return confirm(drive, failure); }

    bool eject(Failure &failure) override
    {
        MachineDrive drive;
        std::string said;
        const Json force {{"force", true}};
        // In the process that showed the drive found to be a floppy drive, the eject goes with
        // the first look at it; else it waits for that look.
        reach();
        if (m_trusted) {
            if (!m_reachSent) {
                failure = m_reachFailure;
                return false;
            }
            Change change;
            const Target recalled = m_recalledQdev.empty() ? Target {"device", m_recalledDrive}
                                                           : Target {"id", m_recalledQdev};
            const bool sent = sendChange("eject", recalled.with(force), change, failure);
            if (!confirm(drive, failure) || !sent)
                return false;
            if (m_drive != m_recalledDrive || m_qdev != m_recalledQdev)
                return dsk::fail(failure, Failure::Kind::Refused,
                                 name() + " no longer lists its drive " + m_recalledDrive
                                         + " as it did; the eject sent to it found no drive.");
            if (!readChange(change, drive, said, failure))
                return false;
        } else {
            if (!confirm(drive, failure))
                return false;
            if (!drive.inserted)
                return true;
            if (!changeAndLook("eject", target().with(force), drive, said, failure))
                return false;
        }
        if (!said.empty())
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " did not eject the diskette from its drive " + drive.name
                                     + ": " + said + "; " + describe(drive) + ".");
        if (drive.inserted)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the eject, " + name() + " says that " + describe(drive) + ".");
        return true;
    }

    bool insert(const std::string &image, Failure &failure,
                const std::function<void()> &meanwhile) override
    {
        MachineDrive drive;
        // Confirmed in this exchange already when reach() went before, else now.
        if ((m_reached || !m_known) && !confirm(drive, failure)) {
            if (meanwhile)
                meanwhile();
            return false;
        }
        // The format named, so QEMU does not probe; the mode named, as its default keeps the
        // mode of the diskette before.
        const Json change = target().with(
                {{"filename", image}, {"format", "raw"}, {"read-only-mode", "read-only"}});
        if (!qmp::carries(change)) {
            if (meanwhile)
                meanwhile();
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " cannot be given the diskette " + image
                                     + ": its path is no UTF-8 text, which QMP cannot carry; "
                                       "its drive was left as it was.");
        }
        std::string said;
        if (!changeAndLook("blockdev-change-medium", change, drive, said, failure, meanwhile))
            return false;
        if (!said.empty()) {
            if (said.find("lock") != std::string::npos)
                said += " (another program, such as a second virtual machine, has the image open "
                        "for writing)";
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " did not take the diskette " + image + " into its drive "
                                     + drive.name + ": " + said + "; "
                                     + (drive.inserted ? "its drive still holds " + drive.image
                                                       : "its drive was left empty")
                                     + ".");
        }
        if (!drive.inserted || drive.image != image || drive.mode != "read-only"
            || m_format != "raw")
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the change, " + name() + " says that " + describe(drive)
                                     + (drive.inserted ? " as " + m_format : "") + ", not " + image
                                     + " read-only as raw.");
        return true;
    }

    std::string identity() override
    {
        if (!m_known)
            return {};
        std::string process = this->process();
        if (process.empty()) {
            // Not to be looked into from here: the place it is reached at stands for it.
            struct stat st;
            const qmp::Endpoint &e = m_client.endpoint();
            process = !e.tcp() && stat(e.path.c_str(), &st) == 0
                    ? "socket:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                    : e.text();
        }
        return "qemu " + process + " " + m_drive + "|" + m_qdev;
    }

    Held holds(const std::string &path) override
    {
        const std::string process = m_known && m_held.inserted ? this->process() : std::string();
        if (process.empty())
            return Held::Unknown;
        return heldOpen(std::strtol(process.c_str() + 4, nullptr, 10), m_held.image, path);
    }

    std::string driveWarning(uint64_t bytes) override
    {
        // Asked only here: no command needs it.
        if (m_known && m_driveType.empty()) {
            Device device;
            Failure ignored;
            if (ask(m_qdev, device, ignored, {"drive-type"}) && answers(device, ignored))
                m_driveType = device.driveType;
        }
        if (!m_known || m_driveType != "288" || bytes > 1474560)
            return {};
        return "its drive " + m_name
                + " is of the 2.88 MB type, which QEMU gives a floppy drive that is empty when it "
                  "starts, and some guests do not use such a drive for these diskettes of "
                  "1.44 MB: start QEMU with -global isa-fdc.fallback=144, or give the floppy "
                  "device drive-type=144";
    }

private:
    // The drive named in commands: its device's id or path, else the drive's own name.
    Target target() const
    {
        return m_qdev.empty() ? Target {"device", m_drive} : Target {"id", m_qdev};
    }

    // Asks what the device `qdev` is (its type, or the properties named), without waiting for
    // the answers.
    bool ask(const std::string &qdev, Device &device, Failure &failure,
             std::initializer_list<const char *> properties = {"type"})
    {
        device = Device();
        device.qdev = qdev;
        for (const char *name : properties) {
            std::string &id = std::string_view(name) == "type" ? device.typeId
                    : std::string_view(name) == "unit"         ? device.unitId
                                                               : device.sizeId;
            if (!m_client.send("qom-get", Json {{"path", qdev}, {"property", name}}, id, failure))
                return false;
        }
        return true;
    }

    // The answers to ask(); a device that has no such property (or is none) is not known.
    bool answers(Device &device, Failure &failure)
    {
        for (const std::string *id : {&device.typeId, &device.unitId, &device.sizeId}) {
            if (id->empty())
                continue;
            Json reply;
            Failure refused;
            if (!m_client.await(*id, reply, refused)) {
                if (refused.kind == Failure::Kind::NoAnswer) {
                    failure = refused;
                    return false;
                }
                continue;
            }
            const Json &value = qmp::member(reply, "return");
            if (id == &device.typeId)
                device.type = qmp::text(value);
            else if (id == &device.unitId && value.is_number_integer())
                device.unit = value.get<int>();
            else if (id == &device.sizeId)
                device.driveType = qmp::text(value);
        }
        return true;
    }

    // The machine's process as "pid:<pid>:<start time>", for a machine on this host: the one at
    // the other end of its socket, else the one its first processor's thread belongs to (asked
    // once); empty when it cannot be told.
    std::string process()
    {
        if (!m_process.empty() || !m_client.endpoint().local())
            return m_process;
        m_process = processText(m_client.peer());
        if (!m_process.empty())
            return m_process;
        std::string id;
        Json cpus;
        Failure ignored;
        if (!m_client.send("query-cpus-fast", nullptr, id, ignored)
            || !m_client.await(id, cpus, ignored))
            return {};
        const Json &first = qmp::member(cpus, "return");
        if (first.is_array() && !first.empty()
            && qmp::member(first[0], "thread-id").is_number_integer())
            m_process
                    = processText(processOfThread(qmp::member(first[0], "thread-id").get<long>()));
        return m_process;
    }

    // A change sent with the look at the drive after it (and the question which letter the
    // guest reads the drive by, where that is not known yet).
    struct Change
    {
        std::string changeId, lookId;
        Device unit;
    };
    bool sendChange(const std::string &execute, const Json &arguments, Change &change,
                    Failure &failure)
    {
        const bool inserts = execute != "eject";
        return m_client.send(execute, arguments, change.changeId, failure)
                && m_client.send("query-block", nullptr, change.lookId, failure)
                && (!inserts || m_unit >= 0 || m_qdev.empty()
                    || ask(m_qdev, change.unit, failure, {"unit"}));
    }

    // A change and the look at the drive after it, sent together. `said` gets QEMU's refusal
    // of the change, if any; `drive` what the drive then holds.
    // `meanwhile` runs while QEMU works.
    bool changeAndLook(const std::string &execute, const Json &arguments, MachineDrive &drive,
                       std::string &said, Failure &failure,
                       const std::function<void()> &meanwhile = {})
    {
        Change change;
        const bool sent = sendChange(execute, arguments, change, failure);
        if (meanwhile)
            meanwhile();
        return sent && readChange(change, drive, said, failure);
    }

    // The answers to a change and to the look after it (see sendChange).
    bool readChange(Change &change, MachineDrive &drive, std::string &said, Failure &failure)
    {
        Json reply;
        Failure refused;
        said.clear();
        if (!m_client.await(change.changeId, reply, refused)) {
            if (refused.kind == Failure::Kind::NoAnswer) {
                failure = refused;
                return false;
            }
            said = refused.why;
        }
        std::vector<Block> drives;
        if (!list(change.lookId, drives, failure))
            return false;
        if (!change.unit.unitId.empty()) {
            if (!answers(change.unit, failure))
                return false;
            m_unit = change.unit.unit;
        }
        const Block *found = listed(drives, m_drive, m_qdev);
        if (!found)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " no longer has its drive " + m_name + ".");
        hold(*found, drive);
        return true;
    }

    // A query-block answer's drives.
    bool list(const std::string &id, std::vector<Block> &drives, Failure &failure)
    {
        Json reply;
        if (!m_client.await(id, reply, failure)) {
            if (failure.kind == Failure::Kind::Refused)
                failure.why = name() + " did not list its drives: " + failure.why + ".";
            return false;
        }
        drives = qemu::blocks(reply);
        return true;
    }

    static const Block *listed(const std::vector<Block> &drives, const std::string &device,
                               const std::string &qdev)
    {
        for (const Block &entry : drives) {
            if (entry.device == device && entry.qdev == qdev)
                return &entry;
        }
        return nullptr;
    }

    // What the drive holds, as the list gives it.
    void hold(const Block &entry, MachineDrive &drive)
    {
        drive = MachineDrive();
        drive.name = m_name;
        drive.inserted = entry.inserted;
        drive.image = entry.file;
        if (drive.inserted)
            drive.mode = entry.readOnly ? "read-only" : "writable";
        if (m_unit == 0 || m_unit == 1)
            drive.guest = std::string(1, char('A' + m_unit)) + ':';
        m_format = entry.format;
        m_held = drive;
    }

    // Reads the list (and what reach() asked with it), finds the drive and makes sure that it
    // is a floppy drive, now, in this exchange.
    bool confirm(MachineDrive &drive, Failure &failure)
    {
        reach();
        m_reached = false;
        if (!m_reachSent) {
            failure = m_reachFailure;
            return false;
        }
        std::vector<Block> drives;
        if (!list(m_blocksId, drives, failure))
            return false;
        if (!m_asked.qdev.empty() && !answers(m_asked, failure))
            return false;

        // What a drive of the list is: asked with the list where it was known, else now.
        const auto described = [&](const Block &entry, Device &device) {
            if (!m_asked.qdev.empty() && m_asked.qdev == entry.qdev) {
                device = m_asked;
                return true;
            }
            return ask(entry.qdev, device, failure) && answers(device, failure);
        };
        const auto removables = [&] {
            std::string names;
            for (const Block &entry : drives) {
                if (entry.removable)
                    names += (names.empty() ? "" : ", ")
                            + (entry.device.empty() ? entry.qdev : entry.device);
            }
            return names.empty() ? std::string("none") : names;
        };

        const Block *found = nullptr;
        Device device;
        if (m_known) {
            found = listed(drives, m_drive, m_qdev);
            if (!found)
                return dsk::fail(failure, Failure::Kind::Refused,
                                 name() + " no longer has its drive " + m_name
                                         + " (its removable drives: " + removables() + ").");
        } else if (!m_device.empty()) {
            for (const Block &entry : drives) {
                if (!found && (entry.device == m_device || entry.qdev == m_device))
                    found = &entry;
            }
            if (!found)
                return dsk::fail(failure, Failure::Kind::Refused,
                                 name() + " has no drive with the id \"" + m_device
                                         + "\" (its removable drives: " + removables() + ").");
            if (!found->removable)
                return dsk::fail(failure, Failure::Kind::Refused,
                                 "The drive \"" + m_device + "\" of " + name()
                                         + " takes no diskettes.");
        } else if (const Block *recalled = listed(drives, m_recalledDrive, m_recalledQdev); recalled
                   && recalled->removable && !(m_recalledDrive.empty() && m_recalledQdev.empty())) {
            // The drive found before, as the machine still lists it alike.
            found = recalled;
        }
        // Seen to be a floppy drive in this very process before.
        const bool trusted = m_trusted && found && found->device == m_recalledDrive
                && found->qdev == m_recalledQdev;
        if (found && !trusted) {
            if (!described(*found, device))
                return false;
            if (device.type != "floppy") {
                // Named by the user, or kept from before, a drive that is no floppy drive
                // takes no change: the machine's CD stays where it is.
                if (m_known || !m_device.empty())
                    return dsk::fail(
                            failure, Failure::Kind::Refused,
                            "The drive \"" + (m_device.empty() ? m_name : m_device) + "\" of "
                                    + name() + " is no floppy drive"
                                    + (device.type.empty() ? ""
                                                           : " (its device is " + device.type + ")")
                                    + ", and Pakmule's drives are floppy drives: bind a floppy "
                                      "drive by its id, or give none for the first (its "
                                      "removable drives: "
                                    + removables() + ").");
                found = nullptr;
            }
        }
        if (!found) {
            // Each removable drive's device, asked all at once; the first floppy drive is it.
            std::vector<std::pair<const Block *, Device>> asked;
            for (const Block &entry : drives) {
                if (!entry.removable || entry.qdev.empty())
                    continue;
                asked.emplace_back(&entry, Device());
                if (!ask(entry.qdev, asked.back().second, failure, {"type", "unit", "drive-type"}))
                    return false;
            }
            for (auto &[entry, candidate] : asked) {
                if (!answers(candidate, failure))
                    return false;
                if (!found && candidate.type == "floppy") {
                    found = entry;
                    device = candidate;
                }
            }
            if (!found)
                return dsk::fail(failure, Failure::Kind::Refused,
                                 name() + " has no floppy drive (its removable drives: "
                                         + removables() + ").");
        }
        if (m_known && m_qdev != found->qdev) {
            m_unit = -1;
            m_driveType.clear();
        }
        m_drive = found->device;
        m_qdev = found->qdev;
        m_name = m_drive.empty() ? m_qdev : m_drive;
        if (device.unit >= 0)
            m_unit = device.unit;
        else if (m_unit < 0 && m_drive == m_recalledDrive && m_qdev == m_recalledQdev)
            m_unit = m_recalledUnit;
        if (!device.driveType.empty())
            m_driveType = device.driveType;
        m_known = true;
        hold(*found, drive);
        return true;
    }

    qmp::Client m_client;
    std::string m_device;
    // The list, the machine's threads and the drive's device, asked by reach(), not yet read.
    bool m_reached = false;
    std::string m_blocksId;
    Device m_asked;
    bool m_reachSent = true;
    Failure m_reachFailure;
    // The drive, once found in this run: its block device name (when it has one), its guest
    // device's id or path, and its name in messages.
    bool m_known = false;
    std::string m_recalledDrive;
    std::string m_recalledQdev;
    std::string m_drive;
    std::string m_qdev;
    std::string m_name;
    int m_unit = -1;
    std::string m_driveType;
    int m_recalledUnit = -1;
    std::string m_recalledProcess; // where the drive recalled was found
    bool m_trusted = false; // this is that process, as the system tells
    std::string m_process; // the machine's process, once asked
    std::string m_format; // the format of what it holds
    MachineDrive m_held; // what it held at the last look
};

bool wellFormedId(const std::string &id)
{
    if (id.empty() || !std::isalpha(static_cast<unsigned char>(id[0])))
        return false;
    for (const char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

} // namespace

namespace qemu {

std::vector<Block> blocks(const Json &reply)
{
    std::vector<Block> out;
    const Json &listed = qmp::member(reply, "return");
    if (!listed.is_array())
        return out;
    for (const Json &entry : listed) {
        Block &b = out.emplace_back();
        b.device = qmp::text(qmp::member(entry, "device"));
        b.qdev = qmp::text(qmp::member(entry, "qdev"));
        b.removable = qmp::isTrue(qmp::member(entry, "removable"));
        const Json &inserted = qmp::member(entry, "inserted");
        b.inserted = inserted.is_object();
        b.file = qmp::text(qmp::member(inserted, "file"));
        b.readOnly = qmp::isTrue(qmp::member(inserted, "ro"));
        b.format = qmp::text(qmp::member(inserted, "drv"));
    }
    return out;
}

} // namespace qemu

bool qemuHashPart(const std::string &target, const std::string &part)
{
    if (!wellFormedId(part))
        return false;
    std::string whole = target + '#' + part;
    if (whole.compare(0, 5, "unix:") == 0)
        whole.erase(0, 5);
    struct stat st;
    return lstat(whole.c_str(), &st) != 0;
}

std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device,
                                         Failure &failure)
{
    qmp::Endpoint endpoint;
    if (socket.compare(0, 4, "tcp:") == 0) {
        std::string why;
        if (!qmp::parseTcp(socket, endpoint, why)) {
            dsk::fail(failure, Failure::Kind::Usage,
                      "\"qemu:" + socket + "\" names no address of QEMU's: " + why + ".");
            return nullptr;
        }
        return std::make_unique<QemuMachine>(endpoint, device);
    }
    // QEMU's own form of a socket (-qmp unix:PATH) is taken as well.
    std::string path = socket.compare(0, 5, "unix:") == 0 ? socket.substr(5) : socket;
    if (path.empty()) {
        dsk::fail(failure, Failure::Kind::Usage, "\"qemu:" + socket + "\" names no socket.");
        return nullptr;
    }
    endpoint.path = vfd::absolutePath(path);
    if (endpoint.path.empty()) {
        dsk::fail(failure, Failure::Kind::Usage,
                  std::string("Cannot tell the current directory: ") + std::strerror(errno), errno);
        return nullptr;
    }
    return std::make_unique<QemuMachine>(endpoint, device);
}

} // namespace vm
