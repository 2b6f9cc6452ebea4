// A diskette with bad sectors, for the tests of a real diskette drive: a FUSE file system of one
// file, "disk", whose reads and writes the kernel hands to this program. A loop device over that
// file is a block device whose faults are real I/O errors and real wrong data, as a worn
// diskette gives them.
//
//   faultydisk MOUNTPOINT BYTES CONTROL
//
// The disk starts as BYTES zeros, kept in memory. CONTROL is a text file, read again whenever
// it changes, one fault per line, SECTOR counted in 512-byte sectors from 0:
//   read SECTOR TIMES    a read that touches the sector fails with EIO
//   write SECTOR TIMES   a write that touches it fails with EIO (and changes nothing)
//   flip SECTOR TIMES    a read of it returns its bytes with the first byte inverted
//   stall SECTOR SECONDS the first read that touches it answers only after SECONDS, as a drive
//                        that hangs; the disk answers nothing else meanwhile
// TIMES is how many requests fail so before the sector behaves (0: every one). Each request
// that meets a fault is counted in CONTROL.log ("read 17", "write 17", "flip 17", "stall 17").
// Runs in the foreground until it is ended (SIGTERM unmounts).
#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kSector = 512;
constexpr const char *kName = "/disk";

struct Fault
{
    long left = 0; // requests still to fail; -1 for every one
};

struct State
{
    std::vector<char> disk;
    std::string control;
    struct stat seen = {};
    std::map<size_t, Fault> reads, writes, flips;
    std::map<size_t, unsigned> stalls; // the seconds still to wait
} g;

void reloadControl()
{
    struct stat st = {};
    if (stat(g.control.c_str(), &st) != 0)
        st = {};
    if (st.st_ino == g.seen.st_ino && st.st_size == g.seen.st_size
        && st.st_mtim.tv_sec == g.seen.st_mtim.tv_sec
        && st.st_mtim.tv_nsec == g.seen.st_mtim.tv_nsec)
        return;
    g.seen = st;
    g.reads.clear();
    g.writes.clear();
    g.flips.clear();
    g.stalls.clear();
    std::ifstream in(g.control);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        size_t sector = 0;
        long times = 0;
        if (!(words >> kind >> sector >> times))
            continue;
        Fault f {times == 0 ? -1 : times};
        if (kind == "read")
            g.reads[sector] = f;
        else if (kind == "write")
            g.writes[sector] = f;
        else if (kind == "flip")
            g.flips[sector] = f;
        else if (kind == "stall")
            g.stalls[sector] = unsigned(times);
    }
}

void note(const char *what, size_t sector)
{
    if (FILE *log = std::fopen((g.control + ".log").c_str(), "a")) {
        std::fprintf(log, "%s %zu\n", what, sector);
        std::fclose(log);
    }
}

// The first faulty sector of [first, last] in `faults` that still fails, counted as met.
bool meets(std::map<size_t, Fault> &faults, size_t first, size_t last, const char *what,
           std::vector<size_t> *all = nullptr)
{
    bool met = false;
    for (auto it = faults.lower_bound(first); it != faults.end() && it->first <= last; ++it) {
        if (it->second.left == 0)
            continue;
        if (it->second.left > 0)
            --it->second.left;
        note(what, it->first);
        met = true;
        if (!all)
            return true;
        all->push_back(it->first);
    }
    return met;
}

int getattr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kName) != 0)
        return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = off_t(g.disk.size());
    return 0;
}

int readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, kName + 1, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int open(const char *path, fuse_file_info *fi)
{
    if (std::strcmp(path, kName) != 0)
        return -ENOENT;
    // Every read and write comes here, none is served from the kernel's cache.
    fi->direct_io = 1;
    return 0;
}

int read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *)
{
    reloadControl();
    if (size_t(offset) >= g.disk.size())
        return 0;
    size = std::min(size, g.disk.size() - size_t(offset));
    if (size == 0)
        return 0;
    const size_t first = size_t(offset) / kSector, last = (size_t(offset) + size - 1) / kSector;
    for (auto it = g.stalls.lower_bound(first); it != g.stalls.end() && it->first <= last; ++it) {
        if (it->second == 0)
            continue;
        note("stall", it->first);
        sleep(std::exchange(it->second, 0u));
    }
    if (meets(g.reads, first, last, "read"))
        return -EIO;
    std::memcpy(buf, g.disk.data() + offset, size);
    std::vector<size_t> flipped;
    meets(g.flips, first, last, "flip", &flipped);
    for (const size_t sector : flipped) {
        const size_t at = sector * kSector;
        if (at >= size_t(offset) && at < size_t(offset) + size)
            buf[at - size_t(offset)] = char(~buf[at - size_t(offset)]);
    }
    return int(size);
}

int write(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *)
{
    reloadControl();
    if (size_t(offset) + size > g.disk.size())
        return -ENOSPC;
    if (size == 0)
        return 0;
    if (meets(g.writes, size_t(offset) / kSector, (size_t(offset) + size - 1) / kSector, "write"))
        return -EIO;
    std::memcpy(g.disk.data() + offset, buf, size);
    return int(size);
}

int truncate(const char *, off_t size, fuse_file_info *)
{
    return size_t(size) == g.disk.size() ? 0 : -EPERM;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: faultydisk MOUNTPOINT BYTES CONTROL\n");
        return 2;
    }
    g.disk.assign(std::strtoul(argv[2], nullptr, 10), 0);
    g.control = argv[3];
    fuse_operations ops = {};
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.truncate = truncate;
    // Foreground, one thread: the faults are met in the order the requests come.
    char *fuseArgs[] = {argv[0],
                        argv[1],
                        const_cast<char *>("-f"),
                        const_cast<char *>("-s"),
                        const_cast<char *>("-o"),
                        const_cast<char *>("fsname=faultydisk,subtype=faultydisk"),
                        nullptr};
    return fuse_main(6, fuseArgs, &ops, nullptr);
}
