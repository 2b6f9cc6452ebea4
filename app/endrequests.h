// Requests from outside to end the program: the signals that a desktop, a terminal or `kill`
// send (SIGTERM, SIGINT, SIGHUP) and the end of the desktop session. Each ends Pakmule as
// "Exit" does: the window closes, child sessions end, the settings are saved, exit code 0.
// Nobody may be there to answer a question then: one open is answered No, and a failure (the
// settings cannot be saved) goes to standard error and the session log, not into a box.
#pragma once

// Call once the application object exists, before its message loop runs. A signal that the
// program was started with ignored (nohup, a background job) stays ignored.
void InstallEndRequests();
