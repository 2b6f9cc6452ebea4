// Letter case as names on this platform compare it: A-Z against a-z only. Every other character
// (accented letters, the bytes of UTF-8) is its own, so two names that differ there stay two.
// This is the one fold: names, drive letters and switches compare through it, here and in the
// programs built on this layer.
#pragma once

#include <string>
#include <string_view>

namespace os2host {

template<class Char>
constexpr bool isAsciiLetter(Char c)
{
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template<class Char>
constexpr Char asciiUpper(Char c)
{
    return c >= Char('a') && c <= Char('z') ? Char(c - Char('a') + Char('A')) : c;
}

// For text that is to be in small letters (a name the disk marks as such), not for comparing.
template<class Char>
constexpr Char asciiLower(Char c)
{
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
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

// The name with its letter case folded away, as a key: two names are equal without regard to
// case (equalsNoCase) exactly when their keys are equal.
template<class Char>
std::basic_string<Char> caseKey(std::basic_string_view<Char> name)
{
    std::basic_string<Char> key(name);
    for (Char &c : key)
        c = asciiUpper(c);
    return key;
}

inline std::string caseKey(std::string_view name)
{
    return caseKey<char>(name);
}

} // namespace os2host
