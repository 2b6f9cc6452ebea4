// A QEMU, through its QMP socket (-qmp unix:SOCKET,server=on,wait=off): one connection per
// program run. Commands that go together are sent together and their answers read after; with
// out-of-band mode on, QEMU reads such a run at once instead of one command per wake-up (the
// commands themselves still run in order).
#include "companions/json.h"
#include "companions/machine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vfd {

namespace {

// QEMU answers at once; a machine that has not answered by then is taken as not answering.
constexpr int kAnswerMs = 10000;
// How long a refused connection is tried again.
constexpr int kRefusedMs = 1000;

class QemuMachine : public Machine
{
public:
    QemuMachine(std::string socket, std::string device)
        : m_socket(std::move(socket)), m_device(std::move(device))
    { }
    ~QemuMachine() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    std::string binding() const override
    {
        return "qemu:" + m_socket + (m_device.empty() ? "" : "#" + m_device);
    }
    std::string name() const override { return "QEMU at " + m_socket; }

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
        if (m_fd >= 0 || m_reached)
            return;
        m_reached = true;
        m_reachResult = send("query-block", {}, m_reachId, m_reachWhy);
    }

    MachineResult query(MachineDrive &drive, std::string &why) override
    {
        return findDrive(drive, why);
    }

    MachineResult eject(std::string &why) override
    {
        MachineDrive drive;
        std::string said;
        MachineResult r;
        // The drive found before, named as then: the eject and the look after it go with the
        // first query, and count once the query shows that drive still there.
        const std::string early = earlyTarget();
        std::string firstId, ejectId, afterId;
        if (early.empty()) {
            r = findDrive(drive, why);
        } else {
            r = send("query-block", {}, firstId, why);
            if (r == MachineResult::Done)
                r = send("eject", "{" + early + ",\"force\":true}", ejectId, why);
            if (r == MachineResult::Done)
                r = send("query-block", {}, afterId, why);
            if (r == MachineResult::Done)
                r = look(firstId, drive, why);
        }
        // The device the early eject went to, when that is no longer the drive found before.
        const auto strayEject = [&] {
            json::Value reply;
            std::string refused;
            const MachineResult s = await(ejectId, reply, refused);
            if (s == MachineResult::NoAnswer)
                why = refused;
            return s;
        };
        const std::string stray = "The device " + early.substr(early.find(':') + 1) + " of "
                + name()
                + " is no longer the drive found before but took the eject sent to it and "
                  "ejected what it held";
        if (r == MachineResult::Refused && !early.empty()) {
            const std::string notFound = why;
            const MachineResult s = strayEject();
            if (s == MachineResult::Done)
                why = notFound + " " + stray + ".";
            return s == MachineResult::NoAnswer ? s : r;
        }
        if (r != MachineResult::Done)
            return r;
        if (!early.empty() && earlyHit()) {
            r = readChange(ejectId, afterId, drive, said, why);
        } else {
            if (!early.empty()) {
                if (const MachineResult s = strayEject(); s == MachineResult::NoAnswer)
                    return s;
                else if (s == MachineResult::Done) {
                    why = stray + "; " + describe(drive) + ".";
                    return MachineResult::Refused;
                }
            }
            if (!drive.inserted)
                return MachineResult::Done;
            r = changeAndLook("eject", "{" + target() + ",\"force\":true}", drive, said, why);
        }
        if (r != MachineResult::Done)
            return r;
        if (!said.empty()) {
            why = name() + " did not eject the diskette from its drive " + drive.name + ": " + said
                    + "; " + describe(drive) + ".";
            return MachineResult::Refused;
        }
        if (drive.inserted) {
            why = "After the eject, " + name() + " says that " + describe(drive) + ".";
            return MachineResult::Refused;
        }
        return MachineResult::Done;
    }

