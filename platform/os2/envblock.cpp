#include "platform/os2/sessions_p.h"

#include <cstring>

extern char **environ;

namespace {

// The most an environment block may span, its final NUL included.
constexpr size_t kEnvironmentLimit = 65536;

} // namespace

namespace os2internal {

APIRET sessionEnvironment(const BYTE *block, std::vector<std::string> &env)
{
    env.clear();
    if (!block) {
        // Both inherit options give this program's environment: there is no separate shell
        // environment on this host.
        for (char **e = environ; e && *e; ++e)
            env.emplace_back(*e);
        return NO_ERROR;
    }
    size_t i = 0;
    while (block[i]) {
        const char *entry = reinterpret_cast<const char *>(block + i);
        const size_t len = strnlen(entry, kEnvironmentLimit - i);
        if (i + len >= kEnvironmentLimit)
            return ERROR_BAD_ENVIRONMENT;
        if (std::memchr(entry, '=', len))
            env.emplace_back(entry, len);
        i += len + 1;
        if (i >= kEnvironmentLimit)
            return ERROR_BAD_ENVIRONMENT;
    }
    return NO_ERROR;
}

} // namespace os2internal
