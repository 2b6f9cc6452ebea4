/*
 * Translates a POSIX errno value into the OS/2 result code that callers of this layer expect,
 * using one stateless switch. Several errno values share a result, so the original error cannot be
 * recovered afterwards.
 */
#include "platform/os2/os2host.h"

#include <cerrno>

namespace os2host {

// errno must be read right after the failing call and passed in, because a cleanup call such as
// close() may overwrite it.
APIRET fromErrno(int err)
{
    switch (err) {
    case 0:
        // Zero stays zero, so an errno of 0 passed in by mistake would read as success.
        return NO_ERROR;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    // EAGAIN belongs here because thread and process creation report exhausted resources with it.
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case EIO:
        return ERROR_GEN_FAILURE;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_HANDLE_DISK_FULL;
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_FILE_EXISTS;
    case EINVAL:
    case E2BIG:
        return ERROR_INVALID_PARAMETER;
    case EINTR:
        return ERROR_INTERRUPT;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC:
    case ELIBBAD:
        return ERROR_BAD_EXE_FORMAT;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ESRCH:
        return ERROR_INVALID_THREADID;
    case EFAULT:
        return ERROR_INVALID_ADDRESS;
    default:
        // Never 0: an error the table does not know is still an error.
        return ERROR_GEN_FAILURE;
    }
}

} // namespace os2host
