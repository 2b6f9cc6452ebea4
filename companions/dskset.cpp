// dskset: a whole FixPack set at once, each diskette read as loaddskf.exe reads it (the same
// dsk::inspect(), the same code page).
//
//   dskset [/q] check IMAGE|FOLDER...              what each image is, and whether it is good
//   dskset [/q] [/o] raw OUTDIR IMAGE|FOLDER...    each image as OUTDIR/<name>.img, a raw image
//                                                  padded to the whole diskette
//   dskset [/q] unpack OUTDIR IMAGE|FOLDER...      the files of every diskette in one folder tree
//   dskset [/q] [/o] [/label:TEXT] iso OUT.iso IMAGE|FOLDER...
//                                                  that tree as one ISO 9660 image (a CD)
//
// A FOLDER stands for its images: its files named like *.?DK (as OS/2 matches a wildcard, in any
// letter case, as the drive compares names; no hidden file), in the order of their names. Each
// image gets a progress line on stderr; /q leaves them out.
//
// unpack and iso check every image first and write nothing unless all of them are good and no
// two diskettes hold one name (compared as the drive compares names, without regard to letter
// case) with other contents; the same file on two diskettes is written once. The tree, or the
// image, is written beside OUTDIR or OUT.iso and put in place in one step, so OUTDIR (new or
// empty) ends up holding every file whole, or stays as it was, and OUT.iso is whole or not
// there. raw writes each good image in one step too, and skips the bad ones; it refuses a set
// in which two other diskettes would give one OUTDIR/<name>.img (the same diskette twice is
// written once). raw and iso never replace a file that is there already, unless /o is given.
// A work folder that a killed run left goes with the next run for the same result.
//
// Exit codes: 0 every image good (and written); 1 wrong command line, or PAKMULE_CODEPAGE names
// no code page, or OUTDIR is not new or empty (raw: not a folder), or a file to be written is
// there already; 2, 3, 4 as loaddskf.exe's, of the first bad image (2 cannot be read, 3 not a
// usable diskette image, 4 damaged); 5 two diskettes hold one name with other contents; 6 not
// enough space; 7 writing failed otherwise; 8 the ISO 9660 writer (libisofs) failed.
#include "companions/report.h"
#include "disk/copy.h"
#include "disk/inspect.h"
#include "disk/iso.h"
#include "disk/text.h"
#include "drive/files.h"
#include "drive/workarea.h"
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

constexpr const char *kOwner = "dskset";
// raw's work folders, inside OUTDIR.
constexpr const char *kRawStem = ".dskset";

int exitCode(Kind kind)
{
    switch (kind) {
    case Kind::Conflict:
        return 5;
    case Kind::Library:
        return 8;
    default:
        return companion::imageExitCode(kind);
    }
}

companion::Voice voice("dskset", exitCode);

