// loaddskf.exe: writes the files of a diskette image onto the medium of a virtual floppy drive
// that svdc.exe manages.
//
//   loaddskf.exe IMAGE X: [/y] [/q] [/f]
//
// IMAGE is a raw FAT diskette image or an image in the loader's format: plain (AA 59), old
// (AA 58) or compressed (AA 5A). Switches may be joined ("/y/q") and follow the drive.
//   /y  replace the files of a medium that is not empty without asking
//   /q  quiet: no progress lines, only errors
//   /f  format the medium first: always so here, as the medium is replaced whole
// An image name with blanks that reaches the program split into several arguments is joined
// again with single blanks; when no file has that name, each of those blanks may stand for a
// run of blanks and tabs, and the one file that matches so is loaded. The diskette's short
// names and the image's comment are read in code page 850, or in the one that the environment
// variable PAKMULE_CODEPAGE names ("437", "cp852", ...).
//
// The medium ends up holding exactly the files of the image, or, on any failure, what it held
// before. The image is checked whole before the drive is touched: its checksum, and its file
// system (every file's clusters, every name, no folder inside itself). Then the files are
// written into a work folder beside the medium, with the diskette's sector-exact raw image
// (padded to the size its boot sector gives), and both are moved into place only when all of
// them are there. Files named *.exe and *.com are made executable, so that Pakmule can start
// service.exe from the drive.
//
// Exit codes:
//   0  the image was written
//   1  wrong command line, or PAKMULE_CODEPAGE names no code page of this system
//   2  the image file cannot be read
//   3  the image is malformed, truncated, larger than any diskette, or not a FAT diskette, or
//      a file of it cannot be copied whole (a damaged file system, a name that cannot be a
//      file of its own or is too long for this system)
//   4  the image's data is damaged: it does not match its checksum, or its compressed data
//      cannot be read
//   5  the drive is missing, not managed by svdc.exe, or holds no medium; nothing changed
//   6  not enough space on the disk that holds the drive
//   7  writing failed otherwise (a file operation failing; a real diskette that does not
//      verify)
//   8  the medium holds files, and replacing them was not confirmed (see /y)
//   9  the virtual machine bound to the drive cannot be reached, or does not answer within its
//      deadline (10 s for the whole exchange, 20 s for VirtualBox's calls; a real diskette
//      drive: 10 s for each step); the message says whether the drive was changed: only when
//      the machine stopped answering in between
//  10  the virtual machine refused the diskette: no such drive, a refused change, or its drive
//      not as asked afterwards; the message says what the machine's drive holds now
//
// A drive bound to a virtual machine (svdc.exe /attach) gets the new diskette into the
// machine's drive too: the machine is reached before the drive is changed, and after the
// drive holds the new diskette its image goes into the machine, checked against what the
// machine then reports.
#include "companions/listen.h"
#include "companions/report.h"
#include "disk/copy.h"
#include "disk/inspect.h"
#include "disk/text.h"
#include "drive/drive.h"
#include "hostenv/hostenv.h"
#include "machine/binding.h"
#include "machine/machine.h"
#include "platform/os2/asciicase.h"
#include "platform/os2/os2host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
    case Kind::NoDrive:
    case Kind::NotManaged:
    case Kind::NoMedium:
        return 5;
    case Kind::HoldsFiles:
        return 8;
    case Kind::NoAnswer:
        return 9;
    case Kind::Refused:
        return 10;
    default:
        return companion::imageExitCode(kind);
    }
}

companion::Voice voice("loaddskf", exitCode);
// What Pakmule's window learns beyond the exit code: a wait for the machine, and which machine
// has the diskette.
companion::WindowNote note;

int usage()
{
    std::fprintf(stderr, "usage: loaddskf.exe IMAGE X: [/y] [/q] [/f]\n");
    return exitCode(Kind::Usage);
}

// "/y", "/q/y", "/Y/Q/F": switches only, each a slash and one letter.
bool isSwitchGroup(const std::string &arg)
{
    if (arg.size() < 2 || arg.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < arg.size(); i += 2) {
        const char c = arg[i + 1];
        if (arg[i] != '/' || !os2host::isAsciiLetter(c))
            return false;
    }
    return true;
}

struct Options
{
    std::string image;
    std::string drive;
    bool yes = false;
    // The image name's pieces as they came, split at blanks; joined, they are `image`.
    std::vector<std::string> pieces;
};

