#include "companions/report.h"

#include <cstdio>

namespace companion {

int imageExitCode(Failure::Kind kind)
{
    switch (kind) {
    case Failure::Kind::None:
        return 0;
    case Failure::Kind::Usage:
        return 1;
    case Failure::Kind::Unreadable:
        return 2;
    case Failure::Kind::Malformed:
        return 3;
    case Failure::Kind::Damaged:
        return 4;
    case Failure::Kind::NoSpace:
        return 6;
    default:
        return 7;
    }
}

void Voice::say(const std::string &line) const
{
    if (m_quiet)
        return;
    std::printf("%s: %s\n", m_name, line.c_str());
    std::fflush(stdout);
}

int Voice::complain(Failure::Kind kind, const std::string &line) const
{
    std::fprintf(stderr, "%s: %s\n", m_name, line.c_str());
    return m_exitCode(kind);
}

std::string leftAsItWas(const std::string &said, const std::string &drive, const std::string &note)
{
    const bool sentence = !said.empty() && said.back() == '.';
    return said + (sentence ? " Drive " : "; drive ") + drive + " was left as it was"
            + (note.empty() ? "" : " (" + note + ")") + ".";
}

} // namespace companion
