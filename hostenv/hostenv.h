// Where Pakmule keeps its things on this host, as the environment its users set says:
// PAKMULE_DOSDEVICES, XDG_DATA_HOME, XDG_STATE_HOME and HOME. Each program of Pakmule hands
// this to the OS layer when it starts; the variables are read at every call.
#pragma once

#include "platform/os2/hostconfig.h"
#include "platform/os2/os2.h"

#include <string>
#include <vector>

namespace hostenv {

// HOME, else the password database's entry; empty when neither is known.
std::string homeFolder();

// $XDG_DATA_HOME/pakmule (an absolute XDG_DATA_HOME only), else ~/.local/share/pakmule.
std::string dataFolder();

// The drive map: PAKMULE_DOSDEVICES when set, else the folder dosdevices in dataFolder().
std::string driveMapFolder();

// The log of the hidden sessions: $XDG_STATE_HOME/pakmule/sessions.log (an absolute
// XDG_STATE_HOME only), else ~/.local/state/pakmule/sessions.log; empty without an absolute
// home folder.
std::string sessionLogPath();

// The notes a command leaves for the Pakmule that started it, beyond its exit code (that it
// waits for its machine, which machine took the diskette): a file that Pakmule names in the
// environment variable PAKMULE_NOTE for the programs it starts, one per Pakmule.
constexpr const char *kNoteVariable = "PAKMULE_NOTE";
// For Pakmule itself: the note file "notes/<process id>" beside the session log (empty without
// a place for the log), named in this process's environment for the programs it starts. Call
// before any thread starts, as it changes the environment.
std::string offerNoteFile();
// For a command: the note file its Pakmule named, an absolute path; empty when none.
std::string noteFile();

// Where the companion programs are when PATH has none of their names: the folder
// "companions" beside the running program (the build) and lib/pakmule/companions beside the
// folder it is in (an installed bin/pakmule).
std::vector<std::string> companionFolders();

// The drive letter Pakmule offers when its settings name none, for the drives present (bit 0
// A:, as DosQueryCurrentDisk gives them): the highest letter of the unbroken run of drives that
// starts at A:, or where A: is absent at the lowest drive present; Z: with all 26 present, A:
// with none. The program offers it, and svdc.exe /setup picks a letter that it will offer.
char defaultDriveLetter(ULONG present);

// All of the above, with Pakmule's names for its queue name locks and its messages.
os2host::HostConfig hostConfig();

// Hands hostConfig() to the OS layer.
void configureHost();

} // namespace hostenv
