// A QEMU, through its QMP socket (-qmp unix:SOCKET,server=on,wait=off): one connection per
// program run. Commands that go together are sent together and their answers read after; with
// out-of-band mode on, QEMU reads such a run at once instead of one command per wake-up (the
// commands themselves still run in order).
#include "machine/qemu.h"

#include "machine/kinds.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace vm {

namespace {

using qemu::Block;
using qmp::Json;

// A drive named in a command: by its device's id or path, or by its own name.
struct Target
{
    std::string key; // "id" or "device"; empty for none
    std::string value;

    Json with(Json more) const
    {
        Json arguments {{key, value}};
        for (const auto &[name, value] : more.items())
            arguments[name] = value;
        return arguments;
    }
};

class QemuMachine : public Machine
{
public:
    QemuMachine(std::string socket, std::string device)
        : m_client(std::move(socket)), m_device(std::move(device))
    { }

    std::string binding() const override
    {
        return "qemu:" + m_client.socket() + (m_device.empty() ? "" : "#" + m_device);
    }
    std::string name() const override { return "QEMU at " + m_client.socket(); }

    // The drive's block device name and its guest device, as query-block gives them.
    std::string found() const override { return m_known ? m_drive + ' ' + m_qdev : std::string(); }
    bool foundAnew() const override
    {
        return m_known && (m_drive != m_recalledDrive || m_qdev != m_recalledQdev);
    }
    void recall(const std::string &found) override
    {
        const size_t blank = found.find(' ');
        if (blank == std::string::npos || found.find(' ', blank + 1) != std::string::npos)
            return;
        m_recalledDrive = found.substr(0, blank);
        m_recalledQdev = found.substr(blank + 1);
    }

    void reach() override
    {
        if (m_client.connected() || m_reached)
            return;
        m_reached = true;
        m_reachSent = m_client.send("query-block", nullptr, m_reachId, m_reachFailure);
    }

    bool query(MachineDrive &drive, Failure &failure) override { return findDrive(drive, failure); }

