// svdc.exe: the control program of Pakmule's virtual floppy drives, drives whose medium is a
// folder that it manages, with the diskette's raw image beside it (see vfd.h).
//
//   svdc.exe /ef X:          eject the medium of drive X: (its files and image go)
//   svdc.exe /i X:           insert a blank formatted diskette into drive X:
//   svdc.exe /status X:      tell whether drive X: is managed, holds a medium, and what machine
//                            it is bound to and whether that answers
//   svdc.exe /create X: DIR  make DIR (new or empty) a virtual floppy drive with the letter X:
//   svdc.exe /setup          make sure the drive map has a managed drive; create one if not
//   svdc.exe /attach X: M    make drive X: the floppy drive of the running virtual machine M:
//                            qemu:SOCKET[#DEVICE] or vbox:VM[#CONTROLLER] (see machine.h)
//   svdc.exe /detach X:      end that binding; the machine is left as it is
//
// On a drive bound to a machine, /ef and /i change the machine's drive too, each change
// checked against what the machine then reports; the machine is reached before the drive is
// changed, so a machine that does not answer leaves the drive as it was.
//
// Exit codes:
//   0  done (also: nothing to do, e.g. ejecting a drive that holds no medium)
//   1  wrong command line
//   2  the drive map has no such drive, or it cannot be used
//   3  the drive is not one that svdc.exe manages: refused, nothing changed
//   4  a file operation failed
//   5  /i: the drive holds a medium with files; eject it first
//   6  /create, /setup: the letter or the folder is already in use; nothing changed
//   9  the virtual machine bound to the drive does not answer
//  10  the virtual machine refused the change, or its drive is not as asked after it
#include "companions/machine.h"
#include "companions/vfd.h"
#include "hostenv/hostenv.h"
#include "platform/os2/asciicase.h"
#include "platform/os2/os2.h"
#include "platform/os2/os2host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum Exit {
    kDone = 0,
    kUsage = 1,
    kNoDrive = 2,
    kNotManaged = 3,
    kFailed = 4,
    kMediumInUse = 5,
    kInUse = 6,
    kNoAnswer = 9,
    kRefused = 10,
};

void say(const std::string &line)
{
    std::printf("svdc: %s\n", line.c_str());
    std::fflush(stdout);
}

int complain(int code, const std::string &line)
{
    std::fprintf(stderr, "svdc: %s\n", line.c_str());
    return code;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: svdc.exe /ef X:          eject the medium of drive X:\n"
                 "       svdc.exe /i X:           insert an empty medium into drive X:\n"
                 "       svdc.exe /status X:      show the state of drive X:\n"
                 "       svdc.exe /create X: DIR  make the new or empty folder DIR drive X:\n"
                 "       svdc.exe /setup          create a drive unless the map has one\n"
                 "       svdc.exe /attach X: qemu:SOCKET[#DEVICE]\n"
                 "       svdc.exe /attach X: vbox:VM[#CONTROLLER]\n"
                 "                                make drive X: a virtual machine's floppy drive\n"
                 "       svdc.exe /detach X:      end that\n");
    return kUsage;
}

int faultExit(vfd::Fault fault)
{
    switch (fault) {
    case vfd::Fault::None:
        return kDone;
    case vfd::Fault::NoDrive:
        return kNoDrive;
    case vfd::Fault::NotManaged:
        return kNotManaged;
    case vfd::Fault::Io:
        return kFailed;
    }
    return kFailed;
}

int machineExit(vfd::MachineResult result)
{
    return result == vfd::MachineResult::NoAnswer ? kNoAnswer : kRefused;
}

// A managed drive, opened and locked.
struct Opened
{
    vfd::Drive drive;
    vfd::DriveLock lock;
    std::string name; // "A:"
    std::unique_ptr<vfd::Machine> machine; // the machine it is bound to, when asked for
};