int usage()
{
    std::fprintf(stderr,
                 "usage: dskset [/q] check IMAGE|FOLDER...\n"
                 "       dskset [/q] [/o] raw OUTDIR IMAGE|FOLDER...\n"
                 "       dskset [/q] unpack OUTDIR IMAGE|FOLDER...\n"
                 "       dskset [/q] [/o] [/label:TEXT] iso OUT.iso IMAGE|FOLDER...\n");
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

// The folder that holds `path` ("" for the current one).
std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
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

// Further lines of a text under the first, after a field's name.
std::string indented(std::string text)
{
    const std::string indent(13, ' ');
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += indent.size() + 1)
        text.insert(at + 1, indent);
    return text;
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
    if (d.hasGeometry)
        std::printf("  geometry:  %u cylinders, %u heads, %u sectors per track, %u bytes per "
                    "sector: %s bytes\n",
                    g.cylinders, g.heads, g.sectorsPerTrack, g.bytesPerSector,
                    fat::grouped(d.diskBytes ? d.diskBytes : g.totalBytes()).c_str());
    else if (d.diskBytes > 0)
        std::printf("  geometry:  none a diskette has (its boot sector gives %s sectors of %u "
                    "bytes: %s bytes)\n",
                    fat::grouped(d.boot.sectors).c_str(), d.boot.bytesPerSector,
                    fat::grouped(d.diskBytes).c_str());
    else
        std::printf("  geometry:  unknown (its boot sector gives none)\n");
    if (!d.headerDisagrees.empty()) {
        std::string fields;
        for (const std::string &field : d.headerDisagrees)
            fields += (fields.empty() ? "" : ",\n") + field;
        std::printf("  header:    disagrees with the boot sector, which is followed:\n"
                    "             %s\n",
                    indented(fields).c_str());
    }
    if (d.trailing > 0)
        std::printf("  padding:   %s bytes after the image's data\n",
                    fat::grouped(d.trailing).c_str());
    if (read.good()) {
        std::printf("  label:     %s\n",
                    read.listing.label.empty() ? "none" : fat::quoted(read.listing.label).c_str());
    }
    if (d.form != dsk::Form::Raw) {
        std::string comment = fat::commentText(d.comment, codePage);
        while (!comment.empty() && comment.back() == '\n')
            comment.pop_back();
        std::printf("  comment:   %s\n", comment.empty() ? "none" : indented(comment).c_str());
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

// A new file in a work folder: the data, padded with zeros to `size`, flushed to the disk.
bool writeWhole(const std::string &path, const std::vector<uint8_t> &data, size_t size,
                Failure &failure)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Up to the last byte that is not zero; the rest is a hole where the file system makes one.
    size_t used = std::min(data.size(), size);
    while (used > 0 && data[used - 1] == 0)
        --used;
    bool ok = fd >= 0 && os2host::writeAll(fd, data.data(), used) && ftruncate(fd, off_t(size)) == 0
            && fsync(fd) == 0;
    int err = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok || dsk::failCall(failure, "Cannot write " + fat::quoted(path), err);
}

// A result that is there already, refused unless /o lets it be replaced; a folder always.
bool mayWrite(const std::string &path, bool replace)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode)) {
        voice.complain(Kind::Usage, fat::quoted(path) + " is a folder; name a file.");
        return false;
    }
    if (replace)
        return true;
    voice.complain(Kind::Usage, fat::quoted(path) + " is there already; use /o to replace it.");
    return false;
}

