/*
 * Turns a binding text into the Machine it names, and keeps that text in a small file in the
 * drive's folder. The file holds one key=value line for the binding and, when known, one for the
 * drive last found. boundMachine reads the file, builds the machine and hands it the found drive
 * through recall; once the machine has been queried, keepFound writes back a drive that differs. A
 * missing file means unbound, which is no error, while a file without a usable binding is one.
 */
#include "companions/machine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vfd {

namespace {

constexpr const char *kBindingKey = "machine=";
constexpr const char *kFoundKey = "found=";
constexpr size_t kBindingLimit = 4096;

std::string sysError(const std::string &what, int err)
{
    return what + ": " + std::strerror(err);
}

} // namespace

// Splits at the first colon and the last '#': from /srv, "qemu:run/vm.qmp#fd0" gives the kind
// qemu, the socket /srv/run/vm.qmp and the device fd0. A '#' with nothing after it is refused,
// while no '#' leaves the part empty.
std::unique_ptr<Machine> makeMachine(const std::string &binding, std::string &why)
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
    // The binding is stored as one line, so a line break in it would cut it short when read back.
    const bool clean
            = binding.find('\n') == std::string::npos && binding.find('\0') == std::string::npos;
    if (kind == "qemu" && !target.empty() && clean
        && (hash == std::string::npos || !part.empty())) {
        // Made absolute because the stored binding is used again by later runs, which may start in
        // another directory.
        if (target[0] != '/') {
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd)) {
                why = sysError("Cannot tell the current directory", errno);
                return nullptr;
            }
            target = std::string(cwd) + '/' + target;
        }
        return makeQemuMachine(target, part);
    }
    if (kind == "vbox" && !target.empty() && clean && (hash == std::string::npos || !part.empty()))
        return makeVboxMachine(target, part);
    why = "\"" + binding
            + "\" names no virtual machine: give qemu:SOCKET[#DEVICE] (QEMU's QMP socket, "
              "the floppy drive's id) or vbox:VM[#CONTROLLER] (a VirtualBox machine, its floppy "
              "controller).";
    return nullptr;
}

bool readBinding(const Drive &drive, std::string &binding, std::string &found, std::string &why)
{
    binding.clear();
    found.clear();
    const std::string path = drive.home + '/' + kBindingName;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test below then
    // turns away. A symbolic link fails here and counts as unreadable, not as unbound.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        why = sysError("Cannot read the machine binding " + path, errno);
        return false;
    }
    struct stat st;
    std::string text;
    // Anything but a regular file of at most kBindingLimit bytes leaves the text empty, and so
    // ends in the error below.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kBindingLimit) {
        text.resize(size_t(st.st_size));
        size_t n = 0;
        while (n < text.size()) {
            const ssize_t r = read(fd, text.data() + n, text.size() - n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            n += size_t(r);
        }
        text.resize(n);
    }
    close(fd);
    size_t at = 0;
    // Lines with neither key, such as the leading # line, are skipped; of a repeated key the last
    // counts. The last line needs no line break.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, std::strlen(kBindingKey), kBindingKey) == 0)
            binding = line.substr(std::strlen(kBindingKey));
        else if (line.compare(0, std::strlen(kFoundKey), kFoundKey) == 0)
            found = line.substr(std::strlen(kFoundKey));
    }
    if (binding.empty()) {
        why = "The machine binding " + path + " cannot be read; end it with svdc.exe /detach "
                + driveName(drive.letter) + ".";
        return false;
    }
    return true;
}

bool writeBinding(const Drive &drive, const std::string &binding, const std::string &found,
                  std::string &why)
{
    const std::string path = drive.home + '/' + kBindingName;
    // Ending a binding that is already gone succeeds.
    if (binding.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = sysError("Cannot remove the machine binding " + path, errno);
            return false;
        }
        return true;
    }
    const std::string text = "# The virtual machine whose floppy drive drive "
            + driveName(drive.letter) + " is; svdc.exe /detach " + driveName(drive.letter)
            + " ends it.\n" + kBindingKey + binding + "\n"
            + (found.empty() || found.find('\n') != std::string::npos ? std::string()
                                                                      : kFoundKey + found + "\n");
    const std::string fresh = drive.home + '/' + kWorkPrefix + "binding";
    // A leftover from an interrupted run would make the O_EXCL open fail.
    unlink(fresh.c_str());
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = sysError("Cannot write the machine binding " + path, errno);
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int err = written ? 0 : (errno ? errno : EIO);
    // The rename comes last, so a reader sees either the old file or the complete new one. The
    // error is saved before unlink can overwrite errno.
    if (close(fd) != 0 || !written || rename(fresh.c_str(), path.c_str()) != 0) {
        const int e = err ? err : errno;
        unlink(fresh.c_str());
        why = sysError("Cannot write the machine binding " + path, e);
        return false;
    }
    return true;
}

std::unique_ptr<Machine> boundMachine(const Drive &drive, std::string &why)
{
    // Cleared first, since a null result with an empty why tells the caller that the drive is
    // unbound.
    why.clear();
    std::string binding, found;
    if (!readBinding(drive, binding, found, why) || binding.empty())
        return nullptr;
    std::unique_ptr<Machine> machine = makeMachine(binding, why);
    if (!machine)
        why = "Drive " + driveName(drive.letter) + " is bound to something unknown: " + why;
    else
        machine->recall(found);
    return machine;
}

void keepFound(const Drive &drive, const Machine &machine)
{
    // A failed write is not reported: the binding file stays as it was.
    std::string ignored;
    if (machine.foundAnew())
        writeBinding(drive, machine.binding(), machine.found(), ignored);
}

std::string describe(const MachineDrive &drive)
{
    if (!drive.inserted)
        return "its drive " + drive.name + " is empty";
    return "its drive " + drive.name + " holds " + drive.image
            + (drive.mode.empty() ? "" : " (" + drive.mode + ")");
}

} // namespace vfd
