#include "platform/os2/os2_p.h"
#include "platform/os2/os2host.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace os2internal {

struct Element
{
    REQUESTDATA request;
    void *data;
    ULONG size;
    BYTE priority;
};

struct Queue
{
    std::string name;
    ULONG order = QUE_FIFO;
    int lockFd = -1;
    std::mutex mutex;
    std::condition_variable changed; // an element came, or the queue was closed
    std::atomic<unsigned> changes {0}; // counts the same, for a reader that spins
    std::deque<Element> elements;
    bool closed = false;
};

} // namespace os2internal

using os2internal::Element;
using os2internal::Queue;

namespace {

constexpr std::string_view kPrefix = "\\QUEUES\\";
// A session that ends at once reports within a millisecond or two; looking for its element
// that long costs less than waking from sleep would.
constexpr auto kReadSpin = std::chrono::milliseconds(2);

struct Queues
{
    std::mutex mutex;
    std::map<HQUEUE, std::shared_ptr<Queue>> byHandle;
    std::map<std::string, std::shared_ptr<Queue>> byName;
    HQUEUE nextHandle = 1;
    // Element data handed out and not yet freed: DosFreeMem frees only these.
    std::mutex memoryMutex;
    std::set<void *> memory;
};

Queues &queues()
{
    // Never destroyed: sessions may still report their end while the program exits.
    static Queues *q = new Queues;
    return *q;
}

void releaseData(void *data)
{
    Queues &q = queues();
    {
        std::lock_guard lock(q.memoryMutex);
        q.memory.erase(data);
    }
    std::free(data);
}

uint64_t fnv1a(std::string_view text, uint64_t basis)
{
    uint64_t h = basis;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The abstract unix socket address that holds a queue's name for this user (without its
// leading NUL).
std::string lockAddress(const std::string &normalised)
{
    const std::string_view tail = std::string_view(normalised).substr(kPrefix.size());
    std::string id = os2host::queueLockPrefix() + std::to_string(getuid()) + '-';
    // A name too long for the address is replaced by a hash of it; ':' never occurs in a
    // name, so the two forms cannot meet.
    if (id.size() + 2 + tail.size() < sizeof(sockaddr_un::sun_path) - 1) {
        id += "n:";
        id += tail;
    } else {
        char hex[40];
        std::snprintf(hex, sizeof hex, "h:%016llx%016llx",
                      (unsigned long long)fnv1a(tail, 0xcbf29ce484222325ull),
                      (unsigned long long)fnv1a(tail, 0x84222325cbf29ce4ull));
        id += hex;
    }
    return id;
}

// The name is held system-wide, for this user, by an abstract unix socket address: binding
// fails while another process holds it, and the kernel frees it the moment the holder closes
// it or dies, leaving no file behind.
int lockName(const std::string &normalised, APIRET &rc)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        rc = os2host::fromErrno(errno);
        return -1;
    }
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string id = lockAddress(normalised);
    std::memcpy(addr.sun_path + 1, id.data(), id.size());
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + id.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        const int err = errno;
        close(fd);
        rc = err == EADDRINUSE ? ERROR_QUE_DUPLICATE : os2host::fromErrno(err);
        return -1;
    }
    rc = NO_ERROR;
    return fd;
}

// Returns when the count moves on from seen, or after kReadSpin.
void spinWhile(const std::atomic<unsigned> &count, unsigned seen)
{
    const auto end = std::chrono::steady_clock::now() + kReadSpin;
    for (unsigned i = 1; count.load(std::memory_order_acquire) == seen; ++i) {
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() > end)
                return;
            sched_yield();
        }
    }
}

std::shared_ptr<Queue> lookup(HQUEUE hq)
{
    Queues &q = queues();
    std::lock_guard lock(q.mutex);
    auto it = q.byHandle.find(hq);
    return it == q.byHandle.end() ? nullptr : it->second;
}

} // namespace

