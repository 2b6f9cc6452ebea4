/*
 * Matches names by tracking which prefixes of the name the pattern read so far can cover, one row
 * per pattern character, instead of backtracking. The whole pattern is tried first; a name without
 * a dot may get a second try with the pattern's ending cut off.
 */
#include "platform/os2/wildcard.h"

#include "platform/os2/os2_p.h"

#include <algorithm>
#include <vector>

namespace os2internal {

namespace {

// The bytes of the character at `at`: a whole UTF-8 sequence, or one byte where there is none.
size_t charLength(std::string_view n, size_t at)
{
    const auto lead = static_cast<unsigned char>(n[at]);
    const size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (length == 1 || at + length > n.size())
        return 1;
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(n[at + k]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

bool matchHere(std::string_view p, std::string_view n)
{
    // Rows of a table over pattern positions, so no pattern takes more than |p| * |n| steps.
    std::vector<char> cur(n.size() + 1, 0), next(n.size() + 1, 0);
    // cur[ni] is set when the pattern so far matches exactly the first ni bytes; before any
    // pattern character that is only the empty prefix.
    cur[0] = 1;
    for (size_t pi = 0; pi < p.size(); ++pi) {
        std::fill(next.begin(), next.end(), 0);
        const char pc = p[pi];
        for (size_t ni = 0; ni <= n.size(); ++ni) {
            if (!cur[ni])
                continue;
            if (pc == '*') {
                for (size_t k = ni; k <= n.size(); ++k)
                    next[k] = 1;
                // The first set position is the lowest, so later ones could add nothing.
                break;
            }
            if (pc == '?') {
                // Both marks can be set: a?.b matches a.b by taking nothing, yet ? may also take
                // the dot itself.
                if (ni == n.size() || n[ni] == '.')
                    next[ni] = 1;
                if (ni < n.size())
                    next[ni + charLength(n, ni)] = 1;
            } else if (ni < n.size() && asciiUpper(n[ni]) == asciiUpper(pc)) {
                next[ni + 1] = 1;
            }
        }
        cur.swap(next);
    }
    return cur[n.size()];
}

} // namespace

bool wildMatch(std::string_view pattern, std::string_view name)
{
    if (pattern == "*" || pattern == "*.*")
        return true;
    if (matchHere(pattern, name))
        return true;
    // With abc.* and the name abc, the star and then the dot are dropped and abc matches; ab*
    // stops at b and gets no retry.
    if (name.find('.') == std::string_view::npos) {
        size_t end = pattern.size();
        while (end > 0 && pattern[end - 1] == '*')
            --end;
        if (end > 0 && pattern[end - 1] == '.')
            return matchHere(pattern.substr(0, end - 1), name);
    }
    return false;
}

} // namespace os2internal