int writeRaw(const std::string &outDir, const std::vector<std::string> &images,
             const fat::CodePage &codePage, bool replace)
{
    struct stat st;
    const bool there = stat(outDir.c_str(), &st) == 0;
    if (there && !S_ISDIR(st.st_mode))
        return voice.complain(Kind::Usage,
                              fat::quoted(outDir)
                                      + " is there already and is not a folder; "
                                        "name a folder.");
    if (there)
        vfd::sweepWorkAreas(outDir, kRawStem, kOwner);

    // Every image first: which are good, and what each good one writes.
    struct Raw
    {
        std::string path;
        std::string target; // OUTDIR/<name>.img
        std::vector<uint8_t> bytes; // the whole diskette
        bool again = false; // the same diskette as one before, under the same name
    };
    std::vector<Raw> good;
    Kind first = Kind::None;
    for (size_t i = 0; i < images.size(); ++i) {
        progress(i, images.size(), "checking", baseName(images[i]));
        Image image = inspect(images[i], codePage);
        dsk::Inspected &read = image.read;
        if (read.good() && read.decoded.diskBytes == 0) {
            dsk::fail(read.failure, Kind::Malformed,
                      "its boot sector gives no diskette size to pad it to");
            read.failedAt = dsk::Inspected::Step::Decode;
        }
        if (!read.good()) {
            voice.complain(read.failure.kind,
                           fat::quoted(images[i]) + " is skipped: " + problem(image) + ".");
            if (first == Kind::None)
                first = read.failure.kind;
            continue;
        }
        Raw raw {images[i], outDir + "/" + baseName(images[i]) + ".img",
                 std::move(read.decoded.disk)};
        raw.bytes.resize(read.decoded.rawImageBytes(), 0);
        good.push_back(std::move(raw));
    }

    // Two diskettes of one name would give one file, the first lost: refused before anything
    // is written. Names compare as unpack compares them, so that a folder of a file system
    // without letter case (a FAT stick) loses nothing either.
    std::map<std::string, size_t> byName;
    std::vector<std::string> clashes;
    for (size_t i = 0; i < good.size(); ++i) {
        const auto [it, fresh] = byName.emplace(os2host::caseKey(baseName(good[i].target)), i);
        if (fresh)
            continue;
        const Raw &other = good[it->second];
        if (other.bytes == good[i].bytes)
            good[i].again = true;
        else
            clashes.push_back(fat::quoted(other.path) + " and " + fat::quoted(good[i].path)
                              + " are other diskettes of one name; both would be written as "
                              + fat::quoted(baseName(good[i].target)));
    }
    if (!clashes.empty()) {
        for (const std::string &clash : clashes)
            voice.complain(Kind::Conflict, clash + ".");
        return voice.complain(Kind::Conflict, "Nothing was written; rename one of each pair.");
    }
    bool free = true;
    for (const Raw &raw : good) {
        if (!raw.again && !mayWrite(raw.target, replace))
            free = false;
    }
    if (!free)
        return voice.complain(Kind::Usage, "Nothing was written.");

    vfd::WorkArea work;
    Failure failure;
    if (!there && !good.empty() && mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        dsk::failCall(failure, "Cannot make the folder " + fat::quoted(outDir), errno);
        return voice.complain(failure.kind, failure.why + ".");
    }
    if (!good.empty() && !work.make(outDir, kRawStem, kOwner, failure))
        return voice.complain(failure.kind, failure.why + ".");
    size_t written = 0, again = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        const Raw &raw = good[i];
        if (raw.again) {
            ++again;
            continue;
        }
        progress(i, good.size(), "writing", baseName(raw.target));
        const std::string fresh = work.path() + "/" + std::to_string(i) + ".img";
        if (!writeWhole(fresh, raw.bytes, raw.bytes.size(), failure)
            || !vfd::moveIntoPlace(fresh, raw.target, replace, failure)) {
            if (failure.err == EEXIST)
                return voice.complain(Kind::Usage,
                                      fat::quoted(raw.target)
                                              + " came into being meanwhile; it was left as it "
                                                "is (use /o to replace it).");
            return voice.complain(failure.kind, failure.why + ".");
        }
        ++written;
    }
    if (!voice.quiet())
        std::fprintf(stderr, "dskset: %zu of %zu images written to %s%s.\n", written, images.size(),
                     fat::quoted(outDir).c_str(),
                     again ? (" (" + std::to_string(again)
                              + " of them the same diskette as another, written once)")
                                     .c_str()
                           : "");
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

// unpack's and iso's first step: every image read and checked, and the one tree of their
// files planned. Returns 0, or the exit code of what stops the set, said.
int readSet(const std::vector<std::string> &images, const fat::CodePage &codePage,
            std::vector<Image> &set, Plan &layout, const char *nothing)
{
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
        return voice.complain(first, nothing);
    std::vector<std::string> conflicts;
    if (!plan(set, layout, conflicts)) {
        for (const std::string &conflict : conflicts)
            voice.complain(Kind::Conflict, conflict + ".");
        return voice.complain(Kind::Conflict, nothing);
    }
    return 0;
}

