/*
 * Prints a program's messages under its name, turns failure kinds into exit codes, and keeps a
 * small status note on disk. Voice takes its codes from the table function it was given.
 * WindowNote gets the note's path once, at construction; watch() ties it to a machine's waits, and
 * each kind of note goes through write(), so the latest replaces the one before.
 */
#include "companions/report.h"

#include "drive/files.h"
#include "hostenv/hostenv.h"
#include "machine/machine.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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
    // A kind without a case of its own ends here, so a newly added one gives 7 until it is listed.
    default:
        return 7;
    }
}

void Voice::say(const std::string &line) const
{
    if (m_quiet)
        return;
    std::printf("%s: %s\n", m_name, line.c_str());
    // Flushed per line, so that a reader on a pipe gets it at once.
    std::fflush(stdout);
}

void Voice::progress(const std::string &line) const
{
    if (!m_quiet)
        warn(line);
}

void Voice::warn(const std::string &line) const
{
    std::fprintf(stderr, "%s: %s\n", m_name, line.c_str());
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

WindowNote::WindowNote() : m_path(hostenv::noteFile()) { }

void WindowNote::watch(vm::Machine &machine)
{
    // The listener keeps this and machine by reference; both must outlive its last call.
    machine.patience().setListener([this, &machine](bool waiting) {
        if (waiting)
            this->waiting(machine.name(), machine.patience().wait());
        else
            waited();
    });
}

void WindowNote::waiting(const std::string &machine, std::chrono::milliseconds within)
{
    // Whole seconds, rounded down: 1500 ms is written as 1, 999 ms as 0.
    write("waiting=" + machine + "\nwithin=" + std::to_string(within.count() / 1000) + "\n");
}

void WindowNote::waited()
{
    // An empty text still replaces the note, which clears the waiting lines.
    write({});
}

void WindowNote::machine(const std::string &machine, const std::string &drive, bool realDiskette)
{
    write("machine=" + machine + "\ndrive=" + drive + "\n"
          + (realDiskette ? "diskette=real\n" : ""));
}

void WindowNote::write(const std::string &text)
{
    if (m_path.empty() || text.find('\0') != std::string::npos)
        return;
    // Written beside it and renamed over it, so the window never reads half a note.
    const std::string fresh = m_path + "." + std::to_string(long(getpid())) + ".new";
    Failure ignored;
    // Clears what an earlier process with the same id may have left under this name.
    unlink(fresh.c_str());
    if (!vfd::writeNewFile(fresh, text, 0600, "note", ignored))
        return;
    if (rename(fresh.c_str(), m_path.c_str()) != 0)
        unlink(fresh.c_str());
}

} // namespace companion
