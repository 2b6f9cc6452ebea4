// dskset: a whole FixPack set at once, each diskette read as loaddskf.exe reads it (the same
// dsk::inspect(), the same code page).
//
//   dskset [/q] check IMAGE|FOLDER...           what each image is, and whether it is good
//   dskset [/q] raw OUTDIR IMAGE|FOLDER...      each image as OUTDIR/<name>.img, a raw image
//                                               padded to the whole diskette
//   dskset [/q] unpack OUTDIR IMAGE|FOLDER...   the files of every diskette in one folder tree
//
// A FOLDER stands for its images: its files named like *.?DK (as OS/2 matches a wildcard, in any
// letter case, as the drive compares names; no hidden file), in the order of their names. Each
// image gets a progress line on stderr; /q leaves them out.
//
// unpack checks every image first and writes nothing unless all of them are good and no two
// diskettes hold one name (compared as the drive compares names, without regard to letter
// case) with other contents; the same file on two diskettes is written once. The tree is
// written beside OUTDIR and put in place in one step, so OUTDIR (new or empty) ends up holding
// every file whole, or stays as it was. raw writes each good image in one step too, and skips
// the bad ones.
//
// Exit codes: 0 every image good (and written); 1 wrong command line, or PAKMULE_CODEPAGE names
// no code page, or OUTDIR is not new or empty; 2, 3, 4 as loaddskf.exe's, of the first bad
// image (2 cannot be read, 3 not a usable diskette image, 4 damaged); 5 two diskettes hold one
// name with other contents; 6 not enough space; 7 writing failed otherwise.
#include "companions/report.h"
#include "disk/copy.h"
#include "disk/inspect.h"
#include "disk/text.h"
#include "drive/files.h"
#include "platform/os2/asciicase.h"
#include "platform/os2/fdio.h"
#include "platform/os2/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using companion::Failure;
using Kind = Failure::Kind;

int exitCode(Kind kind)
{
    return kind == Kind::Conflict ? 5 : companion::imageExitCode(kind);
}

companion::Voice voice("dskset", exitCode);

int usage()
{
    std::fprintf(stderr,
                 "usage: dskset [/q] check IMAGE|FOLDER...\n"
                 "       dskset [/q] raw OUTDIR IMAGE|FOLDER...\n"
                 "       dskset [/q] unpack OUTDIR IMAGE|FOLDER...\n");
    return exitCode(Kind::Usage);
}