bool parse(const std::vector<std::string> &args, Options &o, std::string &why)
{
    size_t end = args.size();
    while (end > 0 && isSwitchGroup(args[end - 1])) {
        const std::string &group = args[--end];
        for (size_t i = 1; i < group.size(); i += 2) {
            switch (os2host::asciiLower(group[i])) {
            case 'y':
                o.yes = true;
                break;
            case 'q':
                voice.setQuiet(true);
                break;
            case 'f':
                break;
            default:
                why = std::string("unknown switch /") + group[i];
                return false;
            }
        }
    }
    if (end < 2) {
        why = "an image and a drive are needed";
        return false;
    }
    o.drive = args[end - 1];
    o.pieces.assign(args.begin(), args.begin() + long(end - 1));
    for (size_t i = 0; i < o.pieces.size(); ++i)
        o.image += (i ? " " : "") + o.pieces[i];
    return true;
}

std::string hostImagePath(const std::string &image)
{
    // An OS/2 name ("D:\FIXES\X.1DK") goes through the drive map, as Pakmule's own names do.
    if (image.size() >= 2 && image[1] == ':' && vfd::parseDrive(image.substr(0, 2))) {
        std::string host;
        if (os2host::resolveDrivePath(image, host) == NO_ERROR)
            return host;
    }
    return image;
}

bool confirmed(const vfd::Drive &drive, const std::string &image)
{
    std::fprintf(stderr,
                 "loaddskf: Drive %s holds files; they are replaced by those of %s. "
                 "Continue (Y/N)? ",
                 vfd::driveName(drive.letter).c_str(), image.c_str());
    std::fflush(stderr);
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "\n");
        return false;
    }
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    return os2host::asciiLower(line[0]) == 'y';
}

// What is wrong with an image, in words for the user.
std::string problem(const dsk::Inspected &read, const std::string &image)
{
    const std::string &why = read.failure.why;
    if (read.failedAt == dsk::Inspected::Step::List)
        return image + " cannot be loaded whole: " + why + ".";
    if (read.failure.kind == Kind::Unreadable)
        return "Cannot read the image " + image + ": " + why + ".";
    if (read.failure.kind == Kind::Damaged)
        return image + " is damaged: " + why + ".";
    return image + " is not a usable diskette image: " + why + ".";
}

