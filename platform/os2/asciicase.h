// Letter case as names on this platform compare it: A-Z against a-z only. Every other character
// (accented letters, the bytes of UTF-8) is its own, so two names that differ there stay two.
#pragma once

#include <string_view>

namespace os2host {

template<class Char>
constexpr Char asciiUpper(Char c)
{
    return c >= Char('a') && c <= Char('z') ? Char(c - Char('a') + Char('A')) : c;
}

template<class Char>
constexpr bool equalsNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    }
    return true;
}

} // namespace os2host
