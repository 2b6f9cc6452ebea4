// One "Extract": the first image of the work list goes onto the virtual drive through three
// child sessions run one after the other, then leaves the list; the drive's service.exe, when
// it has one, is started on its own.
#pragma once

#include "extract/workwindow.h"
#include "platform/classlib/ttypes.h"
#include "platform/os2/os2.h"

class TPakThread;

// The one start record from which every session is started, and the buffers it points into;
// each text buffer holds 255 characters in UTF-8.
extern STARTDATA StartRecord;
extern char StartTitle[MaxTextBytes];
extern char StartProgram[MaxTextBytes];
extern char StartInputs[MaxTextBytes];
extern char StartObject[100];

// The runner of the command under way; it names no live runner once that runner's wait ended.
extern TPakThread *SessionThread;

// The images skipped since the list was last filled, in the order they were met.
QStringList SkippedImages();
// Counts an image as skipped and writes `status`, which says why, into the session log.
void NoteSkippedImage(const QString &image, const QString &status);
void ForgetSkippedImages();

// The file in which the commands of a run leave their notes for the window, which the programs
// learn from the environment (hostenv::offerNoteFile): that a command waits for the virtual
// machine bound to the drive, and that a load went into a machine's drive. Empty: none.
void SetCommandNoteFile(const QString &path);
// The loader's parameter text for an image and a drive text.
QString LoaderInputs(const QString &image, const QString &drive);

// Runs one extraction: it returns when the run has ended. The run takes the first image of
// the list and the drive text as they are when it starts, whatever happens to the list or
// the field meanwhile.
void ExtractFirstImage(TWorkWindow &w);

// Whether a run is under way (also one that Reset has cancelled and whose command still runs).
bool ExtractionRunning();
// Reset during a run: the command under way ends, nothing further starts, and the run leaves
// the list, the count and the buttons as Reset and Find set them. False when no run works.
bool CancelExtraction();
// The program is ending (its window closes): a runner still waiting for the queue's name gives
// up, the command under way ends with the program's child sessions, nothing further starts and
// the run leaves the window alone; the image stays in the list.
void EndExtraction();
