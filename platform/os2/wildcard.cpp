/*
 * Matches a name against a wildcard pattern by dynamic programming instead of backtracking.
 * wildMatch settles the catch-all patterns first, then has matchHere compare the whole pattern,
 * and tries a shortened pattern only for a name without a dot.
 */
#include "platform/os2/wildcard.h"

#include "platform/os2/os2_p.h"

#include <algorithm>
#include <vector>

namespace os2internal {

namespace {

bool matchHere(std::string_view p, std::string_view n)
{
    // Rows of a table over pattern positions, so no pattern takes more than |p| * |n| steps.
    std::vector<char> cur(n.size() + 1, 0), next(n.size() + 1, 0);
    // cur[i] is 1 when the pattern read so far can match exactly the first i characters of the
    // name.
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
                // Starting from the smallest reachable position has already set every later one.
                break;
            }
            if (pc == '?') {
                // Both outcomes of '?' are kept: "a?.b" matches "a.b" because '?' may leave
                // position 1 as it is, where '.' then matches.
                if (ni == n.size() || n[ni] == '.')
                    next[ni] = 1;
                if (ni < n.size())
                    next[ni + 1] = 1;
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
    if (name.find('.') == std::string_view::npos) {
        // For "readme" and "read*.*" the trailing star and then the dot go, leaving "read*", which
        // matches.
        size_t end = pattern.size();
        while (end > 0 && pattern[end - 1] == '*')
            --end;
        if (end > 0 && pattern[end - 1] == '.')
            return matchHere(pattern.substr(0, end - 1), name);
    }
    return false;
}

} // namespace os2internal
