// svdc.exe: the control program of Pakmule's virtual floppy drives, drives whose medium is a
// folder that it manages, with the diskette's raw image beside it (see drive/drive.h).
//
//   svdc.exe /ef X:          eject the medium of drive X: (its files and image go)
//   svdc.exe /i X:           insert a blank formatted diskette into drive X:
//   svdc.exe /status X:      tell whether drive X: is managed, holds a medium, and what machine
//                            it is bound to and whether that answers
//   svdc.exe /create X: DIR  make DIR (new or empty) a virtual floppy drive with the letter X:
//   svdc.exe /setup          make sure the drive map has a managed drive; create one if not
//   svdc.exe /attach X: M    make drive X: the floppy drive of the running virtual machine M:
//                            qemu:SOCKET[#DEVICE], qemu:tcp:HOST:PORT[#DEVICE],
//                            libvirt:[URI?]DOMAIN[#TARGET] or vbox:VM[#CONTROLLER], or of a
//                            real diskette drive, device:PATH (machine/machine.h); no other
//                            drive of the map may be bound to that machine drive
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
//   9  the virtual machine bound to the drive cannot be reached, or does not answer within its
//      deadline (10 s for the whole exchange, 20 s for VirtualBox's calls)
//  10  the virtual machine refused the change, or its drive is not as asked after it; a real
//      diskette drive that is not one to write (another size, mounted, in use,
//      write-protected); /attach: also a machine drive that another drive of the map is bound
//      to
#include "companions/listen.h"
#include "companions/report.h"
#include "disk/bootsector.h"
#include "disk/text.h"
#include "drive/drive.h"
#include "drive/files.h"
#include "hostenv/hostenv.h"
#include "machine/binding.h"
#include "machine/machine.h"
#include "platform/os2/asciicase.h"
#include "platform/os2/os2.h"
#include "platform/os2/os2host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using companion::Failure;
using Kind = Failure::Kind;

int exitCode(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return 0;
    case Kind::Usage:
        return 1;
    case Kind::NoDrive:
        return 2;
    case Kind::NotManaged:
        return 3;
    case Kind::HoldsFiles:
        return 5;
    case Kind::InUse:
        return 6;
    case Kind::NoAnswer:
        return 9;
    case Kind::Refused:
        return 10;
    case Kind::Io:
    case Kind::NoSpace:
    case Kind::NoMedium:
    case Kind::Unreadable:
    case Kind::Malformed:
    case Kind::Damaged:
    case Kind::Conflict:
    case Kind::Library:
        return 4;
    }
    return 4;
}

const companion::Voice voice("svdc", exitCode);
// What Pakmule's window learns of a wait for the machine.
companion::WindowNote note;

int usage()
{
    std::fprintf(stderr,
                 "usage: svdc.exe /ef X:          eject the medium of drive X:\n"
                 "       svdc.exe /i X:           insert an empty medium into drive X:\n"
                 "       svdc.exe /status X:      show the state of drive X:\n"
                 "       svdc.exe /create X: DIR  make the new or empty folder DIR drive X:\n"
                 "       svdc.exe /setup          create a drive unless the map has one\n"
                 "       svdc.exe /attach X: qemu:SOCKET[#DEVICE]\n"
                 "       svdc.exe /attach X: qemu:tcp:HOST:PORT[#DEVICE]\n"
                 "       svdc.exe /attach X: libvirt:[URI?]DOMAIN[#TARGET]\n"
                 "       svdc.exe /attach X: vbox:VM[#CONTROLLER]\n"
                 "       svdc.exe /attach X: device:PATH\n"
                 "                                make drive X: a virtual machine's floppy drive\n"
                 "       svdc.exe /detach X:      end that\n");
    return exitCode(Kind::Usage);
}

int notALetter(const std::string &arg)
{
    return voice.complain(Kind::Usage, fat::quoted(arg) + " is not a drive letter (like A:).");
}

// A managed drive, opened and locked.
struct Opened
{
    vfd::Drive drive;
    vfd::DriveLock lock;
    std::string name; // "A:"
    std::unique_ptr<vm::Machine> machine; // the machine it is bound to, when asked for
    vm::Binding kept; // its binding as read
};