namespace os2internal {

APIRET normaliseQueueName(PCSZ name, std::string &normalised)
{
    if (!name)
        return ERROR_QUE_INVALID_NAME;
    const std::string_view text(name);
    if (text.size() <= kPrefix.size() || text.size() >= CCHMAXPATH)
        return ERROR_QUE_INVALID_NAME;
    std::string n;
    n.reserve(text.size());
    for (char c : text)
        n.push_back(c == '/' ? '\\' : asciiUpper(c));
    if (std::string_view(n).substr(0, kPrefix.size()) != kPrefix)
        return ERROR_QUE_INVALID_NAME;
    // The rest names the queue like a path: no empty, "." or ".." parts, no characters that a
    // file name cannot hold.
    std::string_view rest = std::string_view(n).substr(kPrefix.size());
    while (true) {
        const size_t sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        if (part.empty() || part == "." || part == ".." || part.size() >= CCHMAXPATHCOMP)
            return ERROR_QUE_INVALID_NAME;
        for (unsigned char c : part) {
            if (c < 0x20 || std::strchr("\"*?<>|:", c))
                return ERROR_QUE_INVALID_NAME;
        }
        if (sep == std::string_view::npos)
            break;
        rest = rest.substr(sep + 1);
    }
    normalised = std::move(n);
    return NO_ERROR;
}

std::weak_ptr<Queue> findOpenQueue(const std::string &normalised)
{
    Queues &q = queues();
    std::lock_guard lock(q.mutex);
    auto it = q.byName.find(normalised);
    if (it == q.byName.end())
        return {};
    return it->second;
}

bool writeElement(const std::weak_ptr<Queue> &queue, ULONG request, const void *data, ULONG size,
                  BYTE priority)
{
    std::shared_ptr<Queue> target = queue.lock();
    if (!target)
        return false;
    void *copy = std::malloc(size ? size : 1);
    if (!copy)
        return false;
    if (size)
        std::memcpy(copy, data, size);
    {
        Queues &q = queues();
        std::lock_guard lock(q.memoryMutex);
        q.memory.insert(copy);
    }
    bool added = false;
    {
        std::lock_guard lock(target->mutex);
        if (!target->closed) {
            target->elements.push_back({{PID(getpid()), request}, copy, size, BYTE(priority & 15)});
            added = true;
        }
    }
    if (!added) {
        releaseData(copy);
        return false;
    }
    target->changes.fetch_add(1, std::memory_order_release);
    target->changed.notify_all();
    return true;
}

} // namespace os2internal

APIRET DosCreateQueue(PHQUEUE phq, ULONG priority, PCSZ pszName)
{
    if (!phq)
        return ERROR_INVALID_PARAMETER;
    const ULONG order = priority & 3;
    if ((priority & ~ULONG(QUE_CONVERT_ADDRESS | 3)) || order == 3)
        return ERROR_INVALID_PARAMETER;
    std::string name;
    if (APIRET rc = os2internal::normaliseQueueName(pszName, name))
        return rc;

    Queues &q = queues();
    std::lock_guard lock(q.mutex);
    if (q.byName.count(name))
        return ERROR_QUE_DUPLICATE;
    APIRET rc;
    const int fd = lockName(name, rc);
    if (fd < 0)
        return rc;
    auto queue = std::make_shared<Queue>();
    queue->name = name;
    queue->order = order;
    queue->lockFd = fd;
    HQUEUE h;
    do {
        h = q.nextHandle++;
        if (q.nextHandle == 0)
            q.nextHandle = 1;
    } while (q.byHandle.count(h));
    q.byHandle[h] = queue;
    q.byName[name] = std::move(queue);
    *phq = h;
    return NO_ERROR;
}

