// One "Extract": the first image of the work list goes onto the virtual drive through three
// child sessions run one after the other, then leaves the list; the drive's service.exe, when
// it has one, is started on its own.
#pragma once

#include "extract/worklist.h"
#include "platform/os2/os2.h"

class TPakThread;

// The one start record from which every session is started, and the buffers it points into.
extern STARTDATA StartRecord;
extern char StartTitle[256];
extern char StartProgram[256];
extern char StartInputs[256];
extern char StartObject[100];

// The runner of the command under way; it names no live runner once that runner's wait ended.
extern TPakThread *SessionThread;

// The status text when a command's program could not be started at all.
QString CannotStartText(const QString &program);

void ExtractFirstImage(const TWorkControls &c);
