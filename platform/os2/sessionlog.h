// A line of the program's own in the log of invisible sessions: what it has to report when
// nobody may be there to read a message box (its end at a logout or by a signal).
#pragma once

#include <string>

namespace os2host {

// Appends "--- <time> [<pid>:-] <text>" to the session log, control characters written as in
// a command line. Does nothing where there is no log. A full log is moved aside only by the
// next block, so a note stays in the file of the block it follows.
void writeSessionLogNote(const std::string &text);

} // namespace os2host