    MachineResult insert(const std::string &image, std::string &why,
                         const std::function<void()> &meanwhile) override
    {
        MachineDrive drive;
        if (!m_known) {
            if (MachineResult r = findDrive(drive, why); r != MachineResult::Done) {
                if (meanwhile)
                    meanwhile();
                return r;
            }
        }
        // The format named, so QEMU does not probe; the mode named, as its default keeps the
        // mode of the diskette before.
        std::string said;
        const MachineResult r
                = changeAndLook("blockdev-change-medium",
                                "{" + target() + ",\"filename\":" + json::quote(image)
                                        + ",\"format\":\"raw\",\"read-only-mode\":\"read-only\"}",
                                drive, said, why, meanwhile);
        if (r != MachineResult::Done)
            return r;
        if (!said.empty()) {
            if (said.find("lock") != std::string::npos)
                said += " (another program, such as a second virtual machine, has the image open "
                        "for writing)";
            why = name() + " did not take the diskette " + image + " into its drive " + drive.name
                    + ": " + said + "; "
                    + (drive.inserted ? "its drive still holds " + drive.image
                                      : "its drive was left empty")
                    + ".";
            return MachineResult::Refused;
        }
        if (!drive.inserted || drive.image != image || drive.mode != "read-only"
            || m_format != "raw") {
            why = "After the change, " + name() + " says that " + describe(drive)
                    + (drive.inserted ? " as " + m_format : "") + ", not " + image
                    + " read-only as raw.";
            return MachineResult::Refused;
        }
        return MachineResult::Done;
    }

private:
    // The drive found by an earlier run, when this run has not yet reached the machine: by its
    // device's id, else by the drive's own name, never by a device's path (such as
    // /machine/unattached/device[5], which may be another device after a restart).
    bool earlyById() const { return !m_recalledQdev.empty() && m_recalledQdev[0] != '/'; }
    std::string earlyTarget() const
    {
        if (m_known || m_reached || m_fd >= 0 || !m_device.empty())
            return {};
        if (earlyById())
            return "\"id\":" + json::quote(m_recalledQdev);
        return m_recalledDrive.empty() ? std::string()
                                       : "\"device\":" + json::quote(m_recalledDrive);
    }
    // Whether the drive found is the one earlyTarget() named.
    bool earlyHit() const
    {
        return earlyById() ? m_qdev == m_recalledQdev : m_drive == m_recalledDrive;
    }

    // The drive named in commands: its device's id or path, else the drive's own name.
    std::string target() const
    {
        return m_qdev.empty() ? "\"device\":" + json::quote(m_drive)
                              : "\"id\":" + json::quote(m_qdev);
    }

