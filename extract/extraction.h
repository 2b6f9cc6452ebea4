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

// The status text when a command's program could not be started at all.
QString CannotStartText(const QString &program);
// A text that ends in a path, at most 255 characters: when the whole would be longer, the
// path loses characters from its middle, so the text's beginning and the file name stay.
QString TextWithPath(const QString &text, const QString &path);

// What the loader's exit code means, in words a user can act on; empty for a code it does
// not give. `drive` is the run's drive text.
QString LoaderReason(int code, const QString &drive);
// Exit codes that say the image itself is at fault (unreadable, not a usable image, damaged):
// loading it again cannot help, so the run skips it.
bool ImageAtFault(int code);

// The status text when the loader did not write the image: `result` as the termination
// element gave it, or no value when the session's end could not be learned.
QString NotLoadedText(const QString &image, const QString &program, int result,
                      const QString &drive = QString());
// The status text when the loader refused the image as its own fault: it left the list.
QString SkippedText(const QString &image, const QString &program, int code,
                    const QString &drive = QString());
// The status text once a set is done of which `skipped` (full paths) were not loaded.
QString SetDoneText(const QStringList &skipped);
// The images skipped since the list was last filled, in the order they were met.
QStringList SkippedImages();
// Counts an image as skipped and writes `status`, which says why, into the session log.
void NoteSkippedImage(const QString &image, const QString &status);
void ForgetSkippedImages();
// The status text while a command waits for the termination queue's name, held by the process
// `pid` (0 when it could not be told) that works in `folder`.
QString WaitingText(const QString &image, int pid = 0, const QString &folder = QString());
// The status text when a command text for this image would be longer than 255 characters.
QString CommandTooLongText(const QString &image, int length);
// The status texts of a run that Reset cancelled: while its command still runs, and after.
QString CancellingText(const QString &image);
QString CancelledText(const QString &image);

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