// Opens a managed drive and takes its lock; the drive is opened again under the lock, so its
// state is the one the lock protects. With `bound`, also the machine it is bound to, if any.
int openLocked(const std::string &arg, Opened &d, bool bound = false)
{
    const char letter = vfd::parseDrive(arg);
    if (!letter)
        return complain(kUsage, "\"" + arg + "\" is not a drive letter (like A:).");
    vfd::Error error;
    if (!vfd::openDrive(letter, d.drive, error) || !d.lock.take(d.drive, error)
        || !vfd::openDrive(letter, d.drive, error))
        return complain(faultExit(error.fault), error.why);
    vfd::removeLeftovers(d.drive);
    d.name = vfd::driveName(letter);
    if (!bound)
        return kDone;
    std::string why;
    d.machine = vfd::boundMachine(d.drive, why);
    return d.machine || why.empty() ? kDone : complain(kFailed, why);
}

int eject(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d, true))
        return rc;
    std::string why;
    // The machine first: it lets go of the image before the image goes.
    if (d.machine) {
        const vfd::MachineResult r = d.machine->eject(why);
        vfd::keepFound(d.drive, *d.machine);
        if (r != vfd::MachineResult::Done)
            return complain(machineExit(r), why + " Drive " + d.name + " was left as it was.");
        say("Diskette ejected from " + d.machine->name() + ".");
    }
    struct stat st;
    if (!d.drive.inserted && lstat(d.drive.image.c_str(), &st) != 0) {
        say("Drive " + d.name + " holds no medium.");
        return kDone;
    }
    if (vfd::Error error; !vfd::ejectMedium(d.drive, error))
        return complain(kFailed, error.why);
    say("Medium ejected from drive " + d.name + ".");
    return kDone;
}

int insert(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d, true))
        return rc;
    std::string why;
    // The machine is asked at once and its answer read while the blank image is written, but
    // before the drive changes.
    if (d.machine)
        d.machine->reach();
    int unreached = kDone;
    const auto reached = [&] {
        vfd::MachineDrive held;
        if (!d.machine)
            return true;
        const vfd::MachineResult r = d.machine->query(held, why);
        if (r != vfd::MachineResult::Done)
            unreached = complain(machineExit(r), why + " Drive " + d.name + " was left as it was.");
        return r == vfd::MachineResult::Done;
    };
    if (d.drive.inserted && !vfd::mediumIsEmpty(d.drive)) {
        if (!reached())
            return unreached;
        return complain(kMediumInUse,
                        "Drive " + d.name
                                + " holds a medium with files; eject it first (svdc.exe /ef "
                                + d.name + ").");
    }
    // An empty medium gets a new blank image too: one left from before may be anything.
    if (vfd::Error error; !vfd::insertMedium(d.drive, error, reached))
        return unreached != kDone ? unreached : complain(kFailed, error.why);
    say("Blank diskette inserted into drive " + d.name + " (its image: " + d.drive.image + ").");
    if (d.machine) {
        const vfd::MachineResult r = d.machine->insert(d.drive.image, why);
        vfd::keepFound(d.drive, *d.machine);
        if (r != vfd::MachineResult::Done)
            return complain(machineExit(r), why + " Drive " + d.name + " holds a blank diskette.");
        say("The blank diskette is in " + d.machine->name() + ".");
    }
    return kDone;
}

int status(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d, true))
        return rc;
    if (!d.drive.inserted)
        say("Drive " + d.name + " is a virtual floppy drive in " + d.drive.home
            + "; it holds no medium.");
    else
        say("Drive " + d.name + " is a virtual floppy drive in " + d.drive.home + "; its medium is "
            + (vfd::mediumIsEmpty(d.drive) ? "empty" : "in " + d.drive.medium) + ", its image "
            + d.drive.image + ".");
    if (!d.machine) {
        say("It is bound to no virtual machine.");
        return kDone;
    }
    say("It is bound to " + d.machine->binding() + ".");
    vfd::MachineDrive held;
    std::string why;
    if (const vfd::MachineResult r = d.machine->query(held, why); r != vfd::MachineResult::Done)
        return complain(machineExit(r), why);
    say("The machine answers; " + vfd::describe(held)
        + (held.inserted && held.image == d.drive.image ? ", this drive's diskette." : "."));
    return kDone;
}