// Opens a managed drive and takes its lock; the drive is opened again under the lock, so its
// state is the one the lock protects. With `bound`, also the machine it is bound to, if any.
int openLocked(const std::string &arg, Opened &d, bool bound = false)
{
    const char letter = vfd::parseDrive(arg);
    if (!letter)
        return notALetter(arg);
    Failure failure;
    if (!vfd::openDrive(letter, d.drive, failure) || !d.lock.take(d.drive, failure)
        || !vfd::openDrive(letter, d.drive, failure))
        return voice.complain(failure);
    vfd::removeLeftovers(d.drive);
    d.name = vfd::driveName(letter);
    if (bound && !vm::boundMachine(d.drive, d.machine, failure, &d.kept))
        return voice.complain(failure);
    if (d.machine)
        companion::listen(*d.machine, voice);
    if (d.machine)
        note.watch(*d.machine);
    return 0;
}

int eject(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d, true))
        return rc;
    Failure failure;
    // The machine first: it lets go of the image before the image goes.
    if (d.machine) {
        const bool ejected = d.machine->eject(failure);
        vm::keepFound(d.drive, *d.machine, d.kept);
        if (!ejected)
            return voice.complain(failure.kind, companion::leftAsItWas(failure.why, d.name));
        voice.say(d.machine->loadsOnly() ? "The diskette in " + d.machine->name()
                                  + " was left as it is; only a load writes it."
                                         : "Diskette ejected from " + d.machine->name() + ".");
    }
    struct stat st;
    if (!d.drive.inserted && lstat(d.drive.image.c_str(), &st) != 0) {
        voice.say("Drive " + d.name + " holds no medium.");
        return 0;
    }
    if (!vfd::ejectMedium(d.drive, failure))
        return voice.complain(failure);
    voice.say("Medium ejected from drive " + d.name + ".");
    return 0;
}

int insert(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d, true))
        return rc;
    // The machine is asked at once and its answer read while the blank image is written, but
    // before the drive changes.
    if (d.machine)
        d.machine->reach();
    int unreached = 0;
    const auto reached = [&] {
        vm::MachineDrive held;
        Failure failure;
        if (!d.machine || d.machine->query(held, failure))
            return true;
        unreached = voice.complain(failure.kind, companion::leftAsItWas(failure.why, d.name));
        return false;
    };
    if (d.drive.inserted && !vfd::mediumIsEmpty(d.drive)) {
        if (!reached())
            return unreached;
        return voice.complain(Kind::HoldsFiles,
                              "Drive " + d.name
                                      + " holds a medium with files; eject it first (svdc.exe /ef "
                                      + d.name + ").");
    }
    // An empty medium gets a new blank image too: one left from before may be anything.
    Failure failure;
    if (!vfd::insertMedium(d.drive, failure, reached))
        return unreached != 0 ? unreached : voice.complain(failure);
    voice.say("Blank diskette inserted into drive " + d.name + " (its image: " + d.drive.image
              + ").");
    if (d.machine && d.machine->loadsOnly()) {
        voice.say("The diskette in " + d.machine->name()
                  + " was left as it is; only a load writes it.");
    } else if (d.machine) {
        const bool inserted = d.machine->insert(d.drive.image, failure);
        vm::keepFound(d.drive, *d.machine, d.kept);
        if (!inserted)
            return voice.complain(failure.kind,
                                  failure.why + " Drive " + d.name + " holds a blank diskette.");
        voice.say("The blank diskette is in " + d.machine->name() + ".");
    }
    return 0;
}

// The size of the drive's diskette, 1.44 MB when it holds none (the blank that /i inserts).
uint64_t disketteBytes(const vfd::Drive &drive)
{
    struct stat st;
    return stat(drive.image.c_str(), &st) == 0 ? uint64_t(st.st_size) : 1474560;
}

void warnOfDrive(vm::Machine &machine, const vfd::Drive &drive)
{
    const std::string warning = machine.driveWarning(disketteBytes(drive));
    if (!warning.empty())
        voice.warn("Warning: " + machine.name() + ": " + warning + ".");
}

