// What the status line says about a run and its commands: each text at most 255 characters,
// with the reason first and the image's file name kept when a long path must be shortened.
#pragma once

#include <QString>
#include <QStringList>

// A text that ends in a path, at most 255 characters: when the whole would be longer, the
// path loses characters from its middle, so the text's beginning and the file name stay.
QString TextWithPath(const QString &text, const QString &path);

// What the loader's exit code means, in words a user can act on; empty for a code it does
// not give. `drive` is the run's drive text; `machine`, when the loader named it, the virtual
// machine whose failure it was ("QEMU at /run/vm.qmp").
QString LoaderReason(int code, const QString &drive, const QString &machine = QString());
// Exit codes that say the image itself is at fault (unreadable, not a usable image, damaged):
// loading it again cannot help, so the run skips it.
bool ImageAtFault(int code);

// While a command of the run works on the image.
QString WorkingText(const QString &image);
// The status text when a command's program could not be started at all.
QString CannotStartText(const QString &program);
// The status text when the loader did not write the image: `result` as the termination
// element gave it, or no value when the session's end could not be learned.
QString NotLoadedText(const QString &image, const QString &program, int result,
                      const QString &drive = QString(), const QString &machine = QString());
// The status text when the loader refused the image as its own fault: it left the list.
QString SkippedText(const QString &image, const QString &program, int code,
                    const QString &drive = QString());
// The status text once a set is done of which `skipped` (full paths) were not loaded.
QString SetDoneText(const QStringList &skipped);
// The status text while a command waits for the termination queue's name, held by the process
// `pid` (0 when it could not be told) that works in `folder`.
QString WaitingText(const QString &image, int pid = 0, const QString &folder = QString());
// The status text while a command waits for the virtual machine bound to the drive, `machine`
// as the command names it ("QEMU at /run/vm.qmp"), for `within` seconds at the most.
QString MachineWaitText(const QString &machine, int within);
// The status text after a load into a virtual machine's drive when the diskette holds the
// service program `program` (its name on the drive): it is to be run there, from the drive the
// machine's guest reads the diskette by (`guestDrive`, "A:"; empty when not known), or, when
// the machine is a real diskette drive (`realDiskette`), from that diskette wherever it goes.
QString ServiceInMachineText(const QString &image, const QString &program,
                             const QString &guestDrive, bool realDiskette = false);
// The status text when the drive's service program `program` (as started: "A:\service.exe")
// is there but could not be started: `rc` the start's OS/2 code, `folder` when it is a folder.
QString ServiceNotStartedText(const QString &program, unsigned long rc, bool folder);
// The status text when a command text for this image would be longer than 255 characters.
QString CommandTooLongText(const QString &image, int length);
// The status texts of a run that Reset cancelled: while its command still runs, and after.
QString CancellingText(const QString &image);
QString CancelledText(const QString &image);
