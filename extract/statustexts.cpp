/*
 * Turns what happened to a run's commands into single-line status texts. Texts that end in a path
 * go through TextWithPath, which shortens the path before it touches the words in front; the
 * others are built whole and limited by cutText or joinText. For a loader result, NotLoadedText
 * first sorts out sessions whose end is unknown or came from a signal, then shares codeText with
 * SkippedText, and codeText takes its wording from LoaderReason. The functions keep no state
 * between calls and need no order of calls: each text depends on its arguments alone.
 */
#include "extract/statustexts.h"

#include "platform/classlib/ttypes.h"
#include "platform/os2/os2.h"

#include <algorithm>
#include <iterator>

QString TextWithPath(const QString &text, const QString &path)
{
    const QString whole = text + path;
    if (textLength(whole) <= MaxTextLength)
        return whole;
    // Counted in characters, as the limit is: a cut must not split a pair of code units.
    const QList<uint> chars = path.toUcs4();
    // The name part begins at the slash, so the separator survives the cut. Without a slash the
    // whole path counts as the name, and an overlong text then always ends in the branch for a
    // negative room.
    const qsizetype slash = chars.lastIndexOf(uint(u'/'));
    const qsizetype nameStart = slash < 0 ? 0 : slash;
    const qsizetype nameLength = chars.size() - nameStart;
    // What is left for the folder part once the text, the name and one character for the ellipsis
    // are taken off. With a limit of 255, a text of 20 and a name part of 11, room is 223.
    const qsizetype room = MaxTextLength - textLength(text) - nameLength - 1;
    const auto part = [&chars](qsizetype from, qsizetype count) {
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + from),
                                 count);
    };
    if (room < 0) {
        // Not even the name fits: its end stays, where a file's kind and number are.
        const qsizetype keep = MaxTextLength - textLength(text) - 1;
        // The text alone fills the line, so no path character would fit after the ellipsis. Past
        // this check keep is positive and smaller than the name part, so the start of the slice
        // stays inside the path.
        if (keep <= 0)
            return cutText(whole);
        return text + QChar(0x2026) + part(chars.size() - keep, keep);
    }
    // An odd character goes to the head: room 223 gives a tail of 111 and a head of 112, and 20 +
    // 112 + 1 + 111 + 11 is 255 again. The two slices cannot overlap, because an overlong whole
    // means the folder part is at least two characters longer than room.
    const qsizetype tail = room / 2;
    const qsizetype head = room - tail;
    return text + part(0, head) + QChar(0x2026) + part(nameStart - tail, tail + nameLength);
}

QString LoaderReason(int code, const QString &drive, const QString &machine)
{
    // A named machine replaces the general wording for codes 9 and 10 only; with other codes it is
    // ignored.
    if (!machine.isEmpty() && code == 9)
        return machine + QStringLiteral(" does not answer");
    if (!machine.isEmpty() && code == 10)
        return machine + QStringLiteral(" did not take the diskette");
    // By the loader's exit code, from 1.
    static const char *const reasons[] = {
            "wrong command line",
            "image cannot be read",
            "not a usable diskette image",
            "damaged image, bad checksum or compressed data",
            nullptr, // the drive, below
            "not enough space on the drive",
            "writing the drive failed",
            "not confirmed",
            "the virtual machine does not answer",
            "the virtual machine did not take the diskette",
    };
    // Must come before the table lookup, whose entry for 5 is null and would give an empty reason.
    // A drive text "A" is shown as "A:", while "A:" or a longer text stays as it is.
    if (code == 5) {
        // The companions read a letter alone as that letter's drive.
        return QStringLiteral("no virtual drive ") + drive
                + (drive.size() == 1 && drive[0].isLetter() ? QStringLiteral(":") : QString());
    }
    // Zero and codes past the table give an empty reason, which codeText takes as the sign to show
    // the number alone.
    if (code < 1 || code > int(std::size(reasons)))
        return QString();
    return QString::fromLatin1(reasons[code - 1]);
}

bool ImageAtFault(int code)
{
    // These numbers must stay in step with the table in LoaderReason: its entries 2 to 4 blame the
    // image, the later ones the drive, the confirmation or the machine.
    return code == 2 || code == 3 || code == 4;
}

QString WorkingText(const QString &image)
{
    return TextWithPath(QStringLiteral("Working on:  "), image);
}

QString CannotStartText(const QString &program)
{
    return joinText(QStringLiteral("Cannot start "), program);
}

namespace {

// "<what>: <reason> (<program> exit code N): <image>", the reason first: a long image path
// is what gets shortened.
QString codeText(const QString &what, const QString &image, const QString &program, int code,
                 const QString &drive, const QString &machine = QString())
{
    const QString reason = LoaderReason(code, drive, machine);
    // An unlisted code such as 42 gives "Not loaded (<program> exit code 42): ", without an empty
    // reason between two colons.
    const QString head = reason.isEmpty()
            ? what + QStringLiteral(" (")
            : what + QStringLiteral(": ") + reason + QStringLiteral(" (");
    return TextWithPath(head + program + QStringLiteral(" exit code ") + QString::number(code)
                                + QStringLiteral("): "),
                        image);
}

} // namespace