int status(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d, true))
        return rc;
    if (!d.drive.inserted)
        voice.say("Drive " + d.name + " is a virtual floppy drive in " + d.drive.home
                  + "; it holds no medium.");
    else
        voice.say("Drive " + d.name + " is a virtual floppy drive in " + d.drive.home
                  + "; its medium is "
                  + (vfd::mediumIsEmpty(d.drive) ? "empty" : "in " + d.drive.medium)
                  + ", its image " + d.drive.image + ".");
    if (!d.machine) {
        voice.say("It is bound to no virtual machine.");
        return 0;
    }
    voice.say("It is bound to " + d.machine->binding() + ".");
    vm::MachineDrive held;
    Failure failure;
    if (!d.machine->query(held, failure))
        return voice.complain(failure);
    // The file itself, not its name: every diskette of the drive has had that name.
    std::string whose = ".";
    if (held.inserted && held.image == d.drive.image) {
        switch (d.machine->holds(d.drive.image)) {
        case vm::Machine::Held::Same:
            whose = ", this drive's diskette.";
            break;
        case vm::Machine::Held::Other:
            whose = ", an older diskette of this drive, not the one the drive holds now (the "
                    "machine did not take that one; svdc.exe /attach "
                    + d.name + " " + d.machine->binding() + " gives it).";
            break;
        case vm::Machine::Held::Unknown:
            whose = ", by its name this drive's diskette (whether it is the very file cannot be "
                    "seen from here).";
            break;
        }
    }
    // A real diskette is not read here: what is on it is what the last load wrote and verified,
    // unless someone has written it since.
    if (d.machine->loadsOnly())
        whose = "; what is on it is not read here (each load writes this drive's diskette onto "
                "it and reads it back).";
    voice.say("The machine answers; " + vm::describe(held) + whose);
    warnOfDrive(*d.machine, d.drive);
    vm::keepFound(d.drive, *d.machine, d.kept);
    return 0;
}

// A drive of the map, other than the one being bound, that is bound to a machine: the machine
// drive it is bound to, as its machine tells it now, else as kept when it was last reached.
struct OtherBinding
{
    std::string name; // "B:"
    std::string machine; // its binding's text
    std::string identity;
};

std::vector<OtherBinding> otherBindings(const vfd::Drive &self)
{
    std::vector<OtherBinding> others;
    for (int i = 0; i < 26; ++i) {
        const char letter = char('A' + i);
        if (letter == self.letter || os2host::driveMapEntry(letter).empty())
            continue;
        vfd::Drive drive;
        vm::Binding kept;
        Failure ignored;
        // Two letters of one drive are one drive.
        if (!vfd::openDrive(letter, drive, ignored) || drive.home == self.home
            || !vm::readBinding(drive, kept, ignored) || kept.machine.empty())
            continue;
        OtherBinding other {vfd::driveName(letter), kept.machine, kept.identity};
        if (std::unique_ptr<vm::Machine> machine = vm::makeMachine(kept.machine, ignored)) {
            machine->recall(kept.found, kept.identity);
            vm::MachineDrive held;
            if (machine->query(held, ignored) && !machine->identity().empty())
                other.identity = machine->identity();
        }
        others.push_back(other);
    }
    return others;
}

// The drive was bound before, by another text: where that names another machine drive than
// `identity`, the one it is bound to now, that machine lets go of this drive's diskette, where
// it answers.
void replaced(const vm::Binding &old, const std::string &identity, const Opened &d)
{
    Failure failure;
    std::unique_ptr<vm::Machine> previous = vm::makeMachine(old.machine, failure);
    if (!previous)
        return;
    previous->recall(old.found, old.identity);
    const std::string was = "The binding to " + old.machine + " was replaced";
    vm::MachineDrive held;
    const bool answers = previous->query(held, failure);
    if (answers && !identity.empty() && previous->identity() == identity)
        return;
    if (!answers) {
        voice.warn(was + "; that machine may still hold a diskette of this drive: " + failure.why);
        return;
    }
    // A real diskette is the user's, and what the user put in there since is not this drive's
    // to take out.
    if (previous->loadsOnly()) {
        voice.say(was + "; the diskette in " + previous->name() + " was left as it is.");
        return;
    }
    if (!held.inserted || held.image != d.drive.image) {
        voice.say(was + "; " + vm::describe(held) + ".");
        return;
    }
    if (!previous->eject(failure)) {
        voice.warn(was + "; " + failure.why);
        return;
    }
    voice.say(was + "; the diskette of drive " + d.name + " was ejected from its drive " + held.name
              + ".");
}

