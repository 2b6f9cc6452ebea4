// What the set tool's ISO image costs against the way people make one today: `dskset iso` of a
// set of 20 compressed images (AA 5A, each a 1.44 MB diskette full of text files, made by
// mtools) against `dskset unpack` of the same set followed by `xorriso -as mkisofs` of the
// folder, with the same names (ISO 9660, Rock Ridge, Joliet), in alternating rounds of the same
// run. Each round starts the programs afresh, from their start to their end.
#include "bench/benchutil.h"
#include "disk/image.h"
#include "machine/process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using bench::median;
using bench::nowMs;

constexpr const char *kFigure
        = "dskset iso of 20 diskettes vs dskset unpack and xorriso -as mkisofs of the folder";
constexpr int kImages = 20;
constexpr int kRounds = 7;

bool tool(const std::string &name, std::vector<std::string> args, std::string *why = nullptr)
{
    const std::string program = name.find('/') == std::string::npos ? vm::findOnPath(name) : name;
    if (program.empty()) {
        if (why)
            *why = name + " is missing";
        return false;
    }
    args.insert(args.begin(), name);
    vm::Ran ran;
    dsk::Failure failure;
    const bool ok = vm::run(program, args, std::chrono::seconds(300), ran, failure,
                            {"MTOOLSRC=/dev/null", "LC_ALL=C"})
            && ran.exitCode == 0;
    if (!ok && why)
        *why = name + ": " + (failure.why.empty() ? ran.errors : failure.why);
    return ok;
}

// Diskette `number` of the set: 14 text files of 100,000 bytes, by mtools; empty on failure.
std::vector<uint8_t> textDisk(const std::string &scratch, int number)
{
    const std::string dir = scratch + "/source" + std::to_string(number);
    mkdir(dir.c_str(), 0755);
    const std::string image = dir + ".img";
    std::vector<std::string> args {"-i", image};
    for (int f = 0; f < 14; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%02d_%02d.TXT", number, f);
        std::ofstream(dir + name, std::ios::binary)
                << bench::fixPackText(100000, unsigned(number * 100 + f));
        args.push_back(dir + name);
    }
    args.push_back("::/");
    if (!tool("mformat", {"-C", "-i", image, "-f", "1440", "::"}) || !tool("mcopy", args))
        return {};
    std::ifstream in(image, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

off_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

int main()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-dskset-XXXXXX";
    if (!mkdtemp(dirTemplate.data())) {
        bench::notMeasured(kFigure, "no scratch folder");
        return 0;
    }
    const std::string scratch = dirTemplate;
    const std::string set = scratch + "/set";
    mkdir(set.c_str(), 0755);
    size_t imageBytes = 0;
    for (int i = 0; i < kImages; ++i) {
        const std::vector<uint8_t> disk = textDisk(scratch, i);
        if (disk.size() != 1474560) {
            bench::notMeasured(kFigure, "mtools could not make the diskettes");
            return 0;
        }
        const std::vector<uint8_t> packed
                = dsk::encode(disk, dsk::Geometry(), dsk::Form::Compressed, "diskette");
        char name[32];
        std::snprintf(name, sizeof name, "/XR_B%03d.%dDK", i / 10 + 1, i % 10);
        std::ofstream out(set + name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(packed.data()), std::streamsize(packed.size()));
        imageBytes += packed.size();
    }
    std::printf("set: %d compressed images of 14 text files each, %zu bytes in all\n", kImages,
                imageBytes);

    const std::string dskset = PAKMULE_DSKSET;
    const std::string iso = scratch + "/set.iso";
    const std::string tree = scratch + "/tree";
    const std::string viaFolder = scratch + "/folder.iso";
    std::string why;
    const auto direct = [&] {
        std::remove(iso.c_str());
        const double t0 = nowMs();
        const bool ok = tool(dskset, {"/q", "iso", iso, set}, &why);
        return ok ? nowMs() - t0 : -1.0;
    };
    const auto throughFolder = [&] {
        tool("rm", {"-rf", tree});
        std::remove(viaFolder.c_str());
        const double t0 = nowMs();
        const bool ok = tool(dskset, {"/q", "unpack", tree, set}, &why)
                && tool("xorriso",
                        {"-as", "mkisofs", "-quiet", "-iso-level", "1", "-r", "-J", "-o", viaFolder,
                         tree},
                        &why);
        return ok ? nowMs() - t0 : -1.0;
    };
    // One of each first, for the page cache.
    if (direct() < 0 || throughFolder() < 0) {
        bench::notMeasured(kFigure, why);
        return 0;
    }
    std::printf("images: dskset iso %lld bytes, xorriso %lld bytes\n", (long long)sizeOf(iso),
                (long long)sizeOf(viaFolder));
    std::vector<double> directMs, folderMs;
    for (int round = 0; round < kRounds; ++round) {
        // Alternating which goes first, so a drift of the machine hits both alike.
        const bool directFirst = round % 2 == 0;
        const double a = directFirst ? direct() : throughFolder();
        const double b = directFirst ? throughFolder() : direct();
        if (a < 0 || b < 0) {
            bench::notMeasured(kFigure, why);
            return 0;
        }
        (directFirst ? directMs : folderMs).push_back(a);
        (directFirst ? folderMs : directMs).push_back(b);
    }
    std::printf("median of %d: dskset iso %.1f ms, unpack and xorriso %.1f ms\n", kRounds,
                median(directMs), median(folderMs));
    bench::report(kFigure, median(directMs), median(folderMs), "ms", {bench::GoalKind::Ratio, 1.0});
    tool("rm", {"-rf", scratch});
    return 0;
}
