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
#include "companions/fatdisk.h"
#include "platform/os2/asciicase.h"
#include "tools/dskpack/dskpack.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: dskpack [/c | /p | /o] IN OUT [COMMENT]\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    dsk::Kind form = dsk::Kind::Compressed;
    if (!args.empty() && args[0].size() == 2 && args[0][0] == '/') {
        switch (os2host::asciiLower(args[0][1])) {
        case 'c':
            form = dsk::Kind::Compressed;
            break;
        case 'p':
            form = dsk::Kind::Plain;
            break;
        case 'o':
            form = dsk::Kind::Old;
            break;
        default:
            return usage();
        }
        args.erase(args.begin());
    }
    if (args.size() < 2 || args.size() > 3)
        return usage();

    std::vector<uint8_t> file;
    std::string why;
    bool tooLarge = false;
    if (!dsk::readImageFile(args[0], file, why, tooLarge)) {
        std::fprintf(stderr, "dskpack: cannot read %s: %s\n", args[0].c_str(), why.c_str());
        return tooLarge ? 3 : 2;
    }
    dsk::Decoded image = dsk::decode(file);
    if (image.status != dsk::Status::Ok) {
        std::fprintf(stderr, "dskpack: %s: %s\n", args[0].c_str(), image.message.c_str());
        return 3;
    }
    if (image.kind == dsk::Kind::Raw) {
        size_t bytes = 0;
        if (!dsk::bootSectorGeometry(image.disk, image.geometry, bytes)
            || image.geometry.totalBytes() < image.disk.size()) {
            std::fprintf(stderr, "dskpack: %s: its boot sector gives no diskette geometry\n",
                         args[0].c_str());
            return 3;
        }
        image.disk.resize(image.geometry.totalBytes(), 0);
    }
    std::string comment = image.comment;
    if (args.size() == 3) {
        const char *chosen = std::getenv(fat::kCodePageVariable);
        fat::CodePage codePage;
        std::string why;
        if (!codePage.open(chosen && *chosen ? chosen : fat::kDefaultCodePage, why)
            || !fat::commentBytes(args[2], codePage, comment, why)) {
            std::fprintf(stderr, "dskpack: %s\n", why.c_str());
            return 1;
        }
    }
    const size_t room = dskpack::maxCommentBytes(form);
    if (comment.size() > room) {
        std::fprintf(stderr,
                     "dskpack: the comment is %zu bytes long; this form of image has room for "
                     "%zu\n",
                     comment.size(), room);
        return 1;
    }
    const std::vector<uint8_t> out = dskpack::encode(image.disk, image.geometry, form, comment);
    std::ofstream output(args[1], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    if (!output.flush()) {
        std::fprintf(stderr, "dskpack: cannot write %s\n", args[1].c_str());
        return 2;
    }
    return 0;
}
