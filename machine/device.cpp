// A real diskette drive: a block device, a USB floppy drive (/dev/sdX, best named by its
// /dev/disk/by-id/usb-... link, which stays the same from one plug-in to the next) or a
// built-in one (/dev/fd0). The diskette in it is the user's: binding the drive and inserting
// a blank diskette only check it, an eject leaves it as it is, and a load writes the
// diskette's raw image onto it track by track, flushes it, reads every sector back and
// compares. A sector that fails or reads back other bytes is tried again (kRetries times);
// the verdict names each sector that failed and whether a retry mended it.
//
// Nothing is written unless the device holds exactly a diskette of one of the sizes below, the
// image's size, is not mounted, is opened by nothing else that holds it exclusively (it is
// opened exclusively itself, from the first check to the end of the load), and is writable.
#include "machine/kinds.h"
#include "machine/wakeup.h"

#include "disk/bootsector.h"
#include "disk/text.h"
#include "drive/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vm {

namespace {

constexpr size_t kSector = 512;
// How often a sector that fails is tried again, written and read back, before it counts as
// bad.
constexpr int kRetries = 3;
// Tracks written or read in one step (ten cylinders of a 1.44 MB diskette); a step that fails
// is done again sector by sector, to find the sectors at fault.
constexpr size_t kChunkTracks = 20;
// A progress line at most this often while a real diskette is written or read.
constexpr std::chrono::seconds kProgressEvery {5};

struct Format
{
    size_t bytes;
    const char *name;
    unsigned cylinders, heads, sectors;
};

// The diskettes a drive can hold, by their size.
const Format kFormats[] = {
        {163840, "160 KB", 40, 1, 8},    {184320, "180 KB", 40, 1, 9},
        {327680, "320 KB", 40, 2, 8},    {368640, "360 KB", 40, 2, 9},
        {737280, "720 KB", 80, 2, 9},    {1228800, "1.2 MB", 80, 2, 15},
        {1474560, "1.44 MB", 80, 2, 18}, {2949120, "2.88 MB", 80, 2, 36},
};

const Format *formatOf(size_t bytes)
{
    for (const Format &f : kFormats) {
        if (f.bytes == bytes)
            return &f;
    }
    return nullptr;
}

// 1474560 as "1,474,560".
std::string grouped(unsigned long long n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string sizeText(size_t bytes)
{
    const Format *f = formatOf(bytes);
    return (f ? std::string("a ") + f->name + " diskette (" : std::string()) + grouped(bytes)
            + " bytes" + (f ? ")" : "");
}

std::string seconds(std::chrono::steady_clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

std::string firstLine(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    vfd::readSmallFile(fd, 4096, text);
    close(fd);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string sysfsOf(dev_t rdev)
{
    return "/sys/dev/block/" + std::to_string(major(rdev)) + ':' + std::to_string(minor(rdev));
}

// The size of what the device holds, as the system tells it without opening the device; -1
// when it does not.
long long sysfsBytes(dev_t rdev)
{
    const std::string sectors = firstLine(sysfsOf(rdev) + "/size");
    if (sectors.empty() || sectors.size() > 18
        || sectors.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(sectors) * (long long)kSector;
}

// What the system says of the device: its vendor and model, or the file behind a loop device;
// and the size of what it holds.
std::string whatItIs(dev_t rdev)
{
    const std::string sys = sysfsOf(rdev);
    std::string what = firstLine(sys + "/device/model");
    if (!what.empty()) {
        const std::string vendor = firstLine(sys + "/device/vendor");
        if (!vendor.empty())
            what = vendor + ' ' + what;
    } else if (const std::string backing = firstLine(sys + "/loop/backing_file");
               !backing.empty()) {
        what = "a loop device over " + backing;
    }
    if (const long long known = sysfsBytes(rdev); known >= 0) {
        const size_t bytes = size_t(known);
        const Format *f = formatOf(bytes);
        what += (what.empty() ? "" : ", ")
                + (bytes == 0  ? std::string("no diskette")
                           : f ? std::string(f->name)
                               : grouped(bytes) + " bytes");
    }
    return what;
}

// Where the device is mounted, from this process's view of the mounts; empty when nowhere.
std::string mountedAt(dev_t rdev)
{
    std::string text;
    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    vfd::readSmallFile(fd, 1u << 20, text);
    close(fd);
    const std::string id = std::to_string(major(rdev)) + ':' + std::to_string(minor(rdev));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // "36 35 7:0 / /mnt rw,... - ext2 /dev/loop0 rw": the third field is the device.
        char field[32], point[PATH_MAX];
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (std::sscanf(line.c_str(), "%*s %*s %31s %*s %4095s", field, point) == 2 && id == field)
            return point;
    }
    return {};
}

class AlignedBuffer
{
public:
    explicit AlignedBuffer(size_t bytes)
    {
        if (posix_memalign(&m_data, 4096, bytes == 0 ? 4096 : bytes) != 0)
            m_data = nullptr;
    }
    ~AlignedBuffer() { std::free(m_data); }
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    uint8_t *data() const { return static_cast<uint8_t *>(m_data); }

private:
    void *m_data = nullptr;
};

// A sector that did not take the diskette at the first attempt.
struct Fault
{
    std::string what; // "the write failed (Input/output error)"
    int mendedBy = 0; // the retry that mended it, 0 for none
};

std::string ordinal(int n)
{
    return std::to_string(n) + (n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th");
}

// "the diskette drive /dev/sdb (TEAC FD-05PUB, 1.44 MB)"
std::string driveName(const std::string &path, const std::string &what)
{
    return "the diskette drive " + path + (what.empty() ? "" : " (" + what + ")");
}

// The device opened, and what was found of it; shared with the thread that does its I/O, which
// may outlive the machine when a step is given up (a drive that stopped answering).
struct Disk
{
    std::string path;
    std::string what; // vendor and model, or what a loop device is over
    dev_t rdev = 0;
    int fd = -1; // open exclusively from the first check on
    size_t size = 0;

    Disk() = default;
    Disk(const Disk &) = delete;
    Disk &operator=(const Disk &) = delete;
    ~Disk()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string name() const { return driveName(path, what); }
};

// One piece of work on the drive's thread: what it tells as it goes, how far it has come, and
// its end, each step and the end raising `event`.
struct Job
{
    // A step done, with a line to tell (none when empty) and where the work is now.
    void step(Machine::Told kind = Machine::Told::Progress, const std::string &line = {},
              const std::string &where = {})
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!line.empty())
                told.emplace_back(kind, line);
            if (!where.empty())
                at = where;
        }
        event.raise();
    }

    Wakeup event;
    std::mutex lock;
    std::vector<std::pair<Machine::Told, std::string>> told; // not yet told, under `lock`
    std::string at; // "writing cylinder 12", under `lock`
    std::atomic<bool> done {false};
    bool ok = false; // set before done
    Failure failure;
};

// Opens the device for writing, exclusively, after the checks that say best why it cannot be
// written.
bool notADisketteSize(const Disk &disk, uint64_t size, Failure &failure)
{
    std::string sizes;
    for (const Format &f : kFormats)
        sizes += std::string(sizes.empty() ? "" : ", ") + f.name;
    return dsk::fail(failure, Failure::Kind::Refused,
                     disk.name()
                             + (size == 0 ? " holds no diskette: put one in"
                                          : " holds " + grouped(size)
                                                + " bytes, which is no diskette's size "
                                                  "(those are "
                                                + sizes
                                                + "; a 1.44 MB diskette holds "
                                                  "1,474,560 bytes)")
                             + "; nothing was written to it.");
}

bool openDisk(Disk &disk, Failure &failure)
{
    struct stat st;
    if (stat(disk.path.c_str(), &st) != 0) {
        const int err = errno;
        return dsk::fail(failure, Failure::Kind::NoAnswer,
                         "The diskette drive " + disk.path + " is not there (" + std::strerror(err)
                                 + "): is it plugged in, and named as it is now?",
                         err);
    }
    if (!S_ISBLK(st.st_mode))
        return dsk::fail(failure, Failure::Kind::Refused,
                         disk.path
                                 + " is no block device: give the diskette drive's device, "
                                   "such as /dev/fd0 or /dev/disk/by-id/usb-... for a USB "
                                   "floppy drive.");
    disk.rdev = st.st_rdev;
    disk.what = whatItIs(disk.rdev);
    // A disk of another size is no diskette drive, mounted or not: never advise unmounting it.
    if (const long long known = sysfsBytes(disk.rdev); known > 0 && !formatOf(size_t(known)))
        return notADisketteSize(disk, uint64_t(known), failure);
    const std::string mount = mountedAt(disk.rdev);
    if (!mount.empty())
        return dsk::fail(failure, Failure::Kind::Refused,
                         disk.name() + " is mounted at " + mount + ": unmount it first (umount "
                                 + mount + "); nothing was written to it.");
    int fd = open(disk.path.c_str(), O_RDWR | O_EXCL | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL)
        fd = open(disk.path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        std::string why;
        Failure::Kind kind = Failure::Kind::Refused;
        if (err == EBUSY)
            why = " is in use: another program holds it (a mount, a partition or disk tool, "
                  "a second load); end that first";
        else if (err == ENOMEDIUM)
            why = " holds no diskette: put one in";
        else if (err == EROFS)
            why = " holds a write-protected diskette: slide its tab to close the hole, or "
                  "put in another";
        else if (err == EACCES || err == EPERM)
            why = std::string(" cannot be written by this user (") + std::strerror(err)
                    + "): its owner and group are " + std::to_string(st.st_uid) + ":"
                    + std::to_string(st.st_gid)
                    + "; join that group (sudo adduser $USER <group>, then log in again)";
        else {
            kind = err == ENXIO || err == ENODEV ? Failure::Kind::NoAnswer : Failure::Kind::Refused;
            why = std::string(" cannot be opened: ") + std::strerror(err);
        }
        return dsk::fail(failure, kind, disk.name() + why + "; nothing was written to it.", err);
    }
    int readOnly = 0;
    uint64_t size = 0;
    int sectorSize = 0;
    if (ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly) {
        close(fd);
        return dsk::fail(failure, Failure::Kind::Refused,
                         disk.name()
                                 + " holds a write-protected diskette (or is read-only): "
                                   "slide the diskette's tab to close the hole, or put in "
                                   "another; nothing was written to it.");
    }
    if (ioctl(fd, BLKGETSIZE64, &size) != 0 || ioctl(fd, BLKSSZGET, &sectorSize) != 0) {
        const int err = errno;
        close(fd);
        return dsk::fail(failure, Failure::Kind::Refused,
                         disk.name() + " does not tell its size (" + std::strerror(err)
                                 + "); nothing was written to it.",
                         err);
    }
    if (size == 0 || !formatOf(size) || sectorSize != int(kSector)) {
        close(fd);
        return notADisketteSize(disk, size, failure);
    }
    disk.fd = fd;
    disk.size = size_t(size);
    return true;
}

// One sector: written, or read and compared with what it should hold; "" when it went right,
// else what went wrong.
std::string writeSector(const Disk &disk, const uint8_t *buffer, size_t sector)
{
    const ssize_t n = pwrite(disk.fd, buffer, kSector, off_t(sector * kSector));
    if (n == ssize_t(kSector))
        return {};
    return std::string("the write failed (") + (n < 0 ? std::strerror(errno) : "cut short") + ")";
}
std::string readSector(const Disk &disk, uint8_t *buffer, const std::string &expected,
                       size_t sector)
{
    const ssize_t n = pread(disk.fd, buffer, kSector, off_t(sector * kSector));
    if (n != ssize_t(kSector))
        return std::string("the read-back failed (") + (n < 0 ? std::strerror(errno) : "cut short")
                + ")";
    if (std::memcmp(buffer, expected.data() + sector * kSector, kSector) != 0)
        return "it read back other bytes than were written";
    return {};
}
// Whatever the drive and the system keep back goes to the diskette, and what the system keeps
// of the device is dropped, so that a read comes from the diskette.
void flush(const Disk &disk)
{
    fsync(disk.fd);
    ioctl(disk.fd, BLKFLSBUF, 0);
}

// On the drive's thread: writes the diskette `bytes` onto it track by track, reads every
// sector back and compares, tries again what failed, and ends with the verdict.
bool writeAndVerify(const Disk &disk, const std::string &bytes, Job &job, Failure &failure)
{
    using Clock = std::chrono::steady_clock;
    using Told = Machine::Told;
    const Format &format = *formatOf(disk.size);
    const size_t perTrack = format.sectors;
    const size_t tracks = disk.size / kSector / perTrack;
    const size_t trackBytes = perTrack * kSector;
    AlignedBuffer buffer(kChunkTracks * trackBytes), sector(kSector);
    if (!buffer.data() || !sector.data())
        return dsk::fail(failure, Failure::Kind::Io, "Not enough memory to write " + disk.name(),
                         ENOMEM);
    std::map<size_t, Fault> faults;
    const auto cylinder = [&](const char *doing, size_t s) {
        return std::string(doing) + " cylinder " + std::to_string(s / perTrack / format.heads);
    };
    // The sector alone, again and again: true once it took its bytes and read them back.
    const auto retry = [&](size_t s, Fault &fault) {
        for (int r = 1; r <= kRetries; ++r) {
            std::memcpy(sector.data(), bytes.data() + s * kSector, kSector);
            const bool written = writeSector(disk, sector.data(), s).empty();
            job.step(Told::Progress, {}, cylinder("writing", s));
            if (!written)
                continue;
            flush(disk);
            const bool read = readSector(disk, sector.data(), bytes, s).empty();
            job.step(Told::Progress, {}, cylinder("reading back", s));
            if (read) {
                fault.mendedBy = r;
                return;
            }
        }
    };
    const std::string geometry = std::to_string(format.cylinders) + " cylinders, "
            + std::to_string(format.heads) + " heads, " + std::to_string(format.sectors)
            + " sectors per track";
    const auto progress = [&](const char *doing, size_t track, Clock::time_point &last) {
        const std::string where = std::string(doing) + " cylinder "
                + std::to_string(track / format.heads) + " of " + std::to_string(format.cylinders);
        if (Clock::now() - last < kProgressEvery) {
            job.step(Told::Progress, {}, where);
            return;
        }
        last = Clock::now();
        job.step(Told::Progress,
                 std::string(doing) + " " + disk.path + ": cylinder "
                         + std::to_string(track / format.heads + 1) + " of "
                         + std::to_string(format.cylinders),
                 where);
    };

    job.step(Told::Progress, "Writing the diskette onto " + disk.name() + ": " + geometry);
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (size_t t = 0; t < tracks; t += kChunkTracks) {
        progress("writing", t, last);
        const size_t first = t * perTrack, count = std::min(kChunkTracks, tracks - t) * perTrack;
        std::memcpy(buffer.data(), bytes.data() + first * kSector, count * kSector);
        if (pwrite(disk.fd, buffer.data(), count * kSector, off_t(first * kSector))
            == ssize_t(count * kSector))
            continue;
        // Which of its sectors did not take it.
        for (size_t s = first; s < first + count; ++s) {
            std::memcpy(sector.data(), bytes.data() + s * kSector, kSector);
            std::string what = writeSector(disk, sector.data(), s);
            job.step(Told::Progress, {}, cylinder("writing", s));
            if (what.empty())
                continue;
            Fault &fault = faults[s];
            fault.what = what;
            for (int r = 1; r <= kRetries && !fault.mendedBy; ++r) {
                if (writeSector(disk, sector.data(), s).empty())
                    fault.mendedBy = r;
                job.step(Told::Progress, {}, cylinder("writing", s));
            }
        }
    }
    job.step(Told::Progress, {}, "flushing the writes");
    flush(disk);
    const Clock::time_point written = Clock::now();

    job.step(Told::Progress, "Reading every sector of " + disk.path + " back");
    last = written;
    for (size_t t = 0; t < tracks; t += kChunkTracks) {
        progress("verifying", t, last);
        const size_t first = t * perTrack, count = std::min(kChunkTracks, tracks - t) * perTrack;
        const ssize_t n = pread(disk.fd, buffer.data(), count * kSector, off_t(first * kSector));
        if (n == ssize_t(count * kSector)
            && std::memcmp(buffer.data(), bytes.data() + first * kSector, count * kSector) == 0)
            continue;
        for (size_t s = first; s < first + count; ++s) {
            const std::string what = readSector(disk, sector.data(), bytes, s);
            job.step(Told::Progress, {}, cylinder("reading back", s));
            if (what.empty())
                continue;
            Fault &fault = faults[s];
            if (fault.what.empty())
                fault.what = what;
            fault.mendedBy = 0;
            retry(s, fault);
        }
    }
    const Clock::time_point verified = Clock::now();

    size_t bad = 0;
    for (const auto &[s, fault] : faults) {
        const size_t c = s / (perTrack * format.heads);
        const size_t h = (s / perTrack) % format.heads;
        const size_t inTrack = s % perTrack + 1;
        bad += fault.mendedBy == 0;
        job.step(Told::Warning,
                 "Cylinder " + std::to_string(c) + ", head " + std::to_string(h) + ", sector "
                         + std::to_string(inTrack) + ": " + fault.what + "; "
                         + (fault.mendedBy
                                    ? "the " + ordinal(fault.mendedBy) + " retry mended it"
                                    : std::to_string(kRetries) + " retries did not mend it"));
    }
    const size_t total = disk.size / kSector;
    const std::string times = "writing took " + seconds(written - start) + ", verifying "
            + seconds(verified - written);
    if (bad > 0)
        return dsk::fail(failure, Failure::Kind::Io,
                         "Not verified: " + grouped(bad) + " of " + grouped(total)
                                 + " sectors of the diskette in " + disk.name()
                                 + " did not take the diskette, each tried "
                                 + std::to_string(kRetries + 1) + " times (" + times + ").",
                         EIO);
    const std::string verdict = "Verified: all " + grouped(total) + " sectors of the diskette in "
            + disk.name() + " read back as written"
            + (faults.empty() ? std::string()
                              : ", " + grouped(faults.size()) + " of them after a retry")
            + " (" + times + ").";
    job.step(faults.empty() ? Told::Result : Told::Warning, verdict);
    return true;
}

class DeviceMachine : public Machine
{
public:
    DeviceMachine(std::string path) : m_disk(std::make_shared<Disk>())
    {
        m_disk->path = std::move(path);
        struct stat st;
        if (stat(m_disk->path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            m_rdev = m_disk->rdev = st.st_rdev;
            m_what = m_disk->what = whatItIs(st.st_rdev);
        }
    }

    std::string binding() const override { return "device:" + m_disk->path; }
    std::string name() const override { return driveName(m_disk->path, m_what); }
    // The block device by its number, whichever of its paths the binding names.
    std::string identity() override
    {
        return m_rdev == 0
                ? std::string()
                : "device:" + std::to_string(major(m_rdev)) + ':' + std::to_string(minor(m_rdev));
    }
    std::string found() const override
    {
        return m_rdev == 0 ? std::string()
                           : std::to_string(major(m_rdev)) + ':' + std::to_string(minor(m_rdev));
    }
    bool loadsOnly() const override { return true; }

    bool query(MachineDrive &drive, Failure &failure) override
    {
        if (!m_opened && !openNow(failure))
            return false;
        drive = MachineDrive();
        drive.name = m_disk->path;
        drive.inserted = true;
        drive.image = sizeText(m_size);
        return true;
    }

    bool eject(Failure &failure) override
    {
        MachineDrive drive;
        return query(drive, failure);
    }

    bool insert(const std::string &image, Failure &failure,
                const std::function<void()> &meanwhile) override
    {
        if (meanwhile)
            meanwhile();
        MachineDrive drive;
        if (!query(drive, failure))
            return false;
        std::string bytes;
        const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = in >= 0 && vfd::readSmallFile(in, dsk::kMaxDiskBytes, bytes);
        const int err = errno;
        if (in >= 0)
            close(in);
        if (!read)
            return dsk::failCall(failure, "Cannot read the diskette's image " + image,
                                 in < 0 ? err : EIO);
        if (bytes.size() != m_size)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "The diskette in " + name() + " is " + sizeText(m_size)
                                     + ", but the image " + image + " is for "
                                     + sizeText(bytes.size())
                                     + ": put in a diskette of the image's size. Nothing was "
                                       "written to it.");
        // Each step of the writing and the read-back, not the whole, has the deadline: a real
        // diskette takes about a minute.
        return perform(
                [bytes](const Disk &disk, Job &job) {
                    job.ok = writeAndVerify(disk, bytes, job, job.failure);
                },
                true, failure);
    }

private:
    using Work = std::function<void(Disk &, Job &)>;

    // Opens and checks the device on its thread, within the command's deadline.
    bool openNow(Failure &failure)
    {
        const bool opened = perform(
                [](Disk &disk, Job &job) { job.ok = openDisk(disk, job.failure); }, false, failure);
        // What it found, also of a drive it refused; nothing of one still being opened.
        if (!m_gone) {
            m_rdev = m_disk->rdev;
            m_what = m_disk->what;
            m_size = m_disk->size;
        }
        m_opened = opened;
        return opened;
    }

    // Runs `work` on a thread of its own and tells what it tells. The wait ends with the
    // command's deadline, or with `steps`, `kMachineWait` after the last step: then the drive
    // does not answer, and nothing more is asked of it in this run.
    bool perform(const Work &work, bool steps, Failure &failure)
    {
        if (m_gone)
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             name() + " does not answer: it did not answer before.");
        const auto job = std::make_shared<Job>();
        if (!job->event.ok())
            return dsk::failCall(failure, "Cannot wait for " + name(), errno);
        std::thread([disk = m_disk, job, work]() mutable {
            work(*disk, *job);
            // Let go of the device before telling the end: once this machine goes, the device
            // is closed at once, and the next command may open it exclusively.
            disk.reset();
            job->done = true;
            job->step();
        }).detach();
        std::optional<Patience> step;
        if (steps)
            step.emplace(kMachineWait);
        for (;;) {
            const int ready = (step ? *step : m_patience).poll(job->event.fd(), POLLIN);
            // Everything it told before it ended is there once it has.
            const bool ended = job->done;
            job->event.clear();
            std::vector<std::pair<Told, std::string>> told;
            std::string at;
            {
                std::lock_guard<std::mutex> hold(job->lock);
                told.swap(job->told);
                at = job->at;
            }
            for (const auto &[kind, line] : told)
                tell(line, kind);
            if (ended)
                break;
            if (ready <= 0) {
                m_gone = true;
                const auto wait = std::to_string(kMachineWait.count() / 1000) + " s";
                return dsk::fail(failure, Failure::Kind::NoAnswer,
                                 name() + " does not answer: "
                                         + (steps ? "it did not end a step ("
                                                            + (at.empty() ? "of the load" : at)
                                                            + ") within " + wait
                                                            + "; the diskette in it is not "
                                                              "verified and may be half written."
                                                  : "it did not come ready within " + wait
                                                            + " (a drive that does not spin up, "
                                                              "or a USB drive that has hung: "
                                                              "plug it in again); nothing was "
                                                              "written to it."));
            }
            if (step)
                step.emplace(kMachineWait);
        }
        if (!job->ok)
            failure = job->failure;
        return job->ok;
    }

    std::shared_ptr<Disk> m_disk; // shared with the drive's thread
    bool m_opened = false;
    bool m_gone = false; // a step was given up
    // What the drive's thread found, copied once it has ended.
    std::string m_what;
    dev_t m_rdev = 0;
    size_t m_size = 0;
};

} // namespace

std::unique_ptr<Machine> makeDeviceMachine(const std::string &path, const std::string &,
                                           Failure &failure)
{
    const std::string whole = vfd::absolutePath(path);
    if (whole.empty()) {
        dsk::fail(failure, Failure::Kind::Usage,
                  std::string("Cannot tell the current directory: ") + std::strerror(errno), errno);
        return nullptr;
    }
    return std::make_unique<DeviceMachine>(whole);
}

} // namespace vm
