#include "machine/binding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

namespace {

constexpr const char *kBindingKey = "machine=";
constexpr const char *kFoundKey = "found=";
constexpr size_t kBindingLimit = 4096;

std::string bindingPath(const vfd::Drive &drive)
{
    return drive.home + '/' + vfd::kBindingName;
}

} // namespace

bool readBinding(const vfd::Drive &drive, std::string &binding, std::string &found,
                 Failure &failure)
{
    binding.clear();
    found.clear();
    const std::string path = bindingPath(drive);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        return dsk::fail(failure, Failure::Kind::Io,
                         "Cannot read the machine binding " + path + ": " + std::strerror(errno),
                         errno);
    }
    struct stat st;
    std::string text;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !vfd::readSmallFile(fd, kBindingLimit, text))
        text.clear();
    close(fd);
    size_t at = 0;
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
    if (binding.empty())
        return dsk::fail(failure, Failure::Kind::Io,
                         "The machine binding " + path + " cannot be read; end it with svdc.exe "
                                 + "/detach " + vfd::driveName(drive.letter) + ".");
    return true;
}

bool writeBinding(const vfd::Drive &drive, const std::string &binding, const std::string &found,
                  Failure &failure)
{
    const std::string path = bindingPath(drive);
    if (binding.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return dsk::failCall(failure, "Cannot remove the machine binding " + path, errno);
        return true;
    }
    const std::string text = "# The virtual machine whose floppy drive drive "
            + vfd::driveName(drive.letter) + " is; svdc.exe /detach " + vfd::driveName(drive.letter)
            + " ends it.\n" + kBindingKey + binding + "\n"
            + (found.empty() || found.find('\n') != std::string::npos ? std::string()
                                                                      : kFoundKey + found + "\n");
    // Written beside it under a work folder's name, which the next run removes should this
    // one stop half-way, and renamed over it.
    const std::string fresh = drive.home + '/' + vfd::kWorkPrefix + "binding";
    const std::string what = "Cannot write the machine binding " + path;
    unlink(fresh.c_str());
    if (!vfd::writeNewFile(fresh, text, 0644, what, failure))
        return false;
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(fresh.c_str());
        return dsk::failCall(failure, what, err);
    }
    return true;
}

bool boundMachine(const vfd::Drive &drive, std::unique_ptr<Machine> &machine, Failure &failure)
{
    machine.reset();
    std::string binding, found;
    if (!readBinding(drive, binding, found, failure))
        return false;
    if (binding.empty())
        return true;
    machine = makeMachine(binding, failure);
    if (!machine)
        return dsk::fail(failure, Failure::Kind::Io,
                         "Drive " + vfd::driveName(drive.letter)
                                 + " is bound to something unknown: " + failure.why);
    machine->recall(found);
    return true;
}

void keepFound(const vfd::Drive &drive, const Machine &machine)
{
    Failure ignored;
    if (machine.foundAnew())
        writeBinding(drive, machine.binding(), machine.found(), ignored);
}

} // namespace vm