int attach(const std::string &arg, const std::string &binding)
{
    Failure failure;
    std::unique_ptr<vm::Machine> machine = vm::makeMachine(binding, failure);
    if (!machine)
        return voice.complain(failure);
    companion::listen(*machine, voice);
    Opened d;
    if (int rc = openLocked(arg, d))
        return rc;
    vm::Binding old;
    Failure unread;
    vm::readBinding(d.drive, old, unread);
    const std::string notBound = " Drive " + d.name + " was not bound.";
    // Asked before this machine is reached: one of them may be reached through its socket.
    const std::vector<OtherBinding> others = otherBindings(d.drive);
    vm::MachineDrive held;
    if (!machine->query(held, failure))
        return voice.complain(failure.kind, failure.why + notBound);
    const std::string identity = machine->identity();
    for (const OtherBinding &other : others) {
        if ((!identity.empty() && other.identity == identity)
            || other.machine == machine->binding())
            return voice.complain(Kind::Refused,
                                  "The drive " + held.name + " of " + machine->name()
                                          + " is the floppy drive of drive " + other.name
                                          + " already (" + other.machine
                                          + "), and a machine's drive serves one drive: end that "
                                            "binding first (svdc.exe /detach "
                                          + other.name + ")." + notBound);
    }
    // From the start the machine's drive holds what this drive holds; a real diskette is only
    // checked (above), and gets the next diskette loaded.
    struct stat st;
    const bool hasImage = lstat(d.drive.image.c_str(), &st) == 0;
    const bool same = machine->loadsOnly() ? true
            : hasImage                     ? machine->insert(d.drive.image, failure)
                                           : machine->eject(failure);
    if (!same)
        return voice.complain(failure.kind, failure.why + notBound);
    if (!vm::writeBinding(d.drive, {machine->binding(), machine->found(), machine->identity()},
                          failure))
        return voice.complain(failure);
    machine->query(held, failure);
    voice.say("Drive " + d.name + " is now the floppy drive of " + machine->name() + "; "
              + vm::describe(held) + ".");
    warnOfDrive(*machine, d.drive);
    // Bound before by another text: the machine's socket is let go first, as the old
    // binding may reach it through that.
    const bool rebound = !old.machine.empty() && old.machine != machine->binding();
    const std::string now = machine->identity();
    machine.reset();
    if (rebound)
        replaced(old, now, d);
    return 0;
}