void progress(size_t index, size_t count, const std::string &what, const std::string &name)
{
    if (voice.quiet())
        return;
    std::fprintf(stderr, "dskset: [%zu/%zu] %s %s\n", index + 1, count, what.c_str(),
                 fat::quoted(name).c_str());
    std::fflush(stderr);
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 1474560 -> "1,474,560"
std::string grouped(size_t n)
{
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// "XR_M015.1DK"; names that begin with a dot are hidden.
bool isImageName(const std::string &name)
{
    return !name.empty() && name[0] != '.' && os2internal::wildMatch("*.?DK", name);
}

// The images the arguments name, folders replaced by their images. False, with why set, for
// an argument that is neither.
bool expand(const std::vector<std::string> &args, std::vector<std::string> &images,
            std::string &why)
{
    for (const std::string &arg : args) {
        struct stat st;
        if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            DIR *dir = opendir(arg.c_str());
            if (!dir) {
                why = "Cannot read the folder " + fat::quoted(arg) + ": " + std::strerror(errno);
                return false;
            }
            std::vector<std::string> names;
            while (const dirent *e = readdir(dir)) {
                if (isImageName(e->d_name))
                    names.emplace_back(e->d_name);
            }
            closedir(dir);
            if (names.empty()) {
                why = "The folder " + fat::quoted(arg) + " holds no image named like *.?DK";
                return false;
            }
            std::sort(names.begin(), names.end());
            for (const std::string &name : names)
                images.push_back(arg + (arg.back() == '/' ? "" : "/") + name);
        } else {
            images.push_back(arg);
        }
    }
    return true;
}

struct Image
{
    std::string path;
    dsk::Inspected read;
};

Image inspect(const std::string &path, const fat::CodePage &codePage)
{
    return Image {path, dsk::inspect(path, &codePage)};
}

// What is wrong with an image, in words for the user.
std::string problem(const Image &image)
{
    const dsk::Inspected &read = image.read;
    if (read.failedAt == dsk::Inspected::Step::List)
        return "it cannot be loaded whole: " + read.failure.why;
    if (read.failure.kind == Kind::Unreadable)
        return "cannot be read: " + read.failure.why;
    return read.failure.why;
}

std::string verdict(const Image &image)
{
    switch (image.read.failure.kind) {
    case Kind::None:
        return "good";
    case Kind::Unreadable:
        return "BAD (cannot be read)";
    case Kind::Damaged:
        return "BAD (damaged)";
    default:
        return "BAD (not a usable diskette image)";
    }
}

std::string formText(dsk::Form form)
{
    switch (form) {
    case dsk::Form::Raw:
        return "raw diskette image";
    case dsk::Form::Old:
        return "old (AA 58)";
    case dsk::Form::Plain:
        return "plain (AA 59)";
    case dsk::Form::Compressed:
        return "compressed (AA 5A)";
    }
    return {};
}

void printReport(const Image &image, const fat::CodePage &codePage)
{
    const dsk::Inspected &read = image.read;
    const dsk::Decoded &d = read.decoded;
    std::printf("%s: %s\n", image.path.c_str(), verdict(image).c_str());
    if (!read.good())
        std::printf("  problem:   %s\n", problem(image).c_str());
    if (read.failure.kind == Kind::Unreadable
        || (d.failure.kind == Kind::Malformed && d.disk.empty())) {
        std::fflush(stdout);
        return;
    }
    std::printf("  form:      %s\n", formText(d.form).c_str());
    std::string sum;
    if (d.form == dsk::Form::Raw)
        sum = "none (a raw image has none)";
    else if (!d.checksumChecked)
        sum = "none (the header's field is 0)";
    else if (d.checksum == d.sum)
        sum = "good (" + hex(d.checksum) + ")";
    else
        sum = "BAD (the header gives " + hex(d.checksum) + ", the data sums to " + hex(d.sum) + ")";
    std::printf("  checksum:  %s\n", sum.c_str());
    const dsk::Geometry &g = d.geometry;
    if (d.diskBytes > 0)
        std::printf("  geometry:  %u cylinders, %u heads, %u sectors per track, %u bytes per "
                    "sector: %s bytes\n",
                    g.cylinders, g.heads, g.sectorsPerTrack, g.bytesPerSector,
                    grouped(d.diskBytes).c_str());
    else
        std::printf("  geometry:  unknown (its boot sector gives none)\n");
    if (d.trailing > 0)
        std::printf("  padding:   %s bytes after the image's data\n", grouped(d.trailing).c_str());
    if (read.good()) {
        std::printf("  label:     %s\n",
                    read.listing.label.empty() ? "none" : fat::quoted(read.listing.label).c_str());
    }
    if (d.form != dsk::Form::Raw) {
        std::string comment = fat::commentText(d.comment, codePage);
        while (!comment.empty() && comment.back() == '\n')
            comment.pop_back();
        // Its further lines under its first.
        const std::string indent(13, ' ');
        for (size_t at = 0; (at = comment.find('\n', at)) != std::string::npos;
             at += indent.size() + 1)
            comment.insert(at + 1, indent);
        std::printf("  comment:   %s\n", comment.empty() ? "none" : comment.c_str());
    }
    if (read.good())
        std::printf("  files:     %zu\n", read.listing.files);
    std::fflush(stdout);
}

int check(const std::vector<std::string> &images, const fat::CodePage &codePage)
{
    Kind first = Kind::None;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "checking", baseName(images[i]));
        const Image image = inspect(images[i], codePage);
        printReport(image, codePage);
        if (first == Kind::None)
            first = image.read.failure.kind;
    }
    return exitCode(first);
}

