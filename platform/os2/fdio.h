// Whole writes to a file descriptor, for every layer that writes files by hand (the session
// log, the companions' files and images).
#pragma once

#include <cstddef>

namespace os2host {

// Writes all `size` bytes, again where a signal cut a write short. False with errno set (EIO
// for a write that took nothing).
bool writeAll(int fd, const void *data, size_t size);

} // namespace os2host