int attach(const std::string &arg, const std::string &binding)
{
    std::string why;
    std::unique_ptr<vfd::Machine> machine = vfd::makeMachine(binding, why);
    if (!machine)
        return complain(kUsage, why);
    Opened d;
    if (int rc = openLocked(arg, d))
        return rc;
    // From the start the machine's drive holds what this drive holds.
    struct stat st;
    const bool hasImage = lstat(d.drive.image.c_str(), &st) == 0;
    const vfd::MachineResult r
            = hasImage ? machine->insert(d.drive.image, why) : machine->eject(why);
    if (r != vfd::MachineResult::Done)
        return complain(machineExit(r), why + " Drive " + d.name + " was not bound.");
    if (!vfd::writeBinding(d.drive, machine->binding(), machine->found(), why))
        return complain(kFailed, why);
    vfd::MachineDrive held;
    machine->query(held, why);
    say("Drive " + d.name + " is now the floppy drive of " + machine->name() + "; "
        + vfd::describe(held) + ".");
    return kDone;
}

int detach(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d))
        return rc;
    std::string binding, found, why;
    // A binding that cannot be read is ended all the same.
    vfd::readBinding(d.drive, binding, found, why);
    struct stat st;
    if (binding.empty() && lstat((d.drive.home + '/' + vfd::kBindingName).c_str(), &st) != 0) {
        say("Drive " + d.name + " is bound to no virtual machine.");
        return kDone;
    }
    if (!vfd::writeBinding(d.drive, {}, {}, why))
        return complain(kFailed, why);
    say("Drive " + d.name + " is no longer bound to " + (binding.empty() ? "a machine" : binding)
        + "; the machine was left as it is.");
    return kDone;
}

bool makePath(const std::string &path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return {};
    return std::string(cwd) + '/' + path;
}

bool folderIsEmpty(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    }
    closedir(d);
    return empty;
}

int create(char letter, const std::string &dirArg)
{
    const std::string name = vfd::driveName(letter);
    const std::string mapDir = os2host::driveMapDir();
    const std::string existing = os2host::driveMapEntry(letter);
    if (!existing.empty()) {
        vfd::Drive drive;
        vfd::Error error;
        char *real = realpath(dirArg.c_str(), nullptr);
        const std::string wanted = real ? real : "";
        std::free(real);
        if (vfd::openDrive(letter, drive, error) && drive.home == wanted) {
            say("Drive " + name + " is already a virtual floppy drive in " + drive.home + ".");
            return kDone;
        }
        return complain(kInUse,
                        "The drive map already has drive " + name + " (" + existing
                                + "); it was left as it is.");
    }

    const std::string dir = absolute(dirArg);
    if (dir.empty())
        return complain(kFailed, "Cannot tell the current directory.");
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return complain(kInUse, dir + " exists and is not a folder; choose a new folder.");
        const std::string marker = dir + '/' + vfd::kMarkerName;
        if (lstat(marker.c_str(), &st) == 0)
            return complain(kInUse, dir + " is already the folder of a virtual floppy drive.");
        if (!folderIsEmpty(dir))
            return complain(kInUse, dir + " is not empty; choose a new or empty folder.");
    } else if (!makePath(dir)) {
        return complain(kFailed, std::string("Cannot create ") + dir + ": " + std::strerror(errno));
    }
    char *realDir = realpath(dir.c_str(), nullptr);
    if (!realDir)
        return complain(kFailed, std::string("Cannot find ") + dir + ": " + std::strerror(errno));
    const std::string home(realDir);
    std::free(realDir);

    if (!makePath(mapDir))
        return complain(kFailed,
                        "Cannot create the drive map " + mapDir + ": " + std::strerror(errno));
    const std::string marker = home + '/' + vfd::kMarkerName;
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return complain(kFailed, "Cannot write " + marker + ": " + std::strerror(errno));
    const std::string text = vfd::markerText();
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(marker.c_str());
        return complain(kFailed, "Cannot write " + marker);
    }
    const std::string medium = home + '/' + vfd::kMediumName;
    const std::string image = home + '/' + vfd::kImageName;
    const std::string blank = home + '/' + vfd::kWorkPrefix + "blank.img";
    vfd::Error error;
    const bool blankWritten = vfd::writeImage(blank, vfd::blankDiskette(), error);
    if (!blankWritten || rename(blank.c_str(), image.c_str()) != 0) {
        const int err = errno;
        unlink(blank.c_str());
        unlink(marker.c_str());
        return complain(kFailed,
                        blankWritten ? "Cannot create " + image + ": " + std::strerror(err)
                                     : error.why);
    }
    if (mkdir(medium.c_str(), 0755) != 0) {
        const int err = errno;
        unlink(image.c_str());
        unlink(marker.c_str());
        return complain(kFailed, "Cannot create " + medium + ": " + std::strerror(err));
    }

    const std::string entry = os2host::newDriveMapEntry(letter);
    // symlink() never replaces an entry, so a letter taken meanwhile stays as it is.
    if (symlink(medium.c_str(), entry.c_str()) != 0) {
        const int err = errno;
        rmdir(medium.c_str());
        unlink(image.c_str());
        unlink(marker.c_str());
        return complain(err == EEXIST ? kInUse : kFailed,
                        "Cannot add drive " + name + " to the drive map: " + std::strerror(err));
    }
    say("Drive " + name + " is a virtual floppy drive in " + home + ", with a blank diskette.");
    return kDone;
}

