// What a compressed image costs the loader: loading a full 1.44 MB diskette of text files from
// its compressed image (AA 5A), against loading the same disk from its plain image (AA 59), in
// alternating rounds of the same run. Each round is one run of loaddskf.exe, from its start to
// its end, onto a drive made by svdc.exe in a scratch folder.
//
// And what the diskette's raw image beside the files costs a load: the writing step (the files
// into a work folder beside the drive's medium, the image at the same time, as loaddskf.exe
// does it) is timed against the files alone in alternating rounds; the load of the files alone
// is the whole plain load less the difference. The step's own ratio is printed too.
#include "bench/benchutil.h"
#include "disk/copy.h"
#include "disk/fat.h"
#include "disk/image.h"
#include "drive/drive.h"
#include "hostenv/hostenv.h"
#include "machine/process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using bench::median;
using bench::nowMs;

constexpr const char *kFigure = "loading a full 1.44 MB disk of text, compressed vs plain image";
constexpr const char *kImageFigure
        = "loaddskf.exe writing the diskette's raw image beside its files vs the files alone";
constexpr int kRounds = 21;

// Runs a program; its exit code, or -1.
int run(const std::string &path, std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines of words, as FixPack read-me files have them.
std::string text(size_t size, unsigned seed)
{
    static const char *words[]
            = {"the",     "fix",    "pack",    "diskette", "service", "level",    "APAR",
               "system",  "update", "install", "kernel",   "driver",  "corrects", "a",
               "problem", "when",   "OS/2",    "Warp",     "file",    "version"};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 20];
        out += rng() % 10 == 0 ? "\r\n" : " ";
    }
    out.resize(size);
    return out;
}