QString NotLoadedText(const QString &image, const QString &program, int result,
                      const QString &drive, const QString &machine)
{
    const QString what = QStringLiteral("Not loaded");
    // Tested before the signal range, so that the value for an unknown end is never shown as a
    // signal number.
    if (result < 0 || result == SESSION_END_UNKNOWN)
        return TextWithPath(what + QStringLiteral(" (") + program
                                    + QStringLiteral(" ended, result unknown): "),
                            image);
    // The signal's number is the distance from SESSION_SIGNALLED: a result of SESSION_SIGNALLED +
    // 9 reads "killed by signal 9".
    if (result >= SESSION_SIGNALLED)
        return TextWithPath(
                what + QStringLiteral(" (") + program + QStringLiteral(" killed by signal ")
                        + QString::number(result - SESSION_SIGNALLED) + QStringLiteral("): "),
                image);
    return codeText(what, image, program, result, drive, machine);
}

QString SkippedText(const QString &image, const QString &program, int code, const QString &drive)
{
    return codeText(QStringLiteral("Skipped"), image, program, code, drive);
}

QString SetDoneText(const QStringList &images)
{
    QStringList names;
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole text.
    for (const QString &image : images)
        names.append(image.mid(image.lastIndexOf(u'/') + 1));
    // The names first: a narrow line keeps them, and its hint holds the whole.
    return cutText(QStringLiteral("Done; skipped: ") + names.join(QStringLiteral(", "))
                   + QStringLiteral(" (see the session log)"));
}

QString WaitingText(const QString &image, int pid, const QString &folder)
{
    // Its process id and folder, so that a person can find it in another session or display.
    QString other = QStringLiteral("another Pakmule");
    // The folder is shown only along with a process id. It is filled in last, so a percent sign in
    // its name is not taken for a place marker.
    if (pid > 0)
        other += QStringLiteral(" (process %1%2)")
                         .arg(pid)
                         .arg(folder.isEmpty() ? QString()
                                               : QStringLiteral(", started in ") + folder);
    return TextWithPath(QStringLiteral("Waiting for ") + other
                                + QStringLiteral(" to finish its command: "),
                        image);
}

QString MachineWaitText(const QString &machine, int within)
{
    // The machine last: a long socket path loses its middle, not the machine's name.
    return cutText(QStringLiteral("Waiting up to %1 s for %2").arg(within).arg(machine));
}

QString ServiceInMachineText(const QString &image, const QString &program,
                             const QString &guestDrive, bool realDiskette)
{
    // What to do first, as a short line shows the beginning.
    const QString name = image.mid(std::max(image.lastIndexOf(u'/'), image.lastIndexOf(u'\\')) + 1);
    // A real diskette leaves this host: no virtual machine, and no letter known for it.
    if (realDiskette)
        return cutText(QStringLiteral("Run ") + program
                       + QStringLiteral(" from the diskette, in the machine that reads it: ") + name
                       + QStringLiteral(" is on it"));
    if (guestDrive.isEmpty())
        return cutText(QStringLiteral("Run ") + program
                       + QStringLiteral(" in the virtual machine, from its floppy drive: ") + name
                       + QStringLiteral(" is in it"));
    // With "A:" as the guest's drive and SERVICE.EXE as the program, the text begins "Run
    // A:\SERVICE.EXE in the virtual machine: ".
    return cutText(QStringLiteral("Run ") + guestDrive + u'\\' + program
                   + QStringLiteral(" in the virtual machine: ") + name
                   + QStringLiteral(" is in its drive ") + guestDrive);
}

QString ServiceNotStartedText(const QString &program, unsigned long rc, bool folder)
{
    // The folder flag wins over any code. A code not listed here leaves the reason empty, and the
    // text then carries only the number.
    QString reason;
    if (folder)
        reason = QStringLiteral("it is a folder");
    else if (rc == ERROR_BAD_EXE_FORMAT)
        reason = QStringLiteral("not a program for this host");
    else if (rc == ERROR_ACCESS_DENIED)
        reason = QStringLiteral("no right to run it");
    else if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
        reason = QStringLiteral("it is gone");
    // The arg call applies to the last literal alone, so a percent sign in the program's path
    // stays untouched.
    return cutText(QStringLiteral("Cannot start ") + program
                   + (reason.isEmpty() ? QStringLiteral(" ") : QStringLiteral(": ") + reason + u' ')
                   + QStringLiteral("(OS/2 error %1)").arg(rc));
}

QString CommandTooLongText(const QString &image, int length)
{
    // Both numbers are filled in before TextWithPath adds the image, so its path is never searched
    // for place markers.
    return TextWithPath(QStringLiteral("Not loaded: the loader's command line would be %1 "
                                       "characters, at most %2: ")
                                .arg(length)
                                .arg(MaxTextLength),
                        image);
}

QString CancellingText(const QString &image)
{
    return TextWithPath(QStringLiteral("Cancelling: "), image);
}

QString CancelledText(const QString &image)
{
    return TextWithPath(QStringLiteral("Cancelled: "), image);
}
