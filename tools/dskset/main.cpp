// dskset: a whole FixPack set at once, each diskette read as loaddskf.exe reads it (the same
// image reader, the same file system checks, the same code page).
//
//   dskset [/q] check IMAGE|FOLDER...           what each image is, and whether it is good
//   dskset [/q] raw OUTDIR IMAGE|FOLDER...      each image as OUTDIR/<name>.img, a raw image
//                                               padded to the whole diskette
//   dskset [/q] unpack OUTDIR IMAGE|FOLDER...   the files of every diskette in one folder tree
//
// A FOLDER stands for its images: its files named like *.?DK (any letter case), in the order
// of their names. Each image gets a progress line on stderr; /q leaves them out.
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
#include "companions/dskimage.h"
#include "companions/fatcopy.h"
#include "companions/fatdisk.h"
#include "companions/vfd.h"
#include "platform/os2/asciicase.h"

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

enum Exit {
    kDone = 0,
    kUsage = 1,
    kUnreadable = 2,
    kMalformed = 3,
    kDamaged = 4,
    kConflict = 5,
    kNoSpace = 6,
    kFailed = 7,
};

bool quiet = false;

int usage()
{
    std::fprintf(stderr,
                 "usage: dskset [/q] check IMAGE|FOLDER...\n"
                 "       dskset [/q] raw OUTDIR IMAGE|FOLDER...\n"
                 "       dskset [/q] unpack OUTDIR IMAGE|FOLDER...\n");
    return kUsage;
}

int complain(int code, const std::string &line)
{
    std::fprintf(stderr, "dskset: %s\n", line.c_str());
    return code;
}

void progress(size_t index, size_t count, const std::string &what, const std::string &name)
{
    if (quiet)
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

// "XR_M015.1DK": a dot, any one character, "DK", in any letter case.
bool isImageName(const std::string &name)
{
    const size_t n = name.size();
    return n >= 5 && name[n - 4] == '.'
            && os2host::equalsNoCase(std::string_view(name).substr(n - 2), std::string_view("dk"))
            && name[0] != '.';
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
    int code = kDone; // the image's fault, kDone when it is good
    std::string problem;
    dsk::Decoded decoded;
    fat::Listing listing;
};

// Reads, decodes and lists an image as the loader does.
Image inspect(const std::string &path, const fat::CodePage &codePage)
{
    Image image;
    image.path = path;
    std::vector<uint8_t> bytes;
    std::string why;
    bool tooLarge = false;
    if (!dsk::readImageFile(path, bytes, why, tooLarge)) {
        image.code = tooLarge ? kMalformed : kUnreadable;
        image.problem = (tooLarge ? "" : "cannot be read: ") + why;
        return image;
    }
    image.decoded = dsk::decode(bytes);
    const dsk::Decoded &d = image.decoded;
    if (d.status == dsk::Status::Damaged) {
        image.code = kDamaged;
        image.problem = d.message;
    } else if (d.status != dsk::Status::Ok) {
        image.code = kMalformed;
        image.problem = d.message;
    } else {
        image.listing = fat::read(d.disk, codePage);
        if (!image.listing.error.empty()) {
            image.code = kMalformed;
            image.problem = "it cannot be loaded whole: " + image.listing.error;
        }
    }
    return image;
}

std::string verdict(const Image &image)
{
    switch (image.code) {
    case kDone:
        return "good";
    case kUnreadable:
        return "BAD (cannot be read)";
    case kDamaged:
        return "BAD (damaged)";
    default:
        return "BAD (not a usable diskette image)";
    }
}

std::string formText(dsk::Kind kind)
{
    switch (kind) {
    case dsk::Kind::Raw:
        return "raw diskette image";
    case dsk::Kind::Old:
        return "old (AA 58)";
    case dsk::Kind::Plain:
        return "plain (AA 59)";
    case dsk::Kind::Compressed:
        return "compressed (AA 5A)";
    }
    return {};
}

void printReport(const Image &image, const fat::CodePage &codePage)
{
    const dsk::Decoded &d = image.decoded;
    std::printf("%s: %s\n", image.path.c_str(), verdict(image).c_str());
    if (image.code != kDone)
        std::printf("  problem:   %s\n", image.problem.c_str());
    if (image.code == kUnreadable || (d.status == dsk::Status::Malformed && d.disk.empty())) {
        std::fflush(stdout);
        return;
    }
    std::printf("  form:      %s\n", formText(d.kind).c_str());
    std::string sum;
    if (d.kind == dsk::Kind::Raw)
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
    if (image.code == kDone) {
        std::printf("  label:     %s\n",
                    image.listing.label.empty() ? "none"
                                                : fat::quoted(image.listing.label).c_str());
    }
    if (d.kind != dsk::Kind::Raw) {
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
    if (image.code == kDone)
        std::printf("  files:     %zu\n", image.listing.files);
    std::fflush(stdout);
}

int check(const std::vector<std::string> &images, const fat::CodePage &codePage)
{
    int code = kDone;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "checking", baseName(images[i]));
        const Image image = inspect(images[i], codePage);
        printReport(image, codePage);
        if (code == kDone)
            code = image.code;
    }
    return code;
}