APIRET DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, ULONG element,
                    BOOL32 wait, PBYTE ppriority, HEV hsem)
{
    std::shared_ptr<Queue> queue = lookup(hq);
    if (!queue)
        return ERROR_QUE_INVALID_HANDLE;
    if (!pRequest || !pcbData || !ppbuf || (wait != DCWW_WAIT && wait != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    // Element codes come from peeking, which this layer does not offer; 0 is the first element.
    if (element != 0)
        return ERROR_QUE_ELEMENT_NOT_EXIST;
    if (hsem != 0)
        return ERROR_NOT_SUPPORTED;

    Element e;
    {
        std::unique_lock lock(queue->mutex);
        if (wait == DCWW_WAIT && !queue->closed && queue->elements.empty()) {
            const unsigned seen = queue->changes.load(std::memory_order_acquire);
            lock.unlock();
            spinWhile(queue->changes, seen);
            lock.lock();
        }
        if (wait == DCWW_WAIT)
            queue->changed.wait(lock, [&] { return queue->closed || !queue->elements.empty(); });
        // A reader blocked on a queue that is closed returns with the invalid-handle code,
        // never with data.
        if (queue->closed)
            return ERROR_QUE_INVALID_HANDLE;
        if (queue->elements.empty())
            return ERROR_QUE_EMPTY;
        auto it = queue->elements.begin();
        if (queue->order == QUE_LIFO) {
            it = std::prev(queue->elements.end());
        } else if (queue->order == QUE_PRIORITY) {
            for (auto c = queue->elements.begin(); c != queue->elements.end(); ++c) {
                if (c->priority > it->priority)
                    it = c;
            }
        }
        e = *it;
        queue->elements.erase(it);
    }

    *pRequest = e.request;
    *pcbData = e.size;
    *ppbuf = e.data;
    if (ppriority)
        *ppriority = e.priority;
    return NO_ERROR;
}

APIRET DosCloseQueue(HQUEUE hq)
{
    std::shared_ptr<Queue> queue;
    {
        Queues &q = queues();
        std::lock_guard lock(q.mutex);
        auto it = q.byHandle.find(hq);
        if (it == q.byHandle.end())
            return ERROR_QUE_INVALID_HANDLE;
        queue = std::move(it->second);
        q.byHandle.erase(it);
        q.byName.erase(queue->name);
        // The name is free for everyone from here on.
        close(queue->lockFd);
        queue->lockFd = -1;
    }
    std::deque<Element> unread;
    {
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
        unread.swap(queue->elements);
    }
    queue->changes.fetch_add(1, std::memory_order_release);
    queue->changed.notify_all();
    for (const Element &e : unread)
        releaseData(e.data);
    return NO_ERROR;
}

APIRET DosFreeMem(PVOID pb)
{
    Queues &q = queues();
    {
        std::lock_guard lock(q.memoryMutex);
        if (!pb || q.memory.erase(pb) == 0)
            return ERROR_INVALID_ADDRESS;
    }
    std::free(pb);
    return NO_ERROR;
}

namespace {

// The inode of the socket bound to this abstract address, from the kernel's table of unix
// sockets (which writes the address's leading NUL as "@"); 0 when none is.
unsigned long boundSocket(const std::string &address)
{
    FILE *table = std::fopen("/proc/net/unix", "re");
    if (!table)
        return 0;
    const std::string path = '@' + address;
    unsigned long found = 0;
    char line[512];
    while (!found && std::fgets(line, sizeof line, table)) {
        // Num RefCount Protocol Flags Type St Inode Path
        char name[sizeof line];
        unsigned long inode = 0;
        if (std::sscanf(line, "%*s %*s %*s %*s %*s %*s %lu %511s", &inode, name) == 2
            && path == name)
            found = inode;
    }
    std::fclose(table);
    return found;
}

// The process that has the socket open, among the processes whose descriptors this one may
// read; 0 when none is found.
pid_t socketOwner(unsigned long inode)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + ']';
    DIR *processes = opendir("/proc");
    if (!processes)
        return 0;
    pid_t owner = 0;
    while (!owner) {
        const dirent *p = readdir(processes);
        if (!p)
            break;
        char *end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR *open = opendir(fds.c_str());
        if (!open)
            continue;
        while (const dirent *f = readdir(open)) {
            char target[64];
            const ssize_t n = readlinkat(dirfd(open), f->d_name, target, sizeof target - 1);
            if (n > 0 && wanted == std::string_view(target, size_t(n))) {
                owner = pid_t(pid);
                break;
            }
        }
        closedir(open);
    }
    closedir(processes);
    return owner;
}

} // namespace

bool os2host::queueNameHolder(PCSZ name, QueueHolder &holder)
{
    holder = QueueHolder {};
    std::string normalised;
    if (os2internal::normaliseQueueName(name, normalised) != NO_ERROR)
        return false;
    const unsigned long inode = boundSocket(lockAddress(normalised));
    const pid_t pid = inode ? socketOwner(inode) : 0;
    if (pid <= 0)
        return false;
    holder.pid = pid;
    // Where it works: the folder it was started in, unless it has moved since.
    char folder[4096];
    const std::string cwd = "/proc/" + std::to_string(pid) + "/cwd";
    const ssize_t n = readlink(cwd.c_str(), folder, sizeof folder);
    if (n > 0 && size_t(n) < sizeof folder)
        holder.folder.assign(folder, size_t(n));
    return true;
}