// The letter Pakmule offers when its settings name none: the highest of the unbroken run of
// drives from A: (from the lowest drive present when A: is missing); A: without drives.
char defaultLetter(ULONG present)
{
    if (present == 0)
        return 'A';
    int i = (present & 1u) ? 0 : __builtin_ctz(present);
    while (i + 1 < 26 && (present & (1u << (i + 1))))
        ++i;
    return char('A' + i);
}

int setup()
{
    ULONG current = 0, present = 0;
    DosQueryCurrentDisk(&current, &present);
    ULONG taken = 0;
    for (int i = 0; i < 26; ++i) {
        const char letter = char('A' + i);
        if (os2host::driveMapEntry(letter).empty())
            continue;
        taken |= 1u << i;
        vfd::Drive drive;
        if (vfd::Error error; vfd::openDrive(letter, drive, error)) {
            say("Drive " + vfd::driveName(letter) + " is a virtual floppy drive in " + drive.home
                + "; nothing to set up.");
            return kDone;
        }
    }
    // A free letter that Pakmule then offers by itself; else the first free one.
    char chosen = 0;
    for (int i = 0; i < 26 && !chosen; ++i) {
        if (!(taken & (1u << i)) && defaultLetter(present | (1u << i)) == char('A' + i))
            chosen = char('A' + i);
    }
    bool offered = chosen != 0;
    for (int i = 0; i < 26 && !chosen; ++i) {
        if (!(taken & (1u << i)))
            chosen = char('A' + i);
    }
    if (!chosen)
        return complain(kInUse, "Every drive letter is in use; no virtual floppy drive was added.");
    const std::string dir = hostenv::dataFolder() + "/floppy-" + os2host::asciiLower(chosen);
    if (int rc = create(chosen, dir))
        return rc;
    if (!offered)
        say("Type " + vfd::driveName(chosen) + " into Pakmule's drive field: it offers "
            + vfd::driveName(defaultLetter(present | (1u << (chosen - 'A')))) + " by itself.");
    return kDone;
}

} // namespace

int main(int argc, char **argv)
{
    hostenv::configureHost();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const auto is = [&args](std::string_view word) {
        return os2host::equalsNoCase(std::string_view(args[0]), word);
    };
    if ((is("/ef") || is("/e")) && args.size() == 2)
        return eject(args[1]);
    if (is("/i") && args.size() == 2)
        return insert(args[1]);
    if (is("/status") && args.size() == 2)
        return status(args[1]);
    if (is("/create") && args.size() == 3) {
        const char letter = vfd::parseDrive(args[1]);
        if (!letter)
            return complain(kUsage, "\"" + args[1] + "\" is not a drive letter (like A:).");
        return create(letter, args[2]);
    }
    if (is("/setup") && args.size() == 1)
        return setup();
    if (is("/attach") && args.size() == 3)
        return attach(args[1], args[2]);
    if (is("/detach") && args.size() == 2)
        return detach(args[1]);
    return usage();
}
