// Writes the sample FixPack set: one 1.44 MB diskette per folder <disks>/<n> (n = 1, 2, ...),
// formatted and filled by mtools, stored as <out>/XR_S001.<n>DK in the loader's format: the
// last diskette compressed (AA 5A), the others plain (AA 59), as real sets mix them.
//
//   samplegen DISKS OUT
//
// The images do not depend on when or where they are made: mtools gets a fixed clock
// (SOURCE_DATE_EPOCH, in UTC) and volume serial, files are copied one by one in name order,
// and the boot sector's maker name, which carries the mtools version, is fixed.
#include "disk/image.h"
#include "machine/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *kSetName = "XR_S001";
// 2001-06-01 12:00:00 UTC.
constexpr const char *kClock = "SOURCE_DATE_EPOCH=991396800";
constexpr unsigned kSerialBase = 0x20010600;

struct Tools
{
    std::string mformat, mcopy, mmd;
};

// An mtools command on a diskette in memory takes milliseconds.
constexpr std::chrono::milliseconds kToolWait {60000};

bool runTool(const std::string &path, const std::vector<std::string> &args)
{
    vm::Ran r;
    dsk::Failure failure;
    const bool ended = vm::run(path, args, kToolWait, r, failure,
                               {kClock, "TZ=UTC", "LC_ALL=C", "MTOOLSRC=/dev/null"});
    if (!ended || r.exitCode != 0 || !r.errors.empty()) {
        std::fprintf(stderr, "samplegen: %s failed (%s): %s%s\n", args[0].c_str(),
                     ended ? ("exit " + std::to_string(r.exitCode)).c_str() : failure.why.c_str(),
                     r.errors.c_str(), r.output.c_str());
        return false;
    }
    return true;
}

// Every file and folder below dir, parents before children, in name order.
std::vector<fs::path> entries(const fs::path &dir)
{
    std::vector<fs::path> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        found.push_back(fs::relative(e.path(), dir));
    std::sort(found.begin(), found.end());
    return found;
}

bool makeDisk(const Tools &tools, const fs::path &content, unsigned number, bool compressed,
              const fs::path &out)
{
    const dsk::Geometry geometry; // 80 cylinders, 2 heads, 18 sectors of 512 bytes
    const int fd = memfd_create("samplegen-disk", 0);
    if (fd < 0 || ftruncate(fd, off_t(geometry.totalBytes())) != 0) {
        std::perror("samplegen: memfd");
        return false;
    }
    const std::string image = "/proc/self/fd/" + std::to_string(fd);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", kSerialBase + number);
    const std::string label = std::string(kSetName) + " " + std::to_string(number);
    bool ok = runTool(tools.mformat,
                      {"mformat", "-i", image, "-f", "1440", "-N", serial, "-v", label, "::"});
    for (const fs::path &rel : ok ? entries(content) : std::vector<fs::path>()) {
        const std::string target = "::/" + rel.generic_string();
        if (fs::is_directory(content / rel))
            ok = runTool(tools.mmd, {"mmd", "-i", image, target});
        else
            ok = runTool(tools.mcopy, {"mcopy", "-i", image, (content / rel).string(), target});
        if (!ok)
            break;
    }
    std::vector<uint8_t> disk(geometry.totalBytes());
    if (ok && pread(fd, disk.data(), disk.size(), 0) != ssize_t(disk.size())) {
        std::perror("samplegen: reading the disk");
        ok = false;
    }
    close(fd);
    if (!ok)
        return false;
    std::memcpy(disk.data() + 3, "PAKMULE ", 8);

    const std::string comment = "Pakmule sample FixPack " + std::string(kSetName) + ", diskette "
            + std::to_string(number);
    const std::vector<uint8_t> bytes = dsk::encode(
            disk, geometry, compressed ? dsk::Form::Compressed : dsk::Form::Plain, comment);
    const fs::path tmp = out.string() + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!file.flush()) {
            std::fprintf(stderr, "samplegen: cannot write %s\n", tmp.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "samplegen: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
        return false;
    }
    std::printf("%s: %zu bytes\n", out.c_str(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: samplegen DISKS OUT\n");
        return 1;
    }
    const fs::path disks = argv[1];
    const fs::path out = argv[2];
    Tools tools {vm::findOnPath("mformat"), vm::findOnPath("mcopy"), vm::findOnPath("mmd")};
    if (tools.mformat.empty() || tools.mcopy.empty() || tools.mmd.empty()) {
        std::fprintf(stderr, "samplegen: mtools (mformat, mcopy, mmd) not found on PATH\n");
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    for (unsigned n = 1;; ++n) {
        const fs::path content = disks / std::to_string(n);
        if (!fs::is_directory(content)) {
            if (n == 1) {
                std::fprintf(stderr, "samplegen: no folder %s\n", content.c_str());
                return 1;
            }
            break;
        }
        const fs::path image = out / (std::string(kSetName) + "." + std::to_string(n) + "DK");
        const bool last = !fs::is_directory(disks / std::to_string(n + 1));
        if (!makeDisk(tools, content, n, last, image))
            return 1;
    }
    return 0;
}