int detach(const std::string &arg)
{
    Opened d;
    if (int rc = openLocked(arg, d))
        return rc;
    vm::Binding binding;
    Failure failure;
    // A binding that cannot be read is ended all the same.
    vm::readBinding(d.drive, binding, failure);
    struct stat st;
    if (binding.machine.empty()
        && lstat((d.drive.home + '/' + vfd::kBindingName).c_str(), &st) != 0) {
        voice.say("Drive " + d.name + " is bound to no virtual machine.");
        return 0;
    }
    if (!vm::writeBinding(d.drive, {}, failure))
        return voice.complain(failure);
    voice.say("Drive " + d.name + " is no longer bound to "
              + (binding.machine.empty() ? "a machine" : binding.machine)
              + "; the machine was left as it is.");
    return 0;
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

// A file operation that failed with errno as it is now.
int failedCall(const std::string &what)
{
    Failure failure;
    dsk::failCall(failure, what, errno);
    return voice.complain(failure);
}

int create(char letter, const std::string &dirArg)
{
    const std::string name = vfd::driveName(letter);
    const std::string mapDir = os2host::driveMapDir();
    const std::string existing = os2host::driveMapEntry(letter);
    if (!existing.empty()) {
        vfd::Drive drive;
        Failure ignored;
        char *real = realpath(dirArg.c_str(), nullptr);
        const std::string wanted = real ? real : "";
        std::free(real);
        if (vfd::openDrive(letter, drive, ignored) && drive.home == wanted) {
            voice.say("Drive " + name + " is already a virtual floppy drive in " + drive.home
                      + ".");
            return 0;
        }
        return voice.complain(Kind::InUse,
                              "The drive map already has drive " + name + " (" + existing
                                      + "); it was left as it is.");
    }

    const std::string dir = vfd::absolutePath(dirArg);
    if (dir.empty())
        return voice.complain(Kind::Io, "Cannot tell the current directory.");
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return voice.complain(Kind::InUse,
                                  dir + " exists and is not a folder; choose a new folder.");
        const std::string marker = dir + '/' + vfd::kMarkerName;
        if (lstat(marker.c_str(), &st) == 0)
            return voice.complain(Kind::InUse,
                                  dir + " is already the folder of a virtual floppy drive.");
        if (!vfd::isEmptyFolder(dir))
            return voice.complain(Kind::InUse,
                                  dir + " is not empty; choose a new or empty folder.");
    } else if (!makePath(dir)) {
        return failedCall("Cannot create " + dir);
    }
    char *realDir = realpath(dir.c_str(), nullptr);
    if (!realDir)
        return failedCall("Cannot find " + dir);
    const std::string home(realDir);
    std::free(realDir);

    if (!makePath(mapDir))
        return failedCall("Cannot create the drive map " + mapDir);
    const std::string marker = home + '/' + vfd::kMarkerName;
    Failure failure;
    if (!vfd::writeNewFile(marker, vfd::markerText(), 0644, "Cannot write " + marker, failure))
        return voice.complain(failure);
    const std::string medium = home + '/' + vfd::kMediumName;
    const std::string image = home + '/' + vfd::kImageName;
    const std::string blank = home + '/' + vfd::kWorkPrefix + "blank.img";
    const std::vector<uint8_t> disk = dsk::blankDiskette();
    if (!vfd::writeImage(blank, disk, disk.size(), failure)) {
        unlink(marker.c_str());
        return voice.complain(failure);
    }
    if (rename(blank.c_str(), image.c_str()) != 0) {
        const int err = errno;
        unlink(blank.c_str());
        unlink(marker.c_str());
        dsk::failCall(failure, "Cannot create " + image, err);
        return voice.complain(failure);
    }
    if (mkdir(medium.c_str(), 0755) != 0) {
        const int err = errno;
        unlink(image.c_str());
        unlink(marker.c_str());
        dsk::failCall(failure, "Cannot create " + medium, err);
        return voice.complain(failure);
    }

    const std::string entry = os2host::newDriveMapEntry(letter);
    // symlink() never replaces an entry, so a letter taken meanwhile stays as it is.
    if (symlink(medium.c_str(), entry.c_str()) != 0) {
        const int err = errno;
        rmdir(medium.c_str());
        unlink(image.c_str());
        unlink(marker.c_str());
        dsk::failCall(failure, "Cannot add drive " + name + " to the drive map", err);
        if (err == EEXIST)
            failure.kind = Kind::InUse;
        return voice.complain(failure);
    }
    voice.say("Drive " + name + " is a virtual floppy drive in " + home
              + ", with a blank diskette.");
    return 0;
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
        if (Failure ignored; vfd::openDrive(letter, drive, ignored)) {
            voice.say("Drive " + vfd::driveName(letter) + " is a virtual floppy drive in "
                      + drive.home + "; nothing to set up.");
            return 0;
        }
    }
    // A free letter that Pakmule then offers by itself; else the first free one.
    char chosen = 0;
    for (int i = 0; i < 26 && !chosen; ++i) {
        if (!(taken & (1u << i))
            && hostenv::defaultDriveLetter(present | (1u << i)) == char('A' + i))
            chosen = char('A' + i);
    }
    bool offered = chosen != 0;
    for (int i = 0; i < 26 && !chosen; ++i) {
        if (!(taken & (1u << i)))
            chosen = char('A' + i);
    }
    if (!chosen)
        return voice.complain(Kind::InUse,
                              "Every drive letter is in use; no virtual floppy drive was added.");
    const std::string dir = hostenv::dataFolder() + "/floppy-" + os2host::asciiLower(chosen);
    if (int rc = create(chosen, dir))
        return rc;
    if (!offered)
        voice.say("Type " + vfd::driveName(chosen) + " into Pakmule's drive field: it offers "
                  + vfd::driveName(hostenv::defaultDriveLetter(present | (1u << (chosen - 'A'))))
                  + " by itself.");
    return 0;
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
            return notALetter(args[1]);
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