// A 1.44 MB diskette filled with text files by mtools; empty on failure.
std::vector<uint8_t> fullTextDisk(const std::string &scratch)
{
    const std::string mformat = vm::findOnPath("mformat");
    const std::string mcopy = vm::findOnPath("mcopy");
    if (mformat.empty() || mcopy.empty())
        return {};
    const std::string image = scratch + "/disk.img";
    const std::vector<std::string> env = {"MTOOLSRC=/dev/null", "LC_ALL=C"};
    // An mtools command on a diskette file takes milliseconds.
    const auto tool = [&](const std::string &program, const std::vector<std::string> &args) {
        vm::Ran ran;
        dsk::Failure failure;
        return vm::run(program, args, std::chrono::seconds(60), ran, failure, env)
                && ran.exitCode == 0;
    };
    if (!tool(mformat, {"mformat", "-C", "-i", image, "-f", "1440", "::"}))
        return {};
    // 2847 clusters of 512 bytes: 28 files of 50,000 bytes (98 clusters each) leave 103.
    for (unsigned i = 0; i < 28; ++i) {
        const std::string source = scratch + "/source.txt";
        std::ofstream(source, std::ios::binary) << text(50000, i);
        char name[32];
        std::snprintf(name, sizeof name, "::/README%02u.TXT", i);
        if (!tool(mcopy, {"mcopy", "-i", image, source, name}))
            return {};
    }
    std::ifstream in(image, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

} // namespace

int main()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-loaddskf-XXXXXX";
    if (!mkdtemp(dirTemplate.data())) {
        bench::notMeasured(kFigure, "no scratch folder");
        return 0;
    }
    const std::string scratch = dirTemplate;
    const std::string companions = PAKMULE_COMPANIONS_DIR;
    setenv("PAKMULE_DOSDEVICES", (scratch + "/map").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
    mkdir((scratch + "/map").c_str(), 0755);
    hostenv::configureHost();

    const std::vector<uint8_t> disk = fullTextDisk(scratch);
    if (disk.size() != 1474560) {
        bench::notMeasured(kFigure, "mtools could not make the disk");
        return 0;
    }
    const dsk::Geometry geometry;
    const std::string plain = scratch + "/TEXT.1DK";
    const std::string packed = scratch + "/TEXT.2DK";
    const std::vector<uint8_t> plainBytes = dsk::encode(disk, geometry, dsk::Form::Plain, "plain");
    const std::vector<uint8_t> packedBytes
            = dsk::encode(disk, geometry, dsk::Form::Compressed, "compressed");
    if (!writeFile(plain, plainBytes) || !writeFile(packed, packedBytes)
        || run(companions + "/svdc.exe", {"svdc.exe", "/create", "E:", scratch + "/drive"}) != 0) {
        bench::notMeasured(kFigure, "no drive");
        return 0;
    }
    std::printf("disk: 28 text files, 1,400,000 bytes; plain image %zu bytes, compressed %zu "
                "bytes (%.0f %%)\n",
                plainBytes.size(), packedBytes.size(),
                100.0 * double(packedBytes.size()) / double(plainBytes.size()));

    const std::string loader = companions + "/loaddskf.exe";
    auto load = [&](const std::string &image) {
        const double t0 = nowMs();
        const int rc = run(loader, {"loaddskf.exe", image, "E:", "/y/q"});
        const double t = nowMs() - t0;
        return rc == 0 ? t : -1.0;
    };
    // One of each first, for the page cache.
    if (load(plain) < 0 || load(packed) < 0) {
        bench::notMeasured(kFigure, "loaddskf.exe failed");
        return 0;
    }
    std::vector<double> plainMs, packedMs;
    for (int round = 0; round < kRounds; ++round) {
        // Alternating which goes first, so a drift of the machine hits both alike.
        const bool plainFirst = round % 2 == 0;
        const double a = load(plainFirst ? plain : packed);
        const double b = load(plainFirst ? packed : plain);
        if (a < 0 || b < 0) {
            bench::notMeasured(kFigure, "loaddskf.exe failed");
            return 0;
        }
        (plainFirst ? plainMs : packedMs).push_back(a);
        (plainFirst ? packedMs : plainMs).push_back(b);
    }
    const double plainMedian = median(plainMs);
    const double packedMedian = median(packedMs);
    std::printf("load, median of %d: plain %.2f ms, compressed %.2f ms\n", kRounds, plainMedian,
                packedMedian);
    bench::report(kFigure, packedMedian, plainMedian, "ms", {bench::GoalKind::Ratio, 1.2});

    // The writing step of a load, files alone against files and image as the loader writes
    // them, each into a new work folder beside the drive's medium, alternating.
    fat::CodePage codePage;
    std::string why;
    fat::Listing listing;
    dsk::Failure failure;
    const dsk::BootSector boot = dsk::readBootSector(disk);
    if (!codePage.open(fat::kDefaultCodePage, why)) {
        bench::notMeasured(kImageFigure, why);
        return 0;
    }
    if (!fat::read(disk, boot, codePage, listing, failure)) {
        bench::notMeasured(kImageFigure, failure.why);
        return 0;
    }
    vfd::Drive drive;
    if (!vfd::openDrive('E', drive, failure)) {
        bench::notMeasured(kImageFigure, failure.why);
        return 0;
    }
    auto write = [&](bool withImage) {
        std::string work;
        if (!vfd::makeWorkFolder(drive, work, failure))
            return -1.0;
        const std::string folder = work + "/new";
        const double t0 = nowMs();
        mkdir(folder.c_str(), 0755);
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dsk::Failure filesFailure;
        const auto files = [&] { return fat::copyOut(listing, disk, fd, filesFailure); };
        const bool ok = withImage ? vfd::writeFilesAndImage(files, work + "/new.img", disk,
                                                            boot.imageBytes(disk.size()), failure)
                                  : files();
        close(fd);
        const double t = nowMs() - t0;
        vfd::removeTree(work, failure);
        return ok ? t : -1.0;
    };
    write(false);
    write(true);
    std::vector<double> filesMs, bothMs;
    for (int round = 0; round < kRounds; ++round) {
        const bool filesFirst = round % 2 == 0;
        const double a = write(!filesFirst);
        const double b = write(filesFirst);
        if (a < 0 || b < 0) {
            bench::notMeasured(kImageFigure, "writing failed");
            return 0;
        }
        (filesFirst ? filesMs : bothMs).push_back(a);
        (filesFirst ? bothMs : filesMs).push_back(b);
    }
    // The rest of a load is the same either way: the whole load less what the image adds to
    // the writing step is the load of the files alone.
    const double added = median(bothMs) - median(filesMs);
    std::printf("writing step, median of %d: files %.2f ms, files and image %.2f ms (%.2fx); "
                "the whole plain load %.2f ms\n",
                kRounds, median(filesMs), median(bothMs), median(bothMs) / median(filesMs),
                plainMedian);
    bench::report(kImageFigure, plainMedian, plainMedian - added, "ms",
                  {bench::GoalKind::Ratio, 1.15});
    vfd::removeTree(scratch, failure);
    return 0;
}
