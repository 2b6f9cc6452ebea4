// dskpack: writes a diskette image in one of the loader's forms.
//
//   dskpack [/c | /p | /o] IN OUT [COMMENT]
//
// IN is any image the loader reads: raw (its geometry then comes from the boot sector) or in
// the loader's format (its geometry and, unless COMMENT is given, its comment are kept).
//   /c  compressed (AA 5A), the default
//   /p  plain (AA 59)
//   /o  old (AA 58)
#include "tools/dskpack/dskpack.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: dskpack [/c | /p | /o] IN OUT [COMMENT]\n");
    return 1;
}

// A raw disk's geometry from its boot sector.
bool geometryOf(const std::vector<uint8_t> &disk, dsk::Geometry &g)
{
    if (disk.size() < 512)
        return false;
    const uint8_t *b = disk.data();
    g.bytesPerSector = dsk::word(b + 11);
    g.sectorsPerTrack = dsk::word(b + 24);
    g.heads = dsk::word(b + 26);
    const uint32_t total = dsk::word(b + 19) ? dsk::word(b + 19) : dsk::doubleWord(b + 32);
    if (g.bytesPerSector == 0 || g.sectorsPerTrack == 0 || g.heads == 0)
        return false;
    g.cylinders = unsigned(total / (g.heads * g.sectorsPerTrack));
    return g.cylinders > 0 && g.totalBytes() >= disk.size() && g.totalBytes() <= dsk::kMaxDiskBytes;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    dsk::Kind form = dsk::Kind::Compressed;
    if (!args.empty() && args[0].size() == 2 && args[0][0] == '/') {
        switch (args[0][1] | 0x20) {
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

    std::ifstream in(args[0], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::fprintf(stderr, "dskpack: cannot read %s\n", args[0].c_str());
        return 2;
    }
    dsk::Decoded image = dsk::decode(file);
    if (image.status != dsk::Status::Ok) {
        std::fprintf(stderr, "dskpack: %s: %s\n", args[0].c_str(), image.message.c_str());
        return 3;
    }
    if (image.kind == dsk::Kind::Raw) {
        if (!geometryOf(image.disk, image.geometry)) {
            std::fprintf(stderr, "dskpack: %s: its boot sector gives no diskette geometry\n",
                         args[0].c_str());
            return 3;
        }
        image.disk.resize(image.geometry.totalBytes(), 0);
    }
    const std::string comment = args.size() == 3 ? args[2] : image.comment;
    const std::vector<uint8_t> out = dskpack::encode(image.disk, image.geometry, form, comment);
    std::ofstream output(args[1], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    if (!output.flush()) {
        std::fprintf(stderr, "dskpack: cannot write %s\n", args[1].c_str());
        return 2;
    }
    return 0;
}