int unpack(std::string outDir, const std::vector<std::string> &images,
           const fat::CodePage &codePage)
{
    outDir = withoutTrailingSlashes(outDir);
    const std::string parent = folderOf(outDir);
    vfd::sweepWorkAreas(parent, baseName(outDir), kOwner);
    struct stat st;
    if (lstat(outDir.c_str(), &st) == 0 && !(S_ISDIR(st.st_mode) && vfd::isEmptyFolder(outDir)))
        return voice.complain(
                Kind::Usage,
                fat::quoted(outDir)
                        + " is there already and is not an empty folder; name a new one.");

    std::vector<Image> set;
    Plan layout;
    if (const int code = readSet(images, codePage, set, layout, "Nothing was unpacked."))
        return code;

    // The tree is made beside OUTDIR, on the same file system, and renamed into place.
    Failure failure;
    vfd::WorkArea work;
    if (!work.make(parent, baseName(outDir), kOwner, failure))
        return voice.complain(failure.kind, failure.why + "; nothing was unpacked.");
    const std::string tree = work.path() + "/tree";
    const int fd = mkdir(tree.c_str(), 0777) == 0
            ? open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
            : -1;
    if (fd < 0) {
        dsk::failCall(failure, "Cannot make the work folder " + fat::quoted(tree), errno);
        return voice.complain(failure.kind, failure.why + "; nothing was unpacked.");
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
    if (rename(tree.c_str(), outDir.c_str()) != 0) {
        dsk::failCall(failure, "Cannot put the files in place as " + fat::quoted(outDir), errno);
        return voice.complain(failure.kind, failure.why + "; nothing was unpacked.");
    }
    if (!voice.quiet())
        std::fprintf(stderr,
                     "dskset: %zu files of %zu diskettes unpacked into %s (%zu of them the same on "
                     "more than one diskette, written once).\n",
                     layout.files, set.size(), fat::quoted(outDir).c_str(), layout.shared);
    return 0;
}

// Whether the bytes are UTF-8: each lead byte followed by as many continuation bytes as it
// says, no longer form than needed, nothing past U+10FFFF.
bool isUtf8(const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        const uint8_t c = uint8_t(text[at]);
        const size_t more = c < 0x80    ? 0
                : c >= 0xC2 && c < 0xE0 ? 1
                : c >= 0xE0 && c < 0xF0 ? 2
                : c >= 0xF0 && c < 0xF5 ? 3
                                        : 9;
        if (more == 9 || (more > 0 && at + more >= text.size()))
            return false;
        uint32_t code = more ? c & (0x3F >> more) : c;
        for (size_t i = 1; i <= more; ++i) {
            const uint8_t n = uint8_t(text[at + i]);
            if ((n & 0xC0) != 0x80)
                return false;
            code = code << 6 | (n & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code < 0xE000)))
            || (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        at += more + 1;
    }
    return true;
}

// How many letters (UTF-8 sequences) a text has.
size_t letterCount(const std::string &text)
{
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// The first `count` letters of a UTF-8 text, no letter cut.
std::string firstLetters(const std::string &text, size_t count)
{
    size_t letters = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((uint8_t(text[at]) & 0xC0) != 0x80 && letters++ == count)
            return text.substr(0, at);
    }
    return text;
}

// A volume label of the user's: text of at most 32 letters that a terminal shows.
bool usableLabel(const std::string &label, std::string &why)
{
    if (label.empty()) {
        why = "/label: needs a text, such as /label:FP15";
        return false;
    }
    for (const char c : label) {
        if (uint8_t(c) < 0x20 || c == 0x7F) {
            why = "the label " + fat::quoted(label) + " holds a control character";
            return false;
        }
    }
    if (!isUtf8(label)) {
        why = "the label " + fat::quoted(label) + " is no UTF-8 text";
        return false;
    }
    const size_t letters = letterCount(label);
    if (letters > iso9660::kMaxVolumeId) {
        why = "the label " + fat::quoted(label) + " is " + std::to_string(letters)
                + " letters long; a CD's label has at most "
                + std::to_string(iso9660::kMaxVolumeId);
        return false;
    }
    return true;
}

