// dskpack: writes a diskette image in one of the loader's forms.
//
//   dskpack [/c | /p | /o] IN OUT [COMMENT]
//
// IN is any image the loader reads: raw (its geometry then comes from the boot sector) or in
// the loader's format (its geometry and, unless COMMENT is given, its comment are kept, byte for
// byte). COMMENT is text (UTF-8); it is stored in code page 850, or in the one that
// PAKMULE_CODEPAGE names, with CR LF line ends, as the loader reads it.
//   /c  compressed (AA 5A), the default
//   /p  plain (AA 59)
//   /o  old (AA 58)
#include "disk/inspect.h"
#include "disk/text.h"
#include "platform/os2/asciicase.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Kind = dsk::Failure::Kind;

// 1 a wrong command line or comment, 2 a file that cannot be read or written, 3 no image the
// loader reads.
int exitCode(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return 0;
    case Kind::Usage:
        return 1;
    case Kind::Unreadable:
    case Kind::Io:
    case Kind::NoSpace:
        return 2;
    default:
        return 3;
    }
}

int usage()
{
    std::fprintf(stderr, "usage: dskpack [/c | /p | /o] IN OUT [COMMENT]\n");
    return exitCode(Kind::Usage);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    dsk::Form form = dsk::Form::Compressed;
    if (!args.empty() && args[0].size() == 2 && args[0][0] == '/') {
        switch (os2host::asciiLower(args[0][1])) {
        case 'c':
            form = dsk::Form::Compressed;
            break;
        case 'p':
            form = dsk::Form::Plain;
            break;
        case 'o':
            form = dsk::Form::Old;
            break;
        default:
            return usage();
        }
        args.erase(args.begin());
    }
    if (args.size() < 2 || args.size() > 3)
        return usage();

    // The image as the loader reads it; its file system is left as it is.
    dsk::Inspected read = dsk::inspect(args[0], nullptr);
    if (read.failedAt == dsk::Inspected::Step::Read) {
        std::fprintf(stderr, "dskpack: cannot read %s: %s\n", args[0].c_str(),
                     read.failure.why.c_str());
        return exitCode(read.failure.kind);
    }
    if (!read.good()) {
        std::fprintf(stderr, "dskpack: %s: %s\n", args[0].c_str(), read.failure.why.c_str());
        return exitCode(Kind::Malformed);
    }
    dsk::Decoded &image = read.decoded;
    if (image.form == dsk::Form::Raw) {
        if (!image.boot.geometry(image.geometry)
            || image.geometry.totalBytes() < image.disk.size()) {
            std::fprintf(stderr, "dskpack: %s: its boot sector gives no diskette geometry\n",
                         args[0].c_str());
            return exitCode(Kind::Malformed);
        }
        image.disk.resize(image.geometry.totalBytes(), 0);
    }
    std::string comment = image.comment;
    if (args.size() == 3) {
        fat::CodePage codePage;
        std::string why;
        if (!codePage.openChosen(why) || !fat::commentBytes(args[2], codePage, comment, why)) {
            std::fprintf(stderr, "dskpack: %s\n", why.c_str());
            return exitCode(Kind::Usage);
        }
    }
    const size_t room = dsk::maxCommentBytes(form);
    if (comment.size() > room) {
        std::fprintf(stderr,
                     "dskpack: the comment is %zu bytes long; this form of image has room for "
                     "%zu\n",
                     comment.size(), room);
        return exitCode(Kind::Usage);
    }
    const std::vector<uint8_t> out = dsk::encode(image.disk, image.geometry, form, comment);
    std::ofstream output(args[1], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    if (!output.flush()) {
        std::fprintf(stderr, "dskpack: cannot write %s\n", args[1].c_str());
        return exitCode(Kind::Io);
    }
    return 0;
}
