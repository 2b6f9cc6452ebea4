/*
 * Keeps a drive's tie to a machine in a small text file of key=value lines in the drive's folder.
 * readBinding parses it, writeBinding replaces or removes it, and boundMachine makes the Machine
 * it names and hands it what was last found. Once the machine has been reached, keepFound takes it
 * with the binding read earlier and writes the file again if there is something new to keep.
 */
#include "machine/binding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vm {

namespace {

constexpr const char *kBindingKey = "machine=";
constexpr const char *kFoundKey = "found=";
constexpr const char *kIdentityKey = "identity=";
constexpr size_t kBindingLimit = 4096;

std::string bindingPath(const vfd::Drive &drive)
{
    return drive.home + '/' + vfd::kBindingName;
}

} // namespace

bool readBinding(const vfd::Drive &drive, Binding &binding, Failure &failure)
{
    binding = Binding();
    const std::string path = bindingPath(drive);
    // O_NOFOLLOW makes a symbolic link under this name an error, and O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the S_ISREG test then turns away.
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
    // Whatever goes wrong here leaves the text empty, so it ends in the one message for a missing
    // machine line.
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
        // The "#" line matches no key and is passed over; of two lines with the same key the later
        // one counts.
        for (const auto &[key, value] :
             {std::pair {kBindingKey, &binding.machine}, std::pair {kFoundKey, &binding.found},
              std::pair {kIdentityKey, &binding.identity}}) {
            if (line.compare(0, std::strlen(key), key) == 0)
                *value = line.substr(std::strlen(key));
        }
    }
    // A file without a machine is an error, not an unbound drive, so that a damaged binding does
    // not pass for none.
    if (binding.machine.empty())
        return dsk::fail(failure, Failure::Kind::Io,
                         "The machine binding " + path + " cannot be read; end it with svdc.exe "
                                 + "/detach " + vfd::driveName(drive.letter) + ".");
    return true;
}

bool writeBinding(const vfd::Drive &drive, const Binding &binding, Failure &failure)
{
    const std::string path = bindingPath(drive);
    if (binding.machine.empty()) {
        // A binding already gone counts as ended.
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return dsk::failCall(failure, "Cannot remove the machine binding " + path, errno);
        return true;
    }
    // A line break in a value would start a line of its own on reading, so such a value is left
    // out and reads back empty.
    const auto line = [](const char *key, const std::string &value) {
        return value.empty() || value.find('\n') != std::string::npos ? std::string()
                                                                      : key + value + "\n";
    };
    const std::string text = "# The virtual machine whose floppy drive drive "
            + vfd::driveName(drive.letter) + " is; svdc.exe /detach " + vfd::driveName(drive.letter)
            + " ends it.\n" + kBindingKey + binding.machine + "\n" + line(kFoundKey, binding.found)
            + line(kIdentityKey, binding.identity);
    // Written beside it under a work folder's name, which the next run removes should this
    // one stop half-way, and renamed over it.
    const std::string fresh = drive.home + '/' + vfd::kWorkPrefix + "binding";
    const std::string what = "Cannot write the machine binding " + path;
    unlink(fresh.c_str());
    if (!vfd::writeNewFile(fresh, text, 0644, what, failure))
        return false;
    // Both names are in one folder, so the rename swaps them in one step: a reader finds the old
    // binding or the whole new one.
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        // Saved first, as unlink may change errno.
        const int err = errno;
        unlink(fresh.c_str());
        return dsk::failCall(failure, what, err);
    }
    return true;
}

bool boundMachine(const vfd::Drive &drive, std::unique_ptr<Machine> &machine, Failure &failure,
                  Binding *kept)
{
    machine.reset();
    Binding binding;
    if (!readBinding(drive, binding, failure))
        return false;
    // Filled before the machine is made, so the caller has it even when that fails.
    if (kept)
        *kept = binding;
    // Success with no machine: callers must test the pointer as well as the result.
    if (binding.machine.empty())
        return true;
    machine = makeMachine(binding.machine, failure);
    if (!machine)
        return dsk::fail(failure, Failure::Kind::Io,
                         "Drive " + vfd::driveName(drive.letter)
                                 + " is bound to something unknown: " + failure.why);
    machine->recall(binding.found, binding.identity);
    return true;
}

void keepFound(const vfd::Drive &drive, Machine &machine, const Binding &kept)
{
    // Only then: the identity may take the machine another question, and /attach asks every
    // machine that answers anew anyway.
    if (machine.found().empty()
        || (machine.found() == kept.found && !machine.foundAnew() && !kept.identity.empty()))
        return;
    const std::string identity = machine.identity();
    // A failed write is not reported; the new text only takes the old one's place by the rename,
    // so the earlier binding stays.
    Failure ignored;
    // Without an identity the file stays as it was, unless the machine was found anew: then it is
    // written without the identity line, which drops the old one.
    if (machine.foundAnew() || !identity.empty())
        writeBinding(drive, {machine.binding(), machine.found(), identity}, ignored);
}

} // namespace vm