// Writes a file beside its place and renames it there, so it is never seen half written.
bool writeInOneStep(const std::string &path, const std::vector<uint8_t> &data, std::string &why,
                    int &err)
{
    std::string temp = path + ".part-XXXXXX";
    const int fd = mkstemp(temp.data());
    bool ok = fd >= 0 && fat::writeAll(fd, data.data(), data.size()) && fsync(fd) == 0
            && fchmod(fd, 0644) == 0;
    err = errno;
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
        why = "Cannot write " + fat::quoted(path) + ": " + std::strerror(err);
    }
    return ok;
}

int writeRaw(const std::string &outDir, const std::vector<std::string> &images,
             const fat::CodePage &codePage)
{
    if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST)
        return complain(kFailed,
                        "Cannot make the folder " + fat::quoted(outDir) + ": "
                                + std::strerror(errno));
    int code = kDone;
    size_t written = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "converting", baseName(images[i]));
        Image image = inspect(images[i], codePage);
        if (image.code == kDone && image.decoded.diskBytes == 0) {
            image.code = kMalformed;
            image.problem = "its boot sector gives no diskette geometry to pad it to";
        }
        if (image.code != kDone) {
            complain(image.code, fat::quoted(images[i]) + " is skipped: " + image.problem + ".");
            if (code == kDone)
                code = image.code;
            continue;
        }
        std::vector<uint8_t> &disk = image.decoded.disk;
        disk.resize(image.decoded.diskBytes, 0);
        const std::string target = outDir + "/" + baseName(images[i]) + ".img";
        std::string why;
        int err = 0;
        if (!writeInOneStep(target, disk, why, err))
            return complain(err == ENOSPC || err == EDQUOT ? kNoSpace : kFailed, why + ".");
        ++written;
    }
    if (!quiet)
        std::fprintf(stderr, "dskset: %zu of %zu images written to %s.\n", written, images.size(),
                     fat::quoted(outDir).c_str());
    return code;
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
        fat::Listing &l = set[i].listing;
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
            const fat::Node &first = other.listing.nodes[it->second.node];
            const std::string where = fat::quoted(l.path(k)) + " is on "
                    + fat::quoted(baseName(other.path)) + " and "
                    + fat::quoted(baseName(set[i].path));
            if (first.folder && n.folder) {
                n.name = first.name;
            } else if (first.folder != n.folder) {
                conflicts.push_back(where + ", as a folder on one and a file on the other");
            } else if (fat::contents(first, other.decoded.disk)
                       == fat::contents(n, set[i].decoded.disk)) {
                out.skip[i][k] = true;
                ++out.shared;
            } else {
                conflicts.push_back(where + " with other contents");
            }
        }
    }
    return conflicts.empty();
}

