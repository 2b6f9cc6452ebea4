#include "platform/os2/sessionlog.h"

#include "platform/os2/fdio.h"
#include "platform/os2/hostconfig.h"
#include "platform/os2/os2_p.h"
#include "platform/os2/utf8.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The output of invisible sessions goes straight from the program into one log file, a block
// per session. The program writes into it itself (O_APPEND), so nothing of its output passes
// through this process; the bounds are kept by cutting a block back and by moving a full log
// aside when the next block begins.

namespace {

// A log past this size at the start of a block becomes sessions.log.1 (the older one goes).
constexpr off_t kRotateAt = 4 * 1024 * 1024;
// What one block keeps of its program's output.
constexpr off_t kBlockLimit = 1024 * 1024;

// A line that cannot be written is lost; the program's work goes on.
void writeText(int fd, const std::string &text)
{
    os2host::writeAll(fd, text.data(), text.size());
}

off_t sizeOf(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

std::string now()
{
    const time_t t = time(nullptr);
    struct tm local;
    char buf[64];
    if (!localtime_r(&t, &local) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &local))
        return "?";
    return buf;
}

// Control characters and bytes that are no UTF-8 written so that a text stays on its line and
// shows its bytes; with `quotes`, so that a quote and a backslash can be told from the ones
// around it.
std::string escaped(const std::string &text, bool quotes)
{
    if (!quotes)
        return os2host::escapedForLog(text);
    std::string marked;
    marked.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\')
            marked += '\\';
        marked += c;
    }
    return os2host::escapedForLog(marked);
}

// Quoted so that blanks, quotes and line breaks in an argument can be seen.
std::string quoted(const std::string &arg)
{
    return '"' + escaped(arg, true) + '"';
}

void makeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

// A regular file only: a FIFO or a device at that name must not block or swallow the start.
int openLog(const std::string &path)
{
    const int fd = open(path.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    // Kept clear of the standard streams, which the program receives it as.
    if (fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        return moved;
    }
    return fd;
}

int openMade(const std::string &path)
{
    if (path.empty())
        return -1;
    // The folders are made only when the log cannot be opened for want of them: once they
    // exist, which is every command but the first, the start of a command saves their calls.
    int fd = openLog(path);
    if (fd < 0 && errno == ENOENT) {
        makeFolders(path);
        fd = openLog(path);
    }
    return fd;
}

// A log is moved aside only as a block begins.
int openRotated(const std::string &path)
{
    int fd = openMade(path);
    if (fd < 0)
        return -1;
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && mine.st_size >= kRotateAt && stat(path.c_str(), &named) == 0
        && named.st_ino == mine.st_ino && named.st_dev == mine.st_dev) {
        // Another copy of the program may have moved it already; only the file still under
        // the name is moved.
        const std::string older = path + ".1";
        if (rename(path.c_str(), older.c_str()) == 0) {
            close(fd);
            fd = openLog(path);
        }
    }
    return fd;
}

// Makes sure the next line starts at a line's beginning.
void endLine(int fd)
{
    const off_t size = sizeOf(fd);
    char last = '\n';
    if (size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        writeText(fd, "\n");
}

} // namespace

namespace os2internal {

std::string sessionTag(ULONG id)
{
    return '[' + std::to_string(getpid()) + ':' + (id ? std::to_string(id) : "-") + ']';
}

LogBlock beginLogBlock(const std::string &path, const std::string &tag,
                       const std::vector<std::string> &commandLine)
{
    LogBlock block;
    block.tag = tag;
    block.fd = openRotated(path);
    if (block.fd < 0)
        return block;
    std::string line = "--- " + now() + ' ' + tag + " start";
    for (const std::string &arg : commandLine)
        line += ' ' + quoted(arg);
    line += '\n';
    endLine(block.fd);
    writeText(block.fd, line);
    block.start = sizeOf(block.fd);
    return block;
}

void limitLogBlock(LogBlock &block)
{
    if (block.fd < 0)
        return;
    if (sizeOf(block.fd) > block.start + kBlockLimit) {
        // The program appends at the new end from here on.
        if (ftruncate(block.fd, off_t(block.start) + kBlockLimit) == 0)
            block.cut = true;
    }
}

void endLogBlock(LogBlock &block, const std::string &end)
{
    if (block.fd < 0)
        return;
    limitLogBlock(block);
    if (block.cut) {
        endLine(block.fd);
        writeText(block.fd,
                  "--- " + block.tag + " output cut after " + std::to_string(kBlockLimit)
                          + " bytes, the rest was dropped\n");
    }
    endLine(block.fd);
    writeText(block.fd, "--- " + now() + ' ' + block.tag + ' ' + end + '\n');
    close(block.fd);
    block.fd = -1;
}

std::string endText(int siCode, int siStatus)
{
    if (siCode == CLD_EXITED)
        return "exit code " + std::to_string(siStatus & 0xFF);
    const int sig = siStatus & 0x7F;
    const char *name = sigabbrev_np(sig);
    return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ')' : "");
}

std::string notStartedText(APIRET rc, int err)
{
    std::string text = "not started: error " + std::to_string(rc);
    if (const char *desc = err ? strerrordesc_np(err) : nullptr)
        text += std::string(" (") + desc + ')';
    return text;
}

} // namespace os2internal

void os2host::writeSessionLogNote(const std::string &text)
{
    // Not moved aside: the note stays beside the block it follows.
    const int fd = openMade(sessionLogPath());
    if (fd < 0)
        return;
    endLine(fd);
    writeText(fd,
              "--- " + now() + ' ' + os2internal::sessionTag(0) + ' ' + escaped(text, false)
                      + '\n');
    close(fd);
}