// Writes a file beside its place and renames it there, so it is never seen half written.
bool writeInOneStep(const std::string &path, const std::vector<uint8_t> &data, Failure &failure)
{
    std::string temp = path + ".part-XXXXXX";
    const int fd = mkstemp(temp.data());
    bool ok = fd >= 0 && os2host::writeAll(fd, data.data(), data.size()) && fsync(fd) == 0
            && fchmod(fd, 0644) == 0;
    int err = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (fd >= 0)
            unlink(temp.c_str());
        dsk::failCall(failure, "Cannot write " + fat::quoted(path), err);
    }
    return ok;
}

int writeRaw(const std::string &outDir, const std::vector<std::string> &images,
             const fat::CodePage &codePage)
{
    if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        Failure failure;
        dsk::failCall(failure, "Cannot make the folder " + fat::quoted(outDir), errno);
        return voice.complain(failure.kind, failure.why);
    }
    Kind first = Kind::None;
    size_t written = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "converting", baseName(images[i]));
        Image image = inspect(images[i], codePage);
        dsk::Inspected &read = image.read;
        if (read.good() && read.decoded.diskBytes == 0) {
            dsk::fail(read.failure, Kind::Malformed,
                      "its boot sector gives no diskette geometry to pad it to");
            read.failedAt = dsk::Inspected::Step::Decode;
        }
        if (!read.good()) {
            voice.complain(read.failure.kind,
                           fat::quoted(images[i]) + " is skipped: " + problem(image) + ".");
            if (first == Kind::None)
                first = read.failure.kind;
            continue;
        }
        std::vector<uint8_t> &disk = read.decoded.disk;
        disk.resize(read.decoded.diskBytes, 0);
        const std::string target = outDir + "/" + baseName(images[i]) + ".img";
        Failure failure;
        if (!writeInOneStep(target, disk, failure))
            return voice.complain(failure.kind, failure.why + ".");
        ++written;
    }
    if (!voice.quiet())
        std::fprintf(stderr, "dskset: %zu of %zu images written to %s.\n", written, images.size(),
                     fat::quoted(outDir).c_str());
    return exitCode(first);
}

// Where the files of several diskettes go in one tree: for each diskette, which of its files
// another diskette already brought (the same bytes), and its folders named as the first
// diskette that has them names them, so that they merge.
struct Plan
{
    std::vector<std::vector<bool>> skip;
    size_t files = 0; // written
    size_t shared = 0; // the same on more than one diskette
};

bool plan(std::vector<Image> &set, Plan &out, std::vector<std::string> &conflicts)
{
    struct Seen
    {
        size_t image;
        size_t node;
    };
    std::map<std::string, Seen> seen; // by the folded path
    for (size_t i = 0; i < set.size(); ++i) {
        fat::Listing &l = set[i].read.listing;
        out.skip.emplace_back(l.nodes.size(), false);
        std::vector<std::string> keys(l.nodes.size());
        for (size_t k = 1; k < l.nodes.size(); ++k) {
            fat::Node &n = l.nodes[k];
            const std::string key = keys[n.parent] + "/" + os2host::caseKey(n.name);
            keys[k] = key;
            const auto [it, fresh] = seen.emplace(key, Seen {i, k});
            if (fresh) {
                out.files += n.folder ? 0 : 1;
                continue;
            }
            const Image &other = set[it->second.image];
            const fat::Node &first = other.read.listing.nodes[it->second.node];
            const std::string where = fat::quoted(l.path(k)) + " is on "
                    + fat::quoted(baseName(other.path)) + " and "
                    + fat::quoted(baseName(set[i].path));
            if (first.folder && n.folder) {
                n.name = first.name;
            } else if (first.folder != n.folder) {
                conflicts.push_back(where + ", as a folder on one and a file on the other");
            } else if (fat::contents(first, other.read.decoded.disk)
                       == fat::contents(n, set[i].read.decoded.disk)) {
                out.skip[i][k] = true;
                ++out.shared;
            } else {
                conflicts.push_back(where + " with other contents");
            }
        }
    }
    return conflicts.empty();
}

