// The program in the test's own process, set up as its main() sets it up (app/main.cpp), with
// a current folder (where Pakmule.ini is read and written) and a drive map of the caller's, so
// that nothing of the user's is read or written.
#pragma once

#include <QString>

class TApplication;
class TForm1;

namespace testsupport {

// Registers the program's window classes, points the drive map at `driveMap` and makes `dir`
// the current folder. False when the folder cannot be entered.
bool prepareProgram(const QString &dir, const QString &driveMap);
// The program's application object, its command line the name alone; the caller deletes it.
TApplication *newApplication(const char *name);
// The main window made and shown, as the program makes it at start; null when it cannot be
// made.
TForm1 *showMainWindow(TApplication &app);

} // namespace testsupport