    bool eject(Failure &failure) override
    {
        MachineDrive drive;
        std::string said;
        bool ok;
        // The drive found before, named as then: the eject and the look after it go with the
        // first query, and count once the query shows that drive still there.
        const Target early = earlyTarget();
        const Json force {{"force", true}};
        std::string firstId, ejectId, afterId;
        if (early.key.empty()) {
            ok = findDrive(drive, failure);
        } else {
            ok = m_client.send("query-block", nullptr, firstId, failure)
                    && m_client.send("eject", early.with(force), ejectId, failure)
                    && m_client.send("query-block", nullptr, afterId, failure)
                    && look(firstId, drive, failure);
        }
        // The device the early eject went to, when that is no longer the drive found before:
        // whether it took the eject (None), refused it, or the machine stopped answering.
        const auto strayEject = [&] {
            Json reply;
            Failure refused;
            if (m_client.await(ejectId, reply, refused))
                return Failure::Kind::None;
            if (refused.kind == Failure::Kind::NoAnswer)
                failure = refused;
            return refused.kind;
        };
        const std::string stray = "The device " + Json(early.value).dump() + " of " + name()
                + " is no longer the drive found before but took the eject sent to it and "
                  "ejected what it held";
        if (!ok && failure.kind == Failure::Kind::Refused && !early.key.empty()) {
            const std::string notFound = failure.why;
            if (strayEject() == Failure::Kind::None)
                failure.why = notFound + " " + stray + ".";
            return false;
        }
        if (!ok)
            return false;
        if (!early.key.empty() && earlyHit()) {
            ok = readChange(ejectId, afterId, drive, said, failure);
        } else {
            if (!early.key.empty()) {
                const Failure::Kind s = strayEject();
                if (s == Failure::Kind::NoAnswer)
                    return false;
                if (s == Failure::Kind::None)
                    return dsk::fail(failure, Failure::Kind::Refused,
                                     stray + "; " + describe(drive) + ".");
            }
            if (!drive.inserted)
                return true;
            ok = changeAndLook("eject", target().with(force), drive, said, failure);
        }
        if (!ok)
            return false;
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
        if (!m_known && !findDrive(drive, failure)) {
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

private:
    // The drive found by an earlier run, when this run has not yet reached the machine: by its
    // device's id, else by the drive's own name, never by a device's path (such as
    // /machine/unattached/device[5], which may be another device after a restart).
    bool earlyById() const { return !m_recalledQdev.empty() && m_recalledQdev[0] != '/'; }
    Target earlyTarget() const
    {
        if (m_known || m_reached || m_client.connected() || !m_device.empty())
            return {};
        if (earlyById())
            return {"id", m_recalledQdev};
        return m_recalledDrive.empty() ? Target() : Target {"device", m_recalledDrive};
    }
    // Whether the drive found is the one earlyTarget() named.
    bool earlyHit() const
    {
        return earlyById() ? m_qdev == m_recalledQdev : m_drive == m_recalledDrive;
    }

    // The drive named in commands: its device's id or path, else the drive's own name.
    Target target() const
    {
        return m_qdev.empty() ? Target {"device", m_drive} : Target {"id", m_qdev};
    }

    // A change and the look at the drive after it, sent together. `said` gets QEMU's refusal
    // of the change, if any; `drive` what the drive then holds.
    // `meanwhile` runs while QEMU works.
    bool changeAndLook(const std::string &execute, const Json &arguments, MachineDrive &drive,
                       std::string &said, Failure &failure,
                       const std::function<void()> &meanwhile = {})
    {
        std::string changeId, lookId;
        const bool sent = m_client.send(execute, arguments, changeId, failure)
                && m_client.send("query-block", nullptr, lookId, failure);
        if (meanwhile)
            meanwhile();
        return sent && readChange(changeId, lookId, drive, said, failure);
    }

    // The answers to a change and to the look after it (see changeAndLook).
    bool readChange(const std::string &changeId, const std::string &lookId, MachineDrive &drive,
                    std::string &said, Failure &failure)
    {
        Json reply;
        Failure refused;
        said.clear();
        if (!m_client.await(changeId, reply, refused)) {
            if (refused.kind == Failure::Kind::NoAnswer) {
                failure = refused;
                return false;
            }
            said = refused.why;
        }
        return look(lookId, drive, failure);
    }

    bool findDrive(MachineDrive &drive, Failure &failure)
    {
        std::string id;
        if (m_reached) {
            // The query that reach() sent.
            m_reached = false;
            id = m_reachId;
            if (!m_reachSent) {
                failure = m_reachFailure;
                return false;
            }
        } else if (!m_client.send("query-block", nullptr, id, failure)) {
            return false;
        }
        return look(id, drive, failure);
    }

    // Reads a query-block answer: the drive, found the first time, and what it holds.
    bool look(const std::string &id, MachineDrive &drive, Failure &failure)
    {
        Json reply;
        if (!m_client.await(id, reply, failure)) {
            if (failure.kind == Failure::Kind::Refused)
                failure.why = name() + " did not list its drives: " + failure.why + ".";
            return false;
        }
        const std::vector<Block> drives = qemu::blocks(reply);
        const Block *found = nullptr;
        const auto listedAs = [&](const std::string &device, const std::string &qdev) {
            for (const Block &entry : drives) {
                if (entry.device == device && entry.qdev == qdev)
                    return &entry;
            }
            return static_cast<const Block *>(nullptr);
        };
        if (m_known) {
            found = listedAs(m_drive, m_qdev);
        } else if (!m_device.empty()) {
            for (const Block &entry : drives) {
                if (!found && (entry.device == m_device || entry.qdev == m_device))
                    found = &entry;
            }
        } else if (const Block *recalled = listedAs(m_recalledDrive, m_recalledQdev); recalled
                   && recalled->removable && !(m_recalledDrive.empty() && m_recalledQdev.empty())) {
            // The drive found before, as the machine still lists it alike.
            found = recalled;
        } else {
            // The device type of each removable drive, asked all at once.
            std::vector<std::pair<const Block *, std::string>> asked;
            for (const Block &entry : drives) {
                std::string typeId;
                if (!entry.removable || entry.qdev.empty())
                    continue;
                if (!m_client.send("qom-get", Json {{"path", entry.qdev}, {"property", "type"}},
                                   typeId, failure))
                    return false;
                asked.emplace_back(&entry, typeId);
            }
            for (const auto &[entry, typeId] : asked) {
                Json type;
                Failure refused;
                const bool answered = m_client.await(typeId, type, refused);
                if (!answered && refused.kind == Failure::Kind::NoAnswer) {
                    failure = refused;
                    return false;
                }
                if (!found && answered && qmp::text(qmp::member(type, "return")) == "floppy")
                    found = entry;
            }
        }
        if (!found) {
            std::string listed;
            for (const Block &entry : drives) {
                if (entry.removable)
                    listed += (listed.empty() ? "" : ", ")
                            + (entry.device.empty() ? entry.qdev : entry.device);
            }
            return dsk::fail(failure, Failure::Kind::Refused,
                             name()
                                     + (m_known ? " no longer has its drive " + m_name
                                                : m_device.empty()
                                                ? " has no floppy drive"
                                                : " has no drive with the id \"" + m_device + "\"")
                                     + " (its removable drives: "
                                     + (listed.empty() ? "none" : listed) + ").");
        }
        if (!found->removable)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "The drive \"" + m_device + "\" of " + name()
                                     + " takes no diskettes.");
        m_drive = found->device;
        m_qdev = found->qdev;
        m_name = m_drive.empty() ? m_qdev : m_drive;
        m_known = true;
        drive = MachineDrive();
        drive.name = m_name;
        drive.inserted = found->inserted;
        drive.image = found->file;
        if (drive.inserted)
            drive.mode = found->readOnly ? "read-only" : "writable";
        m_format = found->format;
        return true;
    }

    qmp::Client m_client;
    std::string m_device;
    // A query-block sent by reach(), not yet read.
    bool m_reached = false;
    std::string m_reachId;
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
    std::string m_format; // the format of what it holds
};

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

std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device,
                                         Failure &failure)
{
    std::string path = socket;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            dsk::fail(failure, Failure::Kind::Usage,
                      std::string("Cannot tell the current directory: ") + std::strerror(errno),
                      errno);
            return nullptr;
        }
        path = std::string(cwd) + '/' + path;
    }
    return std::make_unique<QemuMachine>(path, device);
}

} // namespace vm
