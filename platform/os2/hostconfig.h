// What this layer needs to know of the program it serves, and nothing else does: where the drive
// letters point, where hidden sessions write, where its own programs are, how its name locks and
// messages are named. The program fills it in at start; a test sets it directly. Until then there
// is no drive map, no session log and no folder searched beyond PATH.
#pragma once

#include <string>
#include <vector>

namespace os2host {

struct HostConfig
{
    // The folder that holds one symbolic link per drive letter ("e:" -> a directory), like
    // Wine's dosdevices; empty: no drive is present.
    std::string driveMapDir;
    // The log that receives the output of invisible sessions; empty: their output is dropped.
    std::string sessionLogPath;
    // Folders searched for a bare program name after PATH, so a user's own programs win.
    std::vector<std::string> programDirs;
    // Begins the system-wide names that hold queue names, so that two programs on this layer
    // take the same queue name from each other only when they mean to.
    std::string queueLockPrefix = "os2-queue-";
    // Begins the message the error report leaves on standard error when it ends the program.
    std::string programName;
};

// The configuration as it stands; safe from any thread.
HostConfig hostConfig();
void setHostConfig(HostConfig config);

std::string driveMapDir();
void setDriveMapDir(std::string dir);
std::string sessionLogPath();
void setSessionLogPath(std::string path);
std::vector<std::string> programDirs();
void setProgramDirs(std::vector<std::string> dirs);
std::string queueLockPrefix();
std::string programName();

} // namespace os2host
