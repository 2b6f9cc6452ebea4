// The default drive letter for the virtual drive, from the drive map.
#pragma once

#include "platform/os2/os2.h"

#include <QString>

// The highest letter of the unbroken run of drives that starts at A:. Where the map leaves
// that open: with A: absent, the run that starts at the lowest drive present; with all 26 in
// use, Z:; with no drive at all, A:.
QString DefaultDriveFromMap(ULONG driveMap);
QString DefaultDrive();
