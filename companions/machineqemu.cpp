// A QEMU, through its QMP socket (-qmp unix:SOCKET,server=on,wait=off): one connection per
// program run, each command answered before the next is sent.
#include "companions/json.h"
#include "companions/machine.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vfd {

namespace {

// QEMU answers at once; a machine that has not answered by then is taken as not answering.
constexpr int kAnswerMs = 10000;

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

    MachineResult query(MachineDrive &drive, std::string &why) override
    {
        return findDrive(drive, why);
    }

    MachineResult eject(std::string &why) override
    {
        MachineDrive drive;
        MachineResult r = findDrive(drive, why);
        if (r != MachineResult::Done || !drive.inserted)
            return r;
        json::Value reply;
        r = command("eject", "{" + target() + ",\"force\":true}", reply, why);
        if (r == MachineResult::Refused)
            why = name() + " did not eject the diskette from its drive " + drive.name + ": " + why
                    + ".";
        if (r != MachineResult::Done)
            return r;
        r = findDrive(drive, why);
        if (r == MachineResult::Done && drive.inserted) {
            why = "After the eject, " + name() + " says that " + describe(drive) + ".";
            return MachineResult::Refused;
        }
        return r;
    }

    MachineResult insert(const std::string &image, std::string &why) override
    {
        MachineDrive drive;
        MachineResult r = findDrive(drive, why);
        if (r != MachineResult::Done)
            return r;
        // The format named, so QEMU does not probe; the mode named, as its default keeps the
        // mode of the diskette before.
        json::Value reply;
        r = command("blockdev-change-medium",
                    "{" + target() + ",\"filename\":" + json::quote(image)
                            + ",\"format\":\"raw\",\"read-only-mode\":\"read-only\"}",
                    reply, why);
        if (r == MachineResult::NoAnswer)
            return r;
        if (r == MachineResult::Refused) {
            std::string said = why;
            if (said.find("lock") != std::string::npos)
                said += " (another program, such as a second virtual machine, has the image open "
                        "for writing)";
            std::string state;
            const MachineResult after = findDrive(drive, state);
            why = name() + " did not take the diskette " + image + " into its drive " + drive.name
                    + ": " + said + "; "
                    + (after != MachineResult::Done
                               ? "what its drive holds now is not known (" + state + ")"
                               : drive.inserted ? "its drive still holds " + drive.image
                                                : "its drive was left empty")
                    + ".";
            return MachineResult::Refused;
        }
        r = findDrive(drive, why);
        if (r != MachineResult::Done)
            return r;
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
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return noAnswer(std::string("no socket: ") + std::strerror(errno), why);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            const int err = errno;
            if (err == ENOENT)
                return noAnswer("nothing is at " + m_socket
                                        + " (is QEMU running, started with -qmp unix:" + m_socket
                                        + ",server=on,wait=off?)",
                                why);
            if (err == ECONNREFUSED)
                return noAnswer("nothing listens on " + m_socket + " (QEMU has ended)", why);
            return noAnswer("cannot connect to " + m_socket + ": " + std::strerror(err), why);
        }
        json::Value greeting;
        if (readMessage(greeting, why) != MachineResult::Done)
            return MachineResult::NoAnswer;
        if (!greeting.has("QMP"))
            return noAnswer(m_socket + " is no QMP socket", why);
        json::Value reply;
        return command("qmp_capabilities", {}, reply, why);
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

    // Sends one command and waits for its answer, passing events by. Refused carries QEMU's
    // own error text in why.
    MachineResult command(const std::string &execute, const std::string &arguments,
                          json::Value &reply, std::string &why)
    {
        if (execute != "qmp_capabilities") {
            if (MachineResult r = connectOnce(why); r != MachineResult::Done)
                return r;
        }
        const std::string id = std::to_string(m_nextId++);
        const std::string text = "{\"execute\":" + json::quote(execute)
                + (arguments.empty() ? "" : ",\"arguments\":" + arguments)
                + ",\"id\":" + json::quote(id) + "}\n";
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return noAnswer(m_socket + " was closed (" + std::strerror(errno) + ")", why);
            sent += size_t(n);
        }
        for (;;) {
            if (MachineResult r = readMessage(reply, why); r != MachineResult::Done)
                return r;
            if (reply.has("event") || reply["id"].string() != id)
                continue;
            if (reply.has("return"))
                return MachineResult::Done;
            const json::Value &error = reply["error"];
            why = error["desc"].string().empty() ? "an error without a description"
                                                 : error["desc"].string();
            return MachineResult::Refused;
        }
    }

    bool isFloppy(const std::string &qdev)
    {
        json::Value reply;
        std::string why;
        return !qdev.empty()
                && command("qom-get", "{\"path\":" + json::quote(qdev) + ",\"property\":\"type\"}",
                           reply, why)
                == MachineResult::Done
                && reply["return"].string() == "floppy";
    }

    MachineResult findDrive(MachineDrive &drive, std::string &why)
    {
        json::Value reply;
        MachineResult r = command("query-block", {}, reply, why);
        if (r == MachineResult::Refused)
            why = name() + " did not list its drives: " + why + ".";
        if (r != MachineResult::Done)
            return r;
        const json::Value *found = nullptr;
        std::string listed;
        for (const json::Value &entry : reply["return"].items) {
            const std::string &device = entry["device"].string();
            const std::string &qdev = entry["qdev"].string();
            if (entry["removable"].isTrue())
                listed += (listed.empty() ? "" : ", ") + (device.empty() ? qdev : device);
            const bool wanted = m_device.empty() ? entry["removable"].isTrue() && isFloppy(qdev)
                                                 : device == m_device || qdev == m_device;
            if (wanted) {
                found = &entry;
                break;
            }
        }
        if (!found) {
            why = name()
                    + (m_device.empty() ? " has no floppy drive"
                                        : " has no drive with the id \"" + m_device + "\"")
                    + " (its removable drives: " + (listed.empty() ? "none" : listed) + ").";
            return MachineResult::Refused;
        }
        m_drive = (*found)["device"].string();
        m_qdev = (*found)["qdev"].string();
        if (!(*found)["removable"].isTrue()) {
            why = "The drive \"" + m_device + "\" of " + name() + " takes no diskettes.";
            return MachineResult::Refused;
        }
        const json::Value &inserted = (*found)["inserted"];
        drive = MachineDrive();
        drive.name = m_drive.empty() ? m_qdev : m_drive;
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
    std::string m_buffer;
    unsigned m_nextId = 1;
    std::string m_drive; // the drive's block device name, when it has one
    std::string m_qdev; // its guest device's id or path
    std::string m_format; // the format of what it holds
};

} // namespace

std::unique_ptr<Machine> makeQemuMachine(const std::string &socket, const std::string &device)
{
    return std::make_unique<QemuMachine>(socket, device);
}

} // namespace vfd
