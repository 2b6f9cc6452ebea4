#include "extract/worklist.h"

#include "extract/extraction.h"
#include "extract/statustexts.h"
#include "platform/os2/os2host.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

QString LastPath;

QString RemainingCountText(int count)
{
    return QString::asprintf("%.2d", count);
}

namespace {

// The folder as the user knows it, without its closing separator.
QString shownFolder(const QString &dir)
{
    return dir.size() > 1 && dir.endsWith(u'/') ? dir.chopped(1) : dir;
}

} // namespace

QString FolderTooLongText(const QString &dir)
{
    const QString shown = shownFolder(dir);
    return TextWithPath(QStringLiteral("Folder path too long (%1 characters, at most %2): ")
                                .arg(textLength(shown))
                                .arg(MaxFolderLength - 1),
                        shown);
}

QString EntryTooLongText(const QString &entry)
{
    return TextWithPath(QStringLiteral("File path too long, folder not listed (%1 characters, at "
                                       "most %2): ")
                                .arg(textLength(entry))
                                .arg(MaxEntryLength),
                        entry);
}

QString FolderUnreadableText(const QString &dir, APIRET rc)
{
    QString why;
    switch (rc) {
    case ERROR_ACCESS_DENIED:
        why = QStringLiteral("no permission to read it");
        break;
    case ERROR_PATH_NOT_FOUND:
        why = QStringLiteral("it does not exist");
        break;
    default:
        why = QStringLiteral("error %1").arg(rc);
        break;
    }
    return TextWithPath(QStringLiteral("Cannot read the folder (") + why + QStringLiteral("): "),
                        shownFolder(dir));
}

QString NotCarriedText(const QString &entry, const QString &why)
{
    return TextWithPath(QStringLiteral("Not listed: the loader's command line cannot carry its "
                                       "name (")
                                + why + QStringLiteral("): "),
                        entry);
}

QString NotCarriedText(const QStringList &entries)
{
    QStringList names;
    for (const QString &entry : entries)
        names.append(entry.mid(entry.lastIndexOf(u'/') + 1));
    return cutText(QStringLiteral("Not listed: ") + names.join(QStringLiteral(", "))
                   + QStringLiteral(" (names the loader's command line cannot carry; see the "
                                    "session log)"));
}

QString NotCarriedReason(const QString &entry)
{
    // The usual name, without a blank, a tab or a quote, reaches the loader as it is.
    if (std::none_of(entry.cbegin(), entry.cend(),
                     [](QChar c) { return c == u' ' || c == u'\t' || c == u'"'; }))
        return QString();
    // The loader's command line as a run gives it, split as the session's start splits it.
    const QString drive = QStringLiteral("A:");
    const std::vector<std::string> args
            = os2host::splitCommandLine(hostBytes(LoaderInputs(entry, drive)).toStdString());
    const QString quote = QStringLiteral("a double quote");
    if (args.size() < 3 || args[args.size() - 2] != drive.toStdString() || args.back() != "/y/q")
        return quote;
    // The loader joins the pieces before the drive with single blanks; where no file has that
    // name, it takes each gap for a run of blanks and tabs and loads the one file that matches.
    const std::vector<std::string> pieces(args.begin(), args.end() - 2);
    std::string joined;
    for (const std::string &piece : pieces)
        joined += (joined.empty() ? "" : " ") + piece;
    const std::string path = hostBytes(entry).toStdString();
    if (joined == path)
        return QString();
    if (entry.contains(u'"'))
        return quote;
    struct stat st;
    if (pieces.size() > 1 && stat(joined.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)
        && os2host::pathsWithGaps(pieces) == std::vector<std::string> {path})
        return QString();
    return QStringLiteral("blanks or tabs");
}

QString DirectoryPart(const QString &fileName)
{
    return fileName.left(fileName.lastIndexOf(u'/') + 1);
}