bool isEmptyFolder(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

int unpack(std::string outDir, const std::vector<std::string> &images,
           const fat::CodePage &codePage)
{
    while (outDir.size() > 1 && outDir.back() == '/')
        outDir.pop_back();
    struct stat st;
    if (lstat(outDir.c_str(), &st) == 0 && !(S_ISDIR(st.st_mode) && isEmptyFolder(outDir)))
        return complain(kUsage,
                        fat::quoted(outDir)
                                + " is there already and is not an empty folder; name a new one.");

    std::vector<Image> set;
    int code = kDone;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "checking", baseName(images[i]));
        set.push_back(inspect(images[i], codePage));
        const Image &image = set.back();
        if (image.code != kDone) {
            complain(image.code, fat::quoted(images[i]) + ": " + image.problem + ".");
            if (code == kDone)
                code = image.code;
        }
    }
    if (code != kDone)
        return complain(code, "Nothing was unpacked.");

    Plan layout;
    std::vector<std::string> conflicts;
    if (!plan(set, layout, conflicts)) {
        for (const std::string &conflict : conflicts)
            complain(kConflict, conflict + ".");
        return complain(kConflict, "Nothing was unpacked.");
    }

    // The tree is made beside OUTDIR, on the same file system, and renamed into place.
    std::string work = outDir + ".part-XXXXXX";
    if (!mkdtemp(work.data()))
        return complain(errno == ENOSPC ? kNoSpace : kFailed,
                        "Cannot make a work folder beside " + fat::quoted(outDir) + ": "
                                + std::strerror(errno));
    vfd::WorkFolder remover {work};
    const mode_t mask = umask(0);
    umask(mask);
    chmod(work.c_str(), 0777 & ~mask);
    const int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return complain(kFailed,
                        "Cannot open the work folder " + fat::quoted(work) + ": "
                                + std::strerror(errno));
    for (size_t i = 0; i < set.size(); ++i) {
        progress(i, set.size(), "unpacking", baseName(set[i].path));
        fat::CopyOptions options;
        options.foldersMayExist = true;
        options.skip = &layout.skip[i];
        std::string why;
        int err = 0;
        if (!fat::copyOut(set[i].listing, set[i].decoded.disk, fd, why, err, options)) {
            close(fd);
            return complain(err == ENOSPC || err == EDQUOT ? kNoSpace : kFailed,
                            "Unpacking " + fat::quoted(set[i].path) + " failed (" + why
                                    + "); nothing was unpacked.");
        }
    }
    close(fd);
    if (rename(work.c_str(), outDir.c_str()) != 0)
        return complain(kFailed,
                        "Cannot put the files in place as " + fat::quoted(outDir) + ": "
                                + std::strerror(errno) + "; nothing was unpacked.");
    remover.path.clear();
    if (!quiet)
        std::fprintf(stderr,
                     "dskset: %zu files of %zu diskettes unpacked into %s (%zu of them the same on "
                     "more than one diskette, written once).\n",
                     layout.files, set.size(), fat::quoted(outDir).c_str(), layout.shared);
    return kDone;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "/q" || args[0] == "/Q")) {
        quiet = true;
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

    const char *chosen = std::getenv(fat::kCodePageVariable);
    fat::CodePage codePage;
    std::string why;
    if (!codePage.open(chosen && *chosen ? chosen : fat::kDefaultCodePage, why))
        return complain(kUsage, std::string(fat::kCodePageVariable) + ": " + why + ".");
    std::vector<std::string> images;
    if (!expand(args, images, why))
        return complain(kUsage, why + ".");

    if (mode == "check")
        return check(images, codePage);
    if (mode == "raw")
        return writeRaw(outDir, images, codePage);
    return unpack(outDir, images, codePage);
}
