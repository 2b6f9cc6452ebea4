// Processes as the tests watch them, and what a test passes on to the programs it starts.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace testsupport {

// True when the process no longer runs: it has ended, or there never was one. A zombie has
// ended too: it runs no code and holds nothing but its exit status, and when its parent
// collects that (the launcher at once for an orphan, the program under test for its own
// sessions) is the parent's business, not what a test asks.
bool processGone(qint64 pid);

// Ends a process that the test started as a daemon of its own: SIGTERM, then SIGKILL when it
// has not gone within `ms`.
void endProcess(qint64 pid, int ms);

// The sanitizers' settings of a sanitizer build ("ASAN_OPTIONS=..."), for the environment of a
// program that a test starts with an environment of its own: its reports then fail the test
// too.
QStringList sanitizerOptions();
void passSanitizerOptions(QProcessEnvironment &env);

} // namespace testsupport