namespace {

// The entry of a file found in `folder`, whole: Find refuses a folder whose entries are too long.
// Names in plain ASCII, the usual kind, are copied as they are, without decoding them first into a
// text of their own.
QString entryText(const QString &folder, const FILEFINDBUF3 &found)
{
    const char *name = found.achName;
    const qsizetype length = found.cchName;
    qsizetype i = 0;
    while (i < length && uchar(name[i]) < 0x80)
        ++i;
    if (i < length)
        return folder + hostText(name, length);
    QString text;
    text.reserve(folder.size() + length);
    text.append(folder);
    text.append(QLatin1StringView(name, length));
    return text;
}

} // namespace

void FindImages(TWorkWindow &w)
{
    const std::optional<QString> chosen = w.ChooseImageFile(LastPath);
    if (!chosen)
        return;
    const QString folder = DirectoryPart(*chosen);
    // A folder or an entry cut at 255 characters would name another one: such a folder is not
    // listed, nor kept as LastPath, and the window stays as it was.
    if (textLength(folder) > MaxFolderLength) {
        w.ShowStatus(FolderTooLongText(folder));
        return;
    }

    // Every plain file of the directory, also read-only, hidden and archived ones.
    char pattern[CCHMAXPATH * 4];
    copyToBuffer(pattern, sizeof pattern, folder + QStringLiteral("*.*"));
    QStringList names;
    QString longest;
    FILEFINDBUF3 found;
    HDIR dir = HDIR_CREATE;
    ULONG count = 1;
    APIRET rc = DosFindFirst(pattern, &dir, FILE_READONLY | FILE_HIDDEN | FILE_ARCHIVED, &found,
                             sizeof found, &count, FIL_STANDARD);
    const APIRET first = rc;
    while (rc == NO_ERROR) {
        names.append(entryText(folder, found));
        if (textLength(names.last()) > textLength(longest))
            longest = names.last();
        count = 1;
        rc = DosFindNext(dir, &found, sizeof found, &count);
    }
    DosFindClose(dir);

    // A folder that holds no file is searched; one that cannot be read says why.
    if (first != NO_ERROR && first != ERROR_NO_MORE_FILES && first != ERROR_FILE_NOT_FOUND) {
        w.ShowStatus(FolderUnreadableText(folder, first));
        return;
    }
    if (textLength(longest) > MaxEntryLength) {
        w.ShowStatus(EntryTooLongText(longest));
        return;
    }
    LastPath = folder;

    // A name that would reach the loader as another name is not offered: a run would load
    // another file or none. Each such file is named, in the session log too, and counts as
    // skipped when the set is done.
    QStringList listed;
    QStringList notCarried;
    QString said;
    listed.reserve(names.size());
    for (const QString &name : names) {
        const QString why = NotCarriedReason(name);
        if (why.isEmpty()) {
            listed.append(name);
            continue;
        }
        notCarried.append(name);
        said = NotCarriedText(name, why);
        NoteSkippedImage(name, said);
    }
    if (notCarried.size() > 1) {
        // In the list's order.
        std::sort(notCarried.begin(), notCarried.end());
        said = NotCarriedText(notCarried);
    }
    if (!notCarried.isEmpty())
        w.ShowStatus(said);

    w.AddImages(listed);
    w.SetFindEnabled(false);
    // A run that Reset cancelled may still wait for its command: a click would do nothing.
    w.SetExtractEnabled(!ExtractionRunning());
    w.ShowCount(RemainingCountText(w.ImageCount()));
    w.SetListColor(clHighLightText);
}

void ResetImages(TWorkWindow &w)
{
    // A run under way ends once its command has; the lamp shows that command till then.
    const bool running = CancelExtraction();
    ForgetSkippedImages();
    w.ClearImages();
    w.SetFindEnabled(true);
    if (!running)
        w.SetLamp(false);
    w.ShowCount(QStringLiteral("00"));
    w.SetListColor(clInactiveBorder);
    w.SetExtractEnabled(false);
}