int writeIso(std::string target, const std::vector<std::string> &images,
             const fat::CodePage &codePage, bool replace, std::string label)
{
    if (target.size() > 1 && target.back() == '/')
        return voice.complain(Kind::Usage,
                              fat::quoted(target) + " names a folder; name the image's file.");
    const std::string parent = folderOf(target);
    vfd::sweepWorkAreas(parent, baseName(target), kOwner);
    if (!mayWrite(target, replace))
        return exitCode(Kind::Usage);

    std::vector<Image> set;
    Plan layout;
    if (const int code = readSet(images, codePage, set, layout, "Nothing was written."))
        return code;
    // The first diskette's label names the CD, else the first image's name.
    if (label.empty())
        label = set.front().read.listing.label;
    if (label.empty()) {
        label = baseName(set.front().path);
        label = label.substr(0, label.find('.'));
    }
    label = firstLetters(label, iso9660::kMaxVolumeId);

    Failure failure;
    vfd::WorkArea work;
    if (!work.make(parent, baseName(target), kOwner, failure))
        return voice.complain(failure.kind, failure.why + "; nothing was written.");
    const std::string fresh = work.path() + "/image.iso";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        dsk::failCall(failure, "Cannot write " + fat::quoted(fresh), errno);
        return voice.complain(failure.kind, failure.why + "; nothing was written.");
    }
    std::vector<iso9660::Diskette> diskettes;
    for (size_t i = 0; i < set.size(); ++i) {
        progress(i, set.size(), "adding", baseName(set[i].path));
        diskettes.push_back({&set[i].read.listing, &set[i].read.decoded.disk, &layout.skip[i]});
    }
    bool ok = iso9660::write(diskettes, label, fd, failure);
    if (ok && fsync(fd) != 0)
        ok = dsk::failCall(failure, "Cannot write " + fat::quoted(fresh), errno);
    if (close(fd) != 0 && ok)
        ok = dsk::failCall(failure, "Cannot write " + fat::quoted(fresh), errno);
    if (ok && !vfd::moveIntoPlace(fresh, target, replace, failure)) {
        if (failure.err == EEXIST)
            return voice.complain(Kind::Usage,
                                  fat::quoted(target)
                                          + " came into being meanwhile; it was left as it is "
                                            "(use /o to replace it). Nothing was written.");
        ok = false;
    }
    if (!ok)
        return voice.complain(failure.kind, failure.why + "; nothing was written.");
    if (!voice.quiet())
        std::fprintf(stderr,
                     "dskset: %zu files of %zu diskettes written into %s, labelled %s (%zu of "
                     "them the same on more than one diskette, written once).\n",
                     layout.files, set.size(), fat::quoted(target).c_str(),
                     fat::quoted(label).c_str(), layout.shared);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool replace = false;
    bool labelGiven = false;
    std::string label;
    // Switches come before the command.
    while (!args.empty() && args[0].size() >= 2 && args[0][0] == '/') {
        const std::string &arg = args[0];
        const char letter = os2host::asciiLower(arg[1]);
        if (arg.size() == 2 && letter == 'q') {
            voice.setQuiet(true);
        } else if (arg.size() == 2 && letter == 'o') {
            replace = true;
        } else if (arg.size() >= 7
                   && os2host::equalsNoCase(std::string_view(arg).substr(0, 7),
                                            std::string_view("/label:"))) {
            labelGiven = true;
            label = arg.substr(7);
        } else {
            voice.complain(Kind::Usage, "Unknown switch " + fat::quoted(arg) + ".");
            return usage();
        }
        args.erase(args.begin());
    }
    if (args.empty())
        return usage();
    const std::string mode = args[0];
    args.erase(args.begin());
    std::string outDir;
    if (mode == "raw" || mode == "unpack" || mode == "iso") {
        if (args.empty())
            return usage();
        outDir = args[0];
        args.erase(args.begin());
    } else if (mode != "check") {
        return usage();
    }
    if (args.empty())
        return usage();
    if (replace && mode != "raw" && mode != "iso")
        return voice.complain(Kind::Usage, "/o is for raw and iso only.");
    if (labelGiven && mode != "iso")
        return voice.complain(Kind::Usage, "/label: is for iso only.");
    std::string why;
    if (labelGiven && !usableLabel(label, why))
        return voice.complain(Kind::Usage, "The label cannot be used: " + why + ".");

    fat::CodePage codePage;
    if (!codePage.openChosen(why))
        return voice.complain(Kind::Usage, std::string(fat::kCodePageVariable) + ": " + why + ".");
    std::vector<std::string> images;
    if (!expand(args, images, why))
        return voice.complain(Kind::Usage, why + ".");

    if (mode == "check")
        return check(images, codePage);
    if (mode == "raw")
        return writeRaw(withoutTrailingSlashes(outDir), images, codePage, replace);
    if (mode == "iso")
        return writeIso(outDir, images, codePage, replace, label);
    return unpack(outDir, images, codePage);
}
