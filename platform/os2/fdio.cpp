/*
 * Repeats write from the byte after the last one taken until none remain; a size of zero succeeds
 * without touching the descriptor.
 */
#include "platform/os2/fdio.h"

#include <cerrno>
#include <unistd.h>

namespace os2host {

bool writeAll(int fd, const void *data, size_t size)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        at += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace os2host