int unpack(std::string outDir, const std::vector<std::string> &images,
           const fat::CodePage &codePage)
{
    while (outDir.size() > 1 && outDir.back() == '/')
        outDir.pop_back();
    struct stat st;
    if (lstat(outDir.c_str(), &st) == 0 && !(S_ISDIR(st.st_mode) && vfd::isEmptyFolder(outDir)))
        return voice.complain(
                Kind::Usage,
                fat::quoted(outDir)
                        + " is there already and is not an empty folder; name a new one.");

    std::vector<Image> set;
    Kind first = Kind::None;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "checking", baseName(images[i]));
        set.push_back(inspect(images[i], codePage));
        const Image &image = set.back();
        if (!image.read.good()) {
            voice.complain(image.read.failure.kind,
                           fat::quoted(images[i]) + ": " + problem(image) + ".");
            if (first == Kind::None)
                first = image.read.failure.kind;
        }
    }
    if (first != Kind::None)
        return voice.complain(first, "Nothing was unpacked.");

    Plan layout;
    std::vector<std::string> conflicts;
    if (!plan(set, layout, conflicts)) {
        for (const std::string &conflict : conflicts)
            voice.complain(Kind::Conflict, conflict + ".");
        return voice.complain(Kind::Conflict, "Nothing was unpacked.");
    }

    // The tree is made beside OUTDIR, on the same file system, and renamed into place.
    Failure failure;
    std::string work = outDir + ".part-XXXXXX";
    if (!mkdtemp(work.data())) {
        dsk::failCall(failure, "Cannot make a work folder beside " + fat::quoted(outDir), errno);
        return voice.complain(failure.kind, failure.why);
    }
    vfd::WorkFolder remover {work};
    const mode_t mask = umask(0);
    umask(mask);
    chmod(work.c_str(), 0777 & ~mask);
    const int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        dsk::failCall(failure, "Cannot open the work folder " + fat::quoted(work), errno);
        return voice.complain(failure.kind, failure.why);
    }
    for (size_t i = 0; i < set.size(); ++i) {
        progress(i, set.size(), "unpacking", baseName(set[i].path));
        fat::CopyOptions options;
        options.foldersMayExist = true;
        options.skip = &layout.skip[i];
        if (!fat::copyOut(set[i].read.listing, set[i].read.decoded.disk, fd, failure, options)) {
            close(fd);
            return voice.complain(failure.kind,
                                  "Unpacking " + fat::quoted(set[i].path) + " failed ("
                                          + failure.why + "); nothing was unpacked.");
        }
    }
    close(fd);
    if (rename(work.c_str(), outDir.c_str()) != 0) {
        dsk::failCall(failure, "Cannot put the files in place as " + fat::quoted(outDir), errno);
        return voice.complain(failure.kind, failure.why + "; nothing was unpacked.");
    }
    remover.path.clear();
    if (!voice.quiet())
        std::fprintf(stderr,
                     "dskset: %zu files of %zu diskettes unpacked into %s (%zu of them the same on "
                     "more than one diskette, written once).\n",
                     layout.files, set.size(), fat::quoted(outDir).c_str(), layout.shared);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "/q" || args[0] == "/Q")) {
        voice.setQuiet(true);
        args.erase(args.begin());
    }
    if (args.empty())
        return usage();
    const std::string mode = args[0];
    args.erase(args.begin());
    std::string outDir;
    if (mode == "raw" || mode == "unpack") {
        if (args.empty())
            return usage();
        outDir = args[0];
        args.erase(args.begin());
    } else if (mode != "check") {
        return usage();
    }
    if (args.empty())
        return usage();

    fat::CodePage codePage;
    std::string why;
    if (!codePage.openChosen(why))
        return voice.complain(Kind::Usage, std::string(fat::kCodePageVariable) + ": " + why + ".");
    std::vector<std::string> images;
    if (!expand(args, images, why))
        return voice.complain(Kind::Usage, why + ".");

    if (mode == "check")
        return check(images, codePage);
    if (mode == "raw")
        return writeRaw(outDir, images, codePage);
    return unpack(outDir, images, codePage);
}
