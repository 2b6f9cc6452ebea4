// OS/2 wildcards, as the directory search matches names against its pattern.
#pragma once

#include <string_view>

namespace os2internal {

// '*' matches any run of characters, dots included; '?' matches one character (the bytes of
// one UTF-8 sequence), or none at the end of the name or before a dot. A name without a dot also
// matches a pattern that ends in "." or ".*" when it matches what comes before, so "*.*" matches
// every name. Letters compare without regard to ASCII case.
bool wildMatch(std::string_view pattern, std::string_view name);

} // namespace os2internal