int load(const Options &o)
{
    const char letter = vfd::parseDrive(o.drive);
    if (!letter)
        return voice.complain(Kind::Usage,
                              fat::quoted(o.drive) + " is not a drive letter (like A:).");
    const std::string name = vfd::driveName(letter);

    fat::CodePage codePage;
    std::string why;
    if (!codePage.openChosen(why))
        return voice.complain(Kind::Usage, std::string(fat::kCodePageVariable) + ": " + why + ".");

    // The drive is opened and locked, and the machine it is bound to asked, before the image is
    // read, so that the machine answers while the image is decoded; what fails is told in the
    // same order as ever, after what is wrong with the image. Whatever keeps the drive from
    // being opened makes it no usable drive.
    vfd::Drive drive;
    vfd::DriveLock lock;
    Failure unopened;
    if (!vfd::openDrive(letter, drive, unopened)
        || (lock.take(drive, unopened) && !vfd::openDrive(letter, drive, unopened)))
        unopened.kind = Kind::NoDrive;
    std::unique_ptr<vm::Machine> machine;
    vm::Binding kept;
    Failure unbound;
    bool bindingRead = false;
    const auto readBinding = [&] {
        bindingRead = true;
        if (vm::boundMachine(drive, machine, unbound, &kept) && machine) {
            companion::listen(*machine, voice);
            note.watch(*machine);
            machine->reach();
        }
    };
    // A failure of the machine's is told as the machine's, whatever else it left behind.
    const auto machineFailed = [&](const Failure &failure, const std::string &said) {
        note.machine(machine->name());
        return voice.complain(failure.kind, said);
    };
    if (!unopened.failed()) {
        vfd::removeLeftovers(drive);
        // Not before a question to the user: the machine's socket takes one client at a time.
        if (o.yes || !drive.inserted || vfd::mediumIsEmpty(drive))
            readBinding();
    }

    std::string path = hostImagePath(o.image);
    struct stat st;
    if (o.pieces.size() > 1 && stat(path.c_str(), &st) != 0
        && (errno == ENOENT || errno == ENOTDIR)) {
        // The command line may have cut a run of blanks or tabs in the name down to one.
        const std::vector<std::string> found = os2host::pathsWithGaps(o.pieces);
        if (found.size() != 1)
            return voice.complain(
                    Kind::Unreadable,
                    "Cannot read the image " + fat::quoted(o.image) + ": no such file. "
                            + (found.empty() ? std::string()
                                             : "More than one file matches it with "
                                               "other blanks. ")
                            + "Its path may hold blanks or tabs (two in a row, or a "
                              "tab) that the command line cannot carry: rename the "
                              "folder or file so that no two blanks follow each other.");
        path = found.front();
    }
    const std::string image = fat::quoted(path == hostImagePath(o.image) ? o.image : path);

    const dsk::Inspected read = dsk::inspect(path, &codePage);
    if (!read.good())
        return voice.complain(read.failure.kind, problem(read, image));
    const dsk::Decoded &decoded = read.decoded;

    if (unopened.failed())
        return voice.complain(unopened);
    if (!drive.inserted) {
        // A drive bound to a machine is left without a medium when the machine stopped the
        // insert before: that is what there is to tell.
        vm::MachineDrive held;
        Failure failure;
        if (machine && !machine->query(held, failure))
            return machineFailed(failure, failure.why + " Drive " + name + " holds no medium.");
        return voice.complain(Kind::NoMedium,
                              "Drive " + name + " holds no medium; insert one with svdc.exe /i "
                                      + name + ".");
    }
    if (!o.yes && !vfd::mediumIsEmpty(drive) && !confirmed(drive, image))
        return voice.complain(Kind::HoldsFiles,
                              companion::leftAsItWas("Not confirmed", name,
                                                     "use /y to replace its files without asking"));

    if (!bindingRead)
        readBinding();
    if (unbound.failed())
        return voice.complain(unbound.kind, companion::leftAsItWas(unbound.why, name));

    if (!decoded.comment.empty())
        voice.say(image + ": " + fat::commentText(decoded.comment, codePage));

    vfd::WorkFolder work;
    Failure failure;
    if (!vfd::makeWorkFolder(drive, work.path, failure))
        return voice.complain(failure);
    const std::string fresh = work.path + "/new";
    if (mkdir(fresh.c_str(), 0755) != 0) {
        dsk::failCall(failure, "Cannot make a work folder in " + drive.home, errno);
        return voice.complain(failure);
    }
    const int freshFd = open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (freshFd < 0) {
        dsk::failCall(failure, "Cannot open the work folder " + fresh, errno);
        return voice.complain(failure);
    }
    // The same diskette as one raw image beside the files, for virtual machines, written
    // while the files are.
    const std::string freshImage = work.path + "/new.img";
    Failure copyFailure, imageFailure;
    bool copied = false;
    const bool written = vfd::writeFilesAndImage(
            [&] { return copied = fat::copyOut(read.listing, decoded.disk, freshFd, copyFailure); },
            freshImage, decoded.disk, decoded.rawImageBytes(), imageFailure);
    close(freshFd);
    if (!copied) {
        const std::string what = copyFailure.kind == Kind::NoSpace
                ? "Not enough space for the files of " + image + " in " + drive.home
                : "Copying the files of " + image + " failed";
        return voice.complain(copyFailure.kind,
                              companion::leftAsItWas(what, name, copyFailure.why));
    }
    if (!written)
        return voice.complain(imageFailure.kind, companion::leftAsItWas(imageFailure.why, name));
    vm::MachineDrive held;
    if (machine && !machine->query(held, failure))
        return machineFailed(failure, companion::leftAsItWas(failure.why, name));
    if (!vfd::replaceMedium(drive, work.path, fresh, freshImage, failure))
        return voice.complain(failure.kind, companion::leftAsItWas(failure.why, name));
    const size_t files = read.listing.files;
    voice.say(std::to_string(files) + (files == 1 ? " file" : " files") + " of " + image
              + " written to drive " + name + ".");
    if (machine) {
        // The old diskette's files go while the machine takes the new one.
        const auto clear = [&work] {
            Failure ignored;
            vfd::removeTree(work.path, ignored);
            work.path.clear();
        };
        const bool inserted = machine->insert(drive.image, failure, clear);
        vm::keepFound(drive, *machine, kept);
        if (!inserted)
            return machineFailed(failure,
                                 failure.why + " Drive " + name + " holds the diskette " + image
                                         + (machine->loadsOnly()
                                                    ? "; put in another diskette and run the "
                                                      "load again."
                                                    : "; run the load again once the machine "
                                                      "takes it."));
        note.machine(machine->name(), held.guest, machine->loadsOnly());
        voice.say("The diskette is in " + machine->name() + ".");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    hostenv::configureHost();
    Options options;
    std::string why;
    if (!parse(std::vector<std::string>(argv + 1, argv + argc), options, why)) {
        voice.complain(Kind::Usage, why + ".");
        return usage();
    }
    return load(options);
}