    MachineResult noAnswer(const std::string &what, std::string &why)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        why = "The virtual machine does not answer: " + what + ".";
        return MachineResult::NoAnswer;
    }

    // Connects and asks for the command mode; the greeting and that answer are read with the
    // first command's, so that the three cost one round trip.
    MachineResult connectOnce(std::string &why)
    {
        if (m_fd >= 0)
            return MachineResult::Done;
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (m_socket.size() >= sizeof addr.sun_path) {
            why = "The QMP socket path " + m_socket + " is longer than a socket path may be ("
                    + std::to_string(sizeof addr.sun_path - 1)
                    + " bytes); start QEMU with a shorter one.";
            return MachineResult::Refused;
        }
        std::memcpy(addr.sun_path, m_socket.c_str(), m_socket.size() + 1);
        // A QEMU that has just let a client go may not take the next one at once (the three
        // commands of an Extract come one right after the other): a refusal is asked again
        // for a while before it counts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusedMs);
        int err = 0;
        for (;;) {
            m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (m_fd < 0)
                return noAnswer(std::string("no socket: ") + std::strerror(errno), why);
            if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                err = 0;
                break;
            }
            err = errno;
            if ((err != ECONNREFUSED && err != EAGAIN) || std::chrono::steady_clock::now() >= until)
                break;
            close(m_fd);
            m_fd = -1;
            usleep(10000);
        }
        if (err != 0) {
            if (err == ENOENT)
                return noAnswer("nothing is at " + m_socket
                                        + " (is QEMU running, started with -qmp unix:" + m_socket
                                        + ",server=on,wait=off?)",
                                why);
            if (err == ECONNREFUSED)
                return noAnswer("nothing listens on " + m_socket + " (QEMU has ended)", why);
            return noAnswer("cannot connect to " + m_socket + ": " + std::strerror(err), why);
        }
        // The greeting is read with the first answer.
        m_greeted = false;
        m_buffer.clear();
        m_early.clear();
        m_stale.clear();
        m_passed.clear();
        return send("qmp_capabilities", "{\"enable\":[\"oob\"]}", m_capsId, why);
    }

    // A QEMU whose monitor has no out-of-band mode refuses the first qmp_capabilities, and the
    // commands sent behind it: the plain one is sent, then those commands again under their
    // ids, their first answers passed by.
    MachineResult withoutOob(std::string &why)
    {
        m_capsId = "plain";
        const std::vector<std::pair<std::string, std::string>> early = std::move(m_early);
        m_early.clear();
        if (MachineResult r = write("{\"execute\":\"qmp_capabilities\",\"id\":\"plain\"}\n", why);
            r != MachineResult::Done)
            return r;
        for (const auto &[id, text] : early) {
            m_stale.push_back(id);
            if (MachineResult r = write(text, why); r != MachineResult::Done)
                return r;
        }
        return MachineResult::Done;
    }

    MachineResult readMessage(json::Value &message, std::string &why)
    {
        const auto deadline
                = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
        for (;;) {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                const std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                std::string bad;
                if (line.find_first_not_of(" \r\t") == std::string::npos)
                    continue;
                if (!json::parse(line, message, bad) || !message.is(json::Value::Type::Object))
                    return noAnswer(m_socket + " answered with something that is no QMP message ("
                                            + bad + ")",
                                    why);
                return MachineResult::Done;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
            pollfd p {m_fd, POLLIN, 0};
            const int ready = left > 0 ? poll(&p, 1, int(left)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return noAnswer("no answer from " + m_socket + " within "
                                        + std::to_string(kAnswerMs / 1000)
                                        + " s (is another program connected to it?)",
                                why);
            char buf[65536];
            const ssize_t n = ready < 0 ? -1 : read(m_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return noAnswer(m_socket + " was closed while waiting for an answer", why);
            if (m_buffer.size() + size_t(n) > (16u << 20))
                return noAnswer(m_socket + " sent more than any answer holds", why);
            m_buffer.append(buf, size_t(n));
        }
    }

    // Sends one command without waiting; QEMU answers commands in the order they came.
    MachineResult send(const std::string &execute, const std::string &arguments, std::string &id,
                       std::string &why)
    {
        if (execute != "qmp_capabilities") {
            if (MachineResult r = connectOnce(why); r != MachineResult::Done)
                return r;
        }
        id = std::to_string(m_nextId++);
        const std::string text = "{\"execute\":" + json::quote(execute)
                + (arguments.empty() ? "" : ",\"arguments\":" + arguments)
                + ",\"id\":" + json::quote(id) + "}\n";
        if (!m_capsId.empty() && execute != "qmp_capabilities")
            m_early.emplace_back(id, text);
        return write(text, why);
    }

    MachineResult write(const std::string &text, std::string &why)
    {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return noAnswer(m_socket + " was closed (" + std::strerror(errno) + ")", why);
            sent += size_t(n);
        }
        return MachineResult::Done;
    }

    // Waits for the answer to a command sent, passing events and earlier answers by. Refused
    // carries QEMU's own error text in why.
    MachineResult await(const std::string &id, json::Value &reply, std::string &why)
    {
        if (auto kept = m_passed.find(id); kept != m_passed.end()) {
            reply = std::move(kept->second);
            m_passed.erase(kept);
            return verdict(reply, why);
        }
        for (;;) {
            if (MachineResult r = readMessage(reply, why); r != MachineResult::Done)
                return r;
            if (!m_greeted) {
                if (!reply.has("QMP"))
                    return noAnswer(m_socket + " is no QMP socket", why);
                m_greeted = true;
                continue;
            }
            if (reply.has("event"))
                continue;
            const std::string &answered = reply["id"].string();
            if (!m_capsId.empty() && answered == m_capsId) {
                if (reply.has("error") && m_capsId != "plain") {
                    if (MachineResult r = withoutOob(why); r != MachineResult::Done)
                        return r;
                    continue;
                }
                // In command mode: what is sent from now on is answered as it comes.
                m_capsId.clear();
                m_early.clear();
            }
            if (auto stale = std::find(m_stale.begin(), m_stale.end(), answered);
                stale != m_stale.end()) {
                m_stale.erase(stale);
                continue;
            }
            if (answered != id) {
                // Kept for a later await: answers may be read in another order than sent.
                m_passed[answered] = std::move(reply);
                continue;
            }
            return verdict(reply, why);
        }
    }

    static MachineResult verdict(const json::Value &reply, std::string &why)
    {
        if (reply.has("return"))
            return MachineResult::Done;
        const json::Value &error = reply["error"];
        why = error["desc"].string().empty() ? "an error without a description"
                                             : error["desc"].string();
        return MachineResult::Refused;
    }

    MachineResult command(const std::string &execute, const std::string &arguments,
                          json::Value &reply, std::string &why)
    {
        std::string id;
        MachineResult r = send(execute, arguments, id, why);
        return r == MachineResult::Done ? await(id, reply, why) : r;
    }

    // A change and the look at the drive after it, sent together. `said` gets QEMU's refusal
    // of the change, if any; `drive` what the drive then holds.
    // `meanwhile` runs while QEMU works.
    MachineResult changeAndLook(const std::string &execute, const std::string &arguments,
                                MachineDrive &drive, std::string &said, std::string &why,
                                const std::function<void()> &meanwhile = {})
    {
        std::string changeId, lookId;
        MachineResult r = send(execute, arguments, changeId, why);
        if (r == MachineResult::Done)
            r = send("query-block", {}, lookId, why);
        if (meanwhile)
            meanwhile();
        if (r != MachineResult::Done)
            return r;
        return readChange(changeId, lookId, drive, said, why);
    }

    // The answers to a change and to the look after it (see changeAndLook).
    MachineResult readChange(const std::string &changeId, const std::string &lookId,
                             MachineDrive &drive, std::string &said, std::string &why)
    {
        json::Value reply;
        MachineResult r = await(changeId, reply, said);
        if (r == MachineResult::NoAnswer) {
            why = said;
            return r;
        }
        if (r == MachineResult::Done)
            said.clear();
        return look(lookId, drive, why);
    }

    MachineResult findDrive(MachineDrive &drive, std::string &why)
    {
        std::string id;
        if (m_reached) {
            // The query that reach() sent.
            m_reached = false;
            id = m_reachId;
            if (m_reachResult != MachineResult::Done) {
                why = m_reachWhy;
                return m_reachResult;
            }
        } else if (MachineResult r = send("query-block", {}, id, why); r != MachineResult::Done) {
            return r;
        }
        return look(id, drive, why);
    }

    // Reads a query-block answer: the drive, found the first time, and what it holds.
    MachineResult look(const std::string &id, MachineDrive &drive, std::string &why)
    {
        json::Value reply;
        MachineResult r = await(id, reply, why);
        if (r == MachineResult::Refused)
            why = name() + " did not list its drives: " + why + ".";
        if (r != MachineResult::Done)
            return r;
        const std::vector<json::Value> &drives = reply["return"].items;
        const json::Value *found = nullptr;
        const auto listedAs = [&](const std::string &device, const std::string &qdev) {
            for (const json::Value &entry : drives) {
                if (entry["device"].string() == device && entry["qdev"].string() == qdev)
                    return &entry;
            }
            return static_cast<const json::Value *>(nullptr);
        };
        if (m_known) {
            found = listedAs(m_drive, m_qdev);
        } else if (!m_device.empty()) {
            for (const json::Value &entry : drives) {
                if (!found
                    && (entry["device"].string() == m_device || entry["qdev"].string() == m_device))
                    found = &entry;
            }
        } else if (const json::Value *recalled = listedAs(m_recalledDrive, m_recalledQdev); recalled
                   && (*recalled)["removable"].isTrue()
                   && !(m_recalledDrive.empty() && m_recalledQdev.empty())) {
            // The drive found before, as the machine still lists it alike.
            found = recalled;
        } else {
            // The device type of each removable drive, asked all at once.
            std::vector<std::pair<const json::Value *, std::string>> asked;
            for (const json::Value &entry : drives) {
                const std::string &qdev = entry["qdev"].string();
                std::string typeId;
                if (!entry["removable"].isTrue() || qdev.empty())
                    continue;
                if (MachineResult s
                    = send("qom-get", "{\"path\":" + json::quote(qdev) + ",\"property\":\"type\"}",
                           typeId, why);
                    s != MachineResult::Done)
                    return s;
                asked.emplace_back(&entry, typeId);
            }
            for (const auto &[entry, typeId] : asked) {
                json::Value type;
                std::string refused;
                const MachineResult t = await(typeId, type, refused);
                if (t == MachineResult::NoAnswer) {
                    why = refused;
                    return t;
                }
                if (!found && t == MachineResult::Done && type["return"].string() == "floppy")
                    found = entry;
            }
        }
        if (!found) {
            std::string listed;
            for (const json::Value &entry : drives) {
                const std::string &device = entry["device"].string();
                if (entry["removable"].isTrue())
                    listed += (listed.empty() ? "" : ", ")
                            + (device.empty() ? entry["qdev"].string() : device);
            }
            why = name()
                    + (m_known ? " no longer has its drive " + m_name
                               : m_device.empty()
                               ? " has no floppy drive"
                               : " has no drive with the id \"" + m_device + "\"")
                    + " (its removable drives: " + (listed.empty() ? "none" : listed) + ").";
            return MachineResult::Refused;
        }
        if (!(*found)["removable"].isTrue()) {
            why = "The drive \"" + m_device + "\" of " + name() + " takes no diskettes.";
            return MachineResult::Refused;
        }
        m_drive = (*found)["device"].string();
        m_qdev = (*found)["qdev"].string();
        m_name = m_drive.empty() ? m_qdev : m_drive;
        m_known = true;
        const json::Value &inserted = (*found)["inserted"];
        drive = MachineDrive();
        drive.name = m_name;
        drive.inserted = inserted.is(json::Value::Type::Object);
        drive.image = inserted["file"].string();
        if (drive.inserted)
            drive.mode = inserted["ro"].isTrue() ? "read-only" : "writable";
        m_format = inserted["drv"].string();
        return MachineResult::Done;
    }

    std::string m_socket;
    std::string m_device;
    int m_fd = -1;
    bool m_greeted = false;
    // Until qmp_capabilities is answered: its id, and the commands sent behind it.
    std::string m_capsId;
    std::vector<std::pair<std::string, std::string>> m_early;
    std::vector<std::string> m_stale; // ids whose next answer is a refusal to pass by
    std::map<std::string, json::Value> m_passed; // answers read while waiting for another
    // A query-block sent by reach(), not yet read.
    bool m_reached = false;
    std::string m_reachId;
    MachineResult m_reachResult = MachineResult::Done;
    std::string m_reachWhy;
    std::string m_buffer;
    unsigned m_nextId = 1;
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

std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device)
{
    return std::make_unique<QemuMachine>(socket, device);
}

} // namespace vfd
